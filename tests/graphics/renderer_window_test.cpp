// The renderer in a real window: a GLFW window (no client API) on a private Xvfb server, the
// start-up log lines, and one frame presented and captured to PNG through the window surface.
#include <gtest/gtest.h>
#include <png.h>
#include <stdlib.h>

#define GLFW_INCLUDE_NONE
#include <GLFW/glfw3.h>

// GLFW's X11 handles (its native header needs the XRandR headers, which nothing else here does).
extern "C" {
// Declared by hand with C linkage to match GLFW's native functions, so the native header is not
// needed.
void* glfwGetX11Display(void);
unsigned long glfwGetX11Window(GLFWwindow* window);
}

#include <filesystem>

#include "../support/gpu_fixture.hpp"
#include "../support/recording_sink.hpp"
#include "../support/xvfb.hpp"
#include "graphics/state.hpp"

namespace {

namespace fs = std::filesystem;
using graphics::state::State;

feature::FeatureRequestSet no_requests() { return {}; }

TEST(RendererWindow, StartsOnAGlfwWindowPresentsAndCapturesAFrame) {
    // A private X server at 640x480, depth 24. DISPLAY points GLFW at it before glfwInit runs.
    test_support::Xvfb x("640x480x24");
    setenv("DISPLAY", x.display().c_str(), 1);
    ASSERT_EQ(glfwInit(), GLFW_TRUE);
    // No client API, so GLFW creates no GL context and leaves the window free for the WebGPU
    // surface.
    glfwWindowHint(GLFW_CLIENT_API, GLFW_NO_API);
    GLFWwindow* window = glfwCreateWindow(320, 200, "auralith renderer test", nullptr, nullptr);
    ASSERT_NE(window, nullptr);
    int width = 0, height = 0;
    glfwGetFramebufferSize(window, &width, &height);
    // The X11 display and window id are the surface source that gives the renderer a real window.
    graphics::state::WindowSurfaceSource source{glfwGetX11Display(), uint64_t(glfwGetX11Window(window))};

    {
        ScopedLogRecorder recorder;
        auto created = State::create(&source, uint32_t(width), uint32_t(height), no_requests());
        ASSERT_TRUE(created) << created.error().full();
        gpu_test::pin_vulkan_driver();
        auto& s = **created;
        std::vector<std::string> lines;
        for (const auto& r : recorder.records()) {
            // substr(31) drops the prefix "auralith::graphics::state|info|", which is 31
            // characters long, leaving only the message.
            if (r.rfind("auralith::graphics::state|info|", 0) == 0) lines.push_back(r.substr(31));
        }
        ASSERT_EQ(lines.size(), 5u);
        EXPECT_EQ(lines[0].rfind("Using adapter: ", 0), 0u);
        EXPECT_EQ(lines[1].rfind("Adapter features: ", 0), 0u);
        EXPECT_EQ(lines[2].rfind("Adapter limits: ", 0), 0u);
        EXPECT_EQ(lines[3].rfind("Surface capabilities: usages=", 0), 0u);
        EXPECT_NE(lines[3].find("Fifo"), std::string::npos) << lines[3];
        const std::string suffix = "present_mode=Fifo, max_frame_latency=2";
        // Only the start and end of the line are checked, because the format and alpha mode
        // between them depend on the X server's surface.
        EXPECT_EQ(lines[4].rfind("Surface configured: 320x200 ", 0), 0u) << lines[4];
        EXPECT_EQ(lines[4].substr(lines[4].size() - suffix.size()), suffix) << lines[4];
        EXPECT_TRUE(s.has_window());
        EXPECT_TRUE(graphics::state::is_srgb(s.surface_config().format)) << lines[4];

        // One frame: drawn into the capture texture, shown on the window, saved as PNG.
        char pattern[] = "/tmp/auralith-window-home-XXXXXX";
        const fs::path home = mkdtemp(pattern);
        s.request_frame_capture("chroma_disk2", home.c_str(), nullptr);
        auto capture = s.take_pending_capture();
        ASSERT_TRUE(capture.has_value());
        auto frame = s.acquire();
        // A suboptimal surface texture is still accepted for this frame.
        ASSERT_TRUE(frame.status == WGPUSurfaceGetCurrentTextureStatus_SuccessOptimal ||
                    frame.status == WGPUSurfaceGetCurrentTextureStatus_SuccessSuboptimal)
            << frame.status;
        wgpu::TextureView surface_view(wgpuTextureCreateView(frame.texture.get(), nullptr));
        WGPUCommandEncoderDescriptor descriptor{};
        wgpu::CommandEncoder encoder(wgpuDeviceCreateCommandEncoder(s.device(), &descriptor));
        // Clears the capture texture to orange (1, 0.5, 0, 1).
        auto attachment = gpu::color_attachment(capture->view(), {1, 0.5, 0, 1});
        WGPURenderPassDescriptor pass{};
        pass.colorAttachmentCount = 1;
        pass.colorAttachments = &attachment;
        wgpu::RenderPass p(wgpuCommandEncoderBeginRenderPass(encoder.get(), &pass));
        wgpuRenderPassEncoderEnd(p.get());
        // Releases the finished pass before the encoder records the capture's commands.
        p.reset();
        capture->encode(*s.frame_capture_renderer(), encoder.get(), surface_view.get());
        wgpu::CommandBuffer commands(wgpuCommandEncoderFinish(encoder.get(), nullptr));
        WGPUCommandBuffer raw = commands.get();
        wgpuQueueSubmit(s.queue(), 1, &raw);
        // Presents after the submit and before finish_capture writes the PNG.
        s.present();
        s.finish_capture(*capture);
        ASSERT_TRUE(s.capture_notice().has_value());
        EXPECT_FALSE(s.capture_notice()->is_error) << s.capture_notice()->text;
        const fs::path saved = home / "Pictures" / "Auralith" / "auralith-chroma_disk2-320x200-0001.png";
        EXPECT_TRUE(fs::exists(saved));
        // The picture: orange, whatever the surface's byte order (linear 0.5 is sRGB 188).
        FILE* file = fopen(saved.c_str(), "rb");
        ASSERT_NE(file, nullptr);
        png_image image{};
        image.version = PNG_IMAGE_VERSION;
        ASSERT_NE(png_image_begin_read_from_stdio(&image, file), 0);
        // Asking for PNG_FORMAT_RGBA fixes the channel order in memory, so rgba[0] is red even on
        // a BGRA surface.
        image.format = PNG_FORMAT_RGBA;
        std::vector<uint8_t> rgba(PNG_IMAGE_SIZE(image));
        ASSERT_NE(png_image_finish_read(&image, nullptr, rgba.data(), 0, nullptr), 0);
        fclose(file);
        EXPECT_EQ(image.width, 320u);
        EXPECT_EQ(rgba[0], 255);
        // A tolerance of 1 allows for rounding in the linear-to-sRGB conversion.
        EXPECT_NEAR(rgba[1], 188, 1);
        EXPECT_EQ(rgba[2], 0);
        // Setting AURALITH_TEST_DUMP_PNG copies the picture to that path before the temporary home
        // is removed.
        if (const char* keep = std::getenv("AURALITH_TEST_DUMP_PNG")) fs::copy_file(saved, keep, fs::copy_options::overwrite_existing);
        fs::remove_all(home);
        EXPECT_EQ(s.device_events().error_count(), 0) << s.device_events().last_error();
    }
    // The window is destroyed after the block above has ended, so the renderer state is destroyed
    // before the window it draws into.
    glfwDestroyWindow(window);
    glfwTerminate();
}

}  // namespace
