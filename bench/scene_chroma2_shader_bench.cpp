// Offscreen GPU time of one Chroma 2 frame on the headless device: window sizes 640x360 and
// 1280x720 at render scales 0.5, 0.8 and 1.0, in silence and with every layer at its maximum.
// Each iteration writes the two scene buffers, draws, and waits for the frame.
// Silent against busy shows the layers' early exits; scale 0.5 against 1.0 should be near 0.25.
#include <benchmark/benchmark.h>

#include <cmath>

#include "tests/scene/chroma_disk2/render_harness.hpp"

namespace {

using namespace chroma2_test;

// Waits for the frame by reading one pixel of it back (a constant cost next to the draw).
void wait_for(const gpu_test::Target& target) {
    auto& gpu = gpu_test::test_gpu();
    benchmark::DoNotOptimize(gpu.read_texture(target.texture.get(), 1, 1, target.format));
}

// Arguments: window width, window height, render scale in percent, busy (0 or 1).
void BM_Chroma2Frame(benchmark::State& state) {
    static Chroma2Renderer renderer;
    const float scale = state.range(2) / 100.0f;
    const auto width = uint32_t(std::lround(state.range(0) * scale));
    const auto height = uint32_t(std::lround(state.range(1) * scale));
    const bool busy = state.range(3) != 0;
    const Helix helix = busy ? chord_helix() : silent_helix();
    const SceneUniforms u = busy ? busy_uniforms() : resting_uniforms();
    wait_for(renderer.draw(helix, u, width, height));  // warm-up
    for (auto _ : state) wait_for(renderer.draw(helix, u, width, height));
    state.counters["pixels"] = double(width) * height;
}

BENCHMARK(BM_Chroma2Frame)
    ->ArgNames({"width", "height", "scale", "busy"})
    ->ArgsProduct({{640}, {360}, {50, 80, 100}, {0, 1}})
    ->Args({1280, 720, 50, 0})
    ->Args({1280, 720, 80, 0})
    ->Args({1280, 720, 100, 0})
    ->Args({1280, 720, 50, 1})
    ->Args({1280, 720, 80, 1})
    ->Args({1280, 720, 100, 1})
    ->Unit(benchmark::kMillisecond)
    ->UseRealTime();

}  // namespace
