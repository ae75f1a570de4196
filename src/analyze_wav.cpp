// WAV input of the offline command, read through libsndfile a block at a time.
//
// Integer samples are read as 32-bit integers: libsndfile left-justifies every integer depth in
// the 32-bit word (8-bit unsigned re-centred first), so one scale of 2^-31 gives exactly
// sample / 2^(bits - 1) for 8, 16, 24 and 32 bits, and full scale for a narrower valid width in a
// wider container as well. Float samples are taken as stored (64-bit ones rounded to 32 bits),
// NaN and infinities included.
#include <sndfile.h>

#include <algorithm>
#include <array>
#include <climits>
#include <cstring>
#include <fstream>
#include <memory>
#include <string>
#include <system_error>

#include "analysis/rate_gates.hpp"
#include "analyze.hpp"
#include "util/log.hpp"
#include "util/text.hpp"

namespace analyze {
namespace {

// Every integer depth arrives left-justified in 32 bits, so one scale serves all of them: a 16-bit
// sample of 16384 reads as 16384 << 16 = 1073741824, and 1073741824 × 2^-31 = 0.5, which is the
// same as 16384 / 2^15.
constexpr float kIntegerScale = 1.0f / 2147483648.0f;  // 2^-31
// This counts interleaved samples, not frames: a stereo file reads 32768 frames per call.
// load_wav_stereo also uses it as the frame size of its read buffers.
constexpr std::size_t kChunkSamples = 65536;  // interleaved samples read at a time

// With this deleter the handle closes the file on every early return in open_wav and when the
// reader is destroyed.
struct SndfileCloser {
    void operator()(SNDFILE* f) const { sf_close(f); }
};
using SndfileHandle = std::unique_ptr<SNDFILE, SndfileCloser>;

enum class SampleKind { Integer, Float };

// Only the sub-format bits decide the kind. Any encoding not listed gives nullopt, which open_wav
// turns into an unsupported-encoding error; WavReader::open relies on that check when it
// dereferences the result.
std::optional<SampleKind> sample_kind(int format) {
    switch (format & SF_FORMAT_SUBMASK) {
        case SF_FORMAT_PCM_U8:
        case SF_FORMAT_PCM_16:
        case SF_FORMAT_PCM_24:
        case SF_FORMAT_PCM_32:
            return SampleKind::Integer;
        case SF_FORMAT_FLOAT:
        case SF_FORMAT_DOUBLE:
            return SampleKind::Float;
        default:
            return std::nullopt;
    }
}

// What a walk over the RIFF chunks finds; libsndfile's own reasons are often vague (a missing
// format chunk reads "No 'data' chunk marker"), so the cause is told from these.
struct RiffLayout {
    bool regular = false;  // a regular file that could be read
    uint64_t size = 0;
    bool riff_wave = false;
    // This counts every 'fmt ' chunk met before the walk stops, but only the first one's fields
    // below are recorded.
    int fmt_chunks = 0;
    bool fmt_cut = false;       // the file ends inside the format chunk
    bool fmt_complete = false;  // the 16 fixed bytes are there
    uint16_t format_tag = 0;
    uint32_t sample_rate = 0;
    uint16_t bits = 0;
    bool data_found = false;
    bool data_before_fmt = false;
    bool data_header_cut = false;  // the file ends inside the data chunk's 8-byte header
};

// The bytes are assembled explicitly, so RIFF's little-endian fields read the same on any host
// byte order.
uint32_t le32(const unsigned char* p) {
    return static_cast<uint32_t>(p[0]) | static_cast<uint32_t>(p[1]) << 8 | static_cast<uint32_t>(p[2]) << 16 |
           static_cast<uint32_t>(p[3]) << 24;
}
uint16_t le16(const unsigned char* p) { return static_cast<uint16_t>(p[0] | p[1] << 8); }

RiffLayout inspect_riff(const std::filesystem::path& path) {
    RiffLayout layout;
    std::error_code ec;
    if (!std::filesystem::is_regular_file(path, ec)) return layout;
    layout.size = std::filesystem::file_size(path, ec);
    std::ifstream in(path, std::ios::binary);
    layout.regular = !ec && in.is_open();
    std::array<unsigned char, 12> head{};
    // A file shorter than 12 bytes, or one without the RIFF/WAVE tags, returns with riff_wave
    // false, and refusal_cause then leaves libsndfile's message alone.
    if (!in.read(reinterpret_cast<char*>(head.data()), head.size())) return layout;
    if (std::memcmp(head.data(), "RIFF", 4) != 0 || std::memcmp(head.data() + 8, "WAVE", 4) != 0) return layout;
    layout.riff_wave = true;
    uint64_t at = 12;
    // The 4096-chunk bound ends the walk even if declared sizes never carry the offset past the
    // file's end.
    for (int chunks = 0; chunks < 4096 && at < layout.size; ++chunks) {
        std::array<unsigned char, 8> chunk{};
        // A short read of an earlier body sets failbit, and the seek would fail until the stream
        // is cleared.
        in.clear();
        in.seekg(static_cast<std::streamoff>(at));
        in.read(reinterpret_cast<char*>(chunk.data()), chunk.size());
        const auto got = static_cast<std::size_t>(in.gcount());
        const bool is_data = got >= 4 && std::memcmp(chunk.data(), "data", 4) == 0;
        const bool is_fmt = got >= 4 && std::memcmp(chunk.data(), "fmt ", 4) == 0;
        // A chunk header cut short ends the walk; its four-byte tag, if present, tells whether the
        // cut fell in 'data' or 'fmt '.
        if (got < chunk.size()) {
            layout.data_header_cut = is_data;
            layout.fmt_cut = layout.fmt_cut || is_fmt;
            break;
        }
        const uint32_t size = le32(chunk.data() + 4);
        if (is_fmt) {
            ++layout.fmt_chunks;
            std::array<unsigned char, 26> body{};
            in.read(reinterpret_cast<char*>(body.data()), body.size());
            const auto have = static_cast<std::size_t>(in.gcount());
            // This is judged from the declared size against the file size, so a later 'fmt ' chunk
            // overwrites the verdict of an earlier one.
            layout.fmt_cut = at + 8 + size > layout.size;
            // The 16 fixed bytes hold the tag at offset 0, the rate at 4 and the bit depth at 14.
            // The 26 bytes read reach offset 24, where an extensible header's sub-format begins.
            if (have >= 16 && size >= 16 && layout.fmt_chunks == 1) {
                layout.fmt_complete = true;
                layout.format_tag = le16(body.data());
                layout.sample_rate = le32(body.data() + 4);
                layout.bits = le16(body.data() + 14);
                // An extensible header names the encoding in its sub-format.
                if (layout.format_tag == 0xFFFE && have >= 26 && size >= 26) layout.format_tag = le16(body.data() + 24);
            }
        }
        // The walk stops at 'data', so chunks after it are never seen or counted.
        if (is_data) {
            layout.data_found = true;
            layout.data_before_fmt = layout.fmt_chunks == 0;
            break;
        }
        // Odd chunk sizes carry a pad byte: a size of 5 advances 8 + 5 + 1 = 14 bytes. The 64-bit
        // offset cannot overflow even for a declared size of 0xFFFFFFFF.
        at += 8 + static_cast<uint64_t>(size) + (size & 1);
    }
    return layout;
}

// A cause of our own for a file libsndfile refused, where the layout tells one.
std::optional<std::string> refusal_cause(const RiffLayout& f) {
    // The order of the checks decides which cause is given. A file with 'data' but no 'fmt '
    // reports the ordering message, and a cut 'fmt ' outranks a missing 'data'. Unreadable files
    // give nullopt so libsndfile's own reason stands.
    if (!f.regular) return std::nullopt;
    if (f.size == 0) return "the file is empty";
    if (!f.riff_wave) return std::nullopt;
    if (f.fmt_chunks == 0 && f.data_found) return "no 'fmt ' chunk comes before the 'data' chunk";
    if (f.fmt_chunks == 0 && !f.fmt_cut) return "the file has no 'fmt ' chunk";
    if (f.fmt_cut) return "the file ends inside the 'fmt ' chunk";
    // A rate above INT_MAX could not fit in the int sample rate of SF_INFO.
    if (f.fmt_complete && (f.sample_rate == 0 || f.sample_rate > INT_MAX)) {
        return "the header gives a sample rate of " + std::to_string(f.sample_rate) + " Hz";
    }
    // The message treats tag 3 as floating point, and the check accepts only 32- or 64-bit depths
    // for it.
    if (f.fmt_complete && f.format_tag == 3 && f.bits != 32 && f.bits != 64) {
        return "the header gives " + std::to_string(f.bits) +
               "-bit floating-point samples; 32 or 64 bits are required";
    }
    if (f.fmt_chunks > 1) return "the file has more than one 'fmt ' chunk";
    if (f.data_header_cut) return "the file ends inside the 'data' chunk's header";
    if (!f.data_found) return "the file has no 'data' chunk";
    return std::nullopt;
}

util::Result<SndfileHandle> open_wav(const std::filesystem::path& path, SF_INFO& info) {
    std::error_code ec;
    if (std::filesystem::is_directory(path, ec)) return util::fail("is a directory, not a WAV file");
    info = SF_INFO{};
    // libsndfile reads standard input for the name "-"; here it is a file in the current directory.
    const std::filesystem::path name = path == "-" ? std::filesystem::path("./-") : path;
    // sf_strerror with a null handle gives the reason for the last failed open, which is read
    // right after the failure.
    SndfileHandle file(sf_open(name.c_str(), SFM_READ, &info));
    if (!file) {
        util::Error error(sf_strerror(nullptr));
        if (auto why = refusal_cause(inspect_riff(name))) return std::unexpected(std::move(error).context(*why));
        return std::unexpected(std::move(error));
    }
    // libsndfile opens other containers as well, so any that is not WAV or WAVEX is refused,
    // naming the format it reported.
    const int major = info.format & SF_FORMAT_TYPEMASK;
    if (major != SF_FORMAT_WAV && major != SF_FORMAT_WAVEX) {
        SF_FORMAT_INFO format{};
        format.format = major;
        sf_command(file.get(), SFC_GET_FORMAT_INFO, &format, sizeof format);
        return util::fail(std::string("not a WAV file (") + (format.name ? format.name : "unknown format") + ")");
    }
    if (info.channels < 1) return util::fail("the file has no channels");
    if (info.samplerate < 1) return util::fail("the header gives a sample rate of " + std::to_string(info.samplerate) + " Hz");
    if (!sample_kind(info.format)) {
        SF_FORMAT_INFO format{};
        format.format = info.format & SF_FORMAT_SUBMASK;
        sf_command(file.get(), SFC_GET_FORMAT_INFO, &format, sizeof format);
        return util::fail(std::string("unsupported sample encoding ") + (format.name ? format.name : "(unknown)") +
                          "; integer PCM or floating-point samples are required");
    }
    return file;
}

// A data chunk that ends early is read as far as it goes; say so, since the header promised more.
void warn_if_data_chunk_truncated(SNDFILE* file, const SF_INFO& info, const std::filesystem::path& path) {
    // The array starts zeroed, so a log shorter than the buffer stays terminated for the
    // string_view.
    std::array<char, 8192> log{};
    sf_command(file, SFC_GET_LOG_INFO, log.data(), static_cast<int>(log.size()));
    const std::string_view text(log.data());
    // A data chunk counts as truncated only if the log line that starts with "data : " itself
    // contains "should be"; the search stops at that line's end.
    const auto data = text.find("\ndata : ");
    if (data != std::string_view::npos) {
        const auto line_end = text.find('\n', data + 1);
        if (text.substr(data, line_end - data).find("should be") != std::string_view::npos) {
            util::log::get("auralith::analyze")
                ->warn("analyze: {}: the data chunk is shorter than its header declares; analysing the frames present",
                       path.string());
            return;
        }
    }
    // The same "./-" mapping as in open_wav makes this inspect the file that was opened. The
    // warning is given only when no frames were found.
    if (info.frames == 0 && inspect_riff(path == "-" ? std::filesystem::path("./-") : path).data_header_cut) {
        util::log::get("auralith::analyze")
            ->warn("analyze: {}: the file ends inside the data chunk's header; there are no frames to analyse",
                   path.string());
    }
}

}  // namespace

// Only one of ints and floats is sized, depending on the kind; frames is the header's count,
// clamped at zero.
struct WavReader::State {
    std::filesystem::path path;
    SndfileHandle file;
    SampleKind kind = SampleKind::Integer;
    std::size_t channels = 1;
    MonoMode mono_mode = MonoMode::DualMono;
    float sample_rate = 0.0f;
    uint64_t frames = 0;
    std::vector<int> ints;
    std::vector<float> floats;
};

WavReader::WavReader(std::unique_ptr<State> state) : state_(std::move(state)) {}
WavReader::WavReader(WavReader&&) noexcept = default;
WavReader& WavReader::operator=(WavReader&&) noexcept = default;
WavReader::~WavReader() = default;

float WavReader::sample_rate() const { return state_->sample_rate; }
// The result is 0 only for a single-channel file in Source mode; every other file gives 1.
uint8_t WavReader::presentation() const {
    return state_->channels == 1 && state_->mono_mode == MonoMode::Source ? 0 : 1;
}
uint64_t WavReader::frames() const { return state_->frames; }

util::Result<WavReader> WavReader::open(const std::filesystem::path& input, MonoMode mono_mode) {
    SF_INFO info{};
    auto opened = open_wav(input, info);
    if (!opened) return std::unexpected(std::move(opened.error()).context("failed to open " + input.string()));
    warn_if_data_chunk_truncated(opened->get(), info, input);

    auto state = std::make_unique<State>();
    state->path = input;
    state->file = std::move(*opened);
    state->kind = *sample_kind(info.format);
    state->channels = static_cast<std::size_t>(info.channels);
    state->mono_mode = mono_mode;
    state->sample_rate = static_cast<float>(info.samplerate);
    state->frames = static_cast<uint64_t>(std::max<sf_count_t>(info.frames, 0));
    // One chunk of interleaved samples at a time, whatever the channel count.
    const std::size_t chunk_frames = std::max<std::size_t>(1, kChunkSamples / state->channels);
    (state->kind == SampleKind::Integer ? state->ints.resize(chunk_frames * state->channels)
                                        : state->floats.resize(chunk_frames * state->channels));
    return WavReader(std::move(state));
}

// Fills up to the shorter span and returns the frames written, 0 at the end of the data. Only the
// first two channels are used; a mono file's right side copies the left in DualMono mode and is
// silent otherwise.
util::Result<std::size_t> WavReader::read(std::span<float> left, std::span<float> right) {
    State& s = *state_;
    const std::size_t wanted = std::min(left.size(), right.size());
    const bool integer = s.kind == SampleKind::Integer;
    const std::size_t chunk_frames = (integer ? s.ints.size() : s.floats.size()) / s.channels;
    std::size_t done = 0;
    while (done < wanted) {
        const auto ask = static_cast<sf_count_t>(std::min(chunk_frames, wanted - done));
        const sf_count_t got = integer ? sf_readf_int(s.file.get(), s.ints.data(), ask)
                                       : sf_readf_float(s.file.get(), s.floats.data(), ask);
        // The libsndfile error state is checked before the count, so a decoding failure is
        // reported with the file's path instead of being read as the end of the data.
        if (sf_error(s.file.get()) != SF_ERR_NO_ERROR) {
            // The decoding context comes first; the cause names the file.
            return std::unexpected(util::Error(s.path.string() + ": " + sf_strerror(s.file.get()))
                                       .context(integer ? "failed to decode integer samples" : "failed to decode float samples"));
        }
        if (got <= 0) break;
        for (sf_count_t f = 0; f < got; ++f) {
            const std::size_t base = static_cast<std::size_t>(f) * s.channels;
            const float first = integer ? static_cast<float>(s.ints[base]) * kIntegerScale : s.floats[base];
            left[done] = first;
            if (s.channels >= 2) {
                right[done] = integer ? static_cast<float>(s.ints[base + 1]) * kIntegerScale : s.floats[base + 1];
            } else {
                right[done] = s.mono_mode == MonoMode::DualMono ? first : 0.0f;
            }
            ++done;
        }
        // A short read means the data ran out, so the loop stops without another call that would
        // return nothing.
        if (got < ask) break;
    }
    return done;
}

util::Result<StereoAudio> load_wav_stereo(const std::filesystem::path& input, MonoMode mono_mode) {
    auto reader = WavReader::open(input, mono_mode);
    if (!reader) return std::unexpected(std::move(reader.error()));
    StereoAudio audio;
    audio.sample_rate = reader->sample_rate();
    audio.presentation = reader->presentation();
    // The frame count comes from the header and the file's size; the buffers grow past it if need be.
    std::vector<float> left(kChunkSamples), right(kChunkSamples);
    for (;;) {
        auto got = reader->read(left, right);
        if (!got) return std::unexpected(std::move(got.error()));
        if (*got == 0) break;
        audio.left.insert(audio.left.end(), left.begin(), left.begin() + static_cast<std::ptrdiff_t>(*got));
        audio.right.insert(audio.right.end(), right.begin(), right.begin() + static_cast<std::ptrdiff_t>(*got));
    }
    return audio;
}

// Both models must accept the rate. Roughness is checked first, so its message wins when both
// refuse.
util::Result<void> check_sample_rate(float sample_rate) {
    if (!analysis::roughness_supports_input_rate(sample_rate)) {
        return util::fail("input sample rate " + util::display_float(sample_rate) +
                          " Hz is unsupported by the 47-channel roughness/annoyance model; resample the WAV to "
                          "44.1 or 48 kHz");
    }
    if (!analysis::tonality_supports_input_rate(sample_rate)) {
        return util::fail("input sample rate " + util::display_float(sample_rate) +
                          " Hz has no supported ratio for the 48 kHz tonality model");
    }
    return {};
}

}  // namespace analyze
