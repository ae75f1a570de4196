// The program's live capture as a listener meets it, on a private X server and a private sound
// server: the server crashes and comes back, or is not there at start; the capture says what is
// wrong, never draws sound that is not there, and picks the sound up again once the server runs.
#include <gtest/gtest.h>

#include <cstdio>

#include "../support/png_file.hpp"
#include "../support/pulse_daemon.hpp"
#include "../support/subprocess.hpp"
#include "../support/xvfb.hpp"

using namespace std::chrono_literals;
using test_support::Child;
using test_support::TempDir;

namespace {

using SteadyClock = std::chrono::steady_clock;

class LiveWindow : public testing::Test {
protected:
    Child start(const std::string& pulse_server) {
        return Child::spawn({test_support::auralith_binary()},
                            x.env({{"XDG_RUNTIME_DIR", runtime.path().string()},
                                   {"XDG_STATE_HOME", (home.path() / "state").string()},
                                   {"XDG_CONFIG_HOME", std::nullopt},
                                   {"HOME", home.path().string()},
                                   {"SPDLOG_LEVEL", std::nullopt},
                                   {"PULSE_SERVER", pulse_server}}));
    }
    // Waits until the child's standard error holds `text` after position `from`; its position.
    static std::optional<size_t> wait_for_text(const Child& c, const std::string& text, size_t from = 0,
                                               std::chrono::milliseconds limit = 60s) {
        const auto end = SteadyClock::now() + test_support::scaled(limit);
        while (SteadyClock::now() < end) {
            const auto at = c.err().find(text, from);
            if (at != std::string::npos) return at;
            std::this_thread::sleep_for(20ms);
        }
        return std::nullopt;
    }
    // F12, then the saved frame once it is complete.
    test_support::RgbaPicture capture_frame(const Child& app, const std::string& window) {
        char name[64];
        std::snprintf(name, sizeof name, "auralith-chroma_disk2-1280x720-%04d.png", ++captures_);
        const std::filesystem::path file = home.path() / "Pictures" / "Auralith" / name;
        x.key(window, {"F12"});
        if (!wait_for_text(app, "Saved frame capture to " + file.string())) return {};
        return test_support::read_png_file(file);
    }
    // Frames until the scene lights up with the tone (a bounded number): the picture of sound.
    bool lights_up(const Child& app, const std::string& window) {
        for (int n = 0; n < 12; ++n) {
            std::this_thread::sleep_for(1s);
            if (bright_green(capture_frame(app, window)) > size_t(1280) * 720 / 200) return true;
        }
        return false;
    }
    static size_t bright_green(const test_support::RgbaPicture& p) {
        size_t n = 0;
        for (size_t i = 1; i < p.rgba.size(); i += 4) n += p.rgba[i] > 140 ? 1 : 0;
        return n;
    }

    test_support::Xvfb x;
    TempDir runtime, home;
    int captures_ = 0;
};

}  // namespace

TEST_F(LiveWindow, RecoversWhenTheSoundServerComesBack) {
    PulseDaemon daemon;
    ASSERT_TRUE(daemon.ok()) << daemon.error();
    Child app = start(daemon.server());
    const auto window = x.wait_for_window("Press Tab for controls", 60s);
    ASSERT_TRUE(window) << app.err();
    ASSERT_TRUE(wait_for_text(app, "Using audio source: All System Audio (48000 Hz)")) << app.err();

    // The server crashes: the tap's failure reaches the shell, which drops the capture and
    // retries every 2 s, each time saying why it cannot.
    const size_t before = app.err().size();
    daemon.kill_server();
    ASSERT_TRUE(wait_for_text(app, "Core Audio tap reported CoreAudioServiceRestarted; flagging capture for rebuild",
                              before))
        << app.err();
    ASSERT_TRUE(wait_for_text(app,
                              "Core Audio tap reported CoreAudioServiceRestarted; dropping the dead capture and "
                              "recovering the same source",
                              before))
        << app.err();
    const auto failed = wait_for_text(
        app, "Audio capture rebuild failed (No sound server is running (PulseAudio or PipeWire): ", before);
    ASSERT_TRUE(failed) << app.err();
    ASSERT_TRUE(wait_for_text(app, "); retrying in 2s", *failed)) << app.err();
    ASSERT_TRUE(wait_for_text(app, "Audio capture rebuild failed (", *failed + 1)) << "one retry every 2 s\n" << app.err();

    // It comes back: the next retry connects (one retry interval and a frame later).
    ASSERT_TRUE(daemon.start_server()) << daemon.error();
    const auto back = SteadyClock::now();
    const size_t restarted = app.err().size();
    ASSERT_TRUE(wait_for_text(app, "Audio capture recovered on 'All System Audio'", restarted)) << app.err();
    const double seconds = std::chrono::duration<double>(SteadyClock::now() - back).count();
    std::printf("capture recovered %.2f s after the server answered\n", seconds);
    EXPECT_LT(seconds, test_support::scaled(10.0)) << "a 2 s retry on a loaded machine";

    ASSERT_GT(daemon.play_tone(220.0, 0.5, 40.0), 0);
    x.key(*window, {"Tab"});
    EXPECT_TRUE(lights_up(app, *window)) << "the recovered capture does not reach the scene\n" << app.err();
    x.key(*window, {"q"});
    EXPECT_EQ(app.wait_for_exit(60s), 0) << app.err();
}

