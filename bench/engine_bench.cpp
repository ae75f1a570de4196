// Milliseconds per hop of the analysis engine for the interactive scene's and the offline command's
// request sets, with the per-node breakdown from the engine's own timing counters (mean ms per run).
// One hop of audio lasts 10.67 ms at 48 kHz.
#include <benchmark/benchmark.h>

#include <cmath>
#include <memory>
#include <numbers>
#include <span>
#include <string>
#include <vector>

#include "analysis/engine/processor.hpp"

namespace {

using namespace analysis::engine;

constexpr float kRate = 48000.0f;
constexpr std::size_t kHop = 512;

// Two seconds of a chord with a little noise, different in each ear.
struct Signal {
    std::vector<float> left;
    std::vector<float> right;
};
Signal make_signal() {
    const std::size_t n = 2 * 48000;
    Signal s{std::vector<float>(n), std::vector<float>(n)};
    uint32_t state = 1;
    for (std::size_t i = 0; i < n; ++i) {
        state = state * 1664525u + 1013904223u;
        const float noise = static_cast<float>(state >> 8) / 8388608.0f - 1.0f;
        const double t = static_cast<double>(i) / kRate;
        s.left[i] = static_cast<float>(0.2 * std::sin(2 * std::numbers::pi * 220.0 * t) +
                                       0.15 * std::sin(2 * std::numbers::pi * 277.18 * t)) + 0.02f * noise;
        s.right[i] = static_cast<float>(0.2 * std::sin(2 * std::numbers::pi * 329.63 * t)) + 0.02f * noise;
    }
    return s;
}

template <std::size_t N>
void run_hops(benchmark::State& state, const std::array<feature::FeatureRequest, N>& requests, uint8_t scene_flag) {
    const Signal signal = make_signal();
    auto timing = std::make_shared<AnalysisInstrumentation>();
    AnalysisOptions options;
    options.scene_analyzer_flag = scene_flag;
    auto p = AnalysisProcessor::with_options(kHop, feature::FeatureRequestSet::from_requests(requests), options, timing,
                                             kRate);
    const auto never = [] { return false; };
    std::size_t at = 0;
    const auto one_hop = [&] {
        auto out = p.process_samples_cancellable(std::span(signal.left).subspan(at, kHop),
                                                 std::span(signal.right).subspan(at, kHop), 1.0f, never);
        benchmark::DoNotOptimize(out);
        at = (at + kHop) % (signal.left.size() - signal.left.size() % kHop);
    };
    for (int i = 0; i < 20; ++i) one_hop();  // past the first hops' fallbacks
    const auto before = timing->node_timing_snapshots();
    for (auto _ : state) one_hop();
    const auto after = timing->node_timing_snapshots();
    for (std::size_t i = 0; i < kNodeCount; ++i) {
        const uint64_t calls = after[i].calls - before[i].calls;
        if (calls == 0) continue;
        const double ms = static_cast<double>(after[i].total_ns - before[i].total_ns) / 1e6 / static_cast<double>(calls);
        state.counters[std::string(after[i].name) + "_ms"] = ms;
    }
    state.counters["audio_ms_per_hop"] = 1000.0 * kHop / kRate;
}

// The interactive default scene; with its analyzer flag set so the constant-Q nodes run every hop.
void BM_EngineHopChromaDisk2(benchmark::State& state) { run_hops(state, feature::requests::kChromaDisk2, 1); }
BENCHMARK(BM_EngineHopChromaDisk2)->Unit(benchmark::kMillisecond);

void BM_EngineHopOffline(benchmark::State& state) { run_hops(state, feature::requests::kOffline, 0); }
BENCHMARK(BM_EngineHopOffline)->Unit(benchmark::kMillisecond);

}  // namespace
