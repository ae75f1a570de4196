// Cost of the loudness-family node work at 48 kHz with the engine's hop of 512: the short-time
// power, Zwicker and percentile work of one hop (both ears), the modulation computation that runs
// every fourth hop (both ears), and the broadcast-loudness filtering of one hop.
#include <benchmark/benchmark.h>

#include <cmath>
#include <numbers>
#include <random>
#include <vector>

#include "analysis/engine/broadcast.hpp"
#include "analysis/engine/loudness.hpp"
#include "analysis/engine/modulation.hpp"
#include "stft.hpp"

namespace {

constexpr float kRate = 48000.0f;
constexpr uint64_t kHop = 512;

// Programme-like input: a few partials and some noise.
std::vector<float> program(std::size_t n) {
    std::mt19937 rng(3);
    std::normal_distribution<float> noise(0.0f, 0.01f);
    std::vector<float> x(n);
    for (std::size_t i = 0; i < n; ++i) {
        const float t = static_cast<float>(i) / kRate;
        x[i] = 0.2f * std::sin(2.0f * std::numbers::pi_v<float> * 220.0f * t) +
               0.1f * std::sin(2.0f * std::numbers::pi_v<float> * 1870.0f * t) + noise(rng);
    }
    return x;
}

struct Frame {
    stft::ComplexStftFrame frame;
    float window_power = -0.0f;

    Frame() {
        stft::StereoStftProcessor stft(2048, kHop);
        for (float w : stft.window()) window_power += w * w;
        for (float s : program(2048)) stft.push_sample(s, 0.8f * s);
        frame = *stft.snapshot(2048, kRate);
    }
};

// short_power, excitation (main pair detailed, modulation pair) and loudness of one hop, with the
// frames they publish when requested.
void BM_LoudnessNodesHop(benchmark::State& st) {
    const bool publish = st.range(0) != 0;
    Frame f;
    analysis::engine::ZwickerState zwicker(kRate, kHop, analysis::engine::AnalysisOptions{});
    analysis::engine::LoudnessStatsState stats(analysis::engine::sone_window_capacity(kRate, kHop));
    std::vector<float> left, right;
    for (auto _ : st) {
        analysis::engine::one_sided_power(f.frame.left, f.frame.size, f.window_power, left);
        analysis::engine::one_sided_power(f.frame.right, f.frame.size, f.window_power, right);
        analysis::engine::analyze_zwicker_hop(zwicker, left, right, true, true);
        auto l = stats.left.push_and_read(zwicker.left.loudness_sone);
        auto r = stats.right.push_and_read(zwicker.right.loudness_sone);
        if (publish) {
            const auto timing = analysis::engine::short_transform_timing(f.frame);
            benchmark::DoNotOptimize(analysis::engine::excitation_frame(zwicker, timing));
            benchmark::DoNotOptimize(analysis::engine::loudness_frame(zwicker, timing, l, r));
        }
        benchmark::DoNotOptimize(l);
        benchmark::DoNotOptimize(r);
    }
    st.SetLabel(publish ? "with frames" : "state only");
}
BENCHMARK(BM_LoudnessNodesHop)->Arg(0)->Arg(1);

void BM_SonePercentileWindow(benchmark::State& st) {
    analysis::engine::SonePercentileWindow window(analysis::engine::sone_window_capacity(kRate, kHop));
    std::mt19937 rng(5);
    std::uniform_real_distribution<float> sone(0.0f, 20.0f);
    for (std::size_t i = 0; i < window.values.size(); ++i) window.push_and_read(sone(rng));
    for (auto _ : st) benchmark::DoNotOptimize(window.push_and_read(sone(rng)));
}
BENCHMARK(BM_SonePercentileWindow);

// Both ears' spectra, fluctuation and pulse: the work of every fourth hop.
void BM_ModulationCompute(benchmark::State& st) {
    Frame f;
    analysis::engine::ZwickerState zwicker(kRate, kHop, analysis::engine::AnalysisOptions{});
    analysis::engine::ModulationState modulation(kRate, kHop);
    std::vector<float> left, right;
    analysis::engine::one_sided_power(f.frame.left, f.frame.size, f.window_power, left);
    analysis::engine::one_sided_power(f.frame.right, f.frame.size, f.window_power, right);
    // Fill the histories with moving values so that every band is computed.
    std::mt19937 rng(9);
    std::uniform_real_distribution<float> gain(0.5f, 1.5f);
    for (std::size_t h = 0; h < analysis::engine::kModulationHistory; ++h) {
        for (float& p : left) p *= gain(rng);
        analysis::engine::analyze_zwicker_hop(zwicker, left, right, true, true);
        analysis::engine::modulation_hop(modulation, zwicker);
    }
    for (auto _ : st) {
        benchmark::DoNotOptimize(modulation.compute_channel(analysis::engine::Ear::Left));
        benchmark::DoNotOptimize(modulation.compute_channel(analysis::engine::Ear::Right));
    }
}
BENCHMARK(BM_ModulationCompute);

void BM_BroadcastHop(benchmark::State& st) {
    const auto x = program(kHop);
    analysis::engine::BroadcastState state(kRate);
    for (auto _ : st) {
        analysis::engine::filter_broadcast_samples(state, x, x);
        benchmark::DoNotOptimize(analysis::engine::momentary_lufs(state));
        benchmark::DoNotOptimize(analysis::engine::short_term_lufs(state));
    }
    st.SetItemsProcessed(st.iterations() * static_cast<int64_t>(kHop));
}
BENCHMARK(BM_BroadcastHop);

}  // namespace
