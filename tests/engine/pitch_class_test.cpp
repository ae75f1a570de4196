#include <gtest/gtest.h>

#include <cmath>
#include <limits>
#include <vector>

#include "analysis/engine/pitch.hpp"

namespace {

using analysis::engine::compute_tuning_channel;
using analysis::engine::fill_cqt_octave_fold_from_cqt_magnitudes;
using analysis::engine::fill_hpcp_from_spectral_peaks;
using analysis::store::SpectralPeak;

const float kNaN = std::numeric_limits<float>::quiet_NaN();
const float kInf = std::numeric_limits<float>::infinity();

SpectralPeak peak(float f, float magnitude = 1.0f, float agreement = 1.0f) {
    return SpectralPeak{.frequency_hz = f, .parabolic_hz = f, .magnitude = magnitude, .agreement = agreement};
}

float cents_from_a4(float cents) { return 440.0f * std::exp2(cents / 1200.0f); }

std::vector<float> hpcp(const std::vector<SpectralPeak>& peaks) {
    std::vector<float> out(7, 3.0f);  // a stale buffer of the wrong length
    fill_hpcp_from_spectral_peaks(peaks, out);
    return out;
}

TEST(Tuning, SinglePeakCases) {
    struct Case {
        const char* name;
        float hz;
        std::size_t bin;
        float offset;
    };
    for (const auto& c : {Case{"A4", 440.0f, 18, 0.0f}, Case{"450 Hz", 450.0f, 32, 38.9057f},
                          Case{"30 cents flat", cents_from_a4(-30.0f), 7, -30.0f},
                          Case{"an octave and 20 cents up", cents_from_a4(1220.0f), 25, 20.0f}}) {
        SCOPED_TRACE(c.name);
        const auto t = compute_tuning_channel(std::vector{peak(c.hz)});
        for (std::size_t i = 0; i < t.histogram.size(); ++i) EXPECT_EQ(t.histogram[i], i == c.bin ? 1.0f : 0.0f) << i;
        EXPECT_NEAR(t.offset_cents, c.offset, 2e-3f);
        EXPECT_NEAR(t.strength, 1.0f, 1e-6f);
    }
}

TEST(Tuning, NoUsablePeaksGiveZeros) {
    const std::vector<std::vector<SpectralPeak>> cases{
        {},
        {peak(440.0f, 0.0f)},
        {peak(0.0f)},
        {peak(-440.0f)},
        {peak(kNaN)},
        {peak(kInf)},
        {peak(440.0f, kNaN)},
        {peak(440.0f, 1e-9f, 0.0f)},
    };
    for (const auto& peaks : cases) {
        EXPECT_EQ(compute_tuning_channel(peaks), analysis::store::TuningChannel{}) << peaks.size();
    }
}

TEST(Tuning, AgreementWeightsAndTheCircularMean) {
    // Agreement 0 counts a quarter, above 1 counts as 1, NaN as 0.
    for (float rejected : {0.0f, -2.0f, kNaN}) {
        const auto t = compute_tuning_channel(std::vector{peak(cents_from_a4(20.0f), 1.0f, 5.0f), peak(cents_from_a4(-20.0f), 1.0f, rejected)});
        EXPECT_NEAR(t.histogram[25], 0.8f, 1e-6f);  // +20 cents: floor(70 x 0.36)
        EXPECT_NEAR(t.histogram[10], 0.2f, 1e-6f);  // -20 cents: floor(30 x 0.36)
        // Mean vector of 0.8 at +72 degrees and 0.2 at -72 degrees.
        const double x = 0.8 * std::cos(0.4 * M_PI) + 0.2 * std::cos(-0.4 * M_PI);
        const double y = 0.8 * std::sin(0.4 * M_PI) + 0.2 * std::sin(-0.4 * M_PI);
        EXPECT_NEAR(t.offset_cents, std::atan2(y, x) / (2.0 * M_PI) * 100.0, 1e-3);
        EXPECT_NEAR(t.strength, std::hypot(x, y), 1e-5);
    }
    // +45 and -45 cents lie 10 cents apart on the circle: the mean is at the quarter tone.
    const auto wrap = compute_tuning_channel(std::vector{peak(cents_from_a4(45.0f)), peak(cents_from_a4(-45.0f))});
    EXPECT_NEAR(std::fabs(wrap.offset_cents), 50.0f, 1e-3f);
    EXPECT_NEAR(wrap.strength, std::cos(0.1 * M_PI), 1e-5);
}

TEST(Hpcp, SinglePeakAtA) {
    const auto out = hpcp({peak(440.0f)});
    ASSERT_EQ(out.size(), 36u);
    EXPECT_EQ(out[27], 1.0f);
    EXPECT_NEAR(out[26], 0.25f, 1e-6f);
    EXPECT_NEAR(out[28], 0.25f, 1e-6f);
    // Subharmonics 3 and 6 (D), 5 (F, 41.14 semitones: bins 14 to 16), 7 (B); nothing else.
    const auto nonzero = [&](std::size_t i) {
        return (i >= 26 && i <= 28) || (i >= 5 && i <= 7) || (i >= 14 && i <= 16) || i >= 33;
    };
    for (std::size_t i = 0; i < 36; ++i) {
        if (!nonzero(i)) {
            EXPECT_EQ(out[i], 0.0f) << i;
        }
    }
    EXPECT_GT(out[6], 0.1f);
    EXPECT_LT(out[6], 1.0f);
    EXPECT_GT(out[15] + out[16], 0.05f);
    EXPECT_GT(out[33] + out[34] + out[35], 0.05f);
}

TEST(Hpcp, NoPeaksGiveZerosOfTheRightLength) {
    EXPECT_EQ(hpcp({}), std::vector<float>(36, 0.0f));
    EXPECT_EQ(hpcp({peak(30.0f)}), std::vector<float>(36, 0.0f));  // every subharmonic below 50 Hz
}

// A sharp peak (450 Hz, +38.9 cents) is pulled back to A by the common tuning offset. Peaks at
// 0 Hz, a negative or a NaN frequency have no pitch: they must not spoil that offset.
TEST(Hpcp, TuningOffsetIgnoresFrequenciesWithoutAPitch) {
    const auto sharp = hpcp({peak(450.0f)});
    EXPECT_EQ(sharp[27], 1.0f);
    EXPECT_NEAR(sharp[26], 0.25f, 1e-4f);
    for (float bad : {0.0f, -440.0f, kNaN, kInf}) {
        SCOPED_TRACE(bad);
        const auto out = hpcp({peak(bad), peak(450.0f)});
        for (std::size_t i = 0; i < 36; ++i) EXPECT_NEAR(out[i], sharp[i], 1e-6f) << i;
    }
}

// Bass (up to 500 Hz) and upper register are normalised apart: a quiet treble note still shows.
TEST(Hpcp, RegistersCountAlike) {
    const float e5 = 440.0f * std::exp2(7.0f / 12.0f);  // E, bin 12
    const auto out = hpcp({peak(220.0f, 1.0f), peak(e5, 1e-3f)});
    EXPECT_EQ(out[27], 1.0f);
    EXPECT_GT(out[12], 0.4f);
    const auto treble_only = hpcp({peak(e5, 1e-3f)});
    EXPECT_EQ(treble_only[12], 1.0f);
}

TEST(OctaveFold, FoldsAndAverages) {
    std::vector<float> out(3, 9.0f);
    fill_cqt_octave_fold_from_cqt_magnitudes(std::vector<float>(1296, 1.0f), out);
    EXPECT_EQ(out, std::vector<float>(144, 1.0f));

    fill_cqt_octave_fold_from_cqt_magnitudes(std::vector<float>(200, 1.0f), out);
    ASSERT_EQ(out.size(), 144u);
    for (std::size_t i = 0; i < 144; ++i) EXPECT_EQ(out[i], i < 56 ? 2.0f : 1.0f) << i;

    std::vector<float> magnitudes(1296, 0.0f);
    magnitudes[5] = 8.9e-4f;        // averaged below the floor: 0
    magnitudes[6] = -5.0f;          // negative: ignored
    magnitudes[6 + 144] = 0.9f;
    magnitudes[7] = kNaN;           // not greater than 0: ignored
    magnitudes[143 + 8 * 144] = 1.8f;
    std::vector<float> big(500, 1.0f);
    fill_cqt_octave_fold_from_cqt_magnitudes(magnitudes, big);
    ASSERT_EQ(big.size(), 144u);
    EXPECT_EQ(big[5], 0.0f);
    EXPECT_NEAR(big[6], 0.1f, 1e-7f);
    EXPECT_EQ(big[7], 0.0f);
    EXPECT_NEAR(big[143], 0.2f, 1e-7f);

    // Exactly 1e-4 (no averaging below two octaves) becomes 0.
    fill_cqt_octave_fold_from_cqt_magnitudes(std::vector<float>{1e-4f, 2e-4f}, out);
    EXPECT_EQ(out[0], 0.0f);
    EXPECT_EQ(out[1], 2e-4f);

    fill_cqt_octave_fold_from_cqt_magnitudes({}, out);
    EXPECT_EQ(out, std::vector<float>(144, 0.0f));
}

}  // namespace