TEST_F(LiveWindow, WithoutASoundServerNothingIsInventedUntilOneStarts) {
    PulseDaemon later(PulseDaemon::Start::Later);
    ASSERT_FALSE(later.dir().empty()) << later.error();
    Child app = start(later.server());
    const auto window = x.wait_for_window("Press Tab for controls", 60s);
    ASSERT_TRUE(window) << app.err();
    ASSERT_TRUE(wait_for_text(app, "Failed to start audio capture: No sound server is running (PulseAudio or PipeWire): "))
        << app.err();
    ASSERT_TRUE(wait_for_text(app, "Audio capture rebuild failed (No sound server is running")) << app.err();
    // The panel names the missing server; the scene stays dark: no test signal is drawn.
    const auto panel = capture_frame(app, *window);
    ASSERT_EQ(panel.width, 1280u) << app.err();
    x.key(*window, {"Tab"});
    const auto dark = capture_frame(app, *window);
    ASSERT_EQ(dark.width, 1280u) << app.err();
    EXPECT_LT(bright_green(dark), size_t(1280) * 720 / 1000);
    EXPECT_EQ(app.err().find("Using audio source:"), std::string::npos) << app.err();

    ASSERT_TRUE(later.start_server()) << later.error();
    const auto started = SteadyClock::now();
    ASSERT_TRUE(wait_for_text(app, "Audio capture recovered on 'All System Audio'")) << app.err();
    std::printf("capture connected %.2f s after the server answered\n",
                std::chrono::duration<double>(SteadyClock::now() - started).count());
    ASSERT_GT(later.play_tone(220.0, 0.5, 40.0), 0);
    EXPECT_TRUE(lights_up(app, *window)) << app.err();
    x.key(*window, {"q"});
    EXPECT_EQ(app.wait_for_exit(60s), 0) << app.err();
}

// The sound server answers nothing while the program starts its capture (stopped, as a server or
// this process starved of CPU on a loaded machine would be): the window goes on drawing and taking
// keys, and once the server answers the capture starts; no failure is reported for a server that
// was only slow. Where the machine is so slow that the window took longer than the start's bound
// on an answer, the start has given up by the time of the key: it must then name the silent
// server (never a missing one), and the capture must still come once the server answers.
TEST_F(LiveWindow, WindowGoesOnWhileTheServerIsSlowToAnswer) {
    PulseDaemon daemon;
    ASSERT_TRUE(daemon.ok()) << daemon.error();
    ASSERT_TRUE(daemon.pause_server());
    Child app = start(daemon.server());
    const auto window = x.wait_for_window("Press Tab for controls", 60s);
    ASSERT_TRUE(window) << app.err();
    // A frame saved on request while the capture still waits for the server: the frame routine runs.
    const auto panel = capture_frame(app, *window);
    ASSERT_EQ(panel.width, 1280u) << app.err();
    EXPECT_EQ(app.err().find("Using audio source:"), std::string::npos) << app.err();

    daemon.resume_server();
    const std::string started = "Using audio source: All System Audio (48000 Hz)";
    const std::string recovered = "Audio capture recovered on 'All System Audio'";
    const auto end = SteadyClock::now() + test_support::scaled(60s);
    while (SteadyClock::now() < end && app.err().find(started) == std::string::npos &&
           app.err().find(recovered) == std::string::npos)
        std::this_thread::sleep_for(20ms);
    const std::string log = app.err();
    ASSERT_TRUE(log.find(started) != std::string::npos || log.find(recovered) != std::string::npos) << log;
    const size_t failed = log.find("Failed to start audio capture");
    if (failed != std::string::npos) {
        std::printf("the start gave up before the window answered a key (a slow machine); it recovered\n");
        // After a few attempts a stopped server's queue of new connections is full, and each
        // further one is refused by the system: told as a server that does not answer.
        const std::string line = log.substr(failed, log.find('\n', failed) - failed);
        EXPECT_TRUE(line == "Failed to start audio capture: The sound server (PulseAudio or PipeWire) did not answer "
                            "within 10 s" ||
                    line == "Failed to start audio capture: The sound server (PulseAudio or PipeWire) is not "
                            "answering: it takes no new connections")
            << line;
        EXPECT_EQ(log.find("No sound server is running"), std::string::npos) << log;
    }
    ASSERT_GT(daemon.play_tone(220.0, 0.5, 40.0), 0);
    x.key(*window, {"Tab"});
    EXPECT_TRUE(lights_up(app, *window)) << "the capture started late does not reach the scene\n" << app.err();
    x.key(*window, {"q"});
    EXPECT_EQ(app.wait_for_exit(60s), 0) << app.err();
}
