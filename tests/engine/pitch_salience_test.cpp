/*
 * Exercises compute_pitch_salience_channel directly on hand-built spectral peaks, without the
 * engine. A fixture holds the shared pitch axis and the curve and candidate buffers that each call
 * receives as scratch, so successive runs in one test reuse the same storage. The tests cover
 * inputs that produce nothing, the subharmonic weights of a single peak, a harmonic series
 * pointing to its fundamental, the upper limit of the candidate range, agreement with a
 * double-precision reference summation, scale invariance, and the rules that pick candidates and
 * cap them at eight.
 */
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <vector>

#include "analysis/engine/pitch.hpp"
#include "analysis/store/psychoacoustic_frames.hpp"

namespace {

using analysis::engine::compute_pitch_salience_channel;
using analysis::store::PitchCandidate;
using analysis::store::PitchSalienceChannel;
using analysis::store::SpectralPeak;

// Both frequency fields get the same value, so a test fixes a peak's frequency exactly; magnitude
// and agreement default to 1.
SpectralPeak peak(float f, float magnitude = 1.0f, float agreement = 1.0f) {
    return SpectralPeak{.frequency_hz = f, .parabolic_hz = f, .magnitude = magnitude, .agreement = agreement};
}

class PitchSalience : public ::testing::Test {
protected:
    // The fixture's curve and candidate vectors are passed as scratch on every call, and the
    // result is read through its salience and candidates pointers.
    PitchSalienceChannel run(const std::vector<SpectralPeak>& peaks) {
        return compute_pitch_salience_channel(peaks, *axis, curve, candidates);
    }
    std::vector<float> frequencies(const PitchSalienceChannel& c) {
        std::vector<float> out;
        for (const auto& p : *c.candidates) out.push_back(p.frequency_hz);
        return out;
    }

