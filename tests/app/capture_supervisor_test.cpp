#include "app/capture_supervisor.hpp"

#include <gtest/gtest.h>

#include <future>

#include "../support/fake_capture.hpp"
#include "../support/fake_scene.hpp"
#include "../support/recording_sink.hpp"

using namespace std::chrono_literals;
using app::CaptureStatus;
using test_support::FakeAudioWorld;

namespace {

using Shell = test_support::FakeCaptureShell;

// The lines logged under "auralith".
std::vector<std::string> auralith_lines(ScopedLogRecorder& recorder) {
    std::vector<std::string> out;
    for (const auto& r : recorder.records()) {
        if (r.starts_with("auralith|")) out.push_back(r.substr(9));
    }
    return out;
}

// Captures are built on a thread of their own and taken in by a later frame: waits for a pending
// build and takes it in with a frame at the same time.
void settle(app::CaptureSupervisor& supervisor, app::Instant t) {
    if (!supervisor.start_pending()) return;
    supervisor.wait_for_start();
    supervisor.step(t);
}

// A supervisor without a window, on the fakes, with a clock the test moves.
class CaptureManagement : public testing::Test {
protected:
    // One frame's step and the build it started taken in, then the replaced objects dropped (that
    // happens on another thread).
    void step(app::Instant t) {
        supervisor.step(t);
        settle(supervisor, t);
        supervisor.drain_retired();
    }
    void start_first(app::Instant t) {
        supervisor.start_first_capture(t);
        settle(supervisor, t);
        supervisor.drain_retired();
    }
    std::vector<std::string> lines() { return auralith_lines(recorder); }

    ScopedLogRecorder recorder;
    FakeAudioWorld world;
    Shell shell;
    const app::Instant t0 = app::Instant{} + 1000s;
    app::CaptureSupervisor supervisor{world.capture_factory(), world.analyzer_factory(), nullptr, shell.shared(),
                                      app::CaptureMode::Interactive, t0};
    gui::GuiParams& gui = shell.gui;
};

}  // namespace

TEST_F(CaptureManagement, DeadStreamIsRebuiltEveryTwoSecondsUntilItWorks) {
    start_first(t0);
    ASSERT_NE(world.capture(), nullptr);
    ASSERT_NE(supervisor.analyzer(), nullptr);
    EXPECT_EQ(gui.capture_status.kind, CaptureStatus::Kind::Active);
    EXPECT_EQ(supervisor.captured_source()->name, "All System Audio");

    // The stream dies; the device stays away for a while.
    world.capture()->fail("Input stream error: device disconnected");
    world.fail_with["system"] = "device unplugged";
    const app::Instant t1 = t0 + 10s;
    step(t1);
    EXPECT_EQ(supervisor.capture(), nullptr);
    EXPECT_EQ(supervisor.analyzer(), nullptr);  // the scene draws from the silent store
    EXPECT_TRUE(supervisor.recovering());
    // The first rebuild is tried in the same step: the last retry instant has passed.
    EXPECT_EQ(gui.capture_status,
              app::capture_failed("failed to open All System Audio: device unplugged (retrying in 2s)"));
    EXPECT_EQ(lines(), (std::vector<std::string>{
                           "warning|Input stream error: device disconnected; dropping the dead capture and recovering "
                           "the same source",
                           "error|Audio capture rebuild failed (failed to open All System Audio); retrying in 2s"}));

    // Nothing more until 2 s have passed, then one retry per 2 s.
    for (auto dt : {500ms, 1000ms, 1999ms}) step(t1 + dt);
    EXPECT_EQ(lines().size(), 2u);
    step(t1 + 2s);
    step(t1 + 3s);
    EXPECT_EQ(lines().size(), 3u);
    EXPECT_EQ(supervisor.next_capture_retry_at(), t1 + 4s);

    // The device returns.
    world.fail_with.clear();
    step(t1 + 4s);
    EXPECT_FALSE(supervisor.recovering());
    ASSERT_NE(supervisor.capture(), nullptr);
    ASSERT_NE(supervisor.analyzer(), nullptr);
    EXPECT_EQ(gui.capture_status.kind, CaptureStatus::Kind::Active);
    EXPECT_EQ(lines().back(), "info|Audio capture recovered on 'All System Audio'");
    EXPECT_EQ(world.analyzer()->start().buffer, supervisor.capture()->buffer());
}

