#pragma once
// The renderer state: the GPU instance, adapter-derived device and queue, the window surface (or an
// offscreen one when there is no window) and its configuration, the global uniforms and bind
// groups shared with the scenes, the GPU feature rings, the scale, phosphor and frame-capture
// renderers, the GUI context and painter, and the small per-run state of frame capture and pacing.
// Built once per run; main thread only.
#include <chrono>
#include <filesystem>
#include <memory>
#include <optional>
#include <string>
#include <string_view>

#include "feature.hpp"
#include "graphics/frame_capture.hpp"
#include "gpu/device.hpp"
#include "graphics/gpu_features.hpp"
#include "graphics/gui_painter.hpp"
#include "graphics/overlay.hpp"
#include "graphics/phosphor.hpp"
#include "graphics/scene_scaler.hpp"
#include "graphics/surface_choice.hpp"
#include "gpu/webgpu.hpp"
#include "scene/gpu.hpp"
#include "scene/manager.hpp"
#include "scene/scene.hpp"
#include "util/error.hpp"

struct ImGuiContext;

namespace graphics::state {

// Where the window's surface comes from: an X11 window (GLFW's native handles). Without one the
// renderer draws into an offscreen texture of the given size and presents nowhere.
struct WindowSurfaceSource {
    void* x11_display = nullptr;
    uint64_t x11_window = 0;
};

struct CaptureNotice {
    std::string text;
    std::chrono::steady_clock::time_point expiry;
    bool is_error = false;
};

// A reserved capture file, and the size it was reserved for.
struct PendingCapture {
    std::filesystem::path path;
    std::string slug;
    uint32_t width = 0;
    uint32_t height = 0;
};

struct PacingDiagnostics {
    bool enabled = false;
    std::chrono::steady_clock::time_point window_start;
    uint64_t samples = 0;
    std::chrono::nanoseconds total_acquire{0};
    std::chrono::nanoseconds max_acquire{0};
};

// What one frame draws: the frame's sizes and times, the scene failure shown in the banner, and the
// active scene's analysis view (none when it could not be built: the scene is not drawn).
struct FrameInputs {
    const scene::SceneFrame& frame;
    const std::optional<std::pair<std::string, std::string>>& scene_failure;
    const scene::SceneAnalysis* analysis = nullptr;
};

// The GUI side of a frame: the phosphor controls, whether the GUI is shown, and the settings panel.
struct GuiInputs {
    phosphor::PhosphorControls phosphor;
    bool show_gui = false;
    const overlay::PanelBuilder* panel = nullptr;
};

// The acquired texture of one frame.
struct SurfaceFrame {
    WGPUSurfaceGetCurrentTextureStatus status = WGPUSurfaceGetCurrentTextureStatus_Error;
    wgpu::Texture texture;  // set on success or suboptimal
};

class State {
public:
    // Steps of start-up in order; the width and height are the window's inner size in physical
    // pixels (the offscreen size without a window). Blocks while Dawn finds an adapter and a device.
    static util::Result<std::unique_ptr<State>> create(const WindowSurfaceSource* window, uint32_t width,
                                                       uint32_t height, const feature::FeatureRequestSet& merged);
    ~State();
    State(const State&) = delete;
    State& operator=(const State&) = delete;

    WGPUInstance instance() const { return instance_.get(); }
    WGPUAdapter adapter() const { return adapter_.get(); }
    WGPUDevice device() const { return device_.get(); }
    WGPUQueue queue() const { return queue_.get(); }
    const std::string& adapter_name() const { return adapter_name_; }
    const SurfaceConfig& surface_config() const { return config_; }
    bool has_window() const { return surface_ != nullptr; }
    const gpu::DeviceEvents& device_events() const { return *events_; }

    gpu_features::GpuFeatureStreamRegistry& feature_registry() { return *registry_; }
    gpu_features::BufferWriter& queue_writer() { return *writer_; }
    scene::GlobalGpuResources global_resources() const { return {globals_group_.get()}; }
    WGPUBuffer global_uniforms_buffer() const { return globals_buffer_.get(); }
    void write_global_uniforms(const gpu_features::GlobalUniforms& uniforms);
    // What each scene's init gets.
    scene::SceneInitContext scene_init_context() const;

