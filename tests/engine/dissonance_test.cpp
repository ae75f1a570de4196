/*
 * Tests the dissonance code directly with hand-made spectral peaks: the Plomp-Levelt roughness
 * curve, the folding of cents into twelve interval classes, and how compute_dissonance_channel
 * weights, pairs, ranks and rejects peaks. The fixture owns the audibility list and three scratch
 * vectors that every run hands over. Because of this, a test can read the candidate list and the
 * full dyad list after the call. The audibility list starts as 1024 ones, so a peak's weight then
 * depends on its magnitude alone.
 */
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <limits>
#include <vector>

#include "analysis/engine/dissonance.hpp"

namespace {

using analysis::engine::compute_dissonance_channel;
using analysis::engine::interpolated_audibility;
using analysis::engine::interval_class;
using analysis::engine::plomp_levelt_roughness;
using analysis::store::DissonanceChannel;
using analysis::store::Dyad;
using analysis::store::SpectralPeak;

// Used both as a cents value and as a peak's frequency or magnitude, to check that non-finite
// input maps to class 0 or is dropped.
const float kNaN = std::numeric_limits<float>::quiet_NaN();

// Frequency and parabolic frequency are equal and agreement is 1. The default magnitude of 1 gives
// a weight of exactly 1 under unit audibility, since 1 raised to any power is 1.
SpectralPeak peak(float f, float magnitude = 1.0f) {
    return SpectralPeak{.frequency_hz = f, .parabolic_hz = f, .magnitude = magnitude, .agreement = 1.0f};
}

class Dissonance : public ::testing::Test {
protected:
    // The fixture's candidates, weights and dyads are filled by the call. HundredPeaks reads
    // candidates and dyads afterwards to see the work behind the returned channel.
    DissonanceChannel run(const std::vector<SpectralPeak>& peaks, float rate = 48000.0f) {
        return compute_dissonance_channel(peaks, audibility, rate, candidates, weights, dyads);
    }
    // The single shape every rejected input must produce: no dyads, and total, dissonance,
    // consonance and confidence all exactly zero.
    static void expect_empty(const DissonanceChannel& c) {
        EXPECT_TRUE(c.dyads->empty());
        EXPECT_EQ(c.total, 0.0f);
        EXPECT_EQ(c.dissonance, 0.0f);
        EXPECT_EQ(c.consonance, 0.0f);
        EXPECT_EQ(c.confidence, 0.0f);
    }

