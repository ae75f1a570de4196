// Offscreen time per frame of the renderer's own passes at 1280x720 on the machine's Vulkan adapter
// (lavapipe here), each timed to the completion of the submitted work: the scene clear, scale and
// phosphor passes at render scale 0.5, 0.8 (the Chroma 2 default) and 1.0, with the default phosphor
// controls and with bloom and bleed on; and the GUI painter with a panel's worth of text.
// `raster_ms` is the CPU time per frame of every thread but the waiting one (the rasteriser's).
#include <benchmark/benchmark.h>
#include <imgui.h>
#include <stdlib.h>

#include <cstdio>
#include <optional>

#include "gpu/device.hpp"
#include "gpu/objects.hpp"
#include "graphics/gui_painter.hpp"
#include "graphics/phosphor.hpp"
#include "graphics/scene_scaler.hpp"
#include "raster_time.hpp"

namespace {


constexpr uint32_t kWidth = 1280, kHeight = 720;
constexpr WGPUTextureFormat kFormat = WGPUTextureFormat_RGBA8UnormSrgb;

struct Gpu {
    gpu::DeviceEvents events;
    wgpu::Instance instance;
    wgpu::Adapter adapter;
    wgpu::Device device;
    wgpu::Queue queue;
    bool ok = false;

    Gpu() {
        if (const char* dir = getenv("XDG_RUNTIME_DIR"); dir == nullptr || *dir == '\0') {
            char pattern[] = "/tmp/auralith-bench-runtime-XXXXXX";
            if (mkdtemp(pattern) != nullptr) setenv("XDG_RUNTIME_DIR", pattern, 1);
        }
        instance.reset(wgpuCreateInstance(nullptr));
        auto a = gpu::request_adapter(instance.get(), nullptr);
        if (!a) return;
        adapter = std::move(*a);
        auto d = gpu::request_device(instance.get(), adapter.get(), "bench device", events);
        if (!d) return;
        device = std::move(*d);
        queue.reset(wgpuDeviceGetQueue(device.get()));
        ok = true;
    }

    wgpu::CommandEncoder encoder() {
        WGPUCommandEncoderDescriptor descriptor{};
        return wgpu::CommandEncoder(wgpuDeviceCreateCommandEncoder(device.get(), &descriptor));
    }

