// The program as a person runs it, on a private X server.
#include <gtest/gtest.h>

#include <cstdio>

#include <fstream>
#include <map>
#include <sstream>

#include "../support/png_file.hpp"
#include "../support/pulse_daemon.hpp"
#include "../support/subprocess.hpp"
#include "../support/xvfb.hpp"

using namespace std::chrono_literals;
using test_support::Child;
using test_support::TempDir;

namespace {

class WindowRun : public testing::Test {
protected:
    std::vector<std::string> env() const {
        return x.env({{"XDG_RUNTIME_DIR", runtime.path().string()},
                      {"XDG_STATE_HOME", (home.path() / "state").string()},
                      {"XDG_CONFIG_HOME", std::nullopt},
                      {"HOME", home.path().string()},
                      {"SPDLOG_LEVEL", std::nullopt},
                      {"PULSE_SERVER", pulse_server},
                      {"AURALITH_GUI_LAYOUT_FILE", layout_file().string()}});
    }
    Child start(const std::vector<std::string>& args = {}) {
        std::vector<std::string> argv{test_support::auralith_binary()};
        argv.insert(argv.end(), args.begin(), args.end());
        return Child::spawn(argv, env());
    }
    // Waits until the child's standard error holds `text` (longer in sanitized builds).
    static bool wait_for_text(const Child& c, const std::string& text, std::chrono::milliseconds limit = 60s) {
        return test_support::wait_until(limit, [&] { return c.err().find(text) != std::string::npos; });
    }

    // Waits until the window's title is `title`; returns the last title seen.
    std::string wait_for_title(const std::string& window, const std::string& title) const {
        std::string seen;
        test_support::wait_until(60s, [&] { return (seen = x.window_name(window)) == title; }, 100ms);
        return seen;
    }

    // Where the program reports it drew the panel's named items.
    std::filesystem::path layout_file() const { return home.path() / "gui-layout.txt"; }
    struct Rect {
        float x0 = 0, y0 = 0, x1 = 0, y1 = 0;
        std::string centre_x() const { return std::to_string(int((x0 + x1) / 2)); }
        std::string centre_y() const { return std::to_string(int((y0 + y1) / 2)); }
    };
    // The items of the last drawn panel, by name (the first of a name).
    std::map<std::string, Rect> layout() const {
        std::map<std::string, Rect> items;
        std::istringstream in(test_support::read_file(layout_file()));
        Rect r;
        std::string name;
        while (in >> r.x0 >> r.y0 >> r.x1 >> r.y1 && std::getline(in >> std::ws, name)) items.try_emplace(name, r);
        return items;
    }
    // Waits until the panel holds all of `names` (or none of them, with `present` false).
    std::map<std::string, Rect> wait_for_items(const std::vector<std::string>& names, bool present = true) const {
        std::map<std::string, Rect> items;
        test_support::wait_until(60s, [&] {
            items = layout();
            return std::all_of(names.begin(), names.end(), [&](const auto& n) { return items.contains(n) == present; });
        });
        return items;
    }
    // Waits until the frame capture exists and is complete (published by a rename), then reads it.
    test_support::RgbaPicture wait_for_capture(const Child& app, const std::string& name) const {
        const std::filesystem::path file = home.path() / "Pictures" / "Auralith" / name;
        if (!wait_for_text(app, "Saved frame capture to " + file.string())) return {};
        return test_support::read_png_file(file);
    }

    test_support::Xvfb x;
    TempDir runtime, home;
    std::optional<std::string> pulse_server;
};


// The scene pass's clear colour (0.02, 0.02, 0.05) in the window's sRGB format.
constexpr uint8_t kClear[3] = {40, 40, 63};

size_t bright_green(const test_support::RgbaPicture& p) {
    size_t n = 0;
    for (size_t i = 1; i < p.rgba.size(); i += 4) n += p.rgba[i] > 140 ? 1 : 0;
    return n;
}

}  // namespace

