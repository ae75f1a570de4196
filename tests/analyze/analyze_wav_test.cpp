// WAV loading of the offline command: the scaling of every sample depth, channel mapping and
// presentation, and the refusals of unusable files. Files are written byte by byte here, not by
// the library under test.
#include <gtest/gtest.h>
#include <fcntl.h>
#include <sndfile.h>
#include <unistd.h>

#include <cmath>
#include <limits>
#include <string>
#include <vector>

#include "analyze.hpp"
#include "../support/subprocess.hpp"
#include "../support/wav_file.hpp"

namespace {

using analyze::MonoMode;
using test_support::WavFormat;

// Each test gets its own temporary directory; write places named byte images in it and returns the
// full path.
class AnalyzeWav : public ::testing::Test {
protected:
    std::filesystem::path write(const std::string& name, const std::string& bytes) {
        const auto path = dir.path() / name;
        test_support::write_bytes(path, bytes);
        return path;
    }
    // On a load error the whole error chain is reported as a failure, but an empty StereoAudio is
    // still returned, so the calling test goes on and fails on sizes instead of dereferencing an
    // empty result.
    analyze::StereoAudio load(const std::filesystem::path& path, MonoMode mode = MonoMode::DualMono) {
        auto r = analyze::load_wav_stereo(path, mode);
        if (!r) ADD_FAILURE() << r.error().full();
        return r ? std::move(*r) : analyze::StereoAudio{};
    }
    test_support::TempDir dir;
};

// Compares bit for bit; NaN never equals itself, so a NaN expected value is matched with isnan.
// The size ASSERT only leaves this helper; the caller keeps running.
void expect_same_floats(const std::vector<float>& actual, const std::vector<float>& expected, const std::string& what) {
    ASSERT_EQ(actual.size(), expected.size()) << what;
    for (std::size_t i = 0; i < expected.size(); ++i) {
        if (std::isnan(expected[i])) {
            EXPECT_TRUE(std::isnan(actual[i])) << what << " sample " << i;
        } else {
            EXPECT_EQ(actual[i], expected[i]) << what << " sample " << i;  // exact, not approximate
        }
    }
}

// Each integer value is divided by 2^(bits-1). For example, u8 255 gives (255 - 128) / 128 =
// 0.9921875; s16 32767 gives 32767 / 32768 = 0.999969482421875; s24 -4194304 gives -0.5.
TEST_F(AnalyzeWav, IntegerDepthsScaleBySampleOverHalfTheRange) {
    struct Case {
        std::string name;
        WavFormat format;
        // int64_t holds both unsigned 8-bit values and the full signed 32-bit range.
        std::vector<int64_t> raw;  // container values as stored
        std::vector<float> expected;
    };
    const std::vector<Case> cases{
        // 8-bit samples are unsigned, centred on 128.
        {"u8", {.channels = 1, .bits = 8}, {0, 128, 255, 1, 192}, {-1.0f, 0.0f, 0.9921875f, -0.9921875f, 0.5f}},
        {"s16", {.channels = 1, .bits = 16}, {-32768, 32767, 1, -1, 0, 16384},
         {-1.0f, 0.999969482421875f, 3.0517578125e-05f, -3.0517578125e-05f, 0.0f, 0.5f}},
        {"s24", {.channels = 1, .bits = 24}, {-8388608, 8388607, 1, -4194304},
         {-1.0f, 0.99999988079071044921875f, 1.1920928955078125e-07f, -0.5f}},
        // 32-bit values are rounded to 24 significant bits first: 2^31 - 1 reads as exactly 1.
        {"s32", {.channels = 1, .bits = 32}, {-2147483648LL, 2147483647LL, 2147483520LL, 1, -1073741824LL},
         {-1.0f, 1.0f, 0.999999940395355224609375f, 4.656612873077392578125e-10f, -0.5f}},
        {"extensible s16", {.channels = 1, .bits = 16, .extensible = true}, {-32768, 16384}, {-1.0f, 0.5f}},
        {"extensible s24", {.channels = 1, .bits = 24, .extensible = true}, {8388607, -8388608},
         {0.99999988079071044921875f, -1.0f}},
        // 24 valid bits left-justified in a 32-bit container keep full scale at 1.
        {"extensible 24 in 32", {.channels = 1, .bits = 32, .extensible = true, .valid_bits = 24},
         {-2147483648LL, 2147483392LL, 256}, {-1.0f, 0.99999988079071044921875f, 1.1920928955078125e-07f}},
    };
    for (const auto& c : cases) {
        // Every case overwrites the same int.wav; pcm_data gets bits / 8 bytes per sample.
        const auto path = write("int.wav", test_support::wav_image(c.format, test_support::pcm_data(c.raw, c.format.bits / 8)));
        const auto audio = load(path);
        expect_same_floats(audio.left, c.expected, c.name + " left");
        // The default mode is DualMono, so the single channel is expected on both sides.
        expect_same_floats(audio.right, c.expected, c.name + " right (dual mono)");
        // The format sets no rate, and the file is expected to load at 48000 Hz.
        EXPECT_EQ(audio.sample_rate, 48000.0f) << c.name;
        EXPECT_EQ(audio.presentation, 1) << c.name;
    }
}

TEST_F(AnalyzeWav, FloatSamplesAreTakenAsStored) {
    const float inf = std::numeric_limits<float>::infinity();
    const float nan = std::numeric_limits<float>::quiet_NaN();
    // Stereo interleaving: nan, -inf and -0.25 are left samples; inf, 1.5 and 0.0 are right
    // samples. Special values must pass through unchanged.
    const auto f32 = write("f32.wav", test_support::wav_image({.format_tag = 3, .channels = 2, .bits = 32},
                                                               test_support::float32_data({nan, inf, -inf, 1.5f, -0.25f, 0.0f})));
    const auto a = load(f32);
    expect_same_floats(a.left, {nan, -inf, -0.25f}, "f32 left");
    expect_same_floats(a.right, {inf, 1.5f, 0.0f}, "f32 right");

    const auto f64 = write("f64.wav", test_support::wav_image({.format_tag = 3, .channels = 1, .bits = 64, .extensible = true},
                                                               test_support::float64_data({0.1, 1e-300, -2.0, std::nan("")})));
    // 1e-300 is below the smallest float and is expected as 0. In Source mode the right channel is
    // all zeros and presentation is 0.
    const auto b = load(f64, MonoMode::Source);
    expect_same_floats(b.left, {0.1f, 0.0f, -2.0f, nan}, "f64 left");
    expect_same_floats(b.right, {0.0f, 0.0f, 0.0f, 0.0f}, "f64 right (source)");
    EXPECT_EQ(b.presentation, 0);
}

TEST_F(AnalyzeWav, ChannelsAndPresentation) {
    // Six channels: samples are 100 * frame + channel; channels 0 and 1 are analysed.
    std::vector<int64_t> six;
    for (int frame = 0; frame < 3; ++frame) {
        for (int ch = 0; ch < 6; ++ch) six.push_back(100 * frame + ch);
    }
    const auto a = load(write("six.wav", test_support::wav_image({.channels = 6, .sample_rate = 44100, .bits = 16},
                                                                 test_support::pcm_data(six, 2))));
    // One step of a 16-bit sample, 1 / 32768.
    const float unit = 1.0f / 32768.0f;
    // Channel 0 of frames 0, 1 and 2 holds 0, 100 and 200; channels 2 to 5 must be skipped.
    expect_same_floats(a.left, {0 * unit, 100 * unit, 200 * unit}, "six left");
    expect_same_floats(a.right, {1 * unit, 101 * unit, 201 * unit}, "six right");
    EXPECT_EQ(a.sample_rate, 44100.0f);
    EXPECT_EQ(a.presentation, 1);

    const auto mono = write("mono.wav", test_support::wav_image({.channels = 1, .bits = 16}, test_support::pcm_data({16384, -8192}, 2)));
    const auto dual = load(mono, MonoMode::DualMono);
    expect_same_floats(dual.left, {0.5f, -0.25f}, "dual left");
    expect_same_floats(dual.right, {0.5f, -0.25f}, "dual right");
    EXPECT_EQ(dual.presentation, 1);
    const auto source = load(mono, MonoMode::Source);
    expect_same_floats(source.left, {0.5f, -0.25f}, "source left");
    expect_same_floats(source.right, {0.0f, 0.0f}, "source right");
    EXPECT_EQ(source.presentation, 0);

    // Stereo data of three samples: the trailing half frame is dropped.
    const auto odd = load(write("odd.wav", test_support::wav_image({.channels = 2, .bits = 16},
                                                                   test_support::pcm_data({16384, -16384, 8192}, 2))));
    // Three 16-bit samples make one full stereo frame plus a half one, so each side has one value.
    expect_same_floats(odd.left, {0.5f}, "odd left");
    expect_same_floats(odd.right, {-0.5f}, "odd right");

    // A long three-channel file is read in several pieces without losing or repeating a frame.
    std::vector<int64_t> three;
    // 150000 samples, enough to need several reads; frame % 30000 stays inside the 16-bit range,
    // and the constant third channel must not appear in either side.
    for (int frame = 0; frame < 50000; ++frame) {
        three.insert(three.end(), {frame % 30000, -(frame % 30000), 7});
    }
    const auto long_file = load(write("three.wav", test_support::wav_image({.channels = 3, .bits = 16},
                                                                           test_support::pcm_data(three, 2))));
    ASSERT_EQ(long_file.left.size(), 50000u);
    ASSERT_EQ(long_file.right.size(), 50000u);
    for (int frame = 0; frame < 50000; ++frame) {
        ASSERT_EQ(long_file.left[frame], static_cast<float>(frame % 30000) * unit) << frame;
        ASSERT_EQ(long_file.right[frame], -static_cast<float>(frame % 30000) * unit) << frame;
    }

    // A valid file without samples loads as empty channels.
    const auto empty = load(write("nodata.wav", test_support::wav_image({.channels = 2, .bits = 16}, "")));
    EXPECT_TRUE(empty.left.empty());
    EXPECT_TRUE(empty.right.empty());
}

TEST_F(AnalyzeWav, TruncatedDataChunkReadsTheFramesPresent) {
    const auto path = write("cut.wav", test_support::wav_image({.channels = 1, .bits = 16},
                                                               test_support::pcm_data({16384, 8192}, 2), 4000));
    // wav_image gets an extra argument of 4000; the load must still succeed and return just the
    // two samples written.
    expect_same_floats(load(path).left, {0.5f, 0.25f}, "cut left");
}

TEST_F(AnalyzeWav, UnusableFilesFailNamingTheFileAndTheCause) {
    const auto good = test_support::wav_image({.channels = 1, .bits = 16}, test_support::pcm_data({1, 2, 3, 4}, 2));
    // A directory whose name ends in .wav, to be refused as not a file.
    std::filesystem::create_directory(dir.path() / "folder.wav");

    // AIFF is a real audio file, but not a WAV one.
    const auto aiff = dir.path() / "tone.aiff";
    {
        // libsndfile writes a real AIFF file, so the loader sees valid audio in a format other
        // than WAV.
        SF_INFO info{.frames = 0, .samplerate = 48000, .channels = 1, .format = SF_FORMAT_AIFF | SF_FORMAT_PCM_16,
                     .sections = 0, .seekable = 0};
        SNDFILE* f = sf_open(aiff.c_str(), SFM_WRITE, &info);
        ASSERT_NE(f, nullptr) << sf_strerror(nullptr);
        const short samples[4] = {1, 2, 3, 4};
        sf_write_short(f, samples, 4);
        sf_close(f);
    }

    // RIFF files chunk by chunk, for layouts the whole-file writer does not make.
    const auto chunk = [](const std::string& id, const std::string& body) {
        std::string c = id;
        test_support::put_le(c, body.size(), 4);
        // RIFF chunk: four-byte id, little-endian body size, body, then a zero pad byte when the
        // size is odd. The size field leaves out the pad.
        return c + body + (body.size() % 2 ? std::string(1, '\0') : "");
    };
    const auto riff = [](const std::string& chunks) {
        std::string f = "RIFF";
        // The RIFF size counts the four bytes of "WAVE" plus all chunks, hence the + 4.
        test_support::put_le(f, chunks.size() + 4, 4);
        return f + "WAVE" + chunks;
    };
    const std::string fmt = test_support::fmt_chunk_body({.channels = 1, .bits = 16});
    const std::string data = test_support::pcm_data({1, 2, 3, 4}, 2);
    std::string huge_rate = fmt;
    // Bytes 4 to 7 of a WAV fmt body hold the sample rate, after the two-byte format tag and the
    // two-byte channel count; all 0xff gives 4294967295, the largest uint32 value.
    huge_rate.replace(4, 4, std::string(4, '\xff'));

    // When cause and cause_contains are both empty, as for text.wav, only the shape of the chain
    // and its first line are checked.
    struct Case {
        std::filesystem::path path;
        std::string cause;  // exact text, or empty when only the context is fixed here
        std::string cause_contains;
        bool library_detail = false;  // the library's own text follows the cause
    };
    const std::vector<Case> cases{
        {dir.path() / "missing.wav", "", "No such file or directory"},
        {dir.path() / "folder.wav", "is a directory, not a WAV file", ""},
        {write("text.wav", "this is a text file that someone named .wav\n"), "", ""},
        {write("empty.wav", ""), "the file is empty", "", true},
        {write("header.wav", good.substr(0, 30)), "the file ends inside the 'fmt ' chunk", "", true},
        {write("channels.wav", test_support::wav_image({.channels = 0, .bits = 16}, test_support::pcm_data({1, 2}, 2))), "",
         "hannel"},
        {write("rate.wav", test_support::wav_image({.channels = 1, .sample_rate = 0, .bits = 16}, test_support::pcm_data({1, 2}, 2))),
         "the header gives a sample rate of 0 Hz", "", true},
        {write("huge-rate.wav", riff(chunk("fmt ", huge_rate) + chunk("data", data))),
         "the header gives a sample rate of 4294967295 Hz", "", true},
        {write("float16.wav", test_support::wav_image({.format_tag = 3, .channels = 1, .bits = 16}, data)),
         "the header gives 16-bit floating-point samples; 32 or 64 bits are required", "", true},
        {write("nofmt.wav", riff(chunk("data", data))), "no 'fmt ' chunk comes before the 'data' chunk", "", true},
        {write("data-first.wav", riff(chunk("data", data) + chunk("fmt ", fmt))),
         "no 'fmt ' chunk comes before the 'data' chunk", "", true},
        {write("two-fmt.wav", riff(chunk("fmt ", fmt) + chunk("fmt ", fmt) + chunk("data", data))),
         "the file has more than one 'fmt ' chunk", "", true},
        {write("nodata.wav", riff(chunk("fmt ", fmt) + chunk("LIST", "info"))), "the file has no 'data' chunk", "", true},
        {write("data-cut.wav", riff(chunk("fmt ", fmt) + "data")), "the file ends inside the 'data' chunk's header", "", true},
        {write("ulaw.wav", test_support::wav_image({.format_tag = 7, .channels = 1, .bits = 8}, test_support::pcm_data({1, 2}, 1))),
         "unsupported sample encoding U-Law; integer PCM or floating-point samples are required", ""},
        {aiff, "not a WAV file (AIFF (Apple/SGI))", ""},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.path.filename().string());
        const auto r = analyze::load_wav_stereo(c.path, MonoMode::DualMono);
        ASSERT_FALSE(r.has_value());
        const auto& chain = r.error().chain();
        // Two links normally, or three when the library's detail follows the cause.
        ASSERT_EQ(chain.size(), c.library_detail ? 3u : 2u) << r.error().full();
        // Every refusal leads with the same context, naming the path exactly as passed.
        EXPECT_EQ(chain[0], "failed to open " + c.path.string());
        EXPECT_FALSE(chain[1].empty());
        if (c.library_detail) {
            EXPECT_FALSE(chain[2].empty());
        }
        if (!c.cause.empty()) {
            EXPECT_EQ(chain[1], c.cause);
        }
        if (!c.cause_contains.empty()) {
            EXPECT_NE(chain[1].find(c.cause_contains), std::string::npos) << chain[1];
        }
    }
}

