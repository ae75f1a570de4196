// Time per frame of the Chroma scene's pass at 1280x720 on the headless GPU (lavapipe here), each
// frame timed to the completion of its submitted work: a regression figure, not a budget.
#include <benchmark/benchmark.h>

#include <cmath>
#include <vector>

#include "../tests/scene/chroma_disk/chroma_disk_rig.hpp"

namespace {

// A chord of three pitch classes spread over six octaves.
std::pair<chroma_rig::RingData, chroma_rig::RingData> chord() {
    using chroma_rig::kCqtBins;
    using chroma_rig::kFoldBins;
    std::vector<float> fold(kFoldBins, 0.0f), cqt(kCqtBins, 0.0f);
    for (uint32_t k : {0u, 48u, 84u}) {
        for (int d = -3; d <= 3; ++d) {
            const float shape = std::exp(-float(d * d) / 3.0f);
            fold[(k + kFoldBins + d) % kFoldBins] += 0.01f * shape;
            for (uint32_t o = 1; o < 7; ++o) cqt[o * kFoldBins + k + d] += 0.01f / float(o) * shape;
        }
    }
    return {chroma_rig::ring_of(cqt, cqt), chroma_rig::ring_of(fold, fold)};
}

void BM_ChromaDiskPass(benchmark::State& state) {
    auto& gpu = gpu_test::test_gpu();
    chroma_rig::Rig rig(gpu, WGPUTextureFormat_BGRA8UnormSrgb);
    const auto [cqt, fold] = chord();
    rig.prepare(1280, 720, {}, cqt, fold);
    rig.render();
    rig.finish();  // pipeline warm-up
    for (auto _ : state) {
        rig.render();
        rig.finish();
    }
    state.counters["fps"] = benchmark::Counter(double(state.iterations()), benchmark::Counter::kIsRate);
}
BENCHMARK(BM_ChromaDiskPass)->Unit(benchmark::kMillisecond)->UseRealTime();

}  // namespace
