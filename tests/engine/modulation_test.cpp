#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <numbers>
#include <vector>

#include "../zwicker/signals.hpp"
#include "analysis/engine/loudness.hpp"
#include "analysis/engine/modulation.hpp"
#include "stft.hpp"

namespace {

using analysis::engine::ModulationState;
using analysis::engine::kModulationHistory;

TEST(Modulation, AxisAndBuffersFollowTheRate) {
    struct Case {
        float rate;
        std::size_t bins;
        float last_hz;
    };
    for (const Case& c : {Case{48000.0f, 87, 31.8604f}, Case{44100.0f, 95, 31.9634f}}) {
        ModulationState state(c.rate, 512);
        const float df = c.rate / 512.0f / 256.0f;
        ASSERT_EQ(state.modulation_axis->size(), c.bins) << c.rate;
        EXPECT_FLOAT_EQ(state.modulation_axis->front(), df);
        EXPECT_NEAR(state.modulation_axis->back(), c.last_hz, 1e-3f);
        EXPECT_LE(state.modulation_axis->back(), 32.0f);
        EXPECT_GT(state.modulation_axis->back() + df, 32.0f);
        EXPECT_EQ(state.compensation.size(), c.bins);
        EXPECT_EQ(state.scratch.band_spectra.size(), 24 * c.bins);
        EXPECT_EQ(state.band_axis->size(), 24u);
        EXPECT_EQ(state.band_axis->back(), 23.5f);
    }
    // A frequency step above 32 Hz still leaves one bin.
    EXPECT_EQ(ModulationState(48000.0f, 4).modulation_axis->size(), 1u);
    ModulationState state(48000.0f, 512);
    EXPECT_FLOAT_EQ(state.window_sum, 128.0f);
    EXPECT_EQ(state.window[0], 0.0f);
    EXPECT_EQ(state.window[128], 1.0f);
    EXPECT_EQ(state.hop_counter, 4u);
    EXPECT_FALSE(state.primed);
}

TEST(Modulation, CompensationInvertsTheSquaredWindowsResponse) {
    // Brute force: the normalised response of the squared 2048-point periodic Hann window.
    constexpr double rate = 48000.0;
    auto response = [&](double f) {
        double re = 0.0, im = 0.0, dc = 0.0;
        for (int i = 0; i < 2048; ++i) {
            double s = std::sin(std::numbers::pi * i / 2048.0);
            double w2 = s * s * s * s;
            re += w2 * std::cos(2.0 * std::numbers::pi * f * i / rate);
            im += w2 * std::sin(2.0 * std::numbers::pi * f * i / rate);
            dc += w2;
        }
        return std::hypot(re, im) / dc;
    };
    for (double f : {0.3662, 4.028, 10.0, 20.0, 31.86}) {
        const double expected = 1.0 / std::max(response(f), 0.3);
        EXPECT_NEAR(analysis::engine::modulation_compensation(static_cast<float>(f), 48000.0f), expected, 1e-4) << f;
    }
    // Far past the main lobe the gain is capped.
    EXPECT_FLOAT_EQ(analysis::engine::modulation_compensation(60.0f, 48000.0f), 1.0f / 0.3f);
    EXPECT_EQ(analysis::engine::modulation_compensation(0.0f, 48000.0f), 1.0f);
}

// Rings of one ear holding a level sinusoid in one band: 60 dB +- depth at `bin` x df.
void fill_band(analysis::engine::ModulationChannelState& channel, std::size_t band, double bin, float depth_db,
               float loudness) {
    for (std::size_t i = 0; i < kModulationHistory; ++i) {
        const double phase = 2.0 * std::numbers::pi * bin * static_cast<double>(i) / kModulationHistory;
        channel.excitation_rings[band * kModulationHistory + i] = 60.0f + depth_db * static_cast<float>(std::sin(phase));
        channel.loudness_rings[band * kModulationHistory + i] = loudness;
    }
}

TEST(Modulation, LevelSinusoidAppearsAtItsBinWithItsDepth) {
    ModulationState state(48000.0f, 512);
    fill_band(state.left, 8, 11.0, 10.0f, 1.0f);   // 4.03 Hz
    fill_band(state.left, 15, 11.0, 10.0f, 0.0005f);  // too quiet to count
    state.write_index = 37;  // any rotation of a whole-period history
    auto channel = state.compute_channel(analysis::engine::Ear::Left);
    const std::size_t n = state.modulation_axis->size();
    const auto& rows = *channel.band_spectra;
    const auto row = std::span(rows).subspan(8 * n, n);
    const auto peak = std::max_element(row.begin(), row.end()) - row.begin();
    EXPECT_EQ(peak, 10);  // k = 11
    // A Hann-windowed sinusoid on a bin: its amplitude there and half of it in the two neighbours.
    EXPECT_NEAR(row[10], 10.0f * state.compensation[10], 1e-3f);
    EXPECT_NEAR(row[9], 5.0f * state.compensation[9], 1e-3f);
    EXPECT_NEAR(row[20], 0.0f, 1e-4f);
    for (std::size_t b = 0; b < 24; ++b) {
        if (b == 8) continue;
        for (std::size_t k = 0; k < n; ++k) ASSERT_EQ(rows[b * n + k], 0.0f) << b << " " << k;
    }
    // The weighting is 1 at 4 Hz: the summed spectrum at 4.03 Hz is nearly the row's value.
    EXPECT_NEAR((*channel.spectrum)[10], row[10], 0.01f * row[10]);
    float spectrum_sum = 0.0f;
    for (float v : *channel.spectrum) spectrum_sum += v;
    EXPECT_NEAR(channel.fluctuation, spectrum_sum / 355.0f, 1e-5f);
    // No loudness history: no pulse.
    EXPECT_EQ(channel.pulse_hz, 0.0f);
    EXPECT_EQ(channel.pulse_clarity, 0.0f);
}

TEST(Modulation, PulseOnlyBetweenHalfAndEightHertzAndAboveTwoPercent) {
    struct Case {
        double bin;
        float depth;
        float expected_hz;  // 0: no pulse
    };
    ModulationState probe(48000.0f, 512);
    const auto& axis = *probe.modulation_axis;
    const Case cases[] = {
        {11.0, 0.3f, axis[10]},  // 4.03 Hz
        {2.0, 0.3f, axis[1]},    // 0.73 Hz
        {1.0, 0.3f, axis[1]},    // 0.37 Hz is too slow; only its leakage into 0.73 Hz counts
        {30.0, 0.3f, 0.0f},      // 11 Hz: too fast
        {11.0, 0.015f, 0.0f},    // too shallow
    };
    for (const Case& c : cases) {
        ModulationState state(48000.0f, 512);
        for (std::size_t i = 0; i < kModulationHistory; ++i) {
            const double phase = 2.0 * std::numbers::pi * c.bin * static_cast<double>(i) / kModulationHistory;
            state.right.total_ring[i] = 5.0f * (1.0f + c.depth * static_cast<float>(std::sin(phase)));
        }
        auto channel = state.compute_channel(analysis::engine::Ear::Right);
        EXPECT_EQ(channel.pulse_hz, c.expected_hz) << c.bin << " " << c.depth;
        if (c.expected_hz > 0.0f) {
            // Relative depth c.depth on the bin, half of it on each neighbour: clarity 2 x 1 / 2.
            EXPECT_NEAR(channel.pulse_clarity, 1.0f, 1e-3f);
        } else {
            EXPECT_EQ(channel.pulse_clarity, 0.0f);
        }
    }
}

// The engine's short-transform, low-band and loudness path for one stereo signal, hop by hop.
struct LoudnessPath {
    stft::StereoStftProcessor stft{2048, 512};
    float window_power = -0.0f;
    analysis::engine::ZwickerState zwicker{48000.0f, 512, analysis::engine::AnalysisOptions{}};
    ModulationState modulation{48000.0f, 512};
    std::vector<float> left_power, right_power;
    std::vector<analysis::engine::ModulationChannels> computed;
    uint64_t samples = 0;
    int hops = 0;

