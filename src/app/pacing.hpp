#pragma once
// The event loop's small decisions, kept pure: what to do once the pending events are handled,
// the monitor's refresh rate, the frame deadline and the smoothed frame rate.
#include <chrono>
#include <cstdint>
#include <optional>

namespace app {

using Clock = std::chrono::steady_clock;
using Instant = Clock::time_point;

// What the loop does after the pending events: leave the last choice, run again at once, sleep
// until the next event, or sleep until an instant.
enum class ControlFlow { Unchanged, Poll, Wait, WaitUntil };

struct LoopStep {
    ControlFlow flow = ControlFlow::Unchanged;
    bool redraw = false;
    Instant until{};  // for WaitUntil
};

struct LoopInputs {
    bool has_renderer = false;
    bool profile_run = false;
    bool occluded = false;
    bool focused = true;
    Instant now{};
    Instant next_frame_at{};
};

// The about-to-wait decision: nothing before the renderer exists; an occluded window outside
// profile runs sleeps; a focused (or profiling) visible window redraws continuously; otherwise the
// window redraws once its frame deadline has passed.
LoopStep about_to_wait_step(const LoopInputs& in);

inline constexpr float kFallbackRefreshHz = 60.0f;

// The refresh rate of a monitor in hertz, 60 when there is no monitor or it reports 1 Hz or less
// (a virtual display reports 0).
float refresh_rate_hz(std::optional<double> monitor_hz);

// Whether a newly detected rate is worth the "Detected refresh rate" line (more than 0.5 Hz away).
bool refresh_rate_changed(float old_hz, float new_hz);

// Time from the start of one frame to the deadline of the next: one refresh interval less 1 ms,
// not below 0. Unfocused windows outside profile runs are held to `unfocused_cap` frames a second.
std::chrono::nanoseconds frame_interval(float refresh_hz, bool focused, bool profile_run, float unfocused_cap);

// 0.95 of the old rate plus 0.05 of this frame's; a frame time of 0 counts as 0.1 ms.
float smoothed_fps(float old_fps, float dt_seconds);

}  // namespace app