TEST_F(CaptureManagement, FailedSwitchKeepsTheOldCaptureAndRevertsTheSelection) {
    start_first(t0);
    const app::SourceInfo mic = test_support::input_source("usb-mic", "USB Microphone");
    world.fail_with["input:usb-mic"] = "device busy";
    gui.selected_audio_source = mic;
    step(t0 + 1s);
    ASSERT_NE(world.capture(), nullptr);
    EXPECT_EQ(test_support::source_key(world.capture()->source()), "system");
    EXPECT_EQ(test_support::source_key(*gui.selected_audio_source), "system");
    EXPECT_EQ(gui.capture_status.kind, CaptureStatus::Kind::Active);
    const auto l = lines();
    ASSERT_GE(l.size(), 2u);
    EXPECT_EQ(l[l.size() - 2], "info|Switching to audio source: USB Microphone");
    EXPECT_EQ(l.back(), "error|Failed to switch audio source: failed to open USB Microphone: device busy");
}

TEST_F(CaptureManagement, SwitchBuildsTheNewBeforeDroppingTheOld) {
    start_first(t0);
    world.events.clear();
    const int resets = shell.feature_resets;
    gui.selected_audio_source = test_support::app_source("music", "Music", {42});
    step(t0 + 1s);
    EXPECT_EQ(shell.feature_resets, resets + 1) << "the GPU rings start over with the new analysis";
    // The old objects go on another thread: only the order of each pair is fixed.
    const auto at = [&](const std::string& e) { return std::find(world.events.begin(), world.events.end(), e); };
    ASSERT_EQ(world.events.size(), 4u);
    EXPECT_LT(at("capture+ app:music"), at("capture- system"));
    EXPECT_LT(at("analyzer+ 2"), at("analyzer- 1"));
    EXPECT_EQ(test_support::source_key(*supervisor.captured_source()), "app:music");
    EXPECT_EQ(world.analyzer()->start().buffer, supervisor.capture()->buffer());
}

TEST_F(CaptureManagement, SelectionDuringRecoveryAndNoSelection) {
    start_first(t0);
    world.capture()->fail("gone");
    world.fail_with["system"] = "still gone";
    step(t0 + 1s);
    ASSERT_TRUE(supervisor.recovering());

    // Nothing selected: the status says so every 2 s, nothing is built.
    gui.selected_audio_source.reset();
    step(t0 + 3s);
    EXPECT_EQ(gui.capture_status, app::capture_failed("No audio source is selected"));

    // A new selection while recovering is what the next rebuild uses; no switch before that.
    gui.selected_audio_source = test_support::input_source("usb-mic", "USB Microphone");
    step(t0 + 4s);
    EXPECT_EQ(world.capture(), nullptr);
    step(t0 + 5s);
    ASSERT_NE(world.capture(), nullptr);
    EXPECT_EQ(test_support::source_key(world.capture()->source()), "input:usb-mic");
    EXPECT_FALSE(supervisor.recovering());
}

TEST_F(CaptureManagement, FirstCaptureFailureRetriesEveryTwoSeconds) {
    world.fail_with["system"] = "no sound server";
    start_first(t0);
    EXPECT_EQ(supervisor.capture(), nullptr);
    EXPECT_EQ(supervisor.analyzer(), nullptr);
    EXPECT_TRUE(supervisor.recovering());
    EXPECT_EQ(supervisor.next_capture_retry_at(), t0 + 2s);
    EXPECT_EQ(gui.capture_status,
              app::capture_failed("failed to open All System Audio: no sound server"));
    EXPECT_EQ(lines().back(), "error|Failed to start audio capture: failed to open All System Audio");
}

TEST_F(CaptureManagement, StreamChangeMakesAnAppliedAnchorStale) {
    start_first(t0);
    gui::CalibrationStatus& cal = shell.calibration.status;
    cal.virtual_spl_anchor_db = 92.0f;
    cal.anchor_source = app::AnchorSource{app::AnchorKind::ListenerEstimate};
    supervisor.restart_analysis(t0);
    EXPECT_EQ(world.analyzer()->start().anchor_db, 92.0f);

    world.capture()->fail("gone");
    step(t0 + 1s);
    EXPECT_EQ(cal.virtual_spl_anchor_db, 96.0f);
    EXPECT_EQ(cal.anchor_source, (app::AnchorSource{app::AnchorKind::Stale, app::StaleReason::CaptureStreamChanged}));
    // The rebuilt capture's analyzer runs with the default anchor.
    ASSERT_NE(world.analyzer(), nullptr);
    EXPECT_EQ(world.analyzer()->start().anchor_db, 96.0f);
}