    LoudnessPath() {
        for (float w : stft.window()) window_power += w * w;
    }

    void feed(const std::vector<float>& x) {
        for (float s : x) {
            stft.push_sample(s, s);
            zwicker.left_bank.push(s);
            zwicker.right_bank.push(s);
            if (++samples % 512 != 0) continue;
            zwicker.left_bank.finish_hop();
            zwicker.right_bank.finish_hop();
            auto frame = stft.snapshot(samples, 48000.0f);
            analysis::engine::one_sided_power(frame->left, frame->size, window_power, left_power);
            analysis::engine::one_sided_power(frame->right, frame->size, window_power, right_power);
            analysis::engine::analyze_zwicker_hop(zwicker, left_power, right_power, true, true);
            if (auto c = analysis::engine::modulation_hop(modulation, zwicker)) computed.push_back(std::move(*c));
            ++hops;
        }
    }
};

std::vector<float> am_tone(double level_db, double modulation_hz, double depth, std::size_t n) {
    // Carrier amplitude chosen so that the modulated tone has the given level.
    const double carrier = zwicker_test::sine_amplitude(level_db) / std::sqrt(1.0 + depth * depth / 2.0);
    std::vector<float> out(n);
    for (std::size_t i = 0; i < n; ++i) {
        const double t = static_cast<double>(i) / 48000.0;
        out[i] = static_cast<float>(carrier * (1.0 + depth * std::sin(2.0 * std::numbers::pi * modulation_hz * t)) *
                                    std::sin(2.0 * std::numbers::pi * 1000.0 * t));
    }
    return out;
}

TEST(Modulation, ComputesOnTheFirstHopAndEveryFourthWithFlatStartingHistories) {
    LoudnessPath path;
    path.feed(zwicker_test::sine(zwicker_test::sine_amplitude(60.0), 1000.0, 48000.0, 512));
    ASSERT_EQ(path.computed.size(), 1u);
    // The first push fills every ring, so the first computation sees nothing move.
    EXPECT_EQ(path.computed[0].left.fluctuation, 0.0f);
    EXPECT_EQ(path.computed[0].left.pulse_hz, 0.0f);
    for (float v : *path.computed[0].right.band_spectra) ASSERT_EQ(v, 0.0f);
    EXPECT_TRUE(path.modulation.primed);
    EXPECT_EQ(path.modulation.write_index, 1u);
    const float band8 = path.modulation.left.excitation_rings[8 * kModulationHistory + 200];
    EXPECT_GT(band8, 40.0f);
    EXPECT_EQ(path.modulation.left.excitation_rings[8 * kModulationHistory + 0], band8);
    path.feed(std::vector<float>(512 * 12, 0.0f));
    EXPECT_EQ(path.computed.size(), 4u);  // hops 1, 5, 9, 13
    EXPECT_EQ(path.modulation.hop_counter, 0u);
    EXPECT_EQ(path.modulation.write_index, 13u);
}

TEST(Modulation, FourHertzModulatedToneAgainstSteadyToneAndSilence) {
    constexpr std::size_t kSamples = 512 * 300;  // 3.2 s: the 256-hop histories are full
    LoudnessPath modulated;
    modulated.feed(am_tone(60.0, 4.0, 1.0, kSamples));
    const auto& am = modulated.computed.back();
    const std::size_t n = modulated.modulation.modulation_axis->size();
    for (const auto* channel : {&am.left, &am.right}) {
        // The 1 kHz band (8 .. 9 Bark) peaks at the bin nearest 4 Hz.
        const auto row = std::span(*channel->band_spectra).subspan(8 * n, n);
        EXPECT_EQ(std::max_element(row.begin(), row.end()) - row.begin(), 10);
        EXPECT_NEAR(channel->pulse_hz, 4.0283f, 1e-3f);
        EXPECT_GT(channel->pulse_clarity, 0.8f);
        // The definition of the vacil: 1 kHz at 60 dB, fully modulated at 4 Hz (reads 0.955 here).
        EXPECT_NEAR(channel->fluctuation, 1.0f, 0.1f);
    }
    EXPECT_EQ(am.left.fluctuation, am.right.fluctuation);

    LoudnessPath steady;
    steady.feed(zwicker_test::sine(zwicker_test::sine_amplitude(60.0), 1000.0, 48000.0, kSamples));
    const auto& st = steady.computed.back();
    EXPECT_LT(st.left.fluctuation, 1e-4f);
    EXPECT_EQ(st.left.pulse_hz, 0.0f);
    EXPECT_EQ(st.left.pulse_clarity, 0.0f);

    LoudnessPath silent;
    silent.feed(std::vector<float>(512 * 40, 0.0f));
    for (const auto& c : silent.computed) {
        EXPECT_EQ(c.left.fluctuation, 0.0f);
        EXPECT_EQ(c.right.pulse_hz, 0.0f);
        for (float v : *c.left.spectrum) ASSERT_EQ(v, 0.0f);
    }
}

}  // namespace