    ImGuiContext* gui_context() const { return gui_; }
    gui::GuiPainter& gui_painter() { return *painter_; }
    phosphor::PhosphorRenderer& phosphor() { return *phosphor_; }
    scene_scaler::SceneScaler& scene_scaler() { return *scaler_; }
    const std::optional<frame_capture::FrameCaptureRenderer>& frame_capture_renderer() const { return capture_; }
    PacingDiagnostics& pacing() { return pacing_; }
    // Whether the window is fullscreen, for the pacing line.
    void set_fullscreen(bool fullscreen) { window_fullscreen_ = fullscreen; }

    // Resize: a new configuration of the surface (0 counts as 1); the phosphor history is reset and
    // the scaled target dropped.
    void resize(uint32_t width, uint32_t height);
    // Configures the surface again with the current configuration.
    void reconfigure();
    // Acquires this frame's texture: the window surface's, or the offscreen one.
    SurfaceFrame acquire();
    // Presents the window surface; nothing without a window.
    void present();
    // A new window surface after loss; the phosphor history is reset and the scaled target dropped.
    util::Result<void> recreate_surface();
    // The offscreen texture that stands in for the surface when there is no window.
    WGPUTexture offscreen_texture() const { return offscreen_.get(); }

    // Draws and presents one frame; returns the settings panel's width (0 with the GUI hidden, and
    // for a skipped frame the width last drawn). Errors only when the surface is gone for good.
    util::Result<float> render(const FrameInputs& inputs, scene::SceneManager& scenes, const GuiInputs& gui);
    const gui::GuiFonts& fonts() const { return fonts_; }

    // Frame capture (F12): reserves the next free file name for the next rendered frame.
    void request_frame_capture(std::string_view scene_id, const char* home, const char* xdg_config_home);
    void set_capture_notice(std::string text, bool is_error);
    // Takes the pending capture for this frame; its path is made to carry the size it is taken at.
    std::optional<frame_capture::PreparedFrameCapture> take_pending_capture();
    // After submit and present: writes the file and sets the notice.
    void finish_capture(frame_capture::PreparedFrameCapture& capture);
    const std::optional<PendingCapture>& pending_capture() const { return pending_capture_; }
    // The notice to show this frame: expired notices are cleared first.
    std::optional<CaptureNotice> current_notice(std::chrono::steady_clock::time_point now);
    const std::optional<CaptureNotice>& capture_notice() const { return notice_; }

private:
    State() = default;
    void configure_surface();

    std::string adapter_name_;
    std::unique_ptr<gpu::DeviceEvents> events_;  // outlives the device below
    wgpu::Instance instance_;
    wgpu::Adapter adapter_;
    wgpu::Device device_;
    wgpu::Queue queue_;
    std::optional<WindowSurfaceSource> window_;
    wgpu::Surface surface_;
    wgpu::Texture offscreen_;
    SurfaceConfig config_;
    wgpu::Buffer globals_buffer_;
    std::unique_ptr<gpu_features::QueueWriter> writer_;
    wgpu::BindGroupLayout globals_layout_;
    wgpu::BindGroup globals_group_;
    wgpu::BindGroupLayout feature_history_layout_;
    std::unique_ptr<gpu_features::GpuFeatureStreamRegistry> registry_;
    std::optional<phosphor::PhosphorRenderer> phosphor_;
    std::optional<scene_scaler::SceneScaler> scaler_;
    ImGuiContext* gui_ = nullptr;
    gui::GuiFonts fonts_;
    std::unique_ptr<gui::GuiPainter> painter_;
    float panel_width_ = 0.0f;
    scene::GpuAssemblyFailureLog assembly_failures_;
    std::optional<frame_capture::FrameCaptureRenderer> capture_;
    std::optional<PendingCapture> pending_capture_;
    std::optional<CaptureNotice> notice_;
    PacingDiagnostics pacing_;
    bool window_fullscreen_ = false;
};

}  // namespace graphics::state
