#include <gtest/gtest.h>

#include <cmath>
#include <complex>
#include <limits>
#include <vector>

#include "analysis/engine/hop.hpp"
#include "analysis/engine/processor.hpp"
#include "analysis/engine/views_node.hpp"
#include "engine_test_support.hpp"
#include "util/panic.hpp"

namespace {

using namespace engine_test;
using analysis::engine::compute_spectral_stats;
using analysis::engine::fill_phase_delta_and_instantaneous_frequency;
using analysis::engine::kPi;
using analysis::engine::smooth_in_place;
using analysis::engine::wrap_phase;
using C = std::complex<float>;

constexpr float kRate = 48000.0f;
float bin_hz(std::size_t k) { return (static_cast<float>(k) * kRate) / 8192.0f; }

TEST(StftViews, SmoothingTable) {
    struct Case {
        std::vector<float> in;
        std::vector<float> out;
    };
    const std::vector<Case> cases{
        {{1, 0, 0, 4}, {0.5f, 1.0f / 3.0f, 4.0f / 3.0f, 2.0f}},
        {{7}, {7}},
        {{}, {}},
        {{2, 4}, {3, 3}},
        {{3, 3, 3}, {3, 3, 3}},
    };
    for (const auto& c : cases) {
        std::vector<float> values = c.in;
        std::vector<float> scratch;  // grows as needed
        smooth_in_place(values, scratch);
        ASSERT_EQ(values.size(), c.out.size());
        for (std::size_t i = 0; i < values.size(); ++i) EXPECT_FLOAT_EQ(values[i], c.out[i]) << i;
    }
}

TEST(StftViews, PhaseWrapsToHalfOpenRange) {
    EXPECT_EQ(wrap_phase(kPi), -kPi);
    EXPECT_EQ(wrap_phase(-kPi), -kPi);
    EXPECT_FLOAT_EQ(wrap_phase(0.5f), 0.5f);
    EXPECT_NEAR(wrap_phase(0.5f + 2.0f * kPi), 0.5f, 1e-6f);
    EXPECT_NEAR(wrap_phase(-0.5f - 4.0f * kPi), -0.5f, 1e-5f);
}

// The newest snapshot after feeding a mono tone to both ears for `hops` hops.
AnalysisSnapshot tone_snapshot(double hz, std::size_t hops, const FeatureRequestSet& requests) {
    auto p = make_processor(requests);
    const auto x = sine(hops * 512, hz, kRate, 0.5);
    auto out = p.process_samples_cancellable(x, x, 1.0f, kNever);
    EXPECT_EQ(out.snapshots.size(), hops);
    return out.snapshots.back();
}

const FeatureRequestSet kPhaseRequests = set_of(
    {latest(FeatureId::StftPhaseDeltaStereo), latest(FeatureId::StftInstantaneousFrequencyStereo)});

TEST(StftViews, StationaryToneAtABinCentre) {
    const auto s = tone_snapshot(bin_hz(100), 20, kPhaseRequests);
    // In the neighbouring bins the tone runs one bin (2 pi x 512 / 8192 per hop) off their centres.
    const float one_bin = 0.39269908f;
    for (std::size_t k = 99; k <= 101; ++k) {
        EXPECT_NEAR((*s.stft_phase_delta_left)[k], static_cast<float>(100 - static_cast<int>(k)) * one_bin, 1e-3f) << k;
        EXPECT_NEAR((*s.stft_instantaneous_frequency_left)[k], bin_hz(100), 0.02f) << k;
        EXPECT_NEAR((*s.stft_instantaneous_frequency_right)[k], bin_hz(100), 0.02f) << k;
    }
    // Identical ears: no phase difference anywhere.
    for (const float d : *s.stft_stereo_phase_diff) ASSERT_EQ(d, 0.0f);
    // The display magnitude peaks at the tone: amplitude 0.5 times the Hann window's mean 0.5, halved
    // for one side, normalised by N, then averaged with its two neighbours (each half as high).
    const auto& m = *s.stft_magnitude_left;
    EXPECT_EQ(std::max_element(m.begin(), m.end()) - m.begin(), 100);
    EXPECT_NEAR(m[100], (0.125f + 0.0625f + 0.0625f) / 3.0f, 1e-4f);
}

TEST(StftViews, ToneHalfwayBetweenBins) {
    const double hz = (bin_hz(100) + bin_hz(101)) / 2.0;
    const auto s = tone_snapshot(hz, 20, kPhaseRequests);
    for (const std::size_t k : {100u, 101u}) {
        const float f = (*s.stft_instantaneous_frequency_left)[k];
        EXPECT_GT(f, bin_hz(100));
        EXPECT_LT(f, bin_hz(101));
        EXPECT_NEAR(f, hz, 0.02);
        // Half a bin off centre: the phase runs 2 pi x 0.5 x 512 / 8192 ahead (or behind) per hop.
        EXPECT_NEAR(std::abs((*s.stft_phase_delta_left)[k]), 0.19634954f, 1e-3f) << k;
    }
}

TEST(StftViews, FirstHopFallsBackToBinFrequencies) {
    const auto s = tone_snapshot(1000.0, 1, kPhaseRequests);
    for (std::size_t k = 0; k < 4096; ++k) {
        ASSERT_EQ((*s.stft_phase_delta_left)[k], 0.0f) << k;
        ASSERT_EQ((*s.stft_instantaneous_frequency_right)[k], std::min(bin_hz(k), kRate / 2.0f)) << k;
    }
}

TEST(StftViews, GpuMagnitudeAloneStillPublishesEveryView) {
    const auto s = tone_snapshot(1000.0, 17, set_of({gpu_only(FeatureId::StftMagnitudeStereo)}));
    EXPECT_EQ(s.stft_frame_index, 17u * 512u);
    const std::size_t k = 171;  // 1000 Hz
    EXPECT_NE((*s.stft_phase_left)[k], 0.0f);
    EXPECT_NE((*s.stft_complex_right)[k], C{});
    EXPECT_NEAR((*s.stft_instantaneous_frequency_left)[k], 1000.0f, 0.05f);
}

TEST(StftViews, PhaseDeltaFallbacksAndClamps) {
    constexpr std::size_t n = 4096;
    std::vector<C> current(n, C{1.0f, 0.0f});
    std::vector<C> previous(n, C{1.0f, 0.0f});
    // Weak bins in either frame: phase delta 0 and the bin frequency.
    current[10] = {1e-5f, 0.0f};
    previous[20] = {0.0f, 9.9e-5f};
    // Bin 0 running behind would give a negative frequency; the top bin running ahead one above Nyquist.
    current[0] = {std::cos(-0.5f), std::sin(-0.5f)};
    const float expected_top = static_cast<float>(n - 1) * 512.0f * 6.2831855f / 8192.0f;
    current[n - 1] = {std::cos(expected_top + 0.5f), std::sin(expected_top + 0.5f)};
    std::vector<float> phase(n), previous_phase(n);
    for (std::size_t k = 0; k < n; ++k) {
        phase[k] = std::atan2(current[k].imag(), current[k].real());
        previous_phase[k] = std::atan2(previous[k].imag(), previous[k].real());
    }
    std::vector<float> delta, freq;
    fill_phase_delta_and_instantaneous_frequency(current, std::span(previous).first(n - 100), phase, previous_phase,
                                                 kRate, 8192, 512, delta, freq);
    ASSERT_EQ(delta.size(), n);
    EXPECT_EQ(delta[10], 0.0f);
    EXPECT_EQ(freq[10], bin_hz(10));
    EXPECT_EQ(delta[20], 0.0f);
    EXPECT_EQ(freq[20], bin_hz(20));
    EXPECT_NEAR(delta[0], -0.5f, 1e-6f);
    EXPECT_EQ(freq[0], 0.0f);
    // Bins past the previous frame's length fall back, including the top one.
    EXPECT_EQ(delta[n - 1], 0.0f);
    EXPECT_EQ(freq[n - 1], bin_hz(n - 1));

    fill_phase_delta_and_instantaneous_frequency(current, previous, phase, previous_phase, kRate, 8192, 512, delta,
                                                 freq);
    EXPECT_NEAR(delta[n - 1], 0.5f, 2e-3f);
    EXPECT_EQ(freq[n - 1], kRate / 2.0f);
    // A stationary bin at its centre: advance k x 2 pi x 512 / 8192 is a whole number of turns here.
    EXPECT_NEAR(delta[64], 0.0f, 1e-5f);
    EXPECT_NEAR(freq[64], bin_hz(64), 1e-3f);

    for (const float bad : {-1.0f, std::numeric_limits<float>::quiet_NaN()}) {
        EXPECT_THROW(fill_phase_delta_and_instantaneous_frequency(current, previous, phase, previous_phase, bad, 8192,
                                                                  512, delta, freq),
                     util::Panic);
    }
}

TEST(SpectralStats, ZeroFrameAndSingleBin) {
    std::vector<C> bins(4096);
    const auto zero = compute_spectral_stats(bins, 8192, kRate);
    EXPECT_EQ(zero.centroid_hz, 0.0f);
    EXPECT_EQ(zero.rolloff_hz, 0.0f);
    EXPECT_EQ(zero.flatness, 0.0f);
    EXPECT_EQ(compute_spectral_stats({}, 8192, kRate).flatness, 0.0f);
    EXPECT_EQ(compute_spectral_stats(bins, 0, kRate).centroid_hz, 0.0f);

    bins[300] = {3.0f, -4.0f};
    const auto one = compute_spectral_stats(bins, 8192, kRate);
    EXPECT_FLOAT_EQ(one.centroid_hz, bin_hz(300));
    EXPECT_EQ(one.rolloff_hz, bin_hz(300));
    EXPECT_LT(one.flatness, 1e-6f);

    // Equal power everywhere: perfectly flat, centroid in the middle, rolloff at 85 %.
    std::fill(bins.begin(), bins.end(), C{0.5f, 0.5f});
    const auto flat = compute_spectral_stats(bins, 8192, kRate);
    EXPECT_NEAR(flat.flatness, 1.0f, 1e-4f);
    EXPECT_NEAR(flat.centroid_hz, bin_hz(4095) / 2.0f, 0.5f);
    EXPECT_NEAR(flat.rolloff_hz, 0.85f * bin_hz(4096), bin_hz(2));
}

TEST(SpectralStats, WhiteNoiseFlatnessIsExpOfMinusEulerGamma) {
    // |X|^2 of windowed white Gaussian noise is exponentially distributed in every bin; the ratio of
    // its geometric to its arithmetic mean is exp(-0.5772) = 0.5615.
    stft::StereoStftProcessor transform(8192, 512);
    Lcg noise(12345);
    for (int i = 0; i < 8192; ++i) transform.push_sample(noise.gaussian(), noise.gaussian());
    const auto frame = transform.snapshot(8192, kRate);
    ASSERT_TRUE(frame);
    for (const auto* bins : {&frame->left, &frame->right}) {
        const auto stats = compute_spectral_stats(*bins, 8192, kRate);
        EXPECT_NEAR(stats.flatness, 0.5615f, 0.03f);
        EXPECT_NEAR(stats.centroid_hz, kRate / 4.0f, 300.0f);
        EXPECT_NEAR(stats.rolloff_hz, 0.85f * kRate / 2.0f, 300.0f);
    }
}

TEST(SpectralStats, ALoudSpectrumReadsAsTheSameSpectrumScaledDown) {
    // Noise spectra scaled by powers of two up to where the squares of the bins (from 2^64) and
    // their sums overflow 32-bit floats: the centroid and the rolloff stay bit for bit those of
    // the quiet spectrum, the flatness within the rounding of its logarithms.
    stft::StereoStftProcessor transform(8192, 512);
    Lcg noise(777);
    for (int i = 0; i < 8192; ++i) transform.push_sample(noise.gaussian(), 0.001f * noise.gaussian());
    const auto frame = transform.snapshot(8192, kRate);
    ASSERT_TRUE(frame);
    for (const auto* quiet : {&frame->left, &frame->right}) {
        const auto reference = compute_spectral_stats(*quiet, 8192, kRate);
        ASSERT_TRUE(std::isfinite(reference.centroid_hz));
        for (const int exponent : {20, 60, 70, 100, 110}) {
            SCOPED_TRACE(exponent);
            std::vector<C> loud(quiet->size());
            for (std::size_t k = 0; k < loud.size(); ++k) loud[k] = (*quiet)[k] * std::ldexp(1.0f, exponent);
            const auto stats = compute_spectral_stats(loud, 8192, kRate);
            EXPECT_EQ(stats.centroid_hz, reference.centroid_hz);
            EXPECT_EQ(stats.rolloff_hz, reference.rolloff_hz);
            EXPECT_NEAR(stats.flatness, reference.flatness, 1e-4f * reference.flatness + 1e-6f);
        }
    }
    // A spectrum that is itself out of range has no statistics to give.
    std::vector<C> infinite(4096, C{1.0f, 0.0f});
    infinite[10] = {INFINITY, 0.0f};
    EXPECT_TRUE(std::isnan(compute_spectral_stats(infinite, 8192, kRate).centroid_hz));
}

TEST(SpectralStats, SamplesNearTheFloatRangeReadAsTheSameSignalScaledDown) {
    // The 8192-point transform of such samples overflows; the node reads its scaled-down copy.
    // By a power of two the statistics are bit for bit those of the quiet signal; at +-3e38 (not a
    // power of two) within rounding.
    const auto quiet = sine(17 * 512, 1000.0, kRate);
    auto reference = make_processor(set_of({latest(FeatureId::SpectralFlatnessStereo)}));
    const auto expected = reference.process_samples_cancellable(quiet, quiet, 1.0f, kNever).snapshots.back();
    ASSERT_TRUE(std::isfinite(expected.spectral_centroid_left));

    struct Case {
        const char* name;
        float gain;
        bool exact;
    };
    for (const Case c : {Case{"2^127", std::ldexp(1.0f, 127), true}, Case{"3e38", 3e38f, false}}) {
        SCOPED_TRACE(c.name);
        std::vector<float> loud(quiet.size());
        for (std::size_t i = 0; i < quiet.size(); ++i) loud[i] = quiet[i] * c.gain;
        auto p = make_processor(set_of({latest(FeatureId::SpectralFlatnessStereo)}));
        const auto out = p.process_samples_cancellable(loud, quiet, 1.0f, kNever);
        ASSERT_EQ(out.snapshots.size(), 17u);
        const auto& s = out.snapshots.back();
        ASSERT_TRUE(std::isfinite(s.spectral_centroid_left));
        ASSERT_TRUE(std::isfinite(s.spectral_flatness_left));
        if (c.exact) {
            EXPECT_EQ(s.spectral_centroid_left, expected.spectral_centroid_left);
            EXPECT_EQ(s.spectral_rolloff_left, expected.spectral_rolloff_left);
        } else {
            EXPECT_NEAR(s.spectral_centroid_left, expected.spectral_centroid_left,
                        1e-4f * expected.spectral_centroid_left);
            EXPECT_NEAR(s.spectral_rolloff_left, expected.spectral_rolloff_left, kRate / 8192.0f);
        }
        EXPECT_NEAR(s.spectral_flatness_left, expected.spectral_flatness_left,
                    1e-3f * expected.spectral_flatness_left + 1e-6f);
        // The quiet ear beside it is untouched.
        EXPECT_EQ(s.spectral_centroid_right, expected.spectral_centroid_right);
    }
}

TEST(SpectralStats, NodePublishesBothEars) {
    auto p = make_processor(set_of({latest(FeatureId::SpectralFlatnessStereo)}));
    const auto left = sine(17 * 512, 1000.0, kRate);
    const auto right = sine(17 * 512, 3000.0, kRate);
    const auto out = p.process_samples_cancellable(left, right, 1.0f, kNever);
    ASSERT_EQ(out.snapshots.size(), 17u);
    const auto& s = out.snapshots.back();
    EXPECT_NEAR(s.spectral_centroid_left, 1000.0f, 30.0f);
    EXPECT_NEAR(s.spectral_centroid_right, 3000.0f, 30.0f);
    EXPECT_NEAR(s.spectral_rolloff_left, 1000.0f, 12.0f);
    EXPECT_LT(s.spectral_flatness_left, 0.01f);
    EXPECT_EQ(s.stft_frame_index, 17u * 512u);
    // Only statistics were asked for: the spectra stay silent.
    EXPECT_EQ((*s.stft_magnitude_left)[171], 0.0f);
}

}  // namespace
