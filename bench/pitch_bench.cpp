// Per-ear, per-hop cost of the peak-based pitch and dissonance features on a dense, music-like
// spectrum: a six-note chord of rich harmonic tones with light noise through the 8192-point
// transform at 48 kHz, which leaves several hundred local maxima between 50 and 5000 Hz.
#include <benchmark/benchmark.h>

#include <cmath>
#include <numbers>
#include <random>
#include <vector>

#include "analysis/engine/dissonance.hpp"
#include "analysis/engine/peaks.hpp"
#include "analysis/engine/pitch.hpp"
#include "analysis/store/psychoacoustic_frames.hpp"
#include "stft.hpp"

namespace {

// 16 hops per 8192-point window.
constexpr float kRate = 48000.0f;
constexpr uint64_t kSize = 8192;
constexpr uint64_t kHop = 512;

// The newest two snapshots, because `fill_spectral_peaks` is given both the current and the
// previous spectrum.
struct DenseSpectrum {
    std::vector<std::complex<float>> bins;
    std::vector<std::complex<float>> previous;
};

DenseSpectrum dense_spectrum() {
    const double notes[] = {110.0, 164.81, 220.0, 277.18, 329.63, 392.0};
    // A fixed seed, so every run sees the same spectrum and peak count.
    std::mt19937 rng(7);
    std::normal_distribution<float> noise(0.0f, 0.002f);
    stft::StereoStftProcessor transform(kSize, kHop);
    DenseSpectrum out;
    uint64_t n = 0;
    // 20 hops push 10,240 samples, more than one 8192-sample window.
    for (int hop = 0; hop < 20; ++hop) {
        for (uint64_t i = 0; i < kHop; ++i, ++n) {
            const double t = static_cast<double>(n) / kRate;
            double x = 0.0;
            for (double f0 : notes) {
                // Harmonics below 6 kHz at amplitude 0.02 / h, with phase h radians: 110 Hz gets
                // 54 partials (55 × 110 = 6050 stops it), 392 Hz gets 15.
                for (int h = 1; f0 * h < 6000.0; ++h) x += 0.02 / h * std::sin(2.0 * std::numbers::pi * f0 * h * t + h);
            }
            const float s = static_cast<float>(x) + noise(rng);
            transform.push_sample(s, s);
        }
        // Keeps the prior snapshot before overwriting: after the loop `previous` is hop 19's and
        // `bins` hop 20's.
        out.previous = std::move(out.bins);
        // The left channel only; both ears got identical samples.
        out.bins = transform.snapshot(n, kRate)->left;
    }
    return out;
}

// Recomputes the whole spectrum on each call, outside any timing.
std::vector<analysis::store::SpectralPeak> dense_peaks() {
    const auto spectrum = dense_spectrum();
    std::vector<float> power;
    std::vector<analysis::store::SpectralPeak> peaks;
    analysis::engine::fill_spectral_peaks(spectrum.bins, {}, spectrum.previous, kRate, kSize, kHop, power, peaks);
    return peaks;
}

void BM_SpectralPeaks(benchmark::State& state) {
    const auto spectrum = dense_spectrum();
    std::vector<float> power;
    std::vector<analysis::store::SpectralPeak> peaks;
    for (auto _ : state) {
        analysis::engine::fill_spectral_peaks(spectrum.bins, {}, spectrum.previous, kRate, kSize, kHop, power, peaks);
        benchmark::DoNotOptimize(peaks.data());
    }
    // The peak count from the last iteration, which is the same every time for this fixed input.
    state.counters["peaks"] = static_cast<double>(peaks.size());
}
BENCHMARK(BM_SpectralPeaks)->Unit(benchmark::kMicrosecond);

void BM_PitchSalience(benchmark::State& state) {
    const auto peaks = dense_peaks();
    const auto axis = analysis::store::pitch_axis();
    std::vector<float> curve;
    std::vector<analysis::store::PitchCandidate> candidates;
    for (auto _ : state) {
        auto channel = analysis::engine::compute_pitch_salience_channel(peaks, *axis, curve, candidates);
        benchmark::DoNotOptimize(channel);
    }
    state.counters["peaks"] = static_cast<double>(peaks.size());
}
BENCHMARK(BM_PitchSalience)->Unit(benchmark::kMicrosecond);

void BM_Dissonance(benchmark::State& state) {
    const auto peaks = dense_peaks();
    // Every audibility weight is 1.
    const std::vector<float> audibility(1024, 1.0f);
    std::vector<analysis::store::SpectralPeak> candidates;
    std::vector<float> weights;
    std::vector<analysis::store::Dyad> dyads;
    // Reserved to the pair limit before timing begins.
    dyads.reserve(analysis::engine::kMaxPeakPairs);
    for (auto _ : state) {
        auto channel = analysis::engine::compute_dissonance_channel(peaks, audibility, kRate, candidates, weights, dyads);
        benchmark::DoNotOptimize(channel);
    }
    state.counters["peaks"] = static_cast<double>(peaks.size());
}
BENCHMARK(BM_Dissonance)->Unit(benchmark::kMicrosecond);

// HPCP and tuning share one timed loop, so the figure is their sum.
void BM_HpcpAndTuning(benchmark::State& state) {
    const auto peaks = dense_peaks();
    std::vector<float> hpcp;
    for (auto _ : state) {
        analysis::engine::fill_hpcp_from_spectral_peaks(peaks, hpcp);
        auto tuning = analysis::engine::compute_tuning_channel(peaks);
        benchmark::DoNotOptimize(tuning);
        benchmark::DoNotOptimize(hpcp.data());
    }
    state.counters["peaks"] = static_cast<double>(peaks.size());
}
BENCHMARK(BM_HpcpAndTuning)->Unit(benchmark::kMicrosecond);

}  // namespace