TEST_F(AnalyzeWav, ReadInBlocksAsInOnePiece) {
    // Three channels of 16-bit ramps, read in blocks of odd sizes: the same frames in the same order.
    const std::size_t frames = 70001;
    std::vector<int64_t> raw;
    for (std::size_t i = 0; i < frames; ++i) {
        for (int64_t ch = 0; ch < 3; ++ch) raw.push_back(static_cast<int64_t>((i * 7 + static_cast<std::size_t>(ch) * 1000) % 65536) - 32768);
    }
    // Channel values (i * 7 + ch * 1000) % 65536 - 32768 cover the full 16-bit range, and each
    // channel is offset from the others.
    const auto path = write("ramps.wav", test_support::wav_image({.channels = 3, .bits = 16}, test_support::pcm_data(raw, 2)));
    const auto whole = load(path);
    ASSERT_EQ(whole.left.size(), frames);
    auto reader = analyze::WavReader::open(path, MonoMode::DualMono);
    ASSERT_TRUE(reader.has_value());
    // The frame count is known from the header before any read.
    EXPECT_EQ(reader->frames(), frames);
    std::vector<float> left, right;
    // Blocks total 96148, more than 70001. After 1 + 511 + 30000 = 30512 frames, the 65536-frame
    // read returns only the remaining 39489 and the 100-frame read returns 0, so only the *got
    // frames of each read are kept.
    for (std::size_t block : {1u, 511u, 30000u, 65536u, 100u}) {
        std::vector<float> l(block), r(block);
        const auto got = reader->read(l, r);
        ASSERT_TRUE(got.has_value());
        left.insert(left.end(), l.begin(), l.begin() + static_cast<std::ptrdiff_t>(*got));
        right.insert(right.end(), r.begin(), r.begin() + static_cast<std::ptrdiff_t>(*got));
    }
    std::vector<float> l(10), r(10);
    // value_or(99) makes an error fail this check as well as a nonzero count.
    EXPECT_EQ(reader->read(l, r).value_or(99), 0u);  // at the end
    expect_same_floats(left, whole.left, "left");
    expect_same_floats(right, whole.right, "right");
    // The whole-file load must match channels 0 and 1 of the raw values divided by 32768.
    for (std::size_t i = 0; i < frames; ++i) {
        ASSERT_EQ(whole.left[i], static_cast<float>(raw[3 * i]) / 32768.0f) << i;
        ASSERT_EQ(whole.right[i], static_cast<float>(raw[3 * i + 1]) / 32768.0f) << i;
    }
}

