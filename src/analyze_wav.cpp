// WAV input of the offline command, read through libsndfile.
//
// Integer samples are read as 32-bit integers: libsndfile left-justifies every integer depth in
// the 32-bit word (8-bit unsigned re-centred first), so one scale of 2^-31 gives exactly
// sample / 2^(bits - 1) for 8, 16, 24 and 32 bits, and full scale for a narrower valid width in a
// wider container as well. Float samples are taken as stored (64-bit ones rounded to 32 bits),
// NaN and infinities included.
#include <sndfile.h>

#include <algorithm>
#include <array>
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

constexpr float kIntegerScale = 1.0f / 2147483648.0f;  // 2^-31
constexpr std::size_t kChunkSamples = 65536;  // interleaved samples read at a time

struct SndfileCloser {
    void operator()(SNDFILE* f) const { sf_close(f); }
};
using SndfileHandle = std::unique_ptr<SNDFILE, SndfileCloser>;

enum class SampleKind { Integer, Float };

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

// libsndfile cannot say why a RIFF header with a zero rate is unusable; find that case ourselves.
std::optional<std::string> zero_rate_in_header(const std::filesystem::path& path) {
    std::ifstream in(path, std::ios::binary);
    std::array<unsigned char, 4096> head{};
    in.read(reinterpret_cast<char*>(head.data()), head.size());
    const std::size_t n = static_cast<std::size_t>(in.gcount());
    if (n < 12 || std::memcmp(head.data(), "RIFF", 4) != 0 || std::memcmp(head.data() + 8, "WAVE", 4) != 0) {
        return std::nullopt;
    }
    auto le32 = [&](std::size_t at) {
        return static_cast<uint32_t>(head[at]) | static_cast<uint32_t>(head[at + 1]) << 8 |
               static_cast<uint32_t>(head[at + 2]) << 16 | static_cast<uint32_t>(head[at + 3]) << 24;
    };
    for (std::size_t at = 12; at + 8 <= n;) {
        const uint32_t size = le32(at + 4);
        if (std::memcmp(head.data() + at, "fmt ", 4) == 0) {
            if (at + 16 <= n && le32(at + 12) == 0) return "the header gives a sample rate of 0 Hz";
            return std::nullopt;
        }
        at += 8 + size + (size & 1);
    }
    return std::nullopt;
}

util::Result<SndfileHandle> open_wav(const std::filesystem::path& path, SF_INFO& info) {
    std::error_code ec;
    if (std::filesystem::is_directory(path, ec)) return util::fail("is a directory, not a WAV file");
    info = SF_INFO{};
    SndfileHandle file(sf_open(path.c_str(), SFM_READ, &info));
    if (!file) {
        if (auto why = zero_rate_in_header(path)) return util::fail(*why);
        return util::fail(sf_strerror(nullptr));
    }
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
void warn_if_data_chunk_truncated(SNDFILE* file, const std::filesystem::path& path) {
    std::array<char, 8192> log{};
    sf_command(file, SFC_GET_LOG_INFO, log.data(), static_cast<int>(log.size()));
    const std::string_view text(log.data());
    const auto data = text.find("\ndata : ");
    if (data == std::string_view::npos) return;
    const auto line_end = text.find('\n', data + 1);
    if (text.substr(data, line_end - data).find("should be") != std::string_view::npos) {
        util::log::get("auralith::analyze")
            ->warn("analyze: {}: the data chunk is shorter than its header declares; analysing the frames present",
                   path.string());
    }
}

}  // namespace

util::Result<StereoAudio> load_wav_stereo(const std::filesystem::path& input, MonoMode mono_mode) {
    const std::string context = "failed to open " + input.string();
    SF_INFO info{};
    auto opened = open_wav(input, info);
    if (!opened) return std::unexpected(std::move(opened.error()).context(context));
    SNDFILE* file = opened->get();
    warn_if_data_chunk_truncated(file, input);

    const auto kind = *sample_kind(info.format);
    const auto channels = static_cast<std::size_t>(info.channels);
    StereoAudio audio;
    audio.sample_rate = static_cast<float>(info.samplerate);
    audio.presentation = channels == 1 && mono_mode == MonoMode::Source ? 0 : 1;
    // The frame count comes from the header; never reserve more than the file could hold.
    std::error_code size_ec;
    const auto file_bytes = std::filesystem::file_size(input, size_ec);
    const auto frames = static_cast<std::size_t>(std::max<sf_count_t>(info.frames, 0));
    const std::size_t reserve = size_ec ? 0 : std::min<std::size_t>(frames, file_bytes / channels);
    audio.left.reserve(reserve);
    audio.right.reserve(reserve);

    // One chunk of interleaved samples at a time, so memory holds the two channels and no more,
    // however many channels the file has.
    const auto chunk_frames = static_cast<sf_count_t>(std::max<std::size_t>(1, kChunkSamples / channels));
    const std::size_t chunk = static_cast<std::size_t>(chunk_frames) * channels;
    std::vector<int> ints(kind == SampleKind::Integer ? chunk : 0);
    std::vector<float> floats(kind == SampleKind::Float ? chunk : 0);
    for (;;) {
        const sf_count_t got = kind == SampleKind::Integer ? sf_readf_int(file, ints.data(), chunk_frames)
                                                           : sf_readf_float(file, floats.data(), chunk_frames);
        if (sf_error(file) != SF_ERR_NO_ERROR) {
            return std::unexpected(util::Error(sf_strerror(file))
                                       .context(kind == SampleKind::Integer ? "failed to decode integer samples"
                                                                           : "failed to decode float samples")
                                       .context("failed to read " + input.string()));
        }
        if (got <= 0) break;
        for (sf_count_t f = 0; f < got; ++f) {
            const std::size_t base = static_cast<std::size_t>(f) * channels;
            const float first = kind == SampleKind::Integer ? static_cast<float>(ints[base]) * kIntegerScale
                                                            : floats[base];
            if (channels >= 2) {
                audio.left.push_back(first);
                audio.right.push_back(kind == SampleKind::Integer
                                          ? static_cast<float>(ints[base + 1]) * kIntegerScale
                                          : floats[base + 1]);
            } else {
                audio.left.push_back(first);
                audio.right.push_back(mono_mode == MonoMode::DualMono ? first : 0.0f);
            }
        }
        if (got < chunk_frames) break;
    }
    return audio;
}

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
