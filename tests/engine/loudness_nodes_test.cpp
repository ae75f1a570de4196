/*
 * Unit tests for the loudness building blocks, each driven directly rather than through the
 * engine. The sone percentile window is a fixed ring that starts full of zeros, clamps
 * non-positive and NaN input to 0, and reads N5 and N95 from ranks of a sort of its contents; its
 * capacity is derived from the rate and hop. The one-sided power conversion turns a Hann-windowed
 * transform frame into bins that sum to the signal's mean square. The Zwicker hop fills its main
 * or modulation pair depending on two flags, and the frame builders copy that state into loudness
 * and excitation frames. ShortTransform and tone_power window their input the way the engine does.
 */
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <limits>
#include <numbers>
#include <random>
#include <vector>

#include "../zwicker/signals.hpp"
#include "analysis/engine/loudness.hpp"
#include "stft.hpp"

namespace {

using analysis::engine::SonePercentileWindow;

constexpr float kNaN = std::numeric_limits<float>::quiet_NaN();
constexpr float kInf = std::numeric_limits<float>::infinity();

TEST(SonePercentileWindow, CapacityOneReadsTheValueItWasGiven) {
    // Capacities 0 and 1 both give a one-slot ring. Positive values and +inf read back unchanged,
    // while negatives, NaN, -inf and -0 read as +0.
    for (std::size_t capacity : {std::size_t{0}, std::size_t{1}}) {
        SonePercentileWindow window(capacity);
        ASSERT_EQ(window.values.size(), 1u);
        for (float x : {0.0f, 3.5f, 0.25f, kInf}) {
            auto r = window.push_and_read(x);
            EXPECT_EQ(r.n5, x);
            EXPECT_EQ(r.n95, x);
        }
        for (float x : {-2.0f, kNaN, -kInf, -0.0f}) {
            auto r = window.push_and_read(x);
            EXPECT_EQ(r.n5, 0.0f) << x;
            EXPECT_FALSE(std::signbit(r.n5)) << x;
            EXPECT_EQ(r.n95, 0.0f) << x;
        }
    }
}

TEST(SonePercentileWindow, ConstantFourSoneFillsTenSecondsOfZeros) {
    // 10 s of hops is 48000 / 512 × 10 = 937.5, rounded up to 938.
    SonePercentileWindow window(analysis::engine::sone_window_capacity(48000.0f, 512));
    ASSERT_EQ(window.values.size(), 938u);
    for (int i = 1; i <= 938; ++i) {
        auto r = window.push_and_read(4.0f);
        // N5 sits at rank 890 of 938, so 48 values of 4 reach it; N95 sits at rank 47.
        EXPECT_EQ(r.n5, i >= 48 ? 4.0f : 0.0f) << i;
        EXPECT_EQ(r.n95, i >= 891 ? 4.0f : 0.0f) << i;
    }
}

// The reference model keeps `capacity` values that start at zero, drops the oldest on each push,
// and stores x only if x > 0 (this is false for NaN). N5 then reads the ascending sort at 95 % of
// its last index, and N95 reads it at 5 %.
TEST(SonePercentileWindow, MatchesASortOfTheLastValues) {
    std::mt19937 rng(11);
    std::uniform_real_distribution<float> value(-1.0f, 30.0f);
    for (std::size_t capacity : {2u, 3u, 21u, 938u}) {
        SonePercentileWindow window(capacity);
        std::vector<float> history(capacity, 0.0f);  // the window's view: zeros, then real values
        const auto last = static_cast<double>(capacity - 1);
        // For capacity 21, the last index is 20, so i95 = 19 and i5 = 1.
        const auto i95 = static_cast<std::size_t>(std::lround(0.95 * last));
        const auto i5 = static_cast<std::size_t>(std::lround(0.05 * last));
        for (int i = 0; i < 2000; ++i) {
            // Every 97th input is NaN, which checks that NaN is stored as zero rather than
            // breaking the order.
            float x = i % 97 == 5 ? kNaN : value(rng);
            history.erase(history.begin());
            history.push_back(x > 0.0f ? x : 0.0f);
            auto sorted = history;
            std::sort(sorted.begin(), sorted.end());
            auto r = window.push_and_read(x);
            ASSERT_EQ(r.n5, sorted[i95]) << capacity << " " << i;
            ASSERT_EQ(r.n95, sorted[i5]) << capacity << " " << i;
        }
    }
}

TEST(SonePercentileWindow, CapacityCoversTenSecondsOfHops) {
    EXPECT_EQ(analysis::engine::sone_window_capacity(48000.0f, 512), 938u);
    // 44100 / 512 × 10 ≈ 861.3 rounds up to 862. 51200 / 512 × 10 is exactly 1000.
    EXPECT_EQ(analysis::engine::sone_window_capacity(44100.0f, 512), 862u);
    EXPECT_EQ(analysis::engine::sone_window_capacity(51200.0f, 512), 1000u);
    // A NaN or zero rate, a zero hop, and an absurdly large rate each fall back to a single slot.
    EXPECT_EQ(analysis::engine::sone_window_capacity(kNaN, 512), 1u);
    EXPECT_EQ(analysis::engine::sone_window_capacity(0.0f, 512), 1u);
    EXPECT_EQ(analysis::engine::sone_window_capacity(48000.0f, 0), 1u);
    EXPECT_EQ(analysis::engine::sone_window_capacity(3e38f, 1), 1u);
}

// Short transform of a signal, windowed as the engine windows it.
struct ShortTransform {
    // The 2048-point transform with a 512-sample hop matches the engine's short transform.
    stft::StereoStftProcessor stft{2048, 512};
    // This holds the sum of the squared window samples. For the 2048-point Hann window that is
    // 2048 × 3 / 8 = 768.
    float window_power = -0.0f;