    // 1296 bins at 144 per octave from 27.5 Hz, so bin j sits at 27.5 * 2^(j / 144) Hz; 440 Hz is
    // bin 144 * log2(16) = 576.
    analysis::store::SharedF32 axis = analysis::store::pitch_axis();
    std::vector<float> curve;
    std::vector<PitchCandidate> candidates;
};

// A 20 Hz peak casts no vote, since even its first subharmonic (20 / 1) lies below 27.5 Hz; zero,
// negative or silent peaks do the same.
TEST_F(PitchSalience, NothingHeard) {
    for (const auto& peaks : {std::vector<SpectralPeak>{}, std::vector{peak(0.0f), peak(440.0f, 0.0f), peak(-440.0f)},
                              std::vector{peak(20.0f)}}) {
        const auto c = run(peaks);
        EXPECT_EQ(*c.salience, std::vector<float>(1296, 0.0f));
        EXPECT_TRUE(c.candidates->empty());
        EXPECT_EQ(c.harmonicity, 0.0f);
        EXPECT_EQ(c.confidence, 0.0f);
    }
    // An empty axis gives an empty curve.
    const auto empty = compute_pitch_salience_channel(std::vector{peak(440.0f)}, {}, curve, candidates);
    EXPECT_TRUE(empty.salience->empty());
    EXPECT_TRUE(empty.candidates->empty());
}

// Each subharmonic 440 / k gets 0.84^(k-1), less the kernel's loss where it falls between bins.
TEST_F(PitchSalience, SinglePeakAt440) {
    const auto c = run({peak(440.0f)});
    struct Expected {
        float hz;
        float salience;
    };
    // Off-bin values trace like this: 440 / 3 = 146.67 Hz has centre 347.77, lands on bin 348
    // (146.83 Hz) and gets 0.84^2 = 0.7056 times exp(-0.23^2 / 18), about 0.703.
    const Expected expected[] = {{440.0f, 1.0f},   {220.0f, 0.84f},   {146.83f, 0.703f}, {110.0f, 0.5927f},
                                 {88.15f, 0.4946f}, {73.42f, 0.4182f}, {62.94f, 0.3507f}, {55.0f, 0.2951f}};
    // Subharmonics 9 to 12 (48.9 Hz down to 36.7 Hz) also fall in range but are the weakest, and
    // the cap of eight drops them.
    ASSERT_EQ(c.candidates->size(), 8u);
    for (std::size_t i = 0; i < 8; ++i) {
        const auto& got = (*c.candidates)[i];
        SCOPED_TRACE(expected[i].hz);
        EXPECT_NEAR(got.frequency_hz, expected[i].hz, 0.01f);
        EXPECT_NEAR(got.salience, expected[i].salience, 3e-3f);
        EXPECT_GT(got.harmonicity, 0.99f);
    }
    EXPECT_EQ((*c.candidates)[0].salience, 1.0f);
    EXPECT_EQ(c.harmonicity, (*c.candidates)[0].harmonicity);
    EXPECT_EQ(c.confidence, 1.0f);
    ASSERT_EQ(c.salience->size(), 1296u);
    EXPECT_EQ((*c.salience)[576], 1.0f);  // 440 Hz is bin 576
}

TEST_F(PitchSalience, HarmonicSeriesPointsToItsFundamental) {
    const auto c = run({peak(220.0f), peak(440.0f), peak(660.0f), peak(880.0f)});
    ASSERT_GE(c.candidates->size(), 3u);
    const auto& first = (*c.candidates)[0];
    EXPECT_NEAR(first.frequency_hz, 220.0f, 0.01f);
    EXPECT_EQ(first.salience, 1.0f);
    EXPECT_NEAR(first.harmonicity, 1.0f, 1e-6f);
    EXPECT_NEAR((*c.candidates)[1].frequency_hz, 110.0f, 0.01f);
    // 110 Hz gathers 0.84 + 0.84^3 + 0.84^5 + 0.84^7, about 2.15, against 1 + 0.84 + 0.84^2 +
    // 0.84^3, about 3.14, at 220 Hz, which gives roughly 0.68 after normalisation.
    EXPECT_NEAR((*c.candidates)[1].salience, 0.68f, 0.01f);
    EXPECT_NEAR((*c.candidates)[2].frequency_hz, 440.0f, 0.01f);
    EXPECT_NEAR((*c.candidates)[2].harmonicity, 0.5f, 1e-4f);
    EXPECT_EQ(c.harmonicity, first.harmonicity);
    EXPECT_GT(c.confidence, 0.0f);
    EXPECT_LE(c.confidence, 1.0f);
}

// 3000 Hz votes only as harmonics 2 to 12. 2000 Hz votes for itself, but the curve's top lands on
// the bin at 2000.6 Hz, which is above the candidate range.
TEST_F(PitchSalience, HighPeaksAndTheCandidateRange) {
    // Rounds a frequency to its nearest axis bin, the same mapping the axis uses.
    const auto at = [&](float hz) { return static_cast<std::size_t>(std::lround(144.0 * std::log2(hz / 27.5))); };
    const auto c = run({peak(3000.0f)});
    // 3000 Hz is above 2000 Hz, so as harmonic 1 it adds nothing to its own bin, and the strongest
    // candidate is its half.
    EXPECT_EQ((*c.salience)[at(3000.0f)], 0.0f);
    EXPECT_NEAR(frequencies(c)[0], 1500.0f, 3.0f);
    EXPECT_EQ((*c.candidates)[0].salience, 1.0f);

    const auto edge = run({peak(2000.0f)});
    // The centre of 2000 Hz is about 890.59, which rounds to bin 891, just above 2000 Hz, so the
    // curve's maximum there cannot become a candidate.
    EXPECT_EQ((*edge.salience)[891], 1.0f);
    EXPECT_GT((*axis)[891], 2000.0f);
    for (float f : frequencies(edge)) EXPECT_LE(f, 2000.0f);
    EXPECT_NEAR(frequencies(edge)[0], 1000.0f, 3.0f);
    EXPECT_NEAR((*edge.candidates)[0].salience, 0.84f, 0.02f);
}

// The curve against the summation evaluated directly in double precision.
TEST_F(PitchSalience, CurveMatchesDirectHarmonicSummation) {
    // Forty peaks spaced by a ratio of 1.137 from 31 Hz, with magnitudes cycling over seven values
    // and agreements from 0 to 1.
    std::vector<SpectralPeak> peaks;
    for (int i = 0; i < 40; ++i) {
        peaks.push_back(peak(31.0f * std::pow(1.137f, static_cast<float>(i)), 0.1f + 0.05f * static_cast<float>(i % 7),
                             0.1f * static_cast<float>(i % 11)));
    }
    const auto c = run(peaks);
    std::vector<double> reference(1296, 0.0);
    for (const auto& p : peaks) {
        // Agreement is clamped to [0, 1]; a peak with agreement 0 still votes with a quarter of
        // its magnitude.
        const double w = p.magnitude * (0.25 + 0.75 * std::clamp(static_cast<double>(p.agreement), 0.0, 1.0));
        const double q = 144.0 * std::log2(p.frequency_hz / 27.5);
        for (int k = 1; k <= 12; ++k) {
            if (p.frequency_hz / k < 27.5 || p.frequency_hz / k > 2000.0) continue;
            const double centre = q - 144.0 * std::log2(static_cast<double>(k));
            const long j = std::lround(centre);
            // A Gaussian of variance 9 bins, exp(-d^2 / 18), cut off at six bins on each side and
            // at both ends of the axis.
            for (long b = std::max(j - 6, 0L); b <= std::min(j + 6, 1295L); ++b) {
                reference[static_cast<std::size_t>(b)] += std::pow(0.84, k - 1) * w * std::exp(-(b - centre) * (b - centre) / 18.0);
            }
        }
    }
    // The reference is divided by its own maximum, so the curve under test must also peak at
    // exactly 1.
    const double top = *std::max_element(reference.begin(), reference.end());
    for (std::size_t b = 0; b < reference.size(); ++b) EXPECT_NEAR((*c.salience)[b], reference[b] / top, 1e-4) << b;
}

// The confidence comes from the curve before normalisation: scaling every magnitude changes nothing.
TEST_F(PitchSalience, ScaleInvariant) {
    std::vector<SpectralPeak> peaks{peak(196.0f, 0.3f, 0.9f), peak(392.0f, 0.2f, 0.1f), peak(587.3f, 0.5f, 0.5f),
                                    peak(1244.5f, 0.05f, 0.0f), peak(311.1f, 0.1f, 1.0f)};
    const auto a = run(peaks);
    const std::vector<float> curve_a = *a.salience;
    // 64 is a power of two, so each float magnitude scales without rounding.
    for (auto& p : peaks) p.magnitude *= 64.0f;
    const auto b = run(peaks);
    ASSERT_EQ(b.salience->size(), curve_a.size());
    for (std::size_t i = 0; i < curve_a.size(); ++i) EXPECT_NEAR((*b.salience)[i], curve_a[i], 1e-6f) << i;
    EXPECT_NEAR(a.confidence, b.confidence, 1e-6f);
    EXPECT_LT(a.confidence, 1.0f);
    EXPECT_EQ(frequencies(a), frequencies(b));
}

// Candidates are the strongest local maxima in [27.5, 2000] Hz with at least 0.05, strongest first.
TEST_F(PitchSalience, CandidateRules) {
    const auto c = run({peak(523.25f), peak(659.26f, 0.8f), peak(783.99f, 0.6f), peak(1046.5f, 0.02f)});
    const auto& curve_values = *c.salience;
    ASSERT_LE(c.candidates->size(), 8u);
    EXPECT_TRUE(std::is_sorted(c.candidates->begin(), c.candidates->end(),
                               [](const auto& x, const auto& y) { return x.salience > y.salience; }));
    for (const auto& cand : *c.candidates) {
        // An exact match on the axis, so a candidate's frequency is an axis bin value and never
        // interpolated between bins.
        const auto k = static_cast<std::size_t>(std::find(axis->begin(), axis->end(), cand.frequency_hz) - axis->begin());
        // Neither end bin can qualify, since a local maximum is compared with a neighbour on each
        // side.
        ASSERT_GT(k, 0u);
        ASSERT_LT(k, 1295u);
        EXPECT_EQ(cand.salience, curve_values[k]);
        EXPECT_GE(cand.salience, 0.05f);
        EXPECT_GE(curve_values[k], curve_values[k - 1]);
        EXPECT_GE(curve_values[k], curve_values[k + 1]);
    }
    // More than eight qualify; every one left out is no stronger than the weakest kept.
    ASSERT_EQ(c.candidates->size(), 8u);
    const float weakest = c.candidates->back().salience;
    std::size_t qualifying = 0, stronger = 0;
    // Recounts every interior local maximum of at least 0.05 at or below 2000 Hz; ties with the
    // weakest kept one may be left out, hence only strictly stronger maxima are bounded.
    for (std::size_t k = 1; k + 1 < curve_values.size(); ++k) {
        const float g = curve_values[k];
        if (g >= 0.05f && g >= curve_values[k - 1] && g >= curve_values[k + 1] && (*axis)[k] <= 2000.0f) {
            ++qualifying;
            if (g > weakest) ++stronger;
        }
    }
    EXPECT_GT(qualifying, 8u);
    EXPECT_LT(stronger, 8u);
}

}  // namespace
