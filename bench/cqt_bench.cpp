// Constant-Q cost per sample and channel on each vector path (the time per iteration), and as a
// share of one core for stereo input at 48 kHz (stereo_48k_core_share: 1.0 would be a full core).
#include <benchmark/benchmark.h>

#include <optional>
#include <random>
#include <vector>

#include "cqt.hpp"
#include "util/simd.hpp"

namespace {

void push_samples(benchmark::State& state, util::SimdPath path) {
    if (!util::simd_path_supported(path)) {
        state.SkipWithError("path not supported on this processor");
        return;
    }
    util::force_simd_path(path);
    cqt::CqtProcessor p(48000.0f);
    util::force_simd_path(std::nullopt);

    std::mt19937 gen(1);
    std::uniform_real_distribution<float> dist(-1.0f, 1.0f);
    std::vector<float> input(1 << 16);
    for (auto& x : input) x = dist(gen);
    // Fill the ring once so the leaving samples are real audio, as in steady operation.
    for (uint64_t i = 0; i < p.qdft().ring_len(); ++i) p.push_sample(input[i % input.size()]);

    size_t i = 0;
    for (auto _ : state) {
        p.push_sample(input[i]);
        i = (i + 1) & (input.size() - 1);
    }
    state.SetItemsProcessed(state.iterations());
    // Seconds of one core per second of stereo audio at 48 kHz: elapsed / (iterations / 96000).
    state.counters["stereo_48k_core_share"] = benchmark::Counter(
        static_cast<double>(state.iterations()) / (2.0 * 48000.0), benchmark::Counter::kIsRate | benchmark::Counter::kInvert);
}

void BM_CqtPushSampleScalar(benchmark::State& s) { push_samples(s, util::SimdPath::Scalar); }
void BM_CqtPushSampleAvx2(benchmark::State& s) { push_samples(s, util::SimdPath::Avx2); }
void BM_CqtPushSampleAvx512(benchmark::State& s) { push_samples(s, util::SimdPath::Avx512); }
BENCHMARK(BM_CqtPushSampleScalar);
BENCHMARK(BM_CqtPushSampleAvx2);
BENCHMARK(BM_CqtPushSampleAvx512);

void BM_CqtComplexSpectrum(benchmark::State& state) {
    cqt::CqtProcessor p(48000.0f);
    for (int i = 0; i < 10000; ++i) p.push_sample(0.25f);
    for (auto _ : state) benchmark::DoNotOptimize(p.complex_spectrum().data());
}
BENCHMARK(BM_CqtComplexSpectrum);

}  // namespace
