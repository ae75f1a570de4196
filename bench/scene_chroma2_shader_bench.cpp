// Offscreen GPU time of one Chroma 2 frame on the headless device: window sizes 640x360 and
// 1280x720 at render scales 0.5, 0.8 and 1.0, in silence, with every layer at its maximum over a
// sparse chord, and with every layer at its maximum over a dense spectrum like music's, where no
// angle of the helix is silent.
// Each iteration writes the two scene buffers, draws, and waits for the frame.
// Silent against busy shows the layers' early exits; scale 0.5 against 1.0 should be near 0.25.
//
// BM_Chroma2Layer prices each layer: the same frame from a program whose composition leaves that
// one layer out ("none" leaves nothing out); a layer's cost is the full frame's less its own row.
// `raster_ms` is the CPU time per frame of every thread but the waiting one (the software
// rasteriser's), steadier than the wall time on a shared machine.
#include <benchmark/benchmark.h>

#include <cmath>
#include <map>
#include <memory>
#include <string>

#include "raster_time.hpp"
#include "tests/scene/chroma_disk2/render_harness.hpp"

namespace {

using namespace chroma2_test;

// Waits for the frame by reading one pixel of it back (a constant cost next to the draw).
void wait_for(const gpu_test::Target& target) {
    auto& gpu = gpu_test::test_gpu();
    benchmark::DoNotOptimize(gpu.read_texture(target.texture.get(), 1, 1, target.format));
}

// A dense spectrum: a floor in every bin and a chord's partials spread over their neighbours, as
// the constant-Q analysis of music gives it.
Helix dense_helix() {
    Helix h(kTotalBins, 0.0f);
    for (std::size_t b = 0; b < h.size(); ++b) h[b] = 0.02f + 0.01f * float(b % 7);
    for (int o = 1; o < 8; ++o) {
        for (int k : {0, 48, 84}) {
            for (int d = -6; d <= 6; ++d) {
                const int b = o * 144 + k + d;
                if (b >= 0 && b < int(h.size())) h[std::size_t(b)] += (2.0f + o) / (1.0f + float(d * d));
            }
        }
    }
    return h;
}

// Inputs: 0 silence at rest, 1 every layer over a sparse chord, 2 every layer over a dense spectrum.
void run_frames(benchmark::State& state, Chroma2Renderer& renderer, uint32_t width, uint32_t height, int64_t input) {
    const Helix helix = input == 0 ? silent_helix() : input == 1 ? chord_helix() : dense_helix();
    const SceneUniforms u = input == 0 ? resting_uniforms() : busy_uniforms();
    wait_for(renderer.draw(helix, u, width, height));  // warm-up (the first draw compiles)
    const double start = bench_support::raster_seconds();
    for (auto _ : state) wait_for(renderer.draw(helix, u, width, height));
    state.counters["pixels"] = double(width) * height;
    state.counters["raster_ms"] = (bench_support::raster_seconds() - start) * 1000.0 / double(state.iterations());
}

// Arguments: window width, window height, render scale in percent, input (0, 1 or 2).
void BM_Chroma2Frame(benchmark::State& state) {
    static Chroma2Renderer renderer;
    const float scale = state.range(2) / 100.0f;
    run_frames(state, renderer, uint32_t(std::lround(state.range(0) * scale)),
               uint32_t(std::lround(state.range(1) * scale)), state.range(3));
}

BENCHMARK(BM_Chroma2Frame)
    ->ArgNames({"width", "height", "scale", "input"})
    ->ArgsProduct({{640}, {360}, {50, 80, 100}, {0, 1, 2}})
    ->ArgsProduct({{1280}, {720}, {50, 80, 100}, {0, 1, 2}})
    ->Unit(benchmark::kMillisecond)
    ->UseRealTime();

// The composition line of each layer and what stands in for it when the layer is left out.
struct LeftOut {
    const char* name;
    const char* line;
    const char* stand_in;
};
constexpr LeftOut kLayers[] = {
    {"none", "", ""},
    {"helix", "let signal = sample_signal(a);", "let signal = AngleSample();"},
    {"air", "var color = background_color(uv * resolution, radius);", "var color = vec3<f32>(0.0);"},
    {"disk_colour", "let disk_color = sample_helical_color(signal, a, ring_t);", "let disk_color = vec3<f32>(0.0);"},
    {"rays", "let boost = ray_boost(angle_bins);", "let boost = 0.0;"},
    {"skin", "let skin = roughness_skin_contribution(radius, a, r1, halo_color, total_drive);",
     "let skin = RoughnessSkin(vec3<f32>(0.0), 0.0);"},
    {"current", "let current = attack_trace_layer(p, radius, a, disk_mask, disk_color);",
     "let current = TraceLayer(vec3<f32>(0.0), 0.0, 0.0, 0.0);"},
    {"blooms", "color = color + onset_bloom_contribution(radius, a, r1, halo_color, horizontal);", ""},
    {"braces", "let braces = arc_layer(radius, a, r1);", "let braces = ArcLayer(vec3<f32>(0.0), 0.0, 0.0);"},
};

std::string program_without(const LeftOut& layer) {
    std::string source = scene::chroma_disk2::shader_source();
    if (*layer.line == '\0') return source;
    const std::size_t at = source.find(layer.line);
    if (at == std::string::npos) return {};
    return source.replace(at, std::string_view(layer.line).size(), layer.stand_in);
}

// Arguments: layer left out (index into kLayers), input (0, 1 or 2); 1280x720 at the default scale 0.8.
void BM_Chroma2Layer(benchmark::State& state) {
    static std::map<int64_t, std::unique_ptr<Chroma2Renderer>> renderers;
    const LeftOut& layer = kLayers[state.range(0)];
    state.SetLabel(std::string("without ") + layer.name);
    auto& renderer = renderers[state.range(0)];
    if (!renderer) {
        const std::string source = program_without(layer);
        if (source.empty()) {
            state.SkipWithError("the program has no such composition line");
            return;
        }
        renderer = std::make_unique<Chroma2Renderer>(WGPUTextureFormat_RGBA8UnormSrgb, source);
    }
    run_frames(state, *renderer, 1024, 576, state.range(1));
}

BENCHMARK(BM_Chroma2Layer)
    ->ArgNames({"layer", "input"})
    ->ArgsProduct({benchmark::CreateDenseRange(0, int(std::size(kLayers)) - 1, 1), {0, 1, 2}})
    ->Unit(benchmark::kMillisecond)
    ->UseRealTime();

}  // namespace
