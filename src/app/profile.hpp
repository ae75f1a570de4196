#pragma once
// The profile run's measurement: a warm-up, then redraws counted over a measured interval, then one
// summary line and the end of the run.
#include <cstdint>
#include <optional>
#include <string>

#include "app/pacing.hpp"
#include "command_line.hpp"

namespace app {

struct ProfileMeasurement {
    std::optional<Instant> start;           // set when the window passed its checks
    std::optional<Instant> measured_start;  // the first frame at or after the warm-up
    uint64_t redraw_attempts = 0;           // saturating
    bool finished = false;
};

struct ProfileRun {
    command_line::ProfileRun options;
    ProfileMeasurement measurement;
};

// What one frame's profile step did.
enum class ProfileEvent {
    None,            // not started, warming up, already finished, or one more redraw counted
    MeasuredStarted, // this frame started the measured interval (and was counted)
    Completed,       // the run is over: log the summary, end the loop, draw nothing
};

// The profile step of one frame at `now`.
ProfileEvent profile_step(ProfileRun& run, Instant now);

// "Profile measured interval started after {:.3} s warmup".
std::string measured_started_line(const command_line::ProfileRun& options);

// The summary line of a completed run; `now` is the frame that completed it.
std::string completed_line(const ProfileRun& run, Instant now);

// "Profile warmup started: ..." logged when the window passed its checks.
std::string warmup_started_line(const command_line::ProfileRun& options, float detected_refresh_hz,
                                float render_scale);

// The size and refresh checks of a profile window; the error line when the run must be refused.
std::optional<std::string> profile_window_refusal(const command_line::ProfileRun& options, uint32_t created_width,
                                                  uint32_t created_height, float detected_refresh_hz);

}  // namespace app