    // 1024 entries, one per bin of the 2048-point transform up to half the rate. At 48 kHz each
    // bin is 23.4375 Hz wide, so the list ends at 24000 Hz.
    std::vector<float> audibility = std::vector<float>(1024, 1.0f);
    std::vector<SpectralPeak> candidates;
    std::vector<float> weights;
    std::vector<Dyad> dyads;
};

TEST(PlompLevelt, RoughnessCurve) {
    // Maximum of exp(-3.5x) - exp(-5.75x) at x = ln(5.75/3.5)/2.25 = 0.2206.
    EXPECT_NEAR(plomp_levelt_roughness(440.0f, 466.16f), 0.1808f, 1e-4f);
    EXPECT_NEAR(plomp_levelt_roughness(440.0f, 880.0f), 2.1e-6f, 0.1e-6f);
    EXPECT_EQ(plomp_levelt_roughness(440.0f, 440.0f), 0.0f);
    float top = 0.0f;
    // A 0.01 Hz step is fine enough for the sampled maximum to land within 2e-6 of the closed-form
    // peak.
    for (float hi = 440.0f; hi < 900.0f; hi += 0.01f) top = std::max(top, plomp_levelt_roughness(440.0f, hi));
    const double x = std::log(5.75 / 3.5) / 2.25;
    EXPECT_NEAR(top, std::exp(-3.5 * x) - std::exp(-5.75 * x), 2e-6);
}

// Cents are rounded to the nearest semitone, with halves rounding up, then taken modulo 12. So
// 49.9 gives 0 and 50 gives 1, and 1150 rounds to 12, which folds to 0. 2407 rounds to 24, which
// also folds to 0. -100 wraps to 11, and NaN lands in class 0.
TEST(IntervalClass, HalvesGoUpAndOctavesFold) {
    struct Case {
        float cents;
        std::size_t expected;
    };
    for (const auto c : {Case{0.0f, 0}, Case{49.9f, 0}, Case{50.0f, 1}, Case{99.99f, 1}, Case{700.0f, 7},
                         Case{1149.0f, 11}, Case{1150.0f, 0}, Case{1190.0f, 0}, Case{1200.0f, 0}, Case{1250.0f, 1},
                         Case{2407.0f, 0}, Case{-100.0f, 11}, Case{kNaN, 0}}) {
        EXPECT_EQ(interval_class(c.cents), c.expected) << c.cents;
    }
}

TEST_F(Dissonance, NoPairNoResult) {
    expect_empty(run({}));
    // Each of these peaks is rejected on its own: zero frequency, zero magnitude, NaN frequency,
    // NaN magnitude, or negative frequency. With no candidates left, the result is empty.
    expect_empty(run({peak(0.0f), peak(440.0f, 0.0f), peak(kNaN), peak(500.0f, kNaN), peak(-300.0f)}));
    // One audible peak is a candidate but makes no pair: confidence stays 0.
    expect_empty(run({peak(440.0f)}));
    // Equal frequencies form no pair.
    expect_empty(run({peak(440.0f), peak(440.0f, 0.5f)}));
}

TEST_F(Dissonance, SemitoneAndOctave) {
    const auto semitone = run({peak(440.0f), peak(466.16f)});
    ASSERT_EQ(semitone.dyads->size(), 1u);
    const Dyad& d = (*semitone.dyads)[0];
    EXPECT_EQ(d.low_hz, 440.0f);
    EXPECT_EQ(d.high_hz, 466.16f);
    // 1200 x log2(466.16 / 440) = 99.99 cents, which rounds to interval class 1.
    EXPECT_NEAR(d.interval_cents, 99.99f, 0.01f);
    EXPECT_EQ(d.weight, 1.0f);
    EXPECT_NEAR(d.roughness, 0.1808f, 1e-4f);
    EXPECT_NEAR(semitone.dissonance, 0.1808f, 1e-4f);
    EXPECT_NEAR(semitone.total, 0.1808f, 1e-4f);
    // Class 1 adds nothing to consonance, so a lone semitone gives 0. With two candidate peaks the
    // confidence is 2/6.
    EXPECT_EQ(semitone.consonance, 0.0f);
    for (std::size_t k = 0; k < 12; ++k) EXPECT_EQ(semitone.interval_class_weights[k], k == 1 ? 1.0f : 0.0f) << k;
    EXPECT_NEAR(semitone.confidence, 2.0f / 6.0f, 1e-7f);

    // The peaks are given high first, yet the dyad stores 440 Hz as its low end. Ordering within a
    // dyad does not depend on input order.
    const auto octave = run({peak(880.0f), peak(440.0f)});
    EXPECT_EQ(octave.interval_class_weights[0], 1.0f);
    EXPECT_EQ(octave.consonance, 1.0f);
    EXPECT_NEAR(octave.dissonance, 2.1e-6f, 0.1e-6f);
    EXPECT_EQ((*octave.dyads)[0].low_hz, 440.0f);
}

// Weight = magnitude^0.60206 x audibility interpolated between the bins of the 2048-point transform.
TEST_F(Dissonance, WeightsFollowMagnitudeAndAudibility) {
    // The audibility values alternate 0 and 1 by bin. 20.25 bins lies a quarter of the way from
    // bin 20 (value 0) to bin 21 (value 1), giving 0.25 by linear interpolation.
    for (std::size_t i = 0; i < audibility.size(); ++i) audibility[i] = static_cast<float>(i % 2);
    const float bin = 48000.0f / 2048.0f;
    EXPECT_NEAR(interpolated_audibility(audibility, 48000.0f, 20.25f * bin), 0.25f, 1e-5f);
    EXPECT_NEAR(interpolated_audibility(audibility, 48000.0f, 21.0f * bin), 1.0f, 1e-6f);

    std::fill(audibility.begin(), audibility.end(), 1.0f);
    const auto c = run({peak(440.0f, 2.0f), peak(660.0f, 8.0f)});
    // The two peak weights are 2^0.60206 ≈ 1.516 and 8^0.60206 ≈ 3.50. The dyad takes the smaller
    // one.
    EXPECT_NEAR((*c.dyads)[0].weight, std::pow(2.0f, 0.60206f), 1e-5f);  // the smaller weight
    // 660 / 440 = 1.5, which is about 702 cents. That rounds to class 7.
    EXPECT_EQ(c.interval_class_weights[7], 1.0f);  // a fifth
    EXPECT_EQ(c.consonance, 1.0f);

    // Masked peaks (audibility 0, as before the first detailed excitation) take no part.
    std::fill(audibility.begin(), audibility.end(), 0.0f);
    expect_empty(run({peak(440.0f), peak(466.16f)}));
    // So does everything without a rate or without an audibility list.
    std::fill(audibility.begin(), audibility.end(), 1.0f);
    // A rate of 0 leaves no way to map a frequency to an audibility bin, so the result is empty.
    expect_empty(run({peak(440.0f), peak(466.16f)}, 0.0f));
    audibility.clear();
    expect_empty(run({peak(440.0f), peak(466.16f)}));
}

// At 8 kHz the list's 1024 bins end at 4000 Hz: a peak at or beyond it takes the last entry
// instead of reading past the end. A short list is treated the same way.
TEST_F(Dissonance, AudibilityIndexStaysInsideTheList) {
    // At 8 kHz each bin is 3.90625 Hz. 4000 Hz therefore falls on index 1024, one past the last
    // entry, and so do 4500 Hz and infinity. All three read the last value.
    audibility.back() = 0.5f;
    EXPECT_EQ(interpolated_audibility(audibility, 8000.0f, 4000.0f), 0.5f);
    EXPECT_EQ(interpolated_audibility(audibility, 8000.0f, 4500.0f), 0.5f);
    EXPECT_EQ(interpolated_audibility(audibility, 8000.0f, std::numeric_limits<float>::infinity()), 0.5f);
    // 3000 Hz is bin 768 with audibility 1, and 4000 Hz clamps to 0.5. The dyad keeps the smaller
    // weight, 0.5.
    const auto c = run({peak(3000.0f), peak(4000.0f)}, 8000.0f);
    ASSERT_EQ(c.dyads->size(), 1u);
    EXPECT_EQ((*c.dyads)[0].weight, 0.5f);

    const std::vector<float> short_list{0.0f, 1.0f, 0.25f};
    // At 48 kHz, 440 Hz is bin 18.77, far past a three-entry list, so it reads the last value,
    // 0.25. 1.5 bins lies halfway between 1.0 and 0.25, which gives 0.625.
    EXPECT_EQ(interpolated_audibility(short_list, 48000.0f, 440.0f), 0.25f);
    EXPECT_EQ(interpolated_audibility(short_list, 48000.0f, 1.5f * 48000.0f / 2048.0f), 0.625f);
}

// 100 peaks: only the 64 strongest count; 16 dyads, most dissonant first; confidence 1.
TEST_F(Dissonance, HundredPeaks) {
    std::vector<SpectralPeak> peaks;
    for (int i = 0; i < 100; ++i) {
        // Strong ones below 2000 Hz, the 36 weakest above 3000 Hz.
        const bool strong = i < 64;
        // The strong peaks run from 200 to 200 + 27 x 63 = 1901 Hz, with magnitudes 1.00 to 1.63.
        // The weak ones run from 3000 + 17 x 64 = 4088 to 4683 Hz, at magnitude 0.5.
        peaks.push_back(peak(strong ? 200.0f + 27.0f * i : 3000.0f + 17.0f * i, strong ? 1.0f + 0.01f * i : 0.5f));
    }
    // Reversing the list puts the weak peaks first, so picking the 64 strongest cannot rely on
    // input order.
    std::reverse(peaks.begin(), peaks.end());
    const auto c = run(peaks);
    EXPECT_EQ(candidates.size(), 64u);
    for (const auto& p : candidates) EXPECT_LT(p.frequency_hz, 3000.0f);
    // All pairs of the 64 candidates are scored: 64 x 63 / 2 = 2016 dyads.
    EXPECT_EQ(dyads.size(), 64u * 63u / 2u);
    ASSERT_EQ(c.dyads->size(), 16u);
    EXPECT_TRUE(std::is_sorted(c.dyads->begin(), c.dyads->end(), [](const Dyad& a, const Dyad& b) {
        return a.weight * a.roughness > b.weight * b.roughness;
    }));
    // The kept dyads are the most dissonant of all pairs.
    float best_left_out = 0.0f;
    // The scan starts at index 16 because the scratch list holds the 16 kept dyads at its front.
    // Every dyad after them must be no more dissonant than the last one kept.
    for (std::size_t i = 16; i < dyads.size(); ++i) best_left_out = std::max(best_left_out, dyads[i].weight * dyads[i].roughness);
    EXPECT_GE(c.dyads->back().weight * c.dyads->back().roughness, best_left_out);
    EXPECT_EQ(c.confidence, 1.0f);
    float sum = 0.0f;
    for (float w : c.interval_class_weights) sum += w;
    EXPECT_NEAR(sum, 1.0f, 1e-5f);
    EXPECT_GT(c.dissonance, 0.0f);
    // The weighted result stays above zero but below the roughness curve's maximum of 0.1808.
    EXPECT_LT(c.dissonance, 0.1808f);
}

}  // namespace