    ShortTransform() {
        for (float w : stft.window()) window_power += w * w;
    }

    // Samples go into the left channel with zeros on the right. The left bins of the resulting
    // frame are converted to power. A fresh object is needed for each signal, so that earlier
    // samples do not sit in the frame.
    std::vector<float> power_of(const std::vector<float>& samples) {
        for (float s : samples) stft.push_sample(s, 0.0f);
        auto frame = stft.snapshot(samples.size(), 48000.0f);
        std::vector<float> power;
        analysis::engine::one_sided_power(frame->left, frame->size, window_power, power);
        return power;
    }
};

double sum(const std::vector<float>& v) {
    double s = 0.0;
    for (float x : v) s += x;
    return s;
}

TEST(ShortTimePower, BinsAddUpToTheMeanSquare) {
    {
        ShortTransform t;
        EXPECT_NEAR(t.window_power, 768.0f, 1e-3f);
        // Full-scale sines inside the band, on and between bins.
        for (double f : {1000.0, 1031.25, 5000.0, 15000.0}) {
            ShortTransform fresh;
            auto power = fresh.power_of(zwicker_test::sine(1.0, f, 48000.0, 2048));
            ASSERT_EQ(power.size(), 1024u);
            // A full-scale sine has mean square 0.5 wherever it falls relative to the bins.
            EXPECT_NEAR(sum(power), 0.5, 1e-4) << f;
        }
    }
    {
        // A constant 1: bin 0 keeps two thirds, bin 1 (doubled) the last third.
        ShortTransform t;
        auto power = t.power_of(std::vector<float>(2048, 1.0f));
        EXPECT_NEAR(power[0], 2.0 / 3.0, 1e-5);
        EXPECT_NEAR(power[1], 1.0 / 3.0, 1e-5);
        EXPECT_NEAR(sum(power), 1.0, 1e-5);
    }
    {
        ShortTransform t;
        auto power = t.power_of(std::vector<float>(2048, 0.0f));
        EXPECT_TRUE(std::all_of(power.begin(), power.end(), [](float p) { return p == 0.0f; }));
    }
}

TEST(ShortTimePower, LengthFollowsTheFrameAndDegenerateSizesStayFinite) {
    const std::vector<std::complex<float>> bins(3, {1.0f, 1.0f});
    std::vector<float> out(1024, 7.0f);
    // With N taken as 1 and E as 2^-23, bin 0 = |1 + i|² / 2^-23 = 2 × 2^23, and the interior bin
    // is doubled to 4 × 2^23. The output is resized from 1024 values to the three bins.
    analysis::engine::one_sided_power(bins, 0, 0.0f, out);  // N taken as 1, E as 2^-23
    ASSERT_EQ(out.size(), 3u);
    EXPECT_EQ(out[0], 2.0f * 0x1p23f);
    EXPECT_EQ(out[1], 4.0f * 0x1p23f);
}

}  // namespace

