#include "app/pacing.hpp"

#include <algorithm>
#include <cmath>

namespace app {

LoopStep about_to_wait_step(const LoopInputs& in) {
    if (!in.has_renderer) return {};
    if (!in.profile_run && in.occluded) return {ControlFlow::Wait, false, {}};
    if ((in.profile_run || in.focused) && !in.occluded) return {ControlFlow::Poll, true, {}};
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
    if (!profile_run && !focused) fps = std::max(std::min(fps, std::max(unfocused_cap, 1.0f)), 1.0f);
    const double seconds = 1.0 / static_cast<double>(fps) - 0.001;
    if (!(seconds > 0.0)) return std::chrono::nanoseconds(0);
    return std::chrono::nanoseconds(static_cast<int64_t>(std::llround(seconds * 1e9)));
}

float smoothed_fps(float old_fps, float dt_seconds) {
    return 0.95f * old_fps + 0.05f * (1.0f / std::max(dt_seconds, 0.0001f));
}

bool monitor_accepts(const PixelRect& saved, const PixelRect& monitor) {
    const int64_t left = std::max(saved.x, monitor.x);
    const int64_t right = std::min(saved.x + saved.width, monitor.x + monitor.width);
    const int64_t top = std::max(saved.y, monitor.y);
    const int64_t bottom = std::min(saved.y + saved.height, monitor.y + monitor.height);
    const int64_t overlap_w = std::max<int64_t>(0, right - left);
    const int64_t overlap_h = std::max<int64_t>(0, bottom - top);
    return overlap_w >= std::min<int64_t>(saved.width, 64) && overlap_h >= std::min<int64_t>(saved.height, 64);
}

std::optional<std::pair<int64_t, int64_t>> restored_position(std::optional<int64_t> x, std::optional<int64_t> y,
                                                             int64_t width, int64_t height,
                                                             std::span<const PixelRect> monitors) {
    if (!x || !y) return std::nullopt;
    const PixelRect saved{*x, *y, width, height};
    for (const auto& m : monitors) {
        if (monitor_accepts(saved, m)) return std::pair{*x, *y};
    }
    return std::nullopt;
}

}  // namespace app
