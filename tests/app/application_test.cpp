// The application's start-up on the first resumed event, without a window: each stage of the
// renderer's construction fails through the services' factory, and the run reports it and ends.
#include <gtest/gtest.h>

#include "../support/fake_capture.hpp"
#include "../support/fake_scene.hpp"
#include "../support/recording_sink.hpp"
#include "app/application.hpp"
#include "diagnostics.hpp"
#include "version.hpp"

using namespace std::chrono_literals;
using app::RendererStage;

namespace {

// Each stage's fatal report: the stage's own first line, the causes, the log file, the version.
// The interactive application prints it after the log line; a profile run only logs. The capture
// still starts after a failed window or GPU (its status reaches the log); after failed scenes it
// does not.
TEST(ApplicationStart, EachRendererFailureIsReportedAndEndsTheRun) {
    struct Case {
        RendererStage stage;
        bool profile;
        const char* first_line;
        bool capture_started;
    };
    const std::string gpu_line =
        "Auralith could not start its GPU renderer. Update your graphics driver, and check that a Direct3D 12 or "
        "Vulkan capable adapter is available.";
    const Case cases[] = {
        {RendererStage::Window, false, "Auralith could not create its window", true},
        {RendererStage::Gpu, false, gpu_line.c_str(), true},
        {RendererStage::Scenes, false, "Auralith could not initialize its visualizations", false},
        {RendererStage::Gpu, true, gpu_line.c_str(), true},
    };
    const std::string version(auralith::VERSION);
    for (const auto& c : cases) {
        SCOPED_TRACE(testing::Message() << "stage " << static_cast<int>(c.stage) << (c.profile ? ", profile" : ""));
        ScopedLogRecorder recorder;
        test_support::FakeAudioWorld world;
        std::optional<app::RendererStart> asked;
        app::AppServices services{world.capture_factory(), world.analyzer_factory()};
        services.renderer = [&](const app::RendererStart& start, app::EventLoop&, scene::SceneManager&)
            -> std::expected<app::RendererState, app::RendererFailure> {
            asked = start;
            return std::unexpected(app::RendererFailure{c.stage, util::Error("no device").context("adapter lost")});
        };
        std::optional<app::ProfileRun> profile;
        if (c.profile) {
            profile.emplace();
            profile->options.live_audio = true;
            profile->options.width = 1920;
            profile->options.height = 1080;
        }
        app::App application(profile, test_support::fake_scene_manager(), std::move(services), app::Clock::now());
        app::EventLoop loop = app::EventLoop::without_windows();

        testing::internal::CaptureStderr();
        application.resumed(loop);
        const std::string printed = testing::internal::GetCapturedStderr();
        application.capture().wait_for_start();  // the capture is built off the main thread
        application.capture().drain_retired();

        EXPECT_TRUE(loop.exit_requested());
        EXPECT_EQ(application.renderer(), nullptr);
        EXPECT_EQ(world.capture() != nullptr, c.capture_started);
        ASSERT_TRUE(asked);
        if (c.profile) {
            EXPECT_EQ(asked->window.title, "auralith " + version + " profile - " + std::string(scene::kDefaultSceneId));
            EXPECT_EQ(std::pair(asked->window.width, asked->window.height), std::pair(1920u, 1080u));
            EXPECT_TRUE(asked->show_and_focus);
        } else {
            EXPECT_EQ(asked->window.title, "auralith " + version + " - Press Tab for controls");
            EXPECT_FALSE(asked->show_and_focus);
        }

        const std::string chain = std::string(c.first_line) + ": adapter lost: no device";
        const auto records = recorder.records();
        EXPECT_NE(std::find(records.begin(), records.end(), "auralith|error|" + chain), records.end());
        const std::string log_part = diagnostics::log_path() ? "Log file:\n" + diagnostics::log_path()->string()
                                                             : "No log file could be written for this run.";
        const std::string report = "Auralith\n\n" + std::string(c.first_line) +
                                   "\n  caused by: adapter lost\n  caused by: no device\n\n" + log_part +
                                   "\n\nauralith " + version + "\n";
        if (c.profile) {
            EXPECT_EQ(printed.find("Auralith\n\n"), std::string::npos) << printed;
        } else {
            EXPECT_TRUE(printed.ends_with(report)) << printed;
        }
    }
}

}  // namespace
