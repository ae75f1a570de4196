/*
 * Table tests for pure helpers of the frame loop and shell. Each takes plain values and returns a
 * decision or a line of text; only profile_step changes state, the measurement of the ProfileRun
 * passed to it. about_to_wait_step picks the event loop's control flow and whether to redraw.
 * refresh_rate_hz, frame_interval and smoothed_fps derive timing. profile_step moves a run through
 * warmup, measurement and completion. The status and line builders give user-facing text. The two
 * shortcut functions split key handling around the panel.
 */
#include "app/pacing.hpp"

#include <gtest/gtest.h>

#include <GLFW/glfw3.h>

#include "app/profile.hpp"
#include "app/shortcuts.hpp"
#include "app/settings_requests.hpp"

using namespace std::chrono_literals;
using app::ControlFlow;

// With no renderer, the step does nothing. An occluded non-profile window waits. A focused or
// profile window that is not occluded polls and redraws. An unfocused window, or an occluded
// profile, waits until the deadline and polls with a redraw once the deadline has passed.
TEST(AboutToWait, DecisionTable) {
    const app::Instant t0{};
    struct Case {
        bool has_renderer, profile, occluded, focused;
        app::Instant now;
        ControlFlow flow;
        bool redraw;
    };
    // before lies 5 ms ahead of the 10 ms deadline and after lies 10 ms past it, so each row lands
    // on one side.
    const app::Instant before = t0 + 5ms, after = t0 + 20ms;  // deadline at t0 + 10 ms
    const std::vector<Case> cases{
        {false, false, false, true, after, ControlFlow::Unchanged, false},  // nothing before the renderer
        {false, true, true, false, after, ControlFlow::Unchanged, false},
        {true, false, true, true, after, ControlFlow::Wait, false},   // occluded sleeps
        {true, false, true, false, after, ControlFlow::Wait, false},
        {true, false, false, true, before, ControlFlow::Poll, true},  // focused: continuous
        {true, true, false, false, before, ControlFlow::Poll, true},  // profile: continuous, even unfocused
        {true, false, false, false, before, ControlFlow::WaitUntil, false},  // unfocused: deadline
        {true, false, false, false, after, ControlFlow::Poll, true},
        {true, true, true, true, before, ControlFlow::WaitUntil, false},  // occluded profile: deadline
        {true, true, true, false, after, ControlFlow::Poll, true},
    };
    for (size_t i = 0; i < cases.size(); ++i) {
        const auto& c = cases[i];
        SCOPED_TRACE(i);
        // The fields are, in order: has_renderer, profile, occluded, focused, now, deadline.
        const auto step = app::about_to_wait_step({c.has_renderer, c.profile, c.occluded, c.focused, c.now, t0 + 10ms});
        EXPECT_EQ(step.flow, c.flow);
        EXPECT_EQ(step.redraw, c.redraw);
        // until is checked only where the flow uses it.
        if (c.flow == ControlFlow::WaitUntil) {
            EXPECT_EQ(step.until, t0 + 10ms);
        }
    }
}

// No reported rate, zero, 1 Hz or NaN all fall back to 60 Hz. 1.5 Hz is kept, so the fallback
// covers only rates up to 1 Hz.
TEST(RefreshRate, MonitorRateOrSixty) {
    EXPECT_EQ(app::refresh_rate_hz(std::nullopt), 60.0f);
    EXPECT_EQ(app::refresh_rate_hz(0.0), 60.0f);  // a virtual display
    EXPECT_EQ(app::refresh_rate_hz(1.0), 60.0f);
    EXPECT_EQ(app::refresh_rate_hz(std::nan("")), 60.0f);
    EXPECT_EQ(app::refresh_rate_hz(1.5), 1.5f);
    EXPECT_EQ(app::refresh_rate_hz(59.94), 59.94f);
    EXPECT_EQ(app::refresh_rate_hz(144.0), 144.0f);
    // A change counts only beyond 0.5 Hz: 60 to 60.5 is not a change, 60 to 60.51 is.
    EXPECT_FALSE(app::refresh_rate_changed(60.0f, 60.5f));
    EXPECT_TRUE(app::refresh_rate_changed(60.0f, 60.51f));
    EXPECT_TRUE(app::refresh_rate_changed(60.0f, 120.0f));
}

// The interval is 1/rate minus 1 ms. An unfocused non-profile window is capped at the last
// argument (60 Hz), while focused windows and profile runs are not capped. Rates below 1 Hz are
// raised to 1 Hz. A result below zero is clamped: 2000 Hz gives 0.5 ms - 1 ms, which becomes 0.
TEST(FrameDeadline, IntervalTable) {
    struct Case {
        float hz;
        bool focused, profile;
        double expected_seconds;
    };
    const std::vector<Case> cases{
        {120.0f, false, false, 1.0 / 60.0 - 0.001},  // unfocused on 120 Hz: held to 60
        {120.0f, true, false, 1.0 / 120.0 - 0.001},
        {160.0f, false, true, 1.0 / 160.0 - 0.001},  // a profile run is never capped
        {30.0f, false, false, 1.0 / 30.0 - 0.001},   // below the cap stays
        {0.5f, true, false, 1.0 - 0.001},            // at least 1 frame a second
        {2000.0f, true, false, 0.0},                 // never below 0
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.hz);
        const auto interval = app::frame_interval(c.hz, c.focused, c.profile, 60.0f);
        EXPECT_NEAR(std::chrono::duration<double>(interval).count(), c.expected_seconds, 1e-9);
    }
}