// A read that fails after a good open: the file's descriptor is swapped for a directory's, so the
// library's next read fails as a failing disk would.
TEST_F(AnalyzeWav, AReadFailureLeadsWithTheDecodingContextAndNamesTheFile) {
    struct Case {
        const char* name;
        test_support::WavFormat format;
        std::string bytes;
        const char* first_line;
    };
    const std::vector<Case> cases{
        {"int16.wav", {.channels = 2, .bits = 16}, test_support::pcm_data({1, 2, 3, 4}, 2), "failed to decode integer samples"},
        {"float32.wav", {.format_tag = 3, .channels = 1, .bits = 32}, std::string(16, '\0'), "failed to decode float samples"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        const auto path = write(c.name, test_support::wav_image(c.format, c.bytes));
        auto reader = analyze::WavReader::open(path, MonoMode::DualMono);
        ASSERT_TRUE(reader.has_value()) << reader.error().full();
        int file_fd = -1;
        // Finds the reader's open descriptor by scanning /proc/self/fd for a link to the file, so
        // this test depends on Linux's procfs.
        for (const auto& entry : std::filesystem::directory_iterator("/proc/self/fd")) {
            std::error_code ec;
            if (std::filesystem::read_symlink(entry.path(), ec) == path) file_fd = std::stoi(entry.path().filename().string());
        }
        ASSERT_GE(file_fd, 0);
        const int folder = ::open(dir.path().c_str(), O_RDONLY | O_DIRECTORY);
        ASSERT_GE(folder, 0);
        // The file's descriptor number now refers to the directory, so the reader keeps the same
        // number but its next read fails.
        ASSERT_EQ(::dup2(folder, file_fd), file_fd);
        ::close(folder);

        std::vector<float> left(8), right(8);
        const auto r = reader->read(left, right);
        ASSERT_FALSE(r.has_value());
        // Exactly two links: a context line that depends on the sample type, then the path, ": "
        // and a non-empty library message.
        ASSERT_EQ(r.error().chain().size(), 2u) << r.error().full();
        EXPECT_EQ(r.error().chain()[0], c.first_line);
        EXPECT_TRUE(r.error().chain()[1].starts_with(path.string() + ": ")) << r.error().chain()[1];
        EXPECT_GT(r.error().chain()[1].size(), path.string().size() + 2);
    }
}

TEST_F(AnalyzeWav, ADashIsAFileName) {
    // libsndfile takes "-" for standard input; here it names the file in the current directory.
    write("-", test_support::wav_image({.channels = 1, .bits = 16}, test_support::pcm_data({16384, -16384}, 2)));
    const auto previous = std::filesystem::current_path();
    // The working directory is process-wide; it is restored at once after the load, before any
    // ASSERT could return and leave it changed.
    std::filesystem::current_path(dir.path());
    const auto audio = analyze::load_wav_stereo("-", MonoMode::Source);
    std::filesystem::current_path(previous);
    ASSERT_TRUE(audio.has_value()) << audio.error().full();
    expect_same_floats(audio->left, {0.5f, -0.5f}, "left");
    EXPECT_EQ(audio->presentation, 0);
}

TEST(AnalyzeRates, GatesOfTheRoughnessAndTonalityModels) {
    // Every rate listed here must pass both gates.
    for (float ok : {32000.0f, 44100.0f, 48000.0f, 88200.0f, 96000.0f, 192000.0f}) {
        EXPECT_TRUE(analyze::check_sample_rate(ok).has_value()) << ok;
    }
    // 16000 Hz fails the roughness model's gate, with advice to resample.
    const auto low = analyze::check_sample_rate(16000.0f);
    ASSERT_FALSE(low.has_value());
    EXPECT_EQ(low.error().full(),
              "input sample rate 16000 Hz is unsupported by the 47-channel roughness/annoyance model; resample the "
              "WAV to 44.1 or 48 kHz");
    // 44056 / 48000 reduces to 5507 / 6000: both terms above 1000.
    const auto odd = analyze::check_sample_rate(44056.0f);
    ASSERT_FALSE(odd.has_value());
    EXPECT_EQ(odd.error().full(), "input sample rate 44056 Hz has no supported ratio for the 48 kHz tonality model");
}

}  // namespace
