// The frame routine's steps without a window: pacing, frame time, gain, scene change, scope and
// the profile run's audio rule, on fake captures and analyzers.
#include <gtest/gtest.h>

#include <map>

#include "../support/fake_capture.hpp"
#include "../support/fake_scene.hpp"
#include "app/application.hpp"

using namespace std::chrono_literals;
using test_support::FakeAudioWorld;
using test_support::FakeScene;

namespace {

// This is catalog entry 0, a FakeScene with default requirements.
std::unique_ptr<scene::Scene> make_default() { return std::make_unique<FakeScene>(); }
// Asks for latest_only of FeatureId::CqtMagnitudeStereo with analyzer_flag 1, so switching to this
// scene changes what the analyzer is started with.
std::unique_ptr<scene::Scene> make_cqt_scene() {
    scene::SceneRequirements r;
    r.requests.insert(feature::requests::latest_only(feature::FeatureId::CqtMagnitudeStereo));
    r.analyzer_flag = 1;
    return std::make_unique<FakeScene>("cqt_scene", r);
}

class FrameRoutine : public testing::Test {
protected:
    // Each App gets the fake world's capture and analyzer factories, so everything it builds is
    // visible through world; the static catalog is shared by every App the fixture makes.
    std::unique_ptr<app::App> make(std::optional<app::ProfileRun> profile = std::nullopt) {
        static const scene::catalog::SceneConstructor catalog[] = {make_default, make_cqt_scene};
        return std::make_unique<app::App>(std::move(profile), std::make_unique<scene::SceneManager>(catalog),
                                          app::AppServices{world.capture_factory(), world.analyzer_factory()}, t0);
    }
    FakeAudioWorld world;
    // All frame instants are offsets from t0, which is also the App's start instant.
    const app::Instant t0 = app::Instant{} + 1000s;
};

}  // namespace

// The deadline is one 60 fps frame less 1 ms, rounded to nanoseconds: 16666667 ns minus 1000000 ns
// gives 15666667 ns after t0. The elapsed time after the frame at +50 ms is 0.05 s, counted from
// t0.
TEST_F(FrameRoutine, DeadlineFrameTimeAndSmoothing) {
    auto a = make();
    a->frame(nullptr, t0);  // a frame time of 0 counts as 0.1 ms
    EXPECT_FLOAT_EQ(a->fps_smoothed(), 557.0f);  // 0.95 x 60 + 0.05 x 10000
    EXPECT_EQ(a->next_frame_at(), t0 + std::chrono::nanoseconds(static_cast<int64_t>((1.0 / 60.0 - 0.001) * 1e9 + 0.5)));
    a->frame(nullptr, t0 + 20ms);
    a->frame(nullptr, t0 + 50ms);
    EXPECT_NEAR(a->elapsed_seconds(), 0.05f, 1e-6);
}

// The first frame after wait_for_start takes the capture in and starts an analyzer with the
// default scene's empty requests.
TEST_F(FrameRoutine, SceneChangeRestartsTheAnalysisWithTheNewRequests) {
    auto a = make();
    a->start_first_capture(nullptr, t0);
    a->capture().wait_for_start();  // the next frame takes the capture in
    a->frame(nullptr, t0 + 10ms);
    ASSERT_NE(world.analyzer(), nullptr);
    EXPECT_TRUE(world.analyzer()->start().requests.empty());

    // Switching to cqt_scene makes the next frame start analyzer 2 with the new requests before
    // analyzer 1 is retired; drain_retired makes the retirement appear in events.
    a->scenes().set_active(*a->scenes().index_of("cqt_scene"));
    world.events.clear();
    a->frame(nullptr, t0 + 20ms);
    a->capture().drain_retired();
    EXPECT_EQ(world.events, (std::vector<std::string>{"analyzer+ 2", "analyzer- 1"}));
    ASSERT_NE(world.analyzer(), nullptr);
    EXPECT_EQ(world.analyzer()->start().requests.size(), 1u);
    EXPECT_EQ(world.analyzer()->start().analyzer_flag, 1);
    a->frame(nullptr, t0 + 30ms);  // once only
    a->capture().drain_retired();
    // There are still two events: the later frame does not restart the analysis again.
    EXPECT_EQ(world.events.size(), 2u);
}

// The 10000 samples of 0.25 on each side show as 0.5 at both ends of the scope at gain 2, so the
// gain reaches the scope as well as the analyzer.
TEST_F(FrameRoutine, GainReachesTheAnalyzerAndTheScope) {
    auto a = make();
    a->start_first_capture(nullptr, t0);
    a->capture().wait_for_start();  // the next frame takes the capture in
    auto* capture = world.capture();
    ASSERT_NE(capture, nullptr);
    const std::vector<float> block(10000, 0.25f);
    capture->buffer()->left.write_chunk(block);
    capture->buffer()->right.write_chunk(block);

    a->gui().audio_gain = 2.0f;
    a->frame(nullptr, t0 + 10ms);
    EXPECT_EQ(world.analyzer()->gain(), 2.0f);
    EXPECT_EQ(a->scope()[0].back(), 0.5f);
    EXPECT_EQ(a->scope()[1].front(), 0.5f);
    // The default anchor stays: no restart for a gain change.
    EXPECT_EQ(world.analyzers_built, 1);
    EXPECT_EQ(a->calibration().status.anchor_source.kind, app::AnchorKind::Default);
}