TEST_F(CaptureManagement, StuckAnalysisThreadDoesNotHoldTheMainThreadConcurrency) {
    std::promise<void> release;
    world.stuck_until = release.get_future().share();
    start_first(t0);  // analyzer 1 will not stop until released
    world.stuck_until.reset();

    // Switching sources replaces capture and analyzer; the frame goes on while the old one hangs.
    gui.selected_audio_source = test_support::app_source("music", "Music", {42});
    auto done = std::async(std::launch::async, [&] {
        supervisor.step(t0 + 1s);
        settle(supervisor, t0 + 1s);
    });
    const bool returned = done.wait_for(10s) == std::future_status::ready;
    release.set_value();
    done.wait();
    ASSERT_TRUE(returned) << "the switch waited for the stuck analyzer";
    supervisor.drain_retired();
    EXPECT_EQ(world.events.back(), "analyzer- 1");
    EXPECT_EQ(test_support::source_key(*supervisor.captured_source()), "app:music");
}

// Replaced analyzers are told to stop as they are replaced, not when the retiring thread reaches
// them: behind a stuck one, quick switches would otherwise leave a row of them analysing, each
// holding all its memory.
TEST_F(CaptureManagement, ReplacedAnalyzersStopAtOnceWhileTheRetirerIsBusy) {
    std::promise<void> release;
    world.stuck_until = release.get_future().share();
    start_first(t0);  // analyzer 1 will not stop until released
    world.stuck_until.reset();

    const char* const keys[] = {"music", "voice", "game"};
    for (int i = 0; i < 3; ++i) {
        gui.selected_audio_source = test_support::app_source(keys[i], keys[i], {uint32_t(40 + i)});
        supervisor.step(t0 + std::chrono::seconds(i + 1));
        settle(supervisor, t0 + std::chrono::seconds(i + 1));
    }
    std::vector<bool> stopping;  // alive analyzers, oldest first
    {
        std::lock_guard lock(world.mutex);
        for (const test_support::FakeAnalyzer* a : world.analyzers) stopping.push_back(a->stop_requested());
    }
    release.set_value();
    supervisor.drain_retired();
    // Analyzer 1 is stuck in the retirer; 2 and 3 wait behind it, already stopping; 4 runs.
    EXPECT_EQ(stopping, (std::vector<bool>{true, true, true, false}));
    ASSERT_EQ(world.analyzers.size(), 1u);
    EXPECT_FALSE(world.analyzer()->stop_requested());
    EXPECT_EQ(test_support::source_key(*supervisor.captured_source()), "app:game");
}

// Discovery brings a new list: the captured source follows its entry while the capture target
// stays the same, and is dropped for recovery once the target changed.
TEST_F(CaptureManagement, DiscoveryUpdatesOrDropsTheCapturedSource) {
    struct Case {
        const char* name;
        bool available;
        bool dropped;
    };
    const Case cases[] = {{"All System Audio (renamed)", true, false}, {"All System Audio", false, true}};
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        FakeAudioWorld case_world;
        ScopedLogRecorder case_log;
        Shell case_shell;
        app::CaptureSupervisor supervisor(case_world.capture_factory(), case_world.analyzer_factory(), nullptr,
                                          case_shell.shared(), app::CaptureMode::Interactive, t0);
        supervisor.start_first_capture(t0);
        settle(supervisor, t0);
        ASSERT_NE(supervisor.capture(), nullptr);
        audio::AudioSourceInfo found = audio::system_source();
        found.name = c.name;
        found.available = c.available;
        audio::SourceMonitorHooks hooks;
        hooks.discover = [found](const std::optional<audio::AudioSourceIdentity>&) {
            return std::vector<audio::AudioSourceInfo>{found};
        };
        hooks.events = []() -> std::expected<std::unique_ptr<audio::SourceChangeEvents>, std::string> {
            return std::unexpected(std::string("no change events here"));
        };
        supervisor.set_source_monitor(std::make_unique<audio::AudioSourceMonitor>(t0, hooks));

        // The period starts a discovery; frames a few milliseconds apart collect its list.
        const std::vector<audio::AudioSourceInfo> list{found};
        app::Instant t = t0 + 2s;
        for (int i = 0; i < 500 && case_shell.gui.audio_sources != list; ++i) {
            supervisor.step(t);
            t += 10ms;
            std::this_thread::sleep_for(2ms);
        }
        ASSERT_EQ(case_shell.gui.audio_sources, list);
        settle(supervisor, t);
        supervisor.drain_retired();
        // A dropped capture is rebuilt by the recovery step of the same frame.
        const auto builds = std::count_if(case_world.events.begin(), case_world.events.end(),
                                          [](const std::string& e) { return e.starts_with("capture+"); });
        EXPECT_EQ(builds, c.dropped ? 2 : 1);
        const auto records = case_log.records();
        const bool warned = std::any_of(records.begin(), records.end(), [](const std::string& r) {
            return r == "auralith|warning|The selected audio source disappeared or changed process identity; "
                        "dropping the dead capture and recovering the same source";
        });
        EXPECT_EQ(warned, c.dropped);
        if (!c.dropped) { EXPECT_EQ(supervisor.captured_source()->name, c.name); }
    }
}

