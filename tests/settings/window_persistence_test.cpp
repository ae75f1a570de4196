// The settings folder as a person meets it: the window comes back where it was left, and quitting
// leaves the window state and the tuning on disk; a profile run touches none of it.
#include <gtest/gtest.h>

#include "../support/subprocess.hpp"
#include "../support/xvfb.hpp"
#include "settings/document.hpp"
#include "../support/settings_fixture.hpp"

using namespace std::chrono_literals;
using test_support::Child;
using test_support::TempDir;
namespace fs = std::filesystem;

namespace {

class WindowPersistence : public testing::Test {
protected:
    Child start(const std::vector<std::string>& args = {}) {
        std::vector<std::string> argv{test_support::auralith_binary()};
        argv.insert(argv.end(), args.begin(), args.end());
        return Child::spawn(argv, x.env({{"XDG_RUNTIME_DIR", runtime.path().string()},
                                         {"XDG_STATE_HOME", (home.path() / "state").string()},
                                         {"XDG_CONFIG_HOME", std::nullopt},
                                         {"HOME", home.path().string()},
                                         {"SPDLOG_LEVEL", std::nullopt}}));
    }
    fs::path config() const { return home.path() / ".config" / "auralith"; }

    test_support::Xvfb x;
    TempDir runtime, home;
};

TEST_F(WindowPersistence, TheWindowReturnsWhereItWasAndQuittingSavesIt) {
    const std::string saved_placement = R"({
  "x": 100,
  "y": 80,
  "width": 800,
  "height": 600,
  "maximized": false,
  "fullscreen": false
})";
    // Written in another layout, so that the file after the run shows it was saved again.
    settings_test::write_text(config() / "window-state.json",
                              R"({"x": 100, "y": 80, "width": 800, "height": 600, "maximized": false, "fullscreen": false})"
                              "\n");
    settings_test::write_text(config() / "settings.json", R"({"format_version": 1, "global": {"audio_gain": 2.0}})");

    Child app = start();
    const auto window = x.wait_for_window("auralith 0.1.0", 60s);
    ASSERT_TRUE(window) << app.err();
    const std::string geometry = x.xdotool({"getwindowgeometry", *window});
    EXPECT_NE(geometry.find("Position: 100,80"), std::string::npos) << geometry;
    EXPECT_NE(geometry.find("Geometry: 800x600"), std::string::npos) << geometry;

    x.key(*window, {"q"});
    ASSERT_EQ(app.wait_for_exit(60s), 0) << app.err();
    const std::string err = app.err();
    EXPECT_NE(err.find("Loaded tuning settings from " + (config() / "settings.json").string()), std::string::npos) << err;

    // The same placement, six members and no newline after the closing brace.
    EXPECT_EQ(settings_test::read_text(config() / "window-state.json"), saved_placement);
    // The tuning is written on the way out: the gain as loaded, the scene that was showing.
    const auto saved = settings::parse_document(settings_test::read_text(config() / "settings.json"));
    ASSERT_TRUE(saved) << saved.error().full();
    EXPECT_EQ(saved->global.audio_gain, 2.0f);
    EXPECT_EQ(saved->active_scene, "chroma_disk2");
    EXPECT_EQ(settings_test::names_in(config()),
              (std::vector<std::string>{"settings.json", "settings.json.bak", "window-state.json"}));
}

TEST_F(WindowPersistence, AProfileRunReadsAndWritesNoSettings) {
    settings_test::write_text(config() / "settings.json", "{ not json");
    Child app = start({"profile-run", "--width", "640", "--height", "360", "--refresh-hz", "60", "--warmup", "0",
                       "--duration", "0.5"});
    ASSERT_EQ(app.wait_for_exit(60s), 0) << app.err();
    EXPECT_EQ(app.err().find("tuning settings"), std::string::npos) << app.err();
    EXPECT_EQ(settings_test::names_in(config()), std::vector<std::string>{"settings.json"});
    EXPECT_EQ(settings_test::read_text(config() / "settings.json"), "{ not json");
}

}  // namespace
