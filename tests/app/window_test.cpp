// The program as a person runs it, on a private X server.
#include <gtest/gtest.h>

#include <cstdio>

#include <fstream>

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
                      {"PULSE_SERVER", pulse_server}});
    }
    Child start(const std::vector<std::string>& args = {}) {
        std::vector<std::string> argv{test_support::auralith_binary()};
        argv.insert(argv.end(), args.begin(), args.end());
        return Child::spawn(argv, env());
    }
    // Waits until the child's standard error holds `text` (longer in sanitized builds).
    static bool wait_for_text(const Child& c, const std::string& text, std::chrono::milliseconds limit = 30s) {
        const auto end = std::chrono::steady_clock::now() + test_support::scaled(limit);
        while (std::chrono::steady_clock::now() < end) {
            if (c.err().find(text) != std::string::npos) return true;
            std::this_thread::sleep_for(50ms);
        }
        return false;
    }

    // Waits until the window's title is `title`; returns the last title seen.
    std::string wait_for_title(const std::string& window, const std::string& title) const {
        std::string seen;
        const auto end = std::chrono::steady_clock::now() + test_support::scaled(15s);
        while (std::chrono::steady_clock::now() < end) {
            seen = x.window_name(window);
            if (seen == title) break;
            std::this_thread::sleep_for(100ms);
        }
        return seen;
    }
    // Waits until the frame capture exists and is complete (published by a rename), then reads it.
    test_support::RgbaPicture wait_for_capture(const Child& app, const std::string& name) const {
        const std::filesystem::path file = home.path() / "Pictures" / "Auralith" / name;
        if (!wait_for_text(app, "Saved frame capture to " + file.string(), 30s)) return {};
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
    const auto window = x.wait_for_window("auralith 0.1.0", 30s);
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
    EXPECT_EQ(second_child.wait_for_exit(15s), 1);
    EXPECT_NE(second_child.err().find("Auralith is already running."), std::string::npos) << second_child.err();

    x.key(*window, {"q"});
    EXPECT_EQ(app.wait_for_exit(15s), 0) << app.err();
}

TEST_F(WindowRun, EscapeInAWindowExits) {
    Child app = start();
    const auto window = x.wait_for_window("auralith 0.1.0", 30s);
    ASSERT_TRUE(window) << app.err();
    x.key(*window, {"Escape"});
    EXPECT_EQ(app.wait_for_exit(15s), 0) << app.err();
}

TEST_F(WindowRun, ProfileRunLogsItsThreeLinesInOrder) {
    Child app = start({"profile-run", "--width", "640", "--height", "360", "--refresh-hz", "60", "--warmup", "0.5",
                       "--duration", "2", "--render-scale", "0.5"});
    ASSERT_EQ(app.wait_for_exit(30s), 0) << app.err();
    const std::string err = app.err();
    const auto warmup = err.find(
        "Profile warmup started: scene=chroma_disk2, physical=640x360, required_refresh=60.000 Hz, "
        "detected_refresh=60.000 Hz, warmup=0.500 s, duration=2.000 s, gui=hidden, audio=disabled, "
        "fullscreen=windowed, render_scale=50%");
    const auto measured = err.find("Profile measured interval started after 0.500 s warmup");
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
    ASSERT_EQ(app.wait_for_exit(30s), 0) << app.err();
    EXPECT_NE(app.err().find("Profile run requires 144.000 Hz but the window's monitor reports 60.000 Hz; refusing a "
                             "mislabeled capture"),
              std::string::npos)
        << app.err();
    EXPECT_EQ(app.err().find("Profile run complete"), std::string::npos);
}