// The first capture by kind of run: the interactive application retries a failed one every 2 s; a
// profile run with live audio that cannot start ends instead of measuring silence; a profile run
// without live audio builds nothing.
TEST(CaptureSupervisorFirstCapture, ByKindOfRun) {
    using enum app::CaptureMode;
    struct Case {
        app::CaptureMode mode;
        bool fails;
        bool run_goes_on;
        bool running;  // a capture and its analyzer
        bool recovering;
        const char* line;  // the last line logged, if any
    };
    const Case cases[] = {
        {Interactive, false, true, true, false, nullptr},
        {Interactive, true, true, false, true, "error|Failed to start audio capture: failed to open All System Audio"},
        {ProfileLiveAudio, false, true, true, false, "info|Profile live-audio capture active: source=\"All System Audio\""},
        {ProfileLiveAudio, true, false, false, false,
         "error|Profile run requested live audio, but default-output capture could not start; refusing a mislabeled "
         "capture"},
        {ProfileWithoutAudio, false, true, false, false, nullptr},
        {ProfileWithoutAudio, true, true, false, false, nullptr},
    };
    const app::Instant t0 = app::Instant{} + 1000s;
    for (const auto& c : cases) {
        SCOPED_TRACE(testing::Message() << "mode " << static_cast<int>(c.mode) << (c.fails ? ", failing" : ""));
        ScopedLogRecorder recorder;
        FakeAudioWorld world;
        if (c.fails) world.fail_with["system"] = "no sound server";
        Shell shell;
        app::CaptureSupervisor supervisor(world.capture_factory(), world.analyzer_factory(), nullptr, shell.shared(),
                                          c.mode, t0);
        EXPECT_EQ(supervisor.start_first_capture(t0), c.run_goes_on);
        settle(supervisor, t0);
        EXPECT_EQ(supervisor.capture() != nullptr, c.running);
        EXPECT_EQ(supervisor.analyzer() != nullptr, c.running);
        EXPECT_EQ(supervisor.recovering(), c.recovering);
        const auto lines = auralith_lines(recorder);
        if (c.line) {
            ASSERT_FALSE(lines.empty());
            EXPECT_EQ(lines.back(), c.line);
        } else {
            EXPECT_TRUE(lines.empty()) << lines.front();
        }
        if (c.mode == ProfileWithoutAudio) { EXPECT_TRUE(world.events.empty()); }
    }
}

