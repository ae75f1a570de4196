/*
 * Drives the profile run's timing and formats its log lines. profile_step runs once a frame: it
 * counts redraw attempts from the end of the warm-up and marks the run finished once warm-up plus
 * duration have elapsed. The line builders read the same options and measurement. Nothing happens
 * until the caller sets measurement.start.
 */
#include "app/profile.hpp"

#include <cmath>
#include <fmt/format.h>


namespace app {

namespace {
double seconds(std::chrono::nanoseconds d) { return std::chrono::duration<double>(d).count(); }
}  // namespace

ProfileEvent profile_step(ProfileRun& run, Instant now) {
    auto& m = run.measurement;
    // Before the start and after the finish, the step does nothing and counts nothing.
    if (!m.start || m.finished) return ProfileEvent::None;
    const auto elapsed = now - *m.start;
    const auto& o = run.options;
    // Both are at most 86400 s, far inside the duration range.
    const auto total = o.warmup + o.duration;
    // The frame that reaches the end is not counted; it finishes the run instead.
    if (elapsed >= total) {
        m.finished = true;
        return ProfileEvent::Completed;
    }
    // Example: with 15 s of warm-up and 120 s of duration, a frame at 14.9 s counts nothing. The
    // first frame at or after 15 s sets measured_start and is counted, and a frame at 135 s
    // completes the run.
    if (elapsed >= o.warmup) {
        // The count stops at UINT64_MAX rather than wrapping.
        if (m.redraw_attempts != UINT64_MAX) ++m.redraw_attempts;
        if (!m.measured_start) {
            m.measured_start = now;
            return ProfileEvent::MeasuredStarted;
        }
    }
    return ProfileEvent::None;
}

std::string measured_started_line(const ProfileOptions& options) {
    return fmt::format("Profile measured interval started after {:.3f} s warmup", seconds(options.warmup));
}

std::string completed_line(const ProfileRun& run, Instant now) {
    const auto& m = run.measurement;
    // An interval that never started reports 0 s and a rate of 0 rather than dividing by zero.
    const double measured = m.measured_start ? std::chrono::duration<double>(now - *m.measured_start).count() : 0.0;
    const double rate = measured > 0.0 ? static_cast<double>(m.redraw_attempts) / measured : 0.0;
    return fmt::format(
        "Profile run complete: scene={}, requested_physical={}x{}, measured_elapsed={:.3f} s, redraw_attempts={}, "
        "redraw_attempt_rate={:.3f}/s. Use PresentMon displayed-frame metrics for the 160 Hz pass/fail result.",
        run.options.scene_id, run.options.width, run.options.height, measured, m.redraw_attempts, rate);
}

std::string warmup_started_line(const ProfileOptions& o, float detected_refresh_hz, float render_scale) {
    return fmt::format(
        "Profile warmup started: scene={}, physical={}x{}, required_refresh={:.3f} Hz, detected_refresh={:.3f} Hz, "
        "warmup={:.3f} s, duration={:.3f} s, gui={}, audio={}, fullscreen={}, render_scale={:.0f}%",
        o.scene_id, o.width, o.height, o.refresh_hz, detected_refresh_hz, seconds(o.warmup), seconds(o.duration),
        o.gui_shown ? "shown" : "hidden", o.live_audio ? "live" : "disabled",
        o.native_fullscreen ? "native" : "windowed", render_scale * 100.0f);
}

std::optional<std::string> profile_window_refusal(const ProfileOptions& o, uint32_t created_width,
                                                  uint32_t created_height, float detected_refresh_hz) {
    // Any difference from the requested size refuses the run. The refresh check then allows 0.5 Hz
    // of slack, so 159.6 Hz passes for 160 and 159.4 Hz fails.
    if (created_width != o.width || created_height != o.height) {
        return fmt::format(
            "Profile run requested a {}x{} physical client but the OS created {}x{}; refusing a mislabeled capture",
            o.width, o.height, created_width, created_height);
    }
    if (std::fabs(detected_refresh_hz - o.refresh_hz) > 0.5f) {
        return fmt::format(
            "Profile run requires {:.3f} Hz but the window's monitor reports {:.3f} Hz; refusing a mislabeled capture",
            o.refresh_hz, detected_refresh_hz);
    }
    return std::nullopt;
}

}  // namespace app