TEST_F(WindowRun, TitleTabAndQuit) {
    Child app = start();
    const auto window = x.wait_for_window("auralith 0.1.0", 60s);
    ASSERT_TRUE(window) << app.err();
    // The title names the GPU adapter the renderer logged.
    ASSERT_TRUE(wait_for_text(app, "Surface configured: ")) << app.err();
    const std::string err = app.err();
    const auto from = err.find("Using adapter: ");
    ASSERT_NE(from, std::string::npos) << err;
    const std::string line = err.substr(from + 15, err.find('\n', from) - from - 15);
    const std::string adapter = line.substr(0, line.rfind(" (Vulkan"));
    ASSERT_FALSE(adapter.empty()) << line;
    EXPECT_EQ(wait_for_title(*window, "auralith 0.1.0 - " + adapter + " - Press Tab for controls"),
              "auralith 0.1.0 - " + adapter + " - Press Tab for controls");

    x.key(*window, {"Tab"});
    EXPECT_TRUE(wait_for_text(app, "GUI hidden")) << app.err();
    x.key(*window, {"Tab"});
    EXPECT_TRUE(wait_for_text(app, "GUI shown")) << app.err();

    // A second copy is refused while this one runs.
    Child second_child = start();
    EXPECT_EQ(second_child.wait_for_exit(60s), 1);
    EXPECT_NE(second_child.err().find("Auralith is already running."), std::string::npos) << second_child.err();

    x.key(*window, {"q"});
    EXPECT_EQ(app.wait_for_exit(60s), 0) << app.err();
}

TEST_F(WindowRun, EscapeInAWindowExits) {
    Child app = start();
    const auto window = x.wait_for_window("auralith 0.1.0", 60s);
    ASSERT_TRUE(window) << app.err();
    x.key(*window, {"Escape"});
    EXPECT_EQ(app.wait_for_exit(60s), 0) << app.err();
}

TEST_F(WindowRun, ProfileRunLogsItsThreeLinesInOrder) {
    // The measured interval starts with the first frame after the warm-up. The first frames compile
    // the software GPU's shaders and take seconds on a loaded machine (longer in a sanitized build):
    // the warm-up outlasts them, or one frame could span the whole run and leave nothing measured.
    const std::string warmup_seconds = std::to_string(test_support::scaled(5s).count());
    Child app = start({"profile-run", "--width", "640", "--height", "360", "--refresh-hz", "60", "--warmup",
                       warmup_seconds, "--duration", "2", "--render-scale", "0.5"});
    ASSERT_EQ(app.wait_for_exit(60s), 0) << app.err();
    const std::string err = app.err();
    const auto warmup = err.find(
        "Profile warmup started: scene=chroma_disk2, physical=640x360, required_refresh=60.000 Hz, "
        "detected_refresh=60.000 Hz, warmup=" + warmup_seconds + ".000 s, duration=2.000 s, gui=hidden, "
        "audio=disabled, fullscreen=windowed, render_scale=50%");
    const auto measured = err.find("Profile measured interval started after " + warmup_seconds + ".000 s warmup");
    const auto complete = err.find("Profile run complete: scene=chroma_disk2, requested_physical=640x360, ");
    ASSERT_NE(warmup, std::string::npos) << err;
    ASSERT_NE(measured, std::string::npos) << err;
    ASSERT_NE(complete, std::string::npos) << err;
    EXPECT_LT(warmup, measured);
    EXPECT_LT(measured, complete);
}

TEST_F(WindowRun, ProfileRunRefusesAMislabeledRefreshRate) {
    Child app = start({"profile-run", "--width", "640", "--height", "360", "--refresh-hz", "144", "--warmup", "0",
                       "--duration", "1"});
    ASSERT_EQ(app.wait_for_exit(60s), 0) << app.err();
    EXPECT_NE(app.err().find("Profile run requires 144.000 Hz but the window's monitor reports 60.000 Hz; refusing a "
                             "mislabeled capture"),
              std::string::npos)
        << app.err();
    EXPECT_EQ(app.err().find("Profile run complete"), std::string::npos);
}

TEST_F(WindowRun, ProfileRunWithAnUnknownScene) {
    Child app = start({"profile-run", "--scene", "nope"});
    ASSERT_EQ(app.wait_for_exit(60s), 1);
    EXPECT_NE(app.err().find("unknown profile scene \"nope\"; available scene ids: chroma_disk, chroma_disk2"),
              std::string::npos)
        << app.err();
}

