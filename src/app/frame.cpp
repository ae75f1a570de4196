// The frame routine: once per redraw, in a fixed order, from pacing to present.
#include <algorithm>
#include <thread>

#include "app/app.hpp"
#include "app/application.hpp"
#include "scene/analysis.hpp"

namespace app {

void App::fill_scope() {
    const float gain = gui_.audio_gain;
    const CaptureHandle* capture = capture_.capture();
    if (!capture) {
        std::fill(scope_[0].begin(), scope_[0].end(), 0.0f);
        std::fill(scope_[1].begin(), scope_[1].end(), 0.0f);
        return;
    }
    const auto buffer = capture->buffer();
    buffer->left.get_latest_into(scope_[0]);
    buffer->right.get_latest_into(scope_[1]);
    for (auto& ear : scope_) {
        for (float& s : ear) s *= gain;
    }
}

graphics::phosphor::PhosphorControls App::phosphor_controls() const {
    return {gui_.screen_phosphor_enabled, gui_.screen_phosphor_strength, gui_.screen_phosphor_decay_ms,
            gui_.screen_phosphor_bloom, gui_.screen_phosphor_bleed};
}

void App::invalidate_anchor(StaleReason reason) { app::invalidate_anchor(calibration_, reason); }

void App::frame(EventLoop* loop, Instant now) {
    // 1. The next deadline.
    next_frame_at_ = now + frame_interval(refresh_hz_, focused_, is_profile(), unfocused_fps_cap_);

    // 2. Profile bookkeeping; the frame that ends the run is not drawn.
    if (profile_) {
        switch (profile_step(*profile_, now)) {
            case ProfileEvent::Completed:
                log_->info("{}", completed_line(*profile_, now));
                if (loop) loop->exit();
                return;
            case ProfileEvent::MeasuredStarted: log_->info("{}", measured_started_line(profile_->options)); break;
            case ProfileEvent::None: break;
        }
    }

    // 3. Frame time.
    const float dt = std::chrono::duration<float>(now - last_redraw_at_).count();
    last_redraw_at_ = now;
    fps_smoothed_ = smoothed_fps(fps_smoothed_, dt);
    elapsed_seconds_ += dt;

    // 4. The file action the panel asked for.
    handle_settings_requests();

    // 5. A changed gain no longer matches an applied listener estimate.
    if (gui_.audio_gain != applied_gain_) {
        applied_gain_ = gui_.audio_gain;
        invalidate_anchor(StaleReason::AnalysisGainChanged);
    }

    // 6. to 8. Source discovery; capture status, recovery and source switch; a new active scene's
    // requests analysed.
    capture_.step(now);

    // 9. and 10. Scope copy and listening-level calibration.
    fill_scope();
    std::optional<CaptureLevelInput> level;
    if (const CaptureHandle* capture = capture_.capture()) {
        const auto buffer = capture->buffer();
        level = CaptureLevelInput{scope_[0], scope_[1],
                                  std::min(buffer->left.total_written(), buffer->right.total_written()),
                                  static_cast<float>(capture->sample_rate())};
    }
    const auto calibration =
        update_listening_calibration(calibration_, gui_.declared_listening_level_db_spl, capture_.applied_anchor_db(),
                                     level, dt);
    for (const auto& line : calibration.log) {
        if (line.level == CalibrationLog::Level::Info) {
            log_->info("{}", line.text);
        } else {
            log_->warn("{}", line.text);
        }
    }
    if (calibration.restart_analysis) capture_.restart_analysis(now);

    // 11. Analyzer gain and health.
    capture_.update_analysis(now);

    // 12. The newest snapshot.
    const AnalyzerHandle* analyzer = capture_.analyzer();
    const auto snapshot = analyzer ? analyzer->latest_store() : silent_store_;

    // 13. Nothing is drawn before the renderer exists.
    if (!state_) return;

    // 14. The GPU rings take the snapshot's new frames.
    if (state_->gpu) state_->gpu->feature_registry().sync_feature_store(state_->gpu->queue_writer(), *snapshot);

    // 15. and 16. The frame and the active scene's view of the analysis.
    const auto [width, height] = state_->window.inner_size();
    const float w = static_cast<float>(width), h = static_cast<float>(height);
    const scene::SceneFrame scene_frame{std::min(gui_.panel_width_px, w), 0.0f, w, h, w, h, elapsed_seconds_, dt,
                                        fps_smoothed_};
    scene::Scene& active = scenes_->active_scene();
    const std::string scene_id(active.id());
    auto view = scene::SceneAnalysis::assemble(scope_[0], scope_[1], *snapshot, active.requirements());
    if (!view) {
        const std::string message = view.error().full();
        if (status_.record_scene_analysis_failure(scene_id, message)) {
            log_->error("Failed to assemble scene analysis for scene `{}`: {}", scene_id, message);
        }
    } else if (status_.recover()) {
        log_->info("Scene analysis recovered for scene `{}`", scene_id);
    }

    if (!state_->gpu) {
        // Without a presenting GPU surface nothing holds the loop to the display's pace: wait out
        // the frame here as presentation would.
        std::this_thread::sleep_until(next_frame_at_);
        return;
    }
    graphics::state::State& gpu = *state_->gpu;

    // 17. The scene's own CPU step and uploads.
    if (view) active.update({scene_frame, *view, gpu.device(), gpu.queue(), view->epoch()});

    // 18. The global uniforms.
    gpu.write_global_uniforms({elapsed_seconds_, dt, {w, h}});

    // 19. and 20. Draw and present; a surface gone for good ends the run.
    if (state_->gui_input) state_->gui_input->new_frame();
    gpu.set_fullscreen(state_->window.is_fullscreen());
    const graphics::state::FrameInputs inputs{scene_frame, status_.failure(), view ? &*view : nullptr};
    const graphics::state::GuiInputs gui_inputs{phosphor_controls(), show_gui_, panel ? &panel : nullptr};
    auto drawn = gpu.render(inputs, *scenes_, gui_inputs);
    if (!drawn) {
        report_fatal_failure(is_profile(),
                                           std::move(drawn.error()).context("Auralith stopped rendering and has to close"));
        if (loop) loop->exit();
        return;
    }
    gui_.panel_width_px = *drawn;
}

}  // namespace app
