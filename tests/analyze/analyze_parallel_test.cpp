// `analyze` with the per-ear models on other threads writes the same bytes as the serial run, for
// every output file, stereo and mono input, at 44.1 and 48 kHz; the batches of the models end
// mid-file and the last one is short, as in any real file.
#include <gtest/gtest.h>
#include <sched.h>

#include <cmath>
#include <numbers>
#include <string>
#include <vector>

#include "../support/subprocess.hpp"
#include "../support/wav_file.hpp"
#include "analyze.hpp"

namespace {

// One run's input: sample rate, channel count and, for one-channel files only, the value passed as
// --mono-mode; stereo cases leave mono_mode null, so no flag is added.
struct Case {
    const char* name;
    uint32_t rate;
    uint16_t channels;
    const char* mono_mode;  // for one-channel files
};

// A chord, an amplitude-modulated tone (roughness), a rising tone and a little noise, with the
// channels apart; 2.3 s: three batches of models and a short one.
std::vector<float> program(uint32_t rate, uint16_t channels) {
    // For example, 48000 Hz gives 110400 frames and 44100 Hz gives 101430; the buffer holds n *
    // channels interleaved samples.
    const auto n = static_cast<std::size_t>(2.3 * rate);
    std::vector<float> out(n * channels);
    // Fixed seed, so every call with the same rate and channel count yields identical samples and
    // all thread counts analyse the same input.
    uint32_t noise = 99;
    for (std::size_t i = 0; i < n; ++i) {
        const double t = static_cast<double>(i) / rate;
        double s = 0.0;
        for (double f0 : {196.0, 246.94, 293.66}) s += 0.06 * std::sin(2 * std::numbers::pi * f0 * t);
        s += 0.1 * (1 + std::cos(2 * std::numbers::pi * 70 * t)) * std::sin(2 * std::numbers::pi * 1000 * t);
        s += 0.05 * std::sin(2 * std::numbers::pi * (500 + 400 * t) * t);
        // Linear congruential step in uint32_t, which wraps modulo 2^32 by the language's unsigned
        // rules, so the sequence is the same on every platform.
        noise = noise * 1664525u + 1013904223u;
        // The top 24 bits divided by 2^24 give a value in [0, 1); centring and scaling leave noise
        // within ±0.01.
        const double r = (static_cast<double>(noise >> 8) / 16777216.0 - 0.5) * 0.02;
        out[i * channels] = static_cast<float>(s + r);
        // The second channel is 0.7 of the tone minus the noise, so the ears get different signals
        // and a mix-up between left and right models would show in the bytes.
        if (channels == 2) out[i * channels + 1] = static_cast<float>(0.7 * s - r);
    }
    return out;
}

TEST(AnalyzeParallel, FilesAreTheSameForAnyThreadCount) {
    const Case cases[] = {
        {"stereo-48k", 48000, 2, nullptr},
        {"stereo-44k1", 44100, 2, nullptr},
        {"mono-48k-dual", 48000, 1, "dual-mono"},
        {"mono-44k1-source", 44100, 1, "source"},
    };
    // outputs[0] is the positional output path; the other three follow their flags, in the same
    // order used to build args below.
    const char* outputs[] = {"features.csv", "stationary.csv", "left.csv", "right.csv"};
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        test_support::TempDir dir;
        const auto input = dir.path() / "in.wav";
        test_support::write_bytes(
            input, test_support::wav_image({.format_tag = 3, .channels = c.channels, .sample_rate = c.rate, .bits = 32},
                                           test_support::float32_data(program(c.rate, c.channels))));
        // Each run writes into a directory named by its thread count; the comparison below reads
        // back "1" as the serial reference and "2" and "5" as the parallel runs.
        for (const std::size_t threads : {1, 2, 5}) {
            const auto out = dir.path() / std::to_string(threads);
            std::filesystem::create_directory(out);
            std::vector<std::string> args{input.string(), (out / outputs[0]).string(),
                                          "--specific-loudness-csv", (out / outputs[1]).string(),
                                          "--bark-matrix-left-csv", (out / outputs[2]).string(),
                                          "--bark-matrix-right-csv", (out / outputs[3]).string()};
            // The mode flag goes after the output paths, only for the one-channel cases.
            if (c.mono_mode) args.insert(args.end(), {"--mono-mode", c.mono_mode});
            ASSERT_TRUE(analyze::run(args, threads).has_value());
        }
        for (const char* file : outputs) {
            const std::string serial = test_support::read_file(dir.path() / "1" / file);
            // Two empty files would compare equal, so the reference must hold real content before
            // equality means anything.
            ASSERT_GT(serial.size(), 1000u) << file;
            for (const char* threads : {"2", "5"}) {
                EXPECT_TRUE(test_support::read_file(dir.path() / threads / file) == serial) << file << ", " << threads << " threads";
            }
        }
    }
}

TEST(AnalyzeParallel, InMemoryRunsAgreeAndTheDefaultFollowsTheAffinity) {
    const auto samples = program(48000, 2);
    // Left and right start empty and are filled below; the rate is 48000 and the last field is 1.
    analyze::StereoAudio audio{{}, {}, 48000.0f, 1};
    // Deinterleave: even indices of the stereo program go left, odd go right.
    for (std::size_t i = 0; i < samples.size(); i += 2) {
        audio.left.push_back(samples[i]);
        audio.right.push_back(samples[i + 1]);
    }
    // Both calls use the same default arguments and differ only in the thread count, so any
    // difference comes from the parallel path.
    const auto serial = analyze::analyze_audio(audio, {}, {}, 1);
    const auto parallel = analyze::analyze_audio(audio, {}, {}, 3);
    EXPECT_TRUE(parallel.features_csv == serial.features_csv);
    EXPECT_EQ(parallel.warm_hops, serial.warm_hops);
    EXPECT_EQ(parallel.stationary_left, serial.stationary_left);
    ASSERT_EQ(parallel.matrix_right.size(), serial.matrix_right.size());
    for (std::size_t i = 0; i < serial.matrix_right.size(); ++i) {
        EXPECT_EQ(parallel.matrix_right[i].values, serial.matrix_right[i].values);
    }

    // The affinity mask of this process (pid 0 means the caller); available_threads is expected to
    // equal the number of CPUs it allows, not the machine's total.
    cpu_set_t set;
    CPU_ZERO(&set);
    ASSERT_EQ(sched_getaffinity(0, sizeof set, &set), 0);
    EXPECT_EQ(analyze::available_threads(), static_cast<std::size_t>(CPU_COUNT(&set)));
    // Without a thread argument HopDriver uses available_threads; an explicit 1 is kept as given.
    EXPECT_EQ(analyze::HopDriver(48000.0f, {}).threads(), analyze::available_threads());
    EXPECT_EQ(analyze::HopDriver(48000.0f, {}, 1).threads(), 1u);
}

}  // namespace
