#include <gtest/gtest.h>

#include <algorithm>
#include <bit>
#include <cmath>
#include <complex>
#include <cstdint>
#include <limits>
#include <numbers>
#include <optional>
#include <vector>

#include "analysis/engine/peaks.hpp"
#include "stft.hpp"
#include "util/panic.hpp"

namespace {

using analysis::engine::fill_spectral_peaks;
using analysis::engine::select_strongest_peaks;
using analysis::engine::top_peaks;
using analysis::store::SpectralPeak;
using Bins = std::vector<std::complex<float>>;

constexpr float kRate = 48000.0f;
constexpr uint64_t kSize = 8192;
constexpr uint64_t kHop = 512;
constexpr float kBinWidth = kRate / kSize;  // 5.859375 Hz
const float kNaN = std::numeric_limits<float>::quiet_NaN();

std::vector<SpectralPeak> find_peaks(const Bins& bins, const std::vector<float>& inst_freq = {}, const Bins& previous = {},
                                     float rate = kRate) {
    std::vector<float> power;
    std::vector<SpectralPeak> peaks;
    fill_spectral_peaks(bins, inst_freq, previous, rate, kSize, kHop, power, peaks);
    return peaks;
}

// An otherwise empty spectrum with amplitudes at bins k-1, k, k+1.
Bins three_bins(std::size_t k, float left, float centre, float right) {
    Bins bins(kSize / 2);
    bins[k - 1] = left;
    bins[k] = centre;
    bins[k + 1] = right;
    return bins;
}

// Frames of a sine through the real transform: the frame after `hops` hops, and the one before it.
struct TwoFrames {
    Bins previous;
    Bins current;
};
TwoFrames sine_frames(double hz, int hops) {
    stft::StereoStftProcessor transform(kSize, kHop);
    TwoFrames frames;
    uint64_t n = 0;
    for (int h = 0; h < hops; ++h) {
        for (uint64_t i = 0; i < kHop; ++i, ++n) {
            const auto x = static_cast<float>(0.5 * std::sin(2.0 * std::numbers::pi * hz * static_cast<double>(n) / kRate));
            transform.push_sample(x, x);
        }
        frames.previous = std::move(frames.current);
        frames.current = transform.snapshot(n, kRate)->left;
    }
    return frames;
}

const SpectralPeak& strongest(const std::vector<SpectralPeak>& peaks) {
    return *std::max_element(peaks.begin(), peaks.end(),
                             [](const SpectralPeak& a, const SpectralPeak& b) { return a.magnitude < b.magnitude; });
}

float second_strongest_magnitude(const std::vector<SpectralPeak>& peaks) {
    std::vector<float> m;
    for (const auto& p : peaks) m.push_back(p.magnitude);
    std::sort(m.rbegin(), m.rend());
    return m.size() > 1 ? m[1] : 0.0f;
}

TEST(SpectralPeaks, TooFewBinsOrNoSizeGiveNothing) {
    std::vector<float> power;
    std::vector<SpectralPeak> peaks{SpectralPeak{}};
    const Bins two{1.0f, 2.0f};
    fill_spectral_peaks(two, {}, {}, kRate, kSize, kHop, power, peaks);
    EXPECT_TRUE(peaks.empty());
    peaks.push_back(SpectralPeak{});
    fill_spectral_peaks(three_bins(100, 1, 2, 1), {}, {}, kRate, 0, kHop, power, peaks);
    EXPECT_TRUE(peaks.empty());
}

// An exact parabola in dB around bin 100: -3, 0, -1 dB has its vertex 0.25 bins right at +0.125 dB.
TEST(SpectralPeaks, ParabolicFrequencyLevelAndProminence) {
    const auto peaks = find_peaks(three_bins(100, std::pow(10.0f, -3.0f / 20.0f), 1.0f, std::pow(10.0f, -1.0f / 20.0f)));
    ASSERT_EQ(peaks.size(), 1u);
    const auto& p = peaks[0];
    EXPECT_EQ(p.bin, 100u);
    EXPECT_NEAR(p.parabolic_hz, 100.25f * kBinWidth, 1e-3f);
    EXPECT_NEAR(p.magnitude, std::pow(10.0f, 0.125f / 20.0f), 1e-5f);
    EXPECT_NEAR(p.prominence_db, 1.0f, 1e-5f);
    // No phase input: the bin frequency, a quarter bin from the parabolic estimate.
    EXPECT_FLOAT_EQ(p.frequency_hz, 100.0f * kBinWidth);
    EXPECT_NEAR(p.agreement, 0.75f, 1e-5f);
}

// Stationary tones through the real transform: on a bin (1000 Hz is 170.67 bins, so also 170 bins
// exactly) and halfway between two.
TEST(SpectralPeaks, StationaryToneOneDominantPeakThatAgrees) {
    for (double hz : {1000.0, 170.0 * kBinWidth, 170.5 * kBinWidth}) {
        SCOPED_TRACE(hz);
        const auto frames = sine_frames(hz, 20);
        // Second of two consecutive hops: the phase advance refines the frequency.
        const auto peaks = find_peaks(frames.current, {}, frames.previous);
        ASSERT_FALSE(peaks.empty());
        const auto& p = strongest(peaks);
        EXPECT_NEAR(p.frequency_hz, hz, 0.05 * kBinWidth);
        EXPECT_NEAR(p.parabolic_hz, hz, 0.1 * kBinWidth);
        EXPECT_GT(p.agreement, 0.9f);
        EXPECT_GT(p.magnitude, 1000.0f * second_strongest_magnitude(peaks));

        // First hop (no previous frame, no instantaneous frequencies): the bin frequency and 1 - |delta|.
        const auto first = find_peaks(frames.current);
        const auto& q = strongest(first);
        EXPECT_FLOAT_EQ(q.frequency_hz, static_cast<float>(q.bin) * kBinWidth);
        EXPECT_NEAR(q.agreement, 1.0f - std::fabs(q.parabolic_hz / kBinWidth - static_cast<float>(q.bin)), 1e-3f);
    }
}

// A phase advance 0.3 rad beyond the bin's expected one is 0.3 x 48000 / (512 x 2 pi) = 4.476 Hz
// above the bin frequency.
TEST(SpectralPeaks, PhaseVocoderEstimate) {
    const std::size_t k = 200;
    const auto current = three_bins(k, 0.5f, 1.0f, 0.5f);
    const double expected_advance = static_cast<double>(kHop) * 2.0 * std::numbers::pi / kSize;
    const double back = -(static_cast<double>(k) * expected_advance + 0.3);
    Bins previous(kSize / 2);
    previous[k] = std::polar(1.0f, static_cast<float>(back));
    const auto peaks = find_peaks(current, {}, previous);
    ASSERT_EQ(peaks.size(), 1u);
    const float shift = 0.3f * kRate / (kHop * 2.0f * std::numbers::pi_v<float>);
    EXPECT_NEAR(peaks[0].frequency_hz, k * kBinWidth + shift, 2e-3f);
    EXPECT_NEAR(peaks[0].agreement, 1.0f - shift / kBinWidth, 1e-4f);

    // A previous bin too weak for a phase gives the bin frequency; a shorter previous list likewise.
    previous[k] = std::polar(1e-5f, 0.0f);
    EXPECT_FLOAT_EQ(find_peaks(current, {}, previous)[0].frequency_hz, k * kBinWidth);
    EXPECT_FLOAT_EQ(find_peaks(current, {}, Bins(k))[0].frequency_hz, k * kBinWidth);
}

TEST(SpectralPeaks, InstantaneousFrequencyIsPreferredAndRejectedBeyondOneBin) {
    const std::size_t k = 300;
    const auto bins = three_bins(k, 0.5f, 1.0f, 0.5f);
    std::vector<float> inst(kSize / 2, 0.0f);
    inst[k] = k * kBinWidth + 2.0f;
    auto peaks = find_peaks(bins, inst);
    EXPECT_FLOAT_EQ(peaks[0].frequency_hz, k * kBinWidth + 2.0f);
    EXPECT_NEAR(peaks[0].agreement, 1.0f - 2.0f / kBinWidth, 1e-5f);

    inst[k] = k * kBinWidth + 1.5f * kBinWidth;
    peaks = find_peaks(bins, inst);
    EXPECT_FLOAT_EQ(peaks[0].frequency_hz, peaks[0].parabolic_hz);
    EXPECT_EQ(peaks[0].agreement, 0.0f);

    inst[k] = kNaN;
    peaks = find_peaks(bins, inst);
    EXPECT_FLOAT_EQ(peaks[0].frequency_hz, peaks[0].parabolic_hz);
    EXPECT_EQ(peaks[0].agreement, 0.0f);
}

// The strongest maximum of a 40 Hz or 6000 Hz tone lies outside 50..5000 Hz and is not reported.
TEST(SpectralPeaks, MaximaOutsideTheRangeAreDropped) {
    for (double hz : {40.0, 6000.0}) {
        SCOPED_TRACE(hz);
        const auto frames = sine_frames(hz, 17);
        const auto peaks = find_peaks(frames.current);
        for (const auto& p : peaks) {
            EXPECT_GE(p.parabolic_hz, 50.0f);
            EXPECT_LE(p.parabolic_hz, 5000.0f);
            EXPECT_GT(std::fabs(p.parabolic_hz - hz), 2.0 * kBinWidth);
        }
    }
}

TEST(SpectralPeaks, WeakBinsAndEqualTopsAndEdges) {
    // Power 1e-10, below the floor, however it compares with its neighbours.
    EXPECT_TRUE(find_peaks(three_bins(100, 0.0f, 1e-5f, 0.0f)).empty());
    // Two equal top bins: only the left one.
    auto bins = three_bins(100, 0.5f, 1.0f, 1.0f);
    bins[102] = 0.5f;
    const auto peaks = find_peaks(bins);
    ASSERT_EQ(peaks.size(), 1u);
    EXPECT_EQ(peaks[0].bin, 100u);
    EXPECT_EQ(peaks[0].prominence_db, 0.0f);
    // A NaN bin makes no peak and breaks none of its neighbours' comparisons into one.
    EXPECT_TRUE(find_peaks(three_bins(100, 0.5f, kNaN, 0.5f)).empty());
    // Ascending bin order, every maximum in range reported.
    Bins many(kSize / 2);
    for (std::size_t k = 20; k < 800; k += 4) many[k] = 1.0f + 0.001f * static_cast<float>(k % 7);
    const auto all = find_peaks(many);
    EXPECT_EQ(all.size(), 195u);
    EXPECT_TRUE(std::is_sorted(all.begin(), all.end(), [](const auto& a, const auto& b) { return a.bin < b.bin; }));
}

TEST(SpectralPeaks, NegativeOrNaNRateIsABrokenInvariant) {
    for (float rate : {-48000.0f, kNaN}) {
        try {
            find_peaks(three_bins(100, 0.5f, 1.0f, 0.5f), {}, {}, rate);
            ADD_FAILURE() << "no panic for " << rate;
        } catch (const util::Panic& e) {
            EXPECT_STREQ(e.what(), "spectral peak search needs a non-negative sample rate");
        }
    }
}

SpectralPeak with_magnitude(float m, uint32_t bin = 0) {
    return SpectralPeak{.frequency_hz = 100.0f + static_cast<float>(bin), .bin = bin, .magnitude = m};
}

std::vector<float> magnitudes(const std::vector<SpectralPeak>& peaks) {
    std::vector<float> m;
    for (const auto& p : peaks) m.push_back(p.magnitude);
    return m;
}

TEST(TopPeaks, KeepsTheSixtyFourStrongestLargestFirst) {
    std::vector<SpectralPeak> scratch;
    std::vector<SpectralPeak> hundred;
    // Magnitudes 0..99 in a scrambled order.
    for (uint32_t i = 0; i < 100; ++i) hundred.push_back(with_magnitude(static_cast<float>((i * 37) % 100), i));
    const auto top = top_peaks(hundred, scratch);
    ASSERT_EQ(top->size(), 64u);
    for (std::size_t i = 0; i < 64; ++i) {
        EXPECT_EQ((*top)[i].magnitude, static_cast<float>(99 - i));
        EXPECT_EQ((*top)[i].bin, ((99 - i) * 73) % 100);  // 73 is the inverse of 37 modulo 100
    }
    const std::vector<SpectralPeak> ten(hundred.begin(), hundred.begin() + 10);
    const auto all = top_peaks(ten, scratch);
    ASSERT_EQ(all->size(), 10u);
    EXPECT_TRUE(std::is_sorted(all->begin(), all->end(), [](const auto& a, const auto& b) { return a.magnitude > b.magnitude; }));
    EXPECT_EQ(top_peaks({}, scratch)->size(), 0u);
}

// IEEE total order: +NaN before every number, -NaN after; equal magnitudes all survive, in any order.
TEST(TopPeaks, TotalOrderWithNaNAndEqualMagnitudes) {
    const float neg_nan = -kNaN;
    ASSERT_TRUE(std::signbit(neg_nan));
    const std::vector<SpectralPeak> peaks{with_magnitude(1.0f, 0), with_magnitude(neg_nan, 1), with_magnitude(2.0f, 2),
                                          with_magnitude(kNaN, 3),  with_magnitude(2.0f, 4),   with_magnitude(-0.0f, 5),
                                          with_magnitude(0.0f, 6),  with_magnitude(2.0f, 7)};
    std::vector<SpectralPeak> scratch;
    const auto top = top_peaks(peaks, scratch);
    ASSERT_EQ(top->size(), peaks.size());
    std::vector<uint32_t> order;
    for (const auto& p : *top) order.push_back(p.bin);
    EXPECT_EQ(order.front(), 3u);
    std::vector<uint32_t> twos(order.begin() + 1, order.begin() + 4);
    std::sort(twos.begin(), twos.end());
    EXPECT_EQ(twos, (std::vector<uint32_t>{2, 4, 7}));
    EXPECT_EQ(order[4], 0u);
    EXPECT_EQ(order[5], 6u);  // +0 before -0
    EXPECT_EQ(order[6], 5u);
    EXPECT_EQ(order[7], 1u);
}

TEST(SelectStrongestPeaks, OnlyPositiveFrequencyAndMagnitudeUpToSixtyFour) {
    std::vector<SpectralPeak> peaks;
    for (uint32_t i = 0; i < 100; ++i) peaks.push_back(with_magnitude(static_cast<float>(i + 1), i));
    peaks.push_back(SpectralPeak{.frequency_hz = 0.0f, .magnitude = 1000.0f});
    peaks.push_back(SpectralPeak{.frequency_hz = kNaN, .magnitude = 1000.0f});
    peaks.push_back(SpectralPeak{.frequency_hz = 440.0f, .magnitude = kNaN});
    peaks.push_back(SpectralPeak{.frequency_hz = -440.0f, .magnitude = 1000.0f});
    peaks.push_back(SpectralPeak{.frequency_hz = 440.0f, .magnitude = 0.0f});
    std::vector<SpectralPeak> candidates{SpectralPeak{}};
    select_strongest_peaks(peaks, candidates);
    ASSERT_EQ(candidates.size(), 64u);
    EXPECT_EQ(magnitudes(candidates).front(), 100.0f);
    EXPECT_EQ(magnitudes(candidates).back(), 37.0f);
}

}  // namespace
