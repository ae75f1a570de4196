/*
 * Builds and maintains the GPU side of the renderer. create runs start-up in a fixed order:
 * instance, optional X11 surface, adapter, device and queue, surface configuration, global
 * uniforms, feature registry, GUI, phosphor, scaler, capture. A failing step ends start-up with
 * its error, except frame capture, which only logs a warning. Without a window, an offscreen
 * texture stands in for the surface, and acquire, present, configure_surface and recreate_surface
 * branch on surface_. A capture moves from request to pending reservation, is taken by the next
 * rendered frame, and ends with a file and an expiring notice.
 */
#include "graphics/state.hpp"

#include <imgui.h>

#include <dlfcn.h>

#include <cstdlib>
#include <fmt/format.h>

#include "util/log.hpp"

namespace graphics::state {

namespace {

std::shared_ptr<spdlog::logger> log() { return util::log::get(gpu::LOG_TARGET); }

// The capabilities of the offscreen texture that stands in for a surface without a window.
SurfaceCapabilities offscreen_capabilities() {
    // These usages match what configure_surface gives the offscreen texture; choose_config picks
    // from the two RGBA8 formats, Fifo and Opaque.
    SurfaceCapabilities caps;
    caps.usages = WGPUTextureUsage_RenderAttachment | WGPUTextureUsage_CopySrc | WGPUTextureUsage_TextureBinding;
    caps.formats = {WGPUTextureFormat_RGBA8UnormSrgb, WGPUTextureFormat_RGBA8Unorm};
    caps.present_modes = {WGPUPresentMode_Fifo};
    caps.alpha_modes = {WGPUCompositeAlphaMode_Opaque};
    return caps;
}

SurfaceCapabilities read_capabilities(WGPUSurface surface, WGPUAdapter adapter) {
    WGPUSurfaceCapabilities raw{};
    SurfaceCapabilities caps;
    // If the query fails, empty capabilities are returned rather than an error.
    if (wgpuSurfaceGetCapabilities(surface, adapter, &raw) != WGPUStatus_Success) return caps;
    caps.usages = raw.usages;
    // The lists are copied before FreeMembers releases the arrays the library filled in.
    caps.formats.assign(raw.formats, raw.formats + raw.formatCount);
    caps.present_modes.assign(raw.presentModes, raw.presentModes + raw.presentModeCount);
    caps.alpha_modes.assign(raw.alphaModes, raw.alphaModes + raw.alphaModeCount);
    wgpuSurfaceCapabilitiesFreeMembers(raw);
    return caps;
}

wgpu::Surface make_surface(WGPUInstance instance, const WindowSurfaceSource& window) {
    // Only an Xlib surface source is built, from the window's display and window handles as given.
    WGPUSurfaceSourceXlibWindow source{};
    source.chain.sType = WGPUSType_SurfaceSourceXlibWindow;
    source.display = window.x11_display;
    source.window = window.x11_window;
    WGPUSurfaceDescriptor descriptor{};
    descriptor.nextInChain = &source.chain;
    descriptor.label = wgpu::str("auralith window surface");
    return wgpu::Surface(wgpuInstanceCreateSurface(instance, &descriptor));
}

}  // namespace

util::Result<std::unique_ptr<State>> State::create(const WindowSurfaceSource* window, uint32_t width,
                                                   uint32_t height, const feature::FeatureRequestSet& merged) {
    // Built with new because the constructor is private to State.
    std::unique_ptr<State> s(new State());
    // Made first because request_device below takes it by reference.
    s->events_ = std::make_unique<gpu::DeviceEvents>();
    s->instance_.reset(wgpuCreateInstance(nullptr));
    if (!s->instance_) return util::fail("could not create the GPU instance");
    // Without a window surface_ stays empty, and that empty surface later selects the offscreen
    // path.
    if (window != nullptr) {
        s->window_ = *window;
        s->surface_ = make_surface(s->instance_.get(), *window);
        if (!s->surface_) return util::fail("could not create a GPU surface for the window");
    }
    auto adapter = gpu::request_adapter(s->instance_.get(), s->surface_.get());
    if (!adapter) return std::unexpected(adapter.error());
    s->adapter_ = std::move(*adapter);
#if defined(__SANITIZE_ADDRESS__)
    // Leak checks at exit can only name, and so suppress, what the Mesa driver holds while the
    // driver is still loaded: keep it loaded in sanitizer builds.
    dlopen("libvulkan_lvp.so", RTLD_NOW | RTLD_NOLOAD | RTLD_NODELETE);
#endif

    WGPUAdapterInfo info{};
    wgpuAdapterGetInfo(s->adapter_.get(), &info);
    // The name is copied out before FreeMembers releases the strings in info.
    s->adapter_name_ = wgpu::to_string(info.device);
    // Dawn reports no driver fields: its vendor and description text stand in for them.
    log()->info(adapter_line(s->adapter_name_, info.backendType, info.adapterType, wgpu::to_string(info.vendor),
                             wgpu::to_string(info.description)));
    wgpuAdapterInfoFreeMembers(info);
    WGPUSupportedFeatures features{};
    wgpuAdapterGetFeatures(s->adapter_.get(), &features);
    log()->info(features_line({features.features, features.featureCount}));
    wgpuSupportedFeaturesFreeMembers(features);
    WGPULimits limits{};
    wgpuAdapterGetLimits(s->adapter_.get(), &limits);
    log()->info(limits_line(limits));

    auto device = gpu::request_device(s->instance_.get(), s->adapter_.get(), "auralith device", *s->events_);
    if (!device) return std::unexpected(device.error());
    s->device_ = std::move(*device);
    s->queue_.reset(wgpuDeviceGetQueue(s->device_.get()));
    s->writer_ = std::make_unique<gpu_features::QueueWriter>(s->queue_.get());

    const SurfaceCapabilities caps =
        s->surface_ ? read_capabilities(s->surface_.get(), s->adapter_.get()) : offscreen_capabilities();
    log()->info(capabilities_line(caps));
    auto config = choose_config(caps, width, height);
    if (!config) return std::unexpected(config.error());
    s->config_ = *config;
    log()->info(configured_line(s->config_));
    // Runs only after device_ and config_ are both set, since it configures with both.
    s->configure_surface();

    WGPUDevice d = s->device_.get();
    WGPUInstance inst = s->instance_.get();
    // Sized to one GlobalUniforms, so write_global_uniforms replaces the whole buffer at offset 0
    // each frame.
    s->globals_buffer_ = gpu::make_buffer(d, "global uniforms buffer", sizeof(gpu_features::GlobalUniforms),
                                          WGPUBufferUsage_Uniform | WGPUBufferUsage_CopyDst);
    const WGPUFlags all_stages = WGPUShaderStage_Vertex | WGPUShaderStage_Fragment | WGPUShaderStage_Compute;
    s->globals_layout_ = gpu::make_bind_group_layout(
        d, "globals bind group layout", {gpu::buffer_entry(0, all_stages, WGPUBufferBindingType_Uniform)});
    s->globals_group_ = gpu::make_bind_group(d, "globals bind group", s->globals_layout_.get(),
                                             {gpu::buffer_binding(0, s->globals_buffer_.get())});
    s->feature_history_layout_ = gpu_features::create_feature_history_layout(d);
    s->registry_ = std::make_unique<gpu_features::GpuFeatureStreamRegistry>(merged, d, s->feature_history_layout_.get());

    // Created here and destroyed in ~State; render makes it current at the start of each frame's
    // GUI work.
    s->gui_ = ImGui::CreateContext();
    ImGui::SetCurrentContext(s->gui_);
    // The painter honours per-command vertex offsets, so lists may pass 65,536 vertices.
    ImGui::GetIO().BackendFlags |= ImGuiBackendFlags_RendererHasVtxOffset;
    ImGui::GetIO().BackendRendererName = "auralith_webgpu_painter";
    ImGui::GetIO().IniFilename = nullptr;  // no imgui.ini in the working directory
    auto fonts = gui::load_fonts(ImGui::GetIO(), gui::DEFAULT_FONT_DIRECTORY);
    if (!fonts) return std::unexpected(fonts.error());
    s->fonts_ = *fonts;
    // The painter, phosphor, scaler and capture renderer all take the chosen surface format, so
    // they come after config_.
    auto painter = gui::GuiPainter::create(inst, d, s->queue_.get(), s->config_.format);
    if (!painter) return std::unexpected(painter.error());
    s->painter_ = std::move(*painter);
    // Uploaded after load_fonts has added the fonts to the atlas.
    s->painter_->upload_font_atlas(*ImGui::GetIO().Fonts);

    auto phosphor = phosphor::PhosphorRenderer::create(inst, d, s->config_.format);
    if (!phosphor) return std::unexpected(phosphor.error());
    s->phosphor_ = std::move(*phosphor);
    auto scaler = scene_scaler::SceneScaler::create(inst, d, s->config_.format);
    if (!scaler) return std::unexpected(scaler.error());
    s->scaler_ = std::move(*scaler);

    auto capture = frame_capture::FrameCaptureRenderer::create(inst, d, s->config_.format);
    // On failure capture_ stays empty and start-up goes on; request_frame_capture then reports
    // capture as unavailable.
    if (capture) {
        s->capture_ = std::move(*capture);
    } else {
        log()->warn("Frame capture is unavailable: {}", capture.error().full());
    }

    s->pacing_.enabled = pacing_diagnostics_enabled(std::getenv("AURALITH_FRAME_PACING_DIAGNOSTICS"));
    // The first pacing window starts at creation.
    s->pacing_.window_start = std::chrono::steady_clock::now();
    return s;
}

State::~State() {
    if (gui_ != nullptr) ImGui::DestroyContext(gui_);
}

void State::configure_surface() {
    // With a window the surface is configured in place; offscreen, a new texture at the current
    // size replaces offscreen_.
    if (surface_) {
        WGPUSurfaceConfiguration c{};
        c.device = device_.get();
        c.format = config_.format;
        c.usage = WGPUTextureUsage_RenderAttachment;
        c.width = config_.width;
        c.height = config_.height;
        c.viewFormatCount = 0;
        c.alphaMode = config_.alpha_mode;
        // Fifo is fixed here, and the surface usage is RenderAttachment only.
        c.presentMode = WGPUPresentMode_Fifo;
        wgpuSurfaceConfigure(surface_.get(), &c);
        return;
    }
    auto made = gpu::make_texture(device_.get(), "offscreen surface texture", config_.width, config_.height,
                                  config_.format,
                                  WGPUTextureUsage_RenderAttachment | WGPUTextureUsage_CopySrc |
                                      WGPUTextureUsage_TextureBinding);
    offscreen_ = std::move(made.texture);
}

void State::resize(uint32_t width, uint32_t height) {
    // For example, resize(0, 720) configures 1x720.
    config_.width = std::max<uint32_t>(width, 1);
    config_.height = std::max<uint32_t>(height, 1);
    configure_surface();
    // The phosphor history and the scaled target belong to the old size, so both are reset.
    phosphor_->invalidate_history();
    scaler_->drop_target();
}

void State::reconfigure() { configure_surface(); }

SurfaceFrame State::acquire() {
    SurfaceFrame frame;
    // Offscreen the status is always SuccessOptimal. A reference is added because frame.texture
    // takes over one reference to offscreen_.
    if (!surface_) {
        frame.status = WGPUSurfaceGetCurrentTextureStatus_SuccessOptimal;
        wgpuTextureAddRef(offscreen_.get());
        frame.texture.reset(offscreen_.get());
        return frame;
    }
    WGPUSurfaceTexture texture{};
    wgpuSurfaceGetCurrentTexture(surface_.get(), &texture);
    frame.status = texture.status;
    // On failed statuses the texture may be null; render checks for that.
    frame.texture.reset(texture.texture);
    return frame;
}

void State::present() {
    if (surface_) wgpuSurfacePresent(surface_.get());
}

util::Result<void> State::recreate_surface() {
    // Offscreen there is no surface to lose, so this succeeds without doing anything.
    if (!window_) return {};
    auto surface = make_surface(instance_.get(), *window_);
    if (!surface) return util::fail("could not create a GPU surface for the window");
    // surface_ is replaced only after the new surface exists, so a failure keeps the old one.
    surface_ = std::move(surface);
    configure_surface();
    phosphor_->invalidate_history();
    scaler_->drop_target();
    return {};
}

void State::write_global_uniforms(const gpu_features::GlobalUniforms& uniforms) {
    wgpuQueueWriteBuffer(queue_.get(), globals_buffer_.get(), 0, &uniforms, sizeof uniforms);
}

scene::SceneInitContext State::scene_init_context() const {
    scene::SceneInitContext c;
    c.instance = instance_.get();
    c.device = device_.get();
    c.queue = queue_.get();
    c.globals_layout = globals_layout_.get();
    // All three history layouts are the same feature history layout.
    c.stft_history_layout = feature_history_layout_.get();
    c.cqt_history_layout = feature_history_layout_.get();
    c.fold_history_layout = feature_history_layout_.get();
    c.surface_format = config_.format;
    return c;
}

void State::request_frame_capture(std::string_view scene_id, const char* home, const char* xdg_config_home) {
    if (!capture_) {
        set_capture_notice("Frame capture is unavailable for this GPU surface format", true);
        return;
    }
    // A request while one is pending is ignored, so presses before the next frame reserve a single
    // file.
    if (pending_capture_) return;
    const uint32_t width = config_.width;
    const uint32_t height = config_.height;
    // Each failure below logs, shows an error notice and leaves nothing pending.
    auto fail = [&](const util::Error& error) {
        log()->error("Could not queue frame capture: {}", error.full());
        set_capture_notice("Frame capture failed: " + error.full(), true);
    };
    auto directory = frame_capture::capture_directory(home, xdg_config_home);
    if (!directory) return fail(directory.error());
    std::error_code ec;
    std::filesystem::create_directories(*directory, ec);
    if (ec) {
        return fail(util::Error(ec.message()).context(
            fmt::format("failed to create frame-capture directory {}", directory->string())));
    }
    const std::string slug = frame_capture::slug(scene_id);
    auto path = frame_capture::next_free_path(*directory, slug, width, height);
    if (!path) return fail(path.error());
    // The size is recorded so take_pending_capture can tell whether the window was resized before
    // the frame.
    pending_capture_ = PendingCapture{*path, slug, width, height};
}

void State::set_capture_notice(std::string text, bool is_error) {
    // Each new notice replaces the previous one and lasts 8 seconds.
    notice_ = CaptureNotice{std::move(text), std::chrono::steady_clock::now() + std::chrono::seconds(8), is_error};
}

std::optional<frame_capture::PreparedFrameCapture> State::take_pending_capture() {
    // Moving out and resetting consumes the request, even when no capture is prepared from it.
    auto pending = std::move(pending_capture_);
    pending_capture_.reset();
    if (!pending || !capture_) return std::nullopt;
    std::filesystem::path path = pending->path;
    // For example, reserved at 1920x1080 but taken at 1280x720: a new free name for 1280x720 is
    // found in the same directory.
    if (pending->width != config_.width || pending->height != config_.height) {
        // The window changed size since F12: the name says the size actually captured.
        auto resized = frame_capture::next_free_path(path.parent_path(), pending->slug, config_.width, config_.height);
        if (!resized) {
            log()->error("Frame capture failed: {}", resized.error().full());
            set_capture_notice("Frame capture failed: " + resized.error().full(), true);
            return std::nullopt;
        }
        path = *resized;
    }
    // The capture is prepared at the current configured size, matching the surface the frame draws
    // at.
    return capture_->prepare(device_.get(), std::move(path), config_.width, config_.height);
}

void State::finish_capture(frame_capture::PreparedFrameCapture& capture) {
    auto written = capture.finish(instance_.get());
    // A failed write is logged and shown as an error notice; a successful one is shown with its
    // path.
    if (!written) {
        const std::string text = "Frame capture failed: " + written.error().full();
        log()->error(text);
        set_capture_notice(text, true);
        return;
    }
    log()->info("Saved frame capture to {}", written->string());
    set_capture_notice("Frame saved: " + written->string(), false);
}

std::optional<CaptureNotice> State::current_notice(std::chrono::steady_clock::time_point now) {
    // Expiry is inclusive: at exactly the expiry time the notice is already cleared.
    if (notice_ && now >= notice_->expiry) notice_.reset();
    return notice_;
}

}  // namespace graphics::state
