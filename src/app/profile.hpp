#pragma once
// The profile run's measurement: a warm-up, then redraws counted over a measured interval, then one
// summary line and the end of the run.
#include <chrono>
#include <cstdint>
#include <optional>
#include <string>

#include "app/pacing.hpp"

namespace app {

// The profile run's options, as the command line gives them.
struct ProfileOptions {
    std::string scene_id = "chroma_disk2";
    std::optional<float> render_scale;
    std::chrono::nanoseconds warmup = std::chrono::seconds(15);
    std::chrono::nanoseconds duration = std::chrono::seconds(120);
    uint32_t width = 3840;
    uint32_t height = 2160;
    float refresh_hz = 160.0f;
    bool gui_shown = false;
    bool live_audio = false;
    bool native_fullscreen = false;
};

struct ProfileMeasurement {
    std::optional<Instant> start;           // set when the window passed its checks
    std::optional<Instant> measured_start;  // the first frame at or after the warm-up
    uint64_t redraw_attempts = 0;           // saturating
    bool finished = false;
};

struct ProfileRun {
    ProfileOptions options;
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
std::string measured_started_line(const ProfileOptions& options);

// The summary line of a completed run; `now` is the frame that completed it.
std::string completed_line(const ProfileRun& run, Instant now);

// "Profile warmup started: ..." logged when the window passed its checks.
std::string warmup_started_line(const ProfileOptions& options, float detected_refresh_hz,
                                float render_scale);

// The size and refresh checks of a profile window; the error line when the run must be refused.
std::optional<std::string> profile_window_refusal(const ProfileOptions& options, uint32_t created_width,
                                                  uint32_t created_height, float detected_refresh_hz);

}  // namespace app