TEST_F(WindowRun, ProfileRunWithAnUnknownScene) {
    Child app = start({"profile-run", "--scene", "nope"});
    ASSERT_EQ(app.wait_for_exit(30s), 1);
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
    const auto window = x.wait_for_window("Press Tab for controls", 30s);
    ASSERT_TRUE(window) << app.err();
    ASSERT_TRUE(wait_for_text(app, "Using audio source: All System Audio")) << app.err();

    // The GUI hidden, the scene alone.
    x.key(*window, {"Tab"});
    ASSERT_TRUE(wait_for_text(app, "GUI hidden")) << app.err();
    std::this_thread::sleep_for(1s);
    x.key(*window, {"F12"});
    const auto silent = wait_for_capture(app, "auralith-chroma_disk2-1280x720-0001.png");
    ASSERT_EQ(silent.width, 1280u) << app.err();
    ASSERT_EQ(silent.height, 720u);

    // The ring takes a moment to follow the tone, longer on a loaded machine: capture again until
    // it lights, a bounded number of times.
    const size_t pixels = size_t(1280) * 720;
    const pid_t tone = daemon.play_tone(220.0, 0.5, 40.0);
    ASSERT_GT(tone, 0);
    test_support::RgbaPicture loud;
    for (int n = 2; n <= 12; ++n) {
        std::this_thread::sleep_for(test_support::scaled(n == 2 ? 3s : 1s));
        x.key(*window, {"F12"});
        char name[64];
        std::snprintf(name, sizeof name, "auralith-chroma_disk2-1280x720-%04d.png", n);
        loud = wait_for_capture(app, name);
        ASSERT_EQ(loud.width, 1280u) << app.err();
        if (bright_green(loud) > pixels / 200) break;
    }
    daemon.stop_player(tone);

    // Silence leaves the dim disk alone; the tone lights the chroma ring in bright yellows and
    // greens, which the silent picture never has.
    EXPECT_LT(bright_green(silent), pixels / 1000);
    EXPECT_GT(bright_green(loud), pixels / 200);
    EXPECT_GT(loud.count_unlike(kClear, 6), pixels / 50) << "the sounding frame is mostly background";

    x.key(*window, {"q"});
    EXPECT_EQ(app.wait_for_exit(15s), 0) << app.err();
}

// A quick hand on a slow frame rate: two clicks, typing, a correction and a click on "Save", each
// sent at once, faster than the frames come. Every press and release counts, in order, at the
// place it was made.
TEST_F(WindowRun, AQuickUserIsFollowedClickForClick) {
    Child app = start();
    const auto window = x.wait_for_window("Press Tab for controls", 30s);
    ASSERT_TRUE(window) << app.err();
    // A saved frame shows the panel has been drawn: its items exist to be clicked.
    x.key(*window, {"F12"});
    ASSERT_EQ(wait_for_capture(app, "auralith-chroma_disk2-1280x720-0001.png").width, 1280u) << app.err();

    // Where the panel puts them, all sections closed: the "Presets" header; once it is open, the
    // preset name field and its "Save" button beside it.
    const std::string& w = *window;
    x.xdotool({"windowfocus", "--sync", w});
    x.xdotool({"mousemove", "--window", w, "58", "301", "click", "1", "mousemove", "--window", w, "110", "346", "click",
               "1", "type", "ab"});
    x.xdotool({"key", "BackSpace"});
    x.xdotool({"type", "c"});
    x.xdotool({"mousemove", "--window", w, "227", "346", "click", "1"});

    const std::filesystem::path saved = home.path() / ".config" / "auralith" / "presets" / "ac.json";
    const auto end = std::chrono::steady_clock::now() + test_support::scaled(15s);
    while (!std::filesystem::exists(saved) && std::chrono::steady_clock::now() < end) std::this_thread::sleep_for(50ms);
    ASSERT_TRUE(std::filesystem::exists(saved)) << app.err();
    size_t presets = 0;
    for ([[maybe_unused]] const auto& entry : std::filesystem::directory_iterator(saved.parent_path())) ++presets;
    EXPECT_EQ(presets, 1u);

    x.key(*window, {"q"});
    EXPECT_EQ(app.wait_for_exit(15s), 0) << app.err();
}
