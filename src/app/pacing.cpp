/*
 * Pure helpers for the event loop: the choice after pending events, the clamped refresh rate, the
 * frame interval and a smoothed frame rate. None of them keeps state.
 */
#include "app/pacing.hpp"

#include <algorithm>
#include <cmath>

namespace app {

LoopStep about_to_wait_step(const LoopInputs& in) {
    if (!in.has_renderer) return {};
    if (!in.profile_run && in.occluded) return {ControlFlow::Wait, false, {}};
    if ((in.profile_run || in.focused) && !in.occluded) return {ControlFlow::Poll, true, {}};
    // An unfocused but visible window redraws once its deadline has passed and otherwise sleeps
    // until that deadline.
    if (in.now >= in.next_frame_at) return {ControlFlow::Poll, true, {}};
    return {ControlFlow::WaitUntil, false, in.next_frame_at};
}

float refresh_rate_hz(std::optional<double> monitor_hz) {
    if (!monitor_hz || !std::isfinite(*monitor_hz) || *monitor_hz <= 1.0) return kFallbackRefreshHz;
    return static_cast<float>(*monitor_hz);
}

bool refresh_rate_changed(float old_hz, float new_hz) { return std::fabs(new_hz - old_hz) > 0.5f; }

std::chrono::nanoseconds frame_interval(float refresh_hz, bool focused, bool profile_run, float unfocused_cap) {
    float fps = std::max(refresh_hz, 1.0f);
    // Example: at 144 Hz, unfocused with a cap of 30, the result is 30 fps; a cap of 0 is raised
    // to 1.
    if (!profile_run && !focused) fps = std::max(std::min(fps, std::max(unfocused_cap, 1.0f)), 1.0f);
    // Example: 60 fps gives 1/60 - 0.001, about 15666667 ns; at 1000 fps or more the result is 0,
    // and the negated test also catches NaN.
    const double seconds = 1.0 / static_cast<double>(fps) - 0.001;
    if (!(seconds > 0.0)) return std::chrono::nanoseconds(0);
    return std::chrono::nanoseconds(static_cast<int64_t>(std::llround(seconds * 1e9)));
}

float smoothed_fps(float old_fps, float dt_seconds) {
    // Example: an old rate of 60 and dt 0.01 give 0.95*60 + 0.05*100 = 62.
    return 0.95f * old_fps + 0.05f * (1.0f / std::max(dt_seconds, 0.0001f));
}

}  // namespace app