    // Submits and waits until the GPU has finished the work.
    void submit_and_wait(wgpu::CommandEncoder encoder) {
        wgpu::CommandBuffer commands(wgpuCommandEncoderFinish(encoder.get(), nullptr));
        WGPUCommandBuffer raw = commands.get();
        wgpuQueueSubmit(queue.get(), 1, &raw);
        bool done = false;
        WGPUQueueWorkDoneCallbackInfo callback{nullptr, WGPUCallbackMode_AllowProcessEvents,
                                               [](WGPUQueueWorkDoneStatus, WGPUStringView, void* user, void*) {
                                                   *static_cast<bool*>(user) = true;
                                               },
                                               &done, nullptr};
        wgpuQueueOnSubmittedWorkDone(queue.get(), callback);
        gpu::wait_until(instance.get(), done, std::chrono::hours(1));
    }
};

Gpu& shared_gpu() {
    static Gpu g;
    return g;
}

// Arguments: render scale in percent; phosphor controls: 0 the defaults (strength 0.3, 80 ms, no
// bloom or bleed), 1 with bloom and bleed, 2 phosphor off.
void BM_ScaleAndPhosphor(benchmark::State& state) {
    auto& g = shared_gpu();
    if (!g.ok) return state.SkipWithError("no GPU adapter");
    const float scale = float(state.range(0)) / 100.0f;
    auto scaler = graphics::scene_scaler::SceneScaler::create(g.instance.get(), g.device.get(), kFormat);
    auto phosphor = graphics::phosphor::PhosphorRenderer::create(g.instance.get(), g.device.get(), kFormat);
    if (!scaler || !phosphor) return state.SkipWithError("pipeline creation failed");
    auto final_target = gpu::make_texture(g.device.get(), "final", kWidth, kHeight, kFormat,
                                          WGPUTextureUsage_RenderAttachment | WGPUTextureUsage_TextureBinding);
    const auto size = graphics::scene_scaler::scaled_size(scale, kWidth, kHeight);
    const bool scaled = graphics::scene_scaler::scale_needed(size, kWidth, kHeight);
    if (scaled) scaler->ensure_target(g.device.get(), size, kFormat);
    const graphics::phosphor::PhosphorControls presets[] = {
        {true, 0.3f, 80.0f, 0.0f, 0.0f}, {true, 0.8f, 250.0f, 0.4f, 0.3f}, {false, 0.3f, 80.0f, 0.0f, 0.0f}};
    const auto& controls = presets[state.range(1)];
    const bool phosphor_is_on = graphics::phosphor::phosphor_on(controls, [] { return true; });
    if (phosphor_is_on) phosphor->ensure_targets(g.device.get(), kWidth, kHeight, kFormat);
    // The first two frames (lazy driver work, then a history) are not timed.
    int warm = 0;
    double start = 0.0;
    for (;;) {
        if (warm >= 2 && !state.KeepRunning()) break;
        auto encoder = g.encoder();
        WGPUTextureView scene_view =
            scaled ? scaler->scene_view() : phosphor_is_on ? phosphor->scene_view() : final_target.view.get();
        auto clear = gpu::color_attachment(scene_view, {0.02, 0.02, 0.05, 1});
        WGPURenderPassDescriptor pass{};
        pass.colorAttachmentCount = 1;
        pass.colorAttachments = &clear;
        wgpu::RenderPass p(wgpuCommandEncoderBeginRenderPass(encoder.get(), &pass));
        wgpuRenderPassEncoderEnd(p.get());
        p.reset();
        // As the renderer does it: the phosphor pass upscales the picture itself where it can.
        const bool upscaled_by_phosphor = scaled && phosphor_is_on && phosphor->upscales_picture(controls);
        if (scaled && !upscaled_by_phosphor) {
            scaler->encode(encoder.get(), phosphor_is_on ? phosphor->scene_view() : final_target.view.get());
        }
        if (phosphor_is_on) {
            phosphor->encode(g.device.get(), g.queue.get(), encoder.get(), final_target.view.get(),
                             upscaled_by_phosphor ? scaler->scene_view() : phosphor->scene_view(), 1.0f / 60.0f,
                             controls);
        }
        g.submit_and_wait(std::move(encoder));
        if (++warm == 2) start = bench_support::raster_seconds();
    }
    state.counters["scaled_width"] = size.width;
    state.counters["raster_ms"] = (bench_support::raster_seconds() - start) * 1000.0 / double(state.iterations());
}
BENCHMARK(BM_ScaleAndPhosphor)
    ->ArgNames({"scale", "controls"})
    ->ArgsProduct({{50, 80, 100}, {0, 1, 2}})
    ->Unit(benchmark::kMillisecond)
    ->UseRealTime();

void BM_GuiPainter(benchmark::State& state) {
    auto& g = shared_gpu();
    if (!g.ok) return state.SkipWithError("no GPU adapter");
    ImGuiContext* context = ImGui::CreateContext();
    ImGui::SetCurrentContext(context);
    ImGuiIO& io = ImGui::GetIO();
    io.IniFilename = nullptr;
    if (!graphics::gui::load_fonts(io, graphics::gui::DEFAULT_FONT_DIRECTORY)) {
        ImGui::DestroyContext(context);
        return state.SkipWithError("fonts missing");
    }
    auto painter = graphics::gui::GuiPainter::create(g.instance.get(), g.device.get(), g.queue.get(), kFormat);
    if (!painter) {
        ImGui::DestroyContext(context);
        return state.SkipWithError("painter creation failed");
    }
    (*painter)->upload_font_atlas(*io.Fonts);
    auto target = gpu::make_texture(g.device.get(), "gui target", kWidth, kHeight, kFormat,
                                    WGPUTextureUsage_RenderAttachment);
    io.DisplaySize = ImVec2(float(kWidth), float(kHeight));
    io.DeltaTime = 1.0f / 60.0f;
    const graphics::gui::ScreenDescriptor screen{kWidth, kHeight, 1.0f};
    for (auto _ : state) {
        // A settings panel's worth: a side window of 60 lines of text and a few widgets.
        ImGui::NewFrame();
        ImGui::SetNextWindowPos(ImVec2(0, 0));
        ImGui::SetNextWindowSize(ImVec2(420, float(kHeight)));
        ImGui::Begin("configuration");
        for (int i = 0; i < 60; ++i) ImGui::Text("Status   line %d: 48000 Hz • 512 samples → 10.7 ms", i);
        static float value = 0.5f;
        ImGui::SliderFloat("Gain", &value, 0.0f, 1.0f);
        ImGui::End();
        ImGui::Render();
        (*painter)->update(*ImGui::GetDrawData(), screen);
        auto encoder = g.encoder();
        (*painter)->render(encoder.get(), target.view.get(), *ImGui::GetDrawData(), screen);
        g.submit_and_wait(std::move(encoder));
    }
    ImGui::DestroyContext(context);
}
BENCHMARK(BM_GuiPainter)->Unit(benchmark::kMillisecond)->UseRealTime();

}  // namespace