namespace {

// Returns the Hann-windowed power spectrum of 2048 samples of a sine at the given level in dB.
std::vector<float> tone_power(double level_db, double frequency_hz) {
    return zwicker_test::hann_power_spectrum(
        zwicker_test::sine(zwicker_test::sine_amplitude(level_db), frequency_hz, 48000.0, 2048));
}

// The fourth flag fills the main pair's excitation detail, and the fifth fills the modulation
// pair, always with full excitation and audibility. Loudness is computed whichever flags are set.
TEST(ZwickerHop, ModulationPairIsFilledOnlyWhenAskedAndAlwaysInDetail) {
    analysis::engine::ZwickerState state(48000.0f, 512, analysis::engine::AnalysisOptions{});
    ASSERT_EQ(state.left.audibility.size(), 1024u);
    ASSERT_EQ(state.modulation_right.audibility.size(), 1024u);
    ASSERT_EQ(state.bark_axis->size(), 240u);
    const auto power = tone_power(60.0, 1000.0);

    // With both flags off, loudness is computed but the main pair's excitation stays at zero and
    // the modulation pair is untouched.
    analysis::engine::analyze_zwicker_hop(state, power, power, false, false);
    EXPECT_GT(state.left.loudness_sone, 0.0f);
    EXPECT_EQ(state.right.loudness_sone, state.left.loudness_sone);
    EXPECT_EQ(*std::max_element(state.left.excitation_db.begin(), state.left.excitation_db.end()), 0.0f);
    EXPECT_EQ(state.modulation_left.loudness_sone, 0.0f);

    // Turning on only the modulation flag fills the modulation pair's excitation and audibility,
    // and leaves the main pair's excitation at zero.
    analysis::engine::analyze_zwicker_hop(state, power, power, false, true);
    EXPECT_GT(*std::max_element(state.modulation_left.excitation_db.begin(), state.modulation_left.excitation_db.end()),
              50.0f);
    EXPECT_GT(*std::max_element(state.modulation_right.audibility.begin(), state.modulation_right.audibility.end()),
              0.5f);
    EXPECT_EQ(*std::max_element(state.left.excitation_db.begin(), state.left.excitation_db.end()), 0.0f);

    analysis::engine::analyze_zwicker_hop(state, power, power, true, false);
    EXPECT_GT(*std::max_element(state.left.excitation_db.begin(), state.left.excitation_db.end()), 50.0f);
}

TEST(LoudnessFrames, CarryTheStateWithPhonAndSharedAxis) {
    analysis::engine::AnalysisOptions options;
    options.sound_field = 1;
    options.presentation = 0;
    analysis::engine::ZwickerState state(48000.0f, 512, options);
    state.left.loudness_sone = 1.0f;
    state.right.loudness_sone = 2.0f;
    state.left.specific_loudness[17] = 0.5f;
    state.right.sharpness_aures_acum = 1.25f;
    const auto timing = analysis::store::block_timing(4096, 2048, 512, 48000.0f);
    // Each ear's N5 and N95 come from the arguments, not from the state.
    auto frame = analysis::engine::loudness_frame(state, timing, {.n5 = 3.0f, .n95 = 1.0f}, {.n5 = 4.0f, .n95 = 2.0f});
    EXPECT_FALSE(frame.binaural.has_value());
    EXPECT_EQ(frame.bark_axis, state.bark_axis);  // shared, not copied
    EXPECT_EQ((*frame.left_specific_loudness)[17], 0.5f);
    // 1 sone is 40 phon, and each doubling adds 10 phon, so 2 sone reads 50 phon.
    EXPECT_FLOAT_EQ(frame.left_loudness_level_phon, 40.0f);
    EXPECT_FLOAT_EQ(frame.right_loudness_level_phon, 50.0f);
    EXPECT_EQ(frame.right_sharpness_aures_acum, 1.25f);
    EXPECT_EQ(frame.left_n5_sone, 3.0f);
    EXPECT_EQ(frame.right_n95_sone, 2.0f);
    // The sound field and presentation options pass through into the frame unchanged.
    EXPECT_EQ(frame.sound_field, 1);
    EXPECT_EQ(frame.presentation, 0);
    EXPECT_EQ(frame.timing, timing);
    // Zero sone reads about 2.8 phon, not minus infinity.
    state.left.loudness_sone = 0.0f;
    frame = analysis::engine::loudness_frame(state, timing, {}, {});
    EXPECT_NEAR(frame.left_loudness_level_phon, 2.797f, 1e-3f);

    state.right.audibility[1023] = 0.75f;
    auto excitation = analysis::engine::excitation_frame(state, timing);
    EXPECT_EQ(excitation.bark_axis, state.bark_axis);
    EXPECT_EQ(excitation.right_audibility->size(), 1024u);
    EXPECT_EQ((*excitation.right_audibility)[1023], 0.75f);
    EXPECT_EQ(excitation.left_masking_pattern->size(), 240u);
}

}  // namespace