// The average keeps 95% of the old value and adds 5% of 1/dt. A zero frame time counts as 10000
// fps instead of dividing by zero. A 0.5 s frame (2 fps) gives 57.1.
TEST(FrameDeadline, SmoothedFps) {
    EXPECT_FLOAT_EQ(app::smoothed_fps(60.0f, 1.0f / 60.0f), 60.0f);
    EXPECT_FLOAT_EQ(app::smoothed_fps(60.0f, 0.0f), 0.95f * 60.0f + 0.05f * 10000.0f);  // not infinity
    EXPECT_FLOAT_EQ(app::smoothed_fps(60.0f, 0.5f), 0.95f * 60.0f + 0.05f * 2.0f);
}

// failed_status shows the outermost context of the error, not its root message.
TEST(SettingsRequestStatus, TextPerRow) {
    const std::vector<std::string> none, refused{"chroma_disk", "other"}, entries{"scenes.unknown"};
    const util::Error error = util::Error("No space left on device").context("failed to write preset `x`");
    struct Case {
        std::string text, expected;
    };
    const std::vector<Case> cases{
        {app::reset_status(none), "Reset every control to its default."},
        {app::reset_status(refused), "Reset to defaults, except 2 scene(s) that refused: chroma_disk, other."},
        {app::save_status("Late Night"), "Saved preset `Late Night`."},
        {app::load_status("Late Night", none), "Loaded preset `Late Night`."},
        {app::load_status("Late Night", entries),
         "Loaded preset `Late Night`, except 1 entry(s) this build cannot apply: scenes.unknown."},
        {app::delete_status("Late Night", true), "Deleted preset `Late Night`."},
        {app::delete_status("Late Night", false), "Preset `Late Night` was already gone."},
        {app::failed_status(error), "Failed: failed to write preset `x`"},
    };
    for (const auto& c : cases) EXPECT_EQ(c.text, c.expected);
}

namespace {
// Converts seconds to nanoseconds and fixes the size at 640x360. The other options keep their
// defaults, which the expected lines show as scene chroma_disk2.
app::ProfileRun profile(double warmup_s, double duration_s) {
    app::ProfileRun run;
    run.options.warmup = std::chrono::nanoseconds(static_cast<int64_t>(warmup_s * 1e9));
    run.options.duration = std::chrono::nanoseconds(static_cast<int64_t>(duration_s * 1e9));
    run.options.width = 640;
    run.options.height = 360;
    return run;
}
}  // namespace

// With no measurement start set, the step does nothing. With zero warmup, the first step at the
// start opens the measured interval and counts itself as attempt 1.
TEST(ProfileStep, ZeroWarmupCountsTheFirstFrame) {
    auto run = profile(0.0, 2.0);
    const app::Instant t0{};
    EXPECT_EQ(app::profile_step(run, t0), app::ProfileEvent::None);  // not started yet
    run.measurement.start = t0;
    EXPECT_EQ(app::profile_step(run, t0), app::ProfileEvent::MeasuredStarted);
    EXPECT_EQ(run.measurement.redraw_attempts, 1u);
    EXPECT_EQ(app::measured_started_line(run.options), "Profile measured interval started after 0.000 s warmup");
}

// Warmup ends at 500 ms. At 600 ms the measurement starts and counts 1, and 99 more steps bring
// the count to 100. 2600 ms is 2000 ms after the start, so the run completes there without
// counting that frame. 100 attempts / 2.000 s = 50/s.
TEST(ProfileStep, WarmupMeasureAndTheEndingFrame) {
    auto run = profile(0.5, 2.0);
    const app::Instant t0{};
    run.measurement.start = t0;
    EXPECT_EQ(app::profile_step(run, t0 + 100ms), app::ProfileEvent::None);
    EXPECT_EQ(run.measurement.redraw_attempts, 0u);
    EXPECT_EQ(app::profile_step(run, t0 + 600ms), app::ProfileEvent::MeasuredStarted);
    for (int i = 1; i < 100; ++i) EXPECT_EQ(app::profile_step(run, t0 + 600ms + i * 10ms), app::ProfileEvent::None);
    EXPECT_EQ(run.measurement.redraw_attempts, 100u);
    // The frame that ends the run is not counted.
    EXPECT_EQ(app::profile_step(run, t0 + 2600ms), app::ProfileEvent::Completed);
    EXPECT_EQ(run.measurement.redraw_attempts, 100u);
    EXPECT_EQ(app::completed_line(run, t0 + 2600ms),
              "Profile run complete: scene=chroma_disk2, requested_physical=640x360, measured_elapsed=2.000 s, "
              "redraw_attempts=100, redraw_attempt_rate=50.000/s. Use PresentMon displayed-frame metrics for the "
              "160 Hz pass/fail result.");
    EXPECT_EQ(app::profile_step(run, t0 + 2700ms), app::ProfileEvent::None);  // finished stays finished
}