// F12 saves the frame as a PNG named after the scene and the size; the picture is the scene, not
// the background, and it follows the sound the system plays.
TEST_F(WindowRun, FrameCaptureShowsTheSceneAndFollowsTheSound) {
    PulseDaemon daemon;
    ASSERT_TRUE(daemon.ok()) << daemon.error();
    pulse_server = daemon.server();
    Child app = start();
    const auto window = x.wait_for_window("Press Tab for controls", 60s);
    ASSERT_TRUE(window) << app.err();
    ASSERT_TRUE(wait_for_text(app, "Using audio source: All System Audio")) << app.err();

    // The GUI hidden, the scene alone: the capture is of a frame drawn after the key.
    x.key(*window, {"Tab"});
    ASSERT_TRUE(wait_for_text(app, "GUI hidden")) << app.err();
    x.key(*window, {"F12"});
    const auto silent = wait_for_capture(app, "auralith-chroma_disk2-1280x720-0001.png");
    ASSERT_EQ(silent.width, 1280u) << app.err();
    ASSERT_EQ(silent.height, 720u);

    // The ring follows the tone once the analysis has heard it, later on a loaded machine: capture
    // until it lights. The tone lasts longer than the wait.
    constexpr auto kLightUp = 40s;
    const size_t pixels = size_t(1280) * 720;
    const pid_t tone = daemon.play_tone(220.0, 0.5, double(test_support::scaled(kLightUp + 20s).count()));
    ASSERT_GT(tone, 0);
    test_support::RgbaPicture loud;
    int captures = 1;
    test_support::wait_until(
        kLightUp,
        [&] {
            x.key(*window, {"F12"});
            char name[64];
            std::snprintf(name, sizeof name, "auralith-chroma_disk2-1280x720-%04d.png", ++captures);
            loud = wait_for_capture(app, name);
            return loud.width == 1280u && bright_green(loud) > pixels / 200;
        },
        500ms);
    daemon.stop_player(tone);
    ASSERT_EQ(loud.width, 1280u) << app.err();

    // Silence leaves the dim disk alone; the tone lights the chroma ring in bright yellows and
    // greens, which the silent picture never has.
    EXPECT_LT(bright_green(silent), pixels / 1000);
    EXPECT_GT(bright_green(loud), pixels / 200);
    EXPECT_GT(loud.count_unlike(kClear, 6), pixels / 50) << "the sounding frame is mostly background";

    x.key(*window, {"q"});
    EXPECT_EQ(app.wait_for_exit(60s), 0) << app.err();
}

// A quick hand on a slow frame rate: two clicks, typing, a correction and a click on "Save", each
// sent at once, faster than the frames come. Every press and release counts, in order, at the
// place it was made.
TEST_F(WindowRun, AQuickUserIsFollowedClickForClick) {
    Child app = start();
    const auto window = x.wait_for_window("Press Tab for controls", 60s);
    ASSERT_TRUE(window) << app.err();
    const std::string& w = *window;

    // Where the panel puts the "Presets" header and, once it is open, the preset name field and
    // its "Save" button, as the program reports them. Closed again, the section is the quick
    // hand's to open.
    const auto closed = wait_for_items({"Presets"});
    ASSERT_TRUE(closed.contains("Presets")) << app.err();
    const Rect header = closed.at("Presets");
    x.xdotool({"windowfocus", "--sync", w});
    x.xdotool({"mousemove", "--window", w, header.centre_x(), header.centre_y(), "click", "1"});
    const auto open = wait_for_items({"##preset_name", "Save"});
    ASSERT_TRUE(open.contains("##preset_name") && open.contains("Save")) << app.err();
    const Rect field = open.at("##preset_name");
    const Rect save = open.at("Save");
    x.xdotool({"mousemove", "--window", w, header.centre_x(), header.centre_y(), "click", "1"});
    ASSERT_FALSE(wait_for_items({"##preset_name"}, false).contains("##preset_name")) << app.err();

    x.xdotool({"windowfocus", "--sync", w});
    x.xdotool({"mousemove", "--window", w, header.centre_x(), header.centre_y(), "click", "1", "mousemove", "--window",
               w, field.centre_x(), field.centre_y(), "click", "1", "type", "ab"});
    x.xdotool({"key", "BackSpace"});
    x.xdotool({"type", "c"});
    x.xdotool({"mousemove", "--window", w, save.centre_x(), save.centre_y(), "click", "1"});

    const std::filesystem::path saved = home.path() / ".config" / "auralith" / "presets" / "ac.json";
    ASSERT_TRUE(test_support::wait_until(60s, [&] { return std::filesystem::exists(saved); })) << app.err();
    size_t presets = 0;
    for ([[maybe_unused]] const auto& entry : std::filesystem::directory_iterator(saved.parent_path())) ++presets;
    EXPECT_EQ(presets, 1u);

    x.key(*window, {"q"});
    EXPECT_EQ(app.wait_for_exit(60s), 0) << app.err();
}