// Captures are built off the main thread. While a build waits (a server slow to answer), frames go
// on and the panel shows it starting; a selection made meanwhile is a newer request: the pending
// build is retired with whatever it built, and the run ends on the newest selection, with one
// capture and one analyzer alive.
TEST(CaptureSupervisorPendingStart, NewerSelectionWinsConcurrency) {
    enum class Pending : uint8_t { First, Switch, Rebuild };
    struct Case {
        const char* name;
        Pending pending;
        app::SourceInfo newer;
        CaptureStatus::Kind shown_while_pending;
        const char* last_line;
    };
    const app::SourceInfo music = test_support::app_source("music", "Music", {42});
    const app::SourceInfo voice = test_support::app_source("voice", "Voice", {43});
    const app::SourceInfo mic = test_support::input_source("usb-mic", "USB Microphone");
    const Case cases[] = {
        {"first start, then a choice", Pending::First, music, CaptureStatus::Kind::Starting,
         "info|Switching to audio source: Music"},
        {"switch, then another", Pending::Switch, voice, CaptureStatus::Kind::Starting,
         "info|Switching to audio source: Voice"},
        {"switch, then back to the running source", Pending::Switch, audio::system_source(),
         CaptureStatus::Kind::Starting,
         "info|Audio capture start for 'Music' replaced by a newer selection"},
        {"rebuild, then another source", Pending::Rebuild, mic, CaptureStatus::Kind::Reconnecting,
         "info|Audio capture recovered on 'USB Microphone'"},
    };
    const app::Instant t0 = app::Instant{} + 1000s;
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        ScopedLogRecorder recorder;
        FakeAudioWorld world;
        Shell shell;
        app::CaptureSupervisor supervisor(world.capture_factory(), world.analyzer_factory(), nullptr, shell.shared(),
                                          app::CaptureMode::Interactive, t0);
        std::promise<void> gate;
        auto close_gate = [&] {
            std::lock_guard lock(world.mutex);
            world.build_gate = gate.get_future().share();
        };
        app::Instant t = t0;
        if (c.pending == Pending::First) {
            close_gate();
            supervisor.start_first_capture(t);
        } else {
            supervisor.start_first_capture(t);
            settle(supervisor, t);
            ASSERT_NE(supervisor.capture(), nullptr);
            close_gate();
            if (c.pending == Pending::Switch) shell.gui.selected_audio_source = music;
            else world.capture()->fail("gone");
            t += 1s;
            supervisor.step(t);
        }
        // The build waits at the gate: frames go on, the old capture (if any) with them.
        for (int frame = 0; frame < 3; ++frame) {
            ASSERT_TRUE(supervisor.start_pending());
            EXPECT_EQ(shell.gui.capture_status.kind, c.shown_while_pending);
            t += 16ms;
            supervisor.step(t);
        }
        if (c.pending == Pending::Switch) { EXPECT_EQ(test_support::source_key(*supervisor.captured_source()), "system"); }

        shell.gui.selected_audio_source = c.newer;
        t += 16ms;
        supervisor.step(t);
        gate.set_value();
        settle(supervisor, t);
        supervisor.drain_retired();

        EXPECT_FALSE(supervisor.start_pending());
        EXPECT_FALSE(supervisor.recovering());
        ASSERT_NE(supervisor.capture(), nullptr);
        const std::string newer = test_support::source_key(c.newer);
        EXPECT_EQ(test_support::source_key(supervisor.capture()->source()), newer);
        EXPECT_EQ(test_support::source_key(*supervisor.captured_source()), newer);
        EXPECT_EQ(test_support::source_key(*shell.gui.selected_audio_source), newer);
        EXPECT_EQ(shell.gui.capture_status.kind, CaptureStatus::Kind::Active);
        // Nothing leaked: what the retired builds made is gone, one capture and one analyzer run.
        ASSERT_EQ(world.captures.size(), 1u);
        EXPECT_EQ(world.captures.front(), supervisor.capture());
        ASSERT_EQ(world.analyzers.size(), 1u);
        EXPECT_EQ(world.analyzer()->start().buffer, supervisor.capture()->buffer());
        const auto lines = auralith_lines(recorder);
        EXPECT_NE(std::find(lines.begin(), lines.end(), c.last_line), lines.end()) << testing::PrintToString(lines);
    }
}

// A build taken in by a frame: a failed switch says why and leaves the running capture; the
// frame that takes a build in never waits for one still running.
TEST(CaptureSupervisorPendingStart, FailedSwitchTakenInLaterKeepsTheRunningCaptureConcurrency) {
    ScopedLogRecorder recorder;
    FakeAudioWorld world;
    Shell shell;
    const app::Instant t0 = app::Instant{} + 1000s;
    app::CaptureSupervisor supervisor(world.capture_factory(), world.analyzer_factory(), nullptr, shell.shared(),
                                      app::CaptureMode::Interactive, t0);
    supervisor.start_first_capture(t0);
    settle(supervisor, t0);
    std::promise<void> gate;
    {
        std::lock_guard lock(world.mutex);
        world.build_gate = gate.get_future().share();
        world.fail_with["input:usb-mic"] = "device busy";
    }
    shell.gui.selected_audio_source = test_support::input_source("usb-mic", "USB Microphone");
    supervisor.step(t0 + 1s);
    ASSERT_TRUE(supervisor.start_pending());
    gate.set_value();
    supervisor.wait_for_start();
    supervisor.step(t0 + 2s);
    supervisor.drain_retired();
    EXPECT_FALSE(supervisor.start_pending());
    EXPECT_EQ(test_support::source_key(*shell.gui.selected_audio_source), "system");
    EXPECT_EQ(shell.gui.capture_status.kind, CaptureStatus::Kind::Active);
    ASSERT_EQ(world.captures.size(), 1u);
    EXPECT_EQ(test_support::source_key(world.captures.front()->source()), "system");
    EXPECT_EQ(auralith_lines(recorder).back(),
              "error|Failed to switch audio source: failed to open USB Microphone: device busy");
}