// The first step at 5 s is already past both warmup and duration, so the run completes with no
// measured interval and reports a rate of 0 instead of dividing by zero.
TEST(ProfileStep, NeverMeasuredGivesZeroRate) {
    auto run = profile(0.5, 1.0);
    run.measurement.start = app::Instant{};
    EXPECT_EQ(app::profile_step(run, app::Instant{} + 5s), app::ProfileEvent::Completed);
    EXPECT_NE(app::completed_line(run, app::Instant{} + 5s).find("measured_elapsed=0.000 s, redraw_attempts=0, "
                                                                  "redraw_attempt_rate=0.000/s"),
              std::string::npos);
}

// 59.94 Hz passes against a required 60 Hz, but 144 Hz fails against 160 Hz. A client size that
// differs from the request is also refused.
TEST(ProfileWindow, ChecksAndWarmupLine) {
    auto run = profile(0.5, 2.0);
    run.options.refresh_hz = 60.0f;
    EXPECT_FALSE(app::profile_window_refusal(run.options, 640, 360, 59.94f));
    EXPECT_EQ(*app::profile_window_refusal(run.options, 640, 350, 60.0f),
              "Profile run requested a 640x360 physical client but the OS created 640x350; refusing a mislabeled capture");
    run.options.refresh_hz = 160.0f;
    EXPECT_EQ(*app::profile_window_refusal(run.options, 640, 360, 144.0f),
              "Profile run requires 160.000 Hz but the window's monitor reports 144.000 Hz; refusing a mislabeled "
              "capture");
    EXPECT_EQ(app::warmup_started_line(run.options, 60.0f, 0.5f),
              "Profile warmup started: scene=chroma_disk2, physical=640x360, required_refresh=160.000 Hz, "
              "detected_refresh=60.000 Hz, warmup=0.500 s, duration=2.000 s, gui=hidden, audio=disabled, "
              "fullscreen=windowed, render_scale=50%");
}

// The before-panel shortcut fires whatever the panel does: Tab toggles the GUI even over a text
// field. Exit fires only after the panel, and only when the panel did not consume the key. Key
// repeats, releases and Alt+Tab do nothing. Escape toggles fullscreen when fullscreen and exits
// otherwise. In a profile run, F12 goes to the panel.
TEST(Shortcuts, KeyTable) {
    using app::Shortcut;
    constexpr int press = GLFW_PRESS, repeat = GLFW_REPEAT, release = GLFW_RELEASE, alt = GLFW_MOD_ALT;
    struct Case {
        int key, action, mods;
        bool fullscreen, profile, consumed;
        Shortcut before, after;
    };
    const std::vector<Case> cases{
        {GLFW_KEY_TAB, press, 0, false, false, true, Shortcut::ToggleGui, Shortcut::None},  // even over a text field
        {GLFW_KEY_TAB, press, alt, false, false, false, Shortcut::None, Shortcut::None},   // Alt+Tab goes to the panel
        {GLFW_KEY_TAB, repeat, 0, false, false, false, Shortcut::None, Shortcut::None},
        {GLFW_KEY_ESCAPE, press, 0, true, false, false, Shortcut::ToggleFullscreen, Shortcut::None},
        {GLFW_KEY_ESCAPE, press, 0, false, false, false, Shortcut::None, Shortcut::Exit},
        {GLFW_KEY_ESCAPE, press, 0, false, false, true, Shortcut::None, Shortcut::None},
        {GLFW_KEY_ENTER, press, alt, false, false, false, Shortcut::ToggleFullscreen, Shortcut::None},
        {GLFW_KEY_ENTER, press, 0, false, false, false, Shortcut::None, Shortcut::None},
        {GLFW_KEY_F11, press, 0, false, true, false, Shortcut::ToggleFullscreen, Shortcut::None},
        {GLFW_KEY_F12, press, 0, false, false, false, Shortcut::CaptureFrame, Shortcut::None},
        {GLFW_KEY_F12, press, 0, false, true, false, Shortcut::None, Shortcut::None},  // profile: to the panel
        {GLFW_KEY_Q, press, 0, false, false, false, Shortcut::None, Shortcut::Exit},
        {GLFW_KEY_Q, press, 0, false, false, true, Shortcut::None, Shortcut::None},  // typed into a field
        {GLFW_KEY_Q, release, 0, false, false, false, Shortcut::None, Shortcut::None},
    };
    for (size_t i = 0; i < cases.size(); ++i) {
        SCOPED_TRACE(i);
        const auto& c = cases[i];
        const app::KeyPress k{c.key, c.action, c.mods};
        EXPECT_EQ(app::shortcut_before_panel(k, c.fullscreen, c.profile), c.before);
        EXPECT_EQ(app::shortcut_after_panel(k, c.fullscreen, c.consumed), c.after);
    }
}