// fail_with makes the capture factory fail for "system", so the frame runs with no analyzer, an
// all-zero scope, NoFreshCapture readiness and no analysis nodes.
TEST_F(FrameRoutine, WithoutCaptureTheSceneSeesSilence) {
    world.fail_with["system"] = "no sound server";
    auto a = make();
    a->start_first_capture(nullptr, t0);
    a->capture().wait_for_start();  // the next frame takes the capture in
    a->frame(nullptr, t0 + 10ms);
    EXPECT_EQ(a->capture().analyzer(), nullptr);
    for (const auto& ear : a->scope()) EXPECT_TRUE(std::all_of(ear.begin(), ear.end(), [](float s) { return s == 0; }));
    EXPECT_EQ(a->calibration().status.estimate_readiness, app::EstimateReadiness::NoFreshCapture);
    EXPECT_TRUE(a->capture().analysis_health().nodes.empty());
}

// With warmup 0 and a 1 s run, ten frames 300 ms apart span 2.7 s; selecting a mic source during
// that time builds no capture and leaves the capture not recovering.
TEST_F(FrameRoutine, ProfileRunWithoutLiveAudioNeverBuildsACapture) {
    app::ProfileRun profile;
    profile.options.warmup = 0s;
    profile.options.duration = 1s;
    auto a = make(profile);
    a->start_first_capture(nullptr, t0);
    a->capture().wait_for_start();  // the next frame takes the capture in
    a->gui().selected_audio_source = test_support::input_source("mic", "Mic");
    for (int i = 0; i < 10; ++i) a->frame(nullptr, t0 + i * 300ms);
    EXPECT_TRUE(world.events.empty());
    EXPECT_FALSE(a->capture().recovering());
}

// The source monitor exists from start-up, made with the start instant, before any window: the
// first refreshed list arrives 2 s after the start, not 2 s after the window opened.
TEST_F(FrameRoutine, SourceDiscoveryRunsFromStartUp) {
    // The third service builds the source monitor. Recording its argument shows that the App's
    // constructor calls it with t0. Change events are refused, so the list can only come from
    // discover.
    const std::vector<audio::AudioSourceInfo> list{audio::system_source(), test_support::input_source("mic", "Mic")};
    std::optional<app::Instant> made_at;
    app::AppServices services{world.capture_factory(), world.analyzer_factory(), [&](app::Instant start) {
                                  made_at = start;
                                  audio::SourceMonitorHooks hooks;
                                  hooks.discover = [list](const std::optional<audio::AudioSourceIdentity>&) { return list; };
                                  hooks.events = []() -> std::expected<std::unique_ptr<audio::SourceChangeEvents>, std::string> {
                                      return std::unexpected(std::string("no change events here"));
                                  };
                                  return std::make_unique<audio::AudioSourceMonitor>(start, hooks);
                              }};
    app::App a(std::nullopt, test_support::fake_scene_manager(), std::move(services), t0);
    EXPECT_EQ(made_at, t0);
    a.frame(nullptr, t0 + 1999ms);
    app::Instant t = t0 + 2s;
    // From 2 s on, frames are drawn 10 ms apart with a 2 ms real sleep between them, until the GUI
    // shows the list or 500 tries pass, so a failure ends the loop instead of hanging.
    for (int i = 0; i < 500 && a.gui().audio_sources != list; ++i) {
        a.frame(nullptr, t);
        t += 10ms;
        std::this_thread::sleep_for(2ms);
    }
    EXPECT_EQ(a.gui().audio_sources, list);
}

namespace {

// Counts its cleanups, per scene id.
std::map<std::string, int>& cleanups() {
    // The map is static so the counts survive the App's destruction; the test clears it first.
    static std::map<std::string, int> counts;
    return counts;
}
class CountingScene final : public FakeScene {
public:
    using FakeScene::FakeScene;
    // id_ comes from FakeScene, so each scene adds one to its own id.
    void cleanup() override { ++cleanups()[id_]; }
};
std::unique_ptr<scene::Scene> make_counting_default() { return std::make_unique<CountingScene>(); }
std::unique_ptr<scene::Scene> make_counting_other() { return std::make_unique<CountingScene>("other"); }

}  // namespace

// Cleanup is counted once per scene id when the App is destroyed at the end of the block. That
// includes "other", which was never made active. Nothing is counted while the App runs.
TEST_F(FrameRoutine, EveryScenesCleanupRunsOnceAtExit) {
    static const scene::catalog::SceneConstructor catalog[] = {make_counting_default, make_counting_other};
    cleanups().clear();
    {
        app::App a(std::nullopt, std::make_unique<scene::SceneManager>(catalog),
                   app::AppServices{world.capture_factory(), world.analyzer_factory()}, t0);
        a.start_first_capture(nullptr, t0);
        a.frame(nullptr, t0 + 10ms);
        EXPECT_TRUE(cleanups().empty()) << "no cleanup while running";
    }
    EXPECT_EQ(cleanups(), (std::map<std::string, int>{{std::string(scene::kDefaultSceneId), 1}, {"other", 1}}));
}
