// Renderer state: the start-up choices as tables, the start-up log lines of the headless renderer,
// and frame-capture requests through the state.
#include <gtest/gtest.h>
#include <stdlib.h>

#include <filesystem>

#include "../support/gpu_fixture.hpp"
#include "../support/recording_sink.hpp"
#include "../support/subprocess.hpp"
#include "graphics/state.hpp"
#include "graphics/surface_choice.hpp"

namespace {

namespace fs = std::filesystem;
using namespace graphics::state;

// choose_format takes the first sRGB format in list order, and otherwise the first entry. The ASTC
// cases show that any sRGB format counts, compressed ones included.
TEST(RendererChoices, SurfaceFormatIsTheFirstSrgbElseTheFirstListed) {
    struct Case {
        std::vector<WGPUTextureFormat> formats;
        WGPUTextureFormat expected;
    };
    const Case cases[] = {
        {{WGPUTextureFormat_BGRA8Unorm, WGPUTextureFormat_BGRA8UnormSrgb}, WGPUTextureFormat_BGRA8UnormSrgb},
        {{WGPUTextureFormat_RGBA16Float, WGPUTextureFormat_BGRA8Unorm}, WGPUTextureFormat_RGBA16Float},
        {{WGPUTextureFormat_RGBA8Unorm, WGPUTextureFormat_RGBA8UnormSrgb, WGPUTextureFormat_BGRA8UnormSrgb},
         WGPUTextureFormat_RGBA8UnormSrgb},
        {{WGPUTextureFormat_BGRA8Unorm, WGPUTextureFormat_ASTC4x4UnormSrgb}, WGPUTextureFormat_ASTC4x4UnormSrgb},
        {{WGPUTextureFormat_ASTC4x4Unorm, WGPUTextureFormat_BGRA8Unorm}, WGPUTextureFormat_ASTC4x4Unorm},
    };
    for (const auto& c : cases) EXPECT_EQ(*choose_format(c.formats), c.expected);
    // An empty format list is an error, not a default.
    EXPECT_EQ(choose_format({}).error().full(), "the surface reports no texture format");
}

TEST(RendererChoices, AlphaModeFifoAndSize) {
    // Opaque is chosen even when it is listed second. Premultiplied is taken when it is the only
    // mode. An empty list fails.
    const std::vector<WGPUCompositeAlphaMode> post_and_opaque = {WGPUCompositeAlphaMode_Unpremultiplied,
                                                                 WGPUCompositeAlphaMode_Opaque};
    EXPECT_EQ(*choose_alpha_mode(post_and_opaque), WGPUCompositeAlphaMode_Opaque);
    const std::vector<WGPUCompositeAlphaMode> pre = {WGPUCompositeAlphaMode_Premultiplied};
    EXPECT_EQ(*choose_alpha_mode(pre), WGPUCompositeAlphaMode_Premultiplied);
    EXPECT_FALSE(choose_alpha_mode({}));

    SurfaceCapabilities caps;
    caps.formats = {WGPUTextureFormat_BGRA8UnormSrgb};
    caps.alpha_modes = {WGPUCompositeAlphaMode_Opaque};
    // Without Fifo, choose_config refuses the surface even though other present modes exist.
    caps.present_modes = {WGPUPresentMode_Mailbox, WGPUPresentMode_Immediate};
    auto refused = choose_config(caps, 800, 600);
    ASSERT_FALSE(refused);
    EXPECT_EQ(refused.error().full(), "selected surface does not support required deterministic FIFO presentation");

    caps.present_modes = {WGPUPresentMode_Mailbox, WGPUPresentMode_Fifo};
    // A requested size of 0x0 becomes 1x1. Fifo is chosen although Mailbox comes first, and the
    // maximum frame latency is 2.
    auto config = choose_config(caps, 0, 0);
    ASSERT_TRUE(config);
    EXPECT_EQ(config->width, 1u);
    EXPECT_EQ(config->height, 1u);
    EXPECT_EQ(config->present_mode, WGPUPresentMode_Fifo);
    EXPECT_EQ(config->desired_maximum_frame_latency, 2u);
    // The log line names the format and alpha mode in CamelCase.
    EXPECT_EQ(configured_line(*config),
              "Surface configured: 1x1 Bgra8UnormSrgb Opaque, present_mode=Fifo, max_frame_latency=2");
}

TEST(RendererChoices, PacingDiagnosticsOnWhenTheVariableIsPresentEvenEmpty) {
    // Only a null value, meaning the variable is unset, turns pacing diagnostics off. Any content,
    // even "" or "0", turns them on.
    EXPECT_TRUE(pacing_diagnostics_enabled(""));
    EXPECT_TRUE(pacing_diagnostics_enabled("0"));
    EXPECT_FALSE(pacing_diagnostics_enabled(nullptr));
}

TEST(RendererChoices, PacingLineHasFixedDecimals) {
    using std::chrono::microseconds;
    struct Case {
        double seconds;
        uint64_t samples;
        std::chrono::nanoseconds total, max;
        bool fullscreen;
        const char* line;
    };
    // The mean is total divided by samples. For example, 437 µs / 6 = 72.8 µs prints as 0.073ms,
    // and the rate is 6 / 2.0 = 3.00/s.
    const Case cases[] = {
        {2.0, 6, microseconds(437), microseconds(120), false,
         "Surface acquire pacing over 2.000s: samples=6, rate=3.00/s, mean=0.073ms, max=0.120ms, "
         "fullscreen=false, drawable=800x600"},
        {10.0, 3, microseconds(219), microseconds(100), true,
         "Surface acquire pacing over 10.000s: samples=3, rate=0.30/s, mean=0.073ms, max=0.100ms, "
         "fullscreen=true, drawable=800x600"},
        {2.0004, 121, std::chrono::milliseconds(1936), std::chrono::milliseconds(31), false,
         "Surface acquire pacing over 2.000s: samples=121, rate=60.49/s, mean=16.000ms, max=31.000ms, "
         "fullscreen=false, drawable=800x600"},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(pacing_line(c.seconds, c.samples, c.total, c.max, c.fullscreen, 800, 600), c.line);
    }
}

// Two requests, each asking for the latest value and an 8-frame history.
feature::FeatureRequestSet gpu_requests() {
    using feature::FeatureId;
    using feature::HistoryNeed;
    std::vector<feature::FeatureRequest> requests = {
        {FeatureId::CqtOctaveFoldStereo, HistoryNeed::latest(), HistoryNeed::frames(8)},
        {FeatureId::HpcpStereo, HistoryNeed::latest(), HistoryNeed::frames(8)},
    };
    return feature::FeatureRequestSet::from_requests(requests);
}

// rfind with position 0 acts as a starts-with test, so only records from the state logger are
// kept.
std::vector<std::string> state_lines(ScopedLogRecorder& recorder) {
    std::vector<std::string> lines;
    for (const auto& r : recorder.records()) {
        if (r.rfind("auralith::graphics::state|", 0) == 0) lines.push_back(r);
    }
    return lines;
}

TEST(RendererState, HeadlessStartUpLogsItsChoicesInOrder) {
    // An empty value is enough to turn pacing diagnostics on, as the PacingDiagnostics test shows.
    setenv("AURALITH_FRAME_PACING_DIAGNOSTICS", "", 1);
    ScopedLogRecorder recorder;
    auto state = State::create(nullptr, 0, 0, gpu_requests());
    ASSERT_TRUE(state) << state.error().full();
    gpu_test::pin_vulkan_driver();
    const auto lines = state_lines(recorder);
    // Exactly five start-up lines, in the order adapter, features, limits, capabilities,
    // configuration.
    ASSERT_EQ(lines.size(), 5u);
    EXPECT_EQ(lines[0].rfind("auralith::graphics::state|info|Using adapter: ", 0), 0u) << lines[0];
    // The headless adapter is a CPU Vulkan device.
    EXPECT_NE(lines[0].find("(Vulkan, Cpu); driver="), std::string::npos) << lines[0];
    EXPECT_EQ(lines[1].rfind("auralith::graphics::state|info|Adapter features: [", 0), 0u) << lines[1];
    EXPECT_EQ(lines[2].rfind("auralith::graphics::state|info|Adapter limits: max_texture_2d=", 0), 0u) << lines[2];
    // The headless surface's capabilities are fixed, so this line is compared in full.
    EXPECT_EQ(lines[3],
              "auralith::graphics::state|info|Surface capabilities: usages=TextureUsages(COPY_SRC | TEXTURE_BINDING | "
              "RENDER_ATTACHMENT), formats=[Rgba8UnormSrgb, Rgba8Unorm], present_modes=[Fifo], alpha_modes=[Opaque]");
    EXPECT_EQ(lines[4],
              "auralith::graphics::state|info|Surface configured: 1x1 Rgba8UnormSrgb Opaque, present_mode=Fifo, "
              "max_frame_latency=2");

    auto& s = **state;
    EXPECT_FALSE(s.adapter_name().empty());
    EXPECT_TRUE(s.pacing().enabled);
    EXPECT_FALSE(s.has_window());
    ASSERT_EQ(s.feature_registry().streams().size(), 1u);  // the fold only: HPCP is not streamable
    // The capacity of 8 comes from the frames(8) history need in gpu_requests.
    EXPECT_EQ(s.feature_registry().streams()[0].ring().descriptor().capacity, 8u);
    ASSERT_TRUE(s.frame_capture_renderer().has_value());
    EXPECT_NE(s.gui_context(), nullptr);
    const auto init = s.scene_init_context();
    EXPECT_EQ(init.surface_format, uint32_t(WGPUTextureFormat_RGBA8UnormSrgb));
    EXPECT_NE(init.globals_layout, nullptr);
    // Both history bindings use the same layout object.
    EXPECT_EQ(init.cqt_history_layout, init.fold_history_layout);
    // A headless acquire succeeds and returns a texture.
    auto frame = s.acquire();
    EXPECT_EQ(frame.status, WGPUSurfaceGetCurrentTextureStatus_SuccessOptimal);
    EXPECT_NE(frame.texture, nullptr);
    EXPECT_EQ(s.device_events().error_count(), 0) << s.device_events().last_error();
    unsetenv("AURALITH_FRAME_PACING_DIAGNOSTICS");
}

TEST(RendererState, FrameCaptureThroughTheState) {
    auto created = State::create(nullptr, 40, 30, gpu_requests());
    ASSERT_TRUE(created) << created.error().full();
    gpu_test::pin_vulkan_driver();
    auto& s = **created;
    test_support::TempDir home;

    // No usable directory: a notice and an error line, nothing pending.
    {
        ScopedLogRecorder recorder;
        // An empty home path leaves no directory to save into. The result is an error notice, one
        // error log line and no pending capture.
        s.request_frame_capture("chroma_disk2", "", nullptr);
        EXPECT_FALSE(s.pending_capture().has_value());
        ASSERT_TRUE(s.capture_notice().has_value());
        EXPECT_TRUE(s.capture_notice()->is_error);
        EXPECT_EQ(s.capture_notice()->text.rfind("Frame capture failed: no user Pictures or Auralith configuration "
                                                 "directory is available",
                                                 0),
                  0u)
            << s.capture_notice()->text;
        auto lines = state_lines(recorder);
        ASSERT_EQ(lines.size(), 1u);
        EXPECT_EQ(lines[0].rfind("auralith::graphics::state|error|Could not queue frame capture: ", 0), 0u);
    }

    // F12 twice before the next frame: one file.
    s.request_frame_capture("Chroma 2!", home.path().c_str(), nullptr);
    s.request_frame_capture("Chroma 2!", home.path().c_str(), nullptr);
    ASSERT_TRUE(s.pending_capture().has_value());
    const fs::path expected = home.path() / "Pictures" / "Auralith" / "auralith-chroma-2-40x30-0001.png";
    EXPECT_EQ(s.pending_capture()->path, expected);

    // The window grew before the frame: the name carries the size captured.
    s.resize(50, 20);
    // Taking the capture empties the pending slot, so a later take returns nothing.
    auto capture = s.take_pending_capture();
    ASSERT_TRUE(capture.has_value());
    EXPECT_FALSE(s.pending_capture().has_value());
    EXPECT_EQ(capture->path().filename(), "auralith-chroma-2-50x20-0001.png");
    WGPUCommandEncoderDescriptor descriptor{};
    wgpu::CommandEncoder encoder(wgpuDeviceCreateCommandEncoder(s.device(), &descriptor));
    auto frame = s.acquire();
    wgpu::TextureView surface_view(wgpuTextureCreateView(frame.texture.get(), nullptr));
    // The pass only clears the capture texture to opaque black and ends without drawing.
    auto attachment = gpu::color_attachment(capture->view(), {0, 0, 1, 1});
    WGPURenderPassDescriptor pass{};
    pass.colorAttachmentCount = 1;
    pass.colorAttachments = &attachment;
    wgpu::RenderPass p(wgpuCommandEncoderBeginRenderPass(encoder.get(), &pass));
    wgpuRenderPassEncoderEnd(p.get());
    // The capture's work is recorded on the same encoder as the clear, given the surface view. The
    // work runs when the buffer is submitted below.
    capture->encode(*s.frame_capture_renderer(), encoder.get(), surface_view.get());
    wgpu::CommandBuffer commands(wgpuCommandEncoderFinish(encoder.get(), nullptr));
    WGPUCommandBuffer raw = commands.get();
    wgpuQueueSubmit(s.queue(), 1, &raw);
    // Called after the submit. It leaves a success notice naming the saved path.
    s.finish_capture(*capture);
    ASSERT_TRUE(s.capture_notice().has_value());
    EXPECT_FALSE(s.capture_notice()->is_error) << s.capture_notice()->text;
    EXPECT_EQ(s.capture_notice()->text, "Frame saved: " + capture->path().string());
    size_t files = 0;
    // Only one file may exist, even though the capture was requested twice.
    for (const auto& entry : fs::directory_iterator(home.path() / "Pictures" / "Auralith")) {
        (void)entry;
        ++files;
    }
    EXPECT_EQ(files, 1u);
    EXPECT_FALSE(s.take_pending_capture().has_value());

    // Notices expire after 8 s.
    const auto now = std::chrono::steady_clock::now();
    // A notice is current at the moment it is made and gone 9 s later.
    EXPECT_TRUE(s.current_notice(now).has_value());
    EXPECT_FALSE(s.current_notice(now + std::chrono::seconds(9)).has_value());
    EXPECT_EQ(s.device_events().error_count(), 0) << s.device_events().last_error();
}

}  // namespace
