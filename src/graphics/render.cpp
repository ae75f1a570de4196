// One frame of the renderer: acquire, GUI, the scene's compute and pass, scale and phosphor, the GUI
// on top, the optional capture, present.
#include <imgui.h>

#include <fmt/format.h>

#include "diagnostics.hpp"
#include "graphics/state.hpp"
#include "graphics/surface_choice.hpp"
#include "scene/analysis.hpp"
#include "util/log.hpp"

namespace graphics::state {

namespace {

std::shared_ptr<spdlog::logger> log() { return util::log::get(gpu::LOG_TARGET); }

// Colour given to the scene pass's attachment; that pass is begun even on frames where the scene
// is not drawn.
constexpr WGPUColor kSceneClear{0.02, 0.02, 0.05, 1.0};

}  // namespace

// The order of steps matters. Compute is recorded before the scene pass, the scene pass before
// scaling and phosphor, and the GUI after them so it lands on top of the picture. Everything is
// one command buffer, submitted before present, and the capture file is written only after
// present.
util::Result<float> State::render(const FrameInputs& inputs, scene::SceneManager& scenes, const GuiInputs& gui_in) {
    using Clock = std::chrono::steady_clock;
    // 1. The surface's texture, and its transient states.
    const Clock::time_point t0 = Clock::now();
    SurfaceFrame acquired = acquire();
    bool suboptimal = false;
    // Timeout and Outdated skip the frame and return the last panel width. Outdated reconfigures
    // first so the next acquire matches the current configuration. Lost rebuilds the surface,
    // which also resets phosphor history and the scaled target.
    switch (acquired.status) {
        case WGPUSurfaceGetCurrentTextureStatus_SuccessOptimal: break;
        case WGPUSurfaceGetCurrentTextureStatus_SuccessSuboptimal: suboptimal = true; break;
        case WGPUSurfaceGetCurrentTextureStatus_Timeout: return panel_width_;
        case WGPUSurfaceGetCurrentTextureStatus_Outdated: reconfigure(); return panel_width_;
        case WGPUSurfaceGetCurrentTextureStatus_Lost:
            if (auto recreated = recreate_surface(); !recreated) return std::unexpected(recreated.error());
            return panel_width_;
        // Any status not listed above fails the frame with an error.
        default: return util::fail("surface texture acquisition failed validation");
    }
    // A success status without a texture is skipped like a timeout.
    if (!acquired.texture) return panel_width_;

    // 2. Pacing diagnostics.
    if (pacing_.enabled) {
        // Only the time spent in acquire is measured, since t0 was taken just before it.
        const auto now = Clock::now();
        const auto spent = std::chrono::duration_cast<std::chrono::nanoseconds>(now - t0);
        // Saturating increment: the counter stops at its maximum instead of wrapping to 0.
        if (pacing_.samples < UINT64_MAX) ++pacing_.samples;
        pacing_.total_acquire += spent;
        pacing_.max_acquire = std::max(pacing_.max_acquire, spent);
        const double window_s = std::chrono::duration<double>(now - pacing_.window_start).count();
        // Once at least two seconds have passed since the window started, one summary line is
        // logged and every accumulator restarts. For example, at 60 Hz about 120 samples reach the
        // line.
        if (window_s >= 2.0) {
            log()->info("{}", pacing_line(window_s, pacing_.samples, pacing_.total_acquire, pacing_.max_acquire,
                                          window_fullscreen_, config_.width, config_.height));
            pacing_.window_start = now;
            pacing_.samples = 0;
            pacing_.total_acquire = std::chrono::nanoseconds{0};
            pacing_.max_acquire = std::chrono::nanoseconds{0};
        }
    }

    // 3. and 4. The surface view, and the capture texture's view when this frame is captured.
    wgpu::TextureView surface_view(wgpuTextureCreateView(acquired.texture.get(), nullptr));
    // Taking the pending capture clears it, so one request serves exactly one frame. With a
    // capture, every pass below targets the capture's view instead of the surface.
    std::optional<frame_capture::PreparedFrameCapture> capture = take_pending_capture();
    WGPUTextureView final_view = capture ? capture->view() : surface_view.get();

    // 5. The notice of this frame; none in the captured picture itself.
    std::optional<overlay::Notice> notice;
    // The check runs even during a capture, so an expired notice is still cleared; only the
    // drawing of the notice is left out.
    if (auto current = current_notice(Clock::now()); current && !capture) {
        notice = overlay::Notice{current->text, current->is_error};
    }

    // 6. The GUI frame.
    scene::Scene& active = scenes.active_scene();
    ImGui::SetCurrentContext(gui_);
    ImGuiIO& io = ImGui::GetIO();
    // Display size and scale are set here only offscreen; with a window, whatever io already holds
    // is used.
    if (!window_) {
        io.DisplaySize = ImVec2(static_cast<float>(config_.width), static_cast<float>(config_.height));
        io.DisplayFramebufferScale = ImVec2(1.0f, 1.0f);
    }
    // ImGui requires a positive delta, so a zero or negative one (for example on a first frame)
    // becomes 1/60 s.
    io.DeltaTime = inputs.frame.delta_seconds > 0.0f ? inputs.frame.delta_seconds : 1.0f / 60.0f;
    ImGui::NewFrame();
    const overlay::OverlayInputs overlay_in{active,          inputs.scene_failure, notice, gui_in.show_gui,
                                            gui_in.panel,    fonts_.small,         diagnostics::log_path()};
    // panel_width_ changes only here, so a frame skipped earlier returns the width of the last
    // frame that got this far.
    panel_width_ = overlay::draw(*gui_, overlay_in);
    ImGui::Render();
    const ImDrawData* draw_data = ImGui::GetDrawData();
    // A non-positive framebuffer scale is handed to the painter as 1.
    const gui::ScreenDescriptor screen{config_.width, config_.height,
                                       io.DisplayFramebufferScale.x > 0.0f ? io.DisplayFramebufferScale.x : 1.0f};

    // 7. The encoder.
    WGPUCommandEncoderDescriptor encoder_descriptor{};
    encoder_descriptor.label = wgpu::str("render encoder");
    wgpu::CommandEncoder encoder(wgpuDeviceCreateCommandEncoder(device_.get(), &encoder_descriptor));

    // 8. Phosphor decision and targets.
    const bool phosphor_is_on =
        phosphor::phosphor_on(gui_in.phosphor, [&] { return active.phosphor_eligible(); });
    // When phosphor is off its history is invalidated, so a later switch back on starts from fresh
    // history.
    if (phosphor_is_on) {
        phosphor_->ensure_targets(device_.get(), config_.width, config_.height, config_.format);
    } else {
        phosphor_->invalidate_history();
    }

    // 9. Scale decision and target.
    const scene_scaler::ScaledSize scaled =
        scene_scaler::scaled_size(active.render_scale(), config_.width, config_.height);
    // For example, a 1920x1080 drawable at scale 0.5 gives 960x540, which differs, so the scene
    // draws into the scaler's target. At scale 1.0 the sizes match and the target is released.
    const bool is_scaled = scene_scaler::scale_needed(scaled, config_.width, config_.height);
    if (is_scaled) {
        scaler_->ensure_target(device_.get(), scaled, config_.format);
    } else {
        scaler_->drop_target();
    }

    // 10. The global uniforms at the size the scene draws at.
    write_global_uniforms({inputs.frame.elapsed_seconds, inputs.frame.delta_seconds,
                           {static_cast<float>(scaled.width), static_cast<float>(scaled.height)}});

    // 11. The scene's GPU resources for this frame.
    const scene::SceneRequirements requirements = active.requirements();
    const scene::SceneWarmup warmup = active.warmup();
    std::optional<scene::SceneGpuResources> resources;
    // Without an analysis view no resources are assembled and the scene is neither computed nor
    // drawn. The GUI, capture and present still run.
    if (inputs.analysis != nullptr) {
        const auto bindings = registry_->bindings();
        auto assembly = scene::SceneGpuResources::assemble(inputs.analysis->epoch(), requirements, warmup,
                                                           global_resources(), bindings);
        // A successful assembly clears the failure log. A failure message is logged only when
        // should_log allows it, so a failure that repeats every frame is not written every frame.
        if (auto* ready = std::get_if<scene::SceneGpuResources>(&assembly)) {
            resources = std::move(*ready);
            assembly_failures_.clear();
        } else if (auto* message = std::get_if<std::string>(&assembly)) {
            if (assembly_failures_.should_log(*message)) {
                log()->error("Skipping scene frame due to GPU resource assembly failure: {}", *message);
            }
        }
    }
    const bool draw_scene = resources && inputs.analysis != nullptr;

    // 12. The scene's compute work.
    if (draw_scene) {
        // Recorded on the same encoder before any render pass, so the compute results precede the
        // scene's pass.
        active.compute(encoder.get(),
                       {inputs.frame, *inputs.analysis, *resources, queue_.get(), inputs.analysis->epoch()});
    }

    // 13. The GUI's textures and buffers.
    painter_->update(*draw_data, screen);

    // 14. The scene's pass.
    WGPUTextureView scene_target = is_scaled        ? scaler_->scene_view()
                                   : phosphor_is_on ? phosphor_->scene_view()
                                                    : final_view;
    {
        // The scene draws into the scaler's texture when scaled, else into phosphor's scene
        // texture when phosphor is on, else straight into the final view (surface or capture).
        const WGPURenderPassColorAttachment attachment = gpu::color_attachment(scene_target, kSceneClear);
        WGPURenderPassDescriptor descriptor{};
        descriptor.label = wgpu::str("visualization pass");
        descriptor.colorAttachmentCount = 1;
        descriptor.colorAttachments = &attachment;
        wgpu::RenderPass pass(wgpuCommandEncoderBeginRenderPass(encoder.get(), &descriptor));
        // Without a scene the pass still begins and ends with the clear colour attached.
        if (draw_scene) {
            active.render(pass.get(), {inputs.frame, *inputs.analysis, *resources, inputs.analysis->epoch()});
        }
        wgpuRenderPassEncoderEnd(pass.get());
    }

    // 15. Scale, then phosphor; the phosphor pass upscales the picture itself where it can.
    const bool upscaled_by_phosphor = is_scaled && phosphor_is_on && phosphor_->upscales_picture(gui_in.phosphor);
    // Scaled, with phosphor on and upscaling: the phosphor pass reads the scaled texture directly
    // and the scale pass is skipped. Otherwise when scaled, the scale pass writes into phosphor's
    // scene texture if phosphor is on, else into the final view.
    if (is_scaled && !upscaled_by_phosphor) {
        scaler_->encode(encoder.get(), phosphor_is_on ? phosphor_->scene_view() : final_view);
    }
    if (phosphor_is_on) {
        // The phosphor pass always writes the final view. Its source is the scaled texture when it
        // upscales, otherwise its own scene texture filled by the scene or scale pass.
        phosphor_->encode(device_.get(), queue_.get(), encoder.get(), final_view,
                          upscaled_by_phosphor ? scaler_->scene_view() : phosphor_->scene_view(),
                          inputs.frame.delta_seconds, gui_in.phosphor);
    }

    // 16. The GUI over the picture.
    painter_->render(encoder.get(), final_view, *draw_data, screen);

    // 17. The capture's copy and its blit onto the surface.
    if (capture) capture->encode(*capture_, encoder.get(), surface_view.get());

    // 18. Submit and present.
    WGPUCommandBufferDescriptor buffer_descriptor{};
    wgpu::CommandBuffer commands(wgpuCommandEncoderFinish(encoder.get(), &buffer_descriptor));
    WGPUCommandBuffer raw = commands.get();
    wgpuQueueSubmit(queue_.get(), 1, &raw);
    // Present runs whether or not a capture is pending; the capture's file is written afterwards
    // from the submitted work.
    present();

    // 19. The capture's file.
    if (capture) finish_capture(*capture);

    // 20. A suboptimal surface is configured again.
    if (suboptimal) {
        // Done after present, once this frame's texture is no longer in use. Phosphor history is
        // dropped along with it.
        reconfigure();
        phosphor_->invalidate_history();
    }
    return panel_width_;
}

}  // namespace graphics::state
