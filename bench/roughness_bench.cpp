// Roughness per hop of 512 samples at 48 kHz: one ear's push and compute on each bank path, and
// the stereo steps run serially against paired through the ear-split worker.
#include <benchmark/benchmark.h>

#include <random>
#include <vector>

#include "analysis/ear_split.hpp"
#include "analysis/roughness.hpp"
#include "platform/fp_control.hpp"
#include "util/simd.hpp"

namespace {

using analysis::roughness::RoughnessProcessor;

constexpr float kRate = 48000.0f;
constexpr size_t kHop = 512;

// A seeded Gaussian with σ = 0.1, so each seed gives the same signal every run.
std::vector<float> noise(size_t n, unsigned seed) {
    std::mt19937 rng(seed);
    std::normal_distribution<float> d(0.0f, 0.1f);
    std::vector<float> x(n);
    for (auto& v : x) v = d(rng);
    return x;
}

RoughnessProcessor warm_model(util::SimdPath path, unsigned seed) {
    // The forced path applies only while the processor is constructed; resetting it to `nullopt`
    // leaves later processors on the automatic choice.
    util::force_simd_path(path);
    RoughnessProcessor p(kRate, calibration::PsychoacousticCalibration{});
    util::force_simd_path(std::nullopt);
    // Half a second, 24,000 samples, to warm the model's state before timing.
    auto x = noise(static_cast<size_t>(kRate / 2), seed);
    p.push_samples(x);
    return p;
}

void BM_PushHop(benchmark::State& state) {
    platform::enable_flush_to_zero();
    auto path = static_cast<util::SimdPath>(state.range(0));
    // Arguments 0 and 1 are cast to `SimdPath`; a path the CPU lacks is skipped with an error.
    if (!util::simd_path_supported(path)) return state.SkipWithError("path not supported");
    auto p = warm_model(path, 1);
    auto x = noise(kHop, 2);
    // The same 512-sample hop is pushed each iteration.
    for (auto _ : state) p.push_samples(x);
    state.SetLabel(util::simd_path_name(path));
}
BENCHMARK(BM_PushHop)->Arg(0)->Arg(1);

void BM_Compute(benchmark::State& state) {
    platform::enable_flush_to_zero();
    auto p = warm_model(util::best_simd_path(), 1);
    // Repeated computes on the warmed state, with no new samples between them.
    for (auto _ : state) benchmark::DoNotOptimize(p.compute());
}
BENCHMARK(BM_Compute);

// One stereo hop as the roughness node runs it: push both ears, compute both every fourth hop.
void BM_StereoHop(benchmark::State& state) {
    platform::enable_flush_to_zero();
    const bool paired = state.range(0) != 0;
    auto left = warm_model(util::best_simd_path(), 1);
    auto right = warm_model(util::best_simd_path(), 2);
    auto xl = noise(kHop, 3);
    auto xr = noise(kHop, 4);
    analysis::roughness::RoughnessResult rl, rr;
    analysis::ear_split::EarSplitWorker worker;
    uint64_t hop = 0;
    for (auto _ : state) {
        // True on hops 4, 8, 12…, so three of every four iterations only push.
        bool compute = ++hop % 4 == 0;
        if (paired) {
            worker.run_pair([&] { left.push_samples(xl); }, [&] { right.push_samples(xr); });
            // A compute hop costs two paired dispatches: one for the pushes, one for the computes.
            if (compute) worker.run_pair([&] { rl = left.compute(); }, [&] { rr = right.compute(); });
        } else {
            left.push_samples(xl);
            right.push_samples(xr);
            if (compute) {
                rl = left.compute();
                rr = right.compute();
            }
        }
    }
    state.SetLabel(paired ? "paired" : "serial");
}
// Real time, because the paired work runs partly on the worker's thread, which the main thread's
// CPU time would miss.
BENCHMARK(BM_StereoHop)->Arg(0)->Arg(1)->UseRealTime();

}  // namespace
