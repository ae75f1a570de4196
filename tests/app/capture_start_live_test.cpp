// Starting the capture against a private sound server that answers nothing for a while (SIGSTOP),
// as a server, or this process, starved of CPU on a loaded machine does: the frames go on while
// the capture is built, a late answer still starts it, and a server that never answers ends the
// start with an error naming the cause, not a guess that no server runs.
#include <gtest/gtest.h>

#include <cmath>

#include "../support/fake_capture.hpp"
#include "../support/pulse_daemon.hpp"
#include "../support/recording_sink.hpp"
#include "app/capture_supervisor.hpp"
#include "app/live_capture.hpp"
#include "audio/sources.hpp"
#include "platform/pulse/client.hpp"

using namespace std::chrono_literals;
using app::CaptureStatus;

namespace {

using Clock = std::chrono::steady_clock;

constexpr double kAmplitude = 0.25;

// RMS in dB full scale of the newest tenth of a second of the left ear.
double newest_level_db(const app::CaptureHandle& capture) {
    std::vector<float> x(PulseDaemon::kRate / 10);
    capture.buffer()->left.get_latest_into(x);
    double sum = 0.0;
    for (float v : x) sum += double(v) * v;
    return 10.0 * std::log10(sum / double(x.size()) + 1e-30);
}

bool logged(ScopedLogRecorder& log, const std::string& text) {
    for (auto& r : log.records())
        if (r.find(text) != std::string::npos) return true;
    return false;
}

class CaptureStartOnSlowServer : public testing::Test {
protected:
    void SetUp() override {
        ASSERT_TRUE(daemon.ok()) << daemon.error();
        daemon.use();
    }
    // Frames every 10 ms until `done` or the bound; each frame's step must return on its own.
    template <class Done>
    bool frames_until(Done done, std::chrono::seconds bound = 60s) {
        const auto end = Clock::now() + bound;
        while (Clock::now() < end) {
            supervisor.step(Clock::now());
            if (done()) return true;
            std::this_thread::sleep_for(10ms);
        }
        return false;
    }

    // With the server stopped for longer than a second, frames for 2.5 s: each one returns with
    // the build still pending and the capture shown starting (the step never waited for the
    // server). Then the server answers again.
    void frames_through_a_stopped_server() {
        const auto resume_at = Clock::now() + 2500ms;
        int frames = 0;
        while (Clock::now() < resume_at) {
            supervisor.step(Clock::now());
            ++frames;
            ASSERT_TRUE(supervisor.start_pending());
            ASSERT_EQ(shell.gui.capture_status.kind, CaptureStatus::Kind::Starting);
            std::this_thread::sleep_for(10ms);
        }
        EXPECT_GT(frames, 1);
        daemon.resume_server();
    }
    bool hears_tone() {
        const double tone_db = 20.0 * std::log10(kAmplitude / std::sqrt(2.0));
        return frames_until([&] {
            return supervisor.capture() && std::abs(newest_level_db(*supervisor.capture()) - tone_db) < 1.0;
        });
    }

    PulseDaemon daemon;
    ScopedLogRecorder log;
    test_support::FakeAudioWorld world;  // the analyzers
    test_support::FakeCaptureShell shell;
    app::CaptureSupervisor supervisor{app::live_capture_factory(), world.analyzer_factory(), nullptr, shell.shared(),
                                      app::CaptureMode::Interactive, Clock::now()};
};

}  // namespace

// The server stops answering for longer than a second while the first capture starts: frames go
// on meanwhile, and once the server answers the capture runs and hears what plays.
TEST_F(CaptureStartOnSlowServer, LateAnswerStartsTheCaptureWhileFramesGoOn) {
    ASSERT_GT(daemon.play_tone(440.0, kAmplitude, 120.0), 0);
    ASSERT_TRUE(daemon.pause_server());
    supervisor.start_first_capture(Clock::now());
    frames_through_a_stopped_server();

    ASSERT_TRUE(frames_until([&] { return !supervisor.start_pending(); }));
    ASSERT_NE(supervisor.capture(), nullptr) << shell.gui.capture_status.message;
    EXPECT_FALSE(supervisor.recovering());
    EXPECT_NE(shell.gui.capture_status.kind, CaptureStatus::Kind::Failed) << shell.gui.capture_status.message;
    EXPECT_EQ(supervisor.captured_source()->name, "All System Audio");
    EXPECT_FALSE(logged(log, "Failed to start audio capture"));
    EXPECT_TRUE(hears_tone()) << newest_level_db(*supervisor.capture());
}

// The same for a switch to an input device (its own way to the server): the running capture stays
// until the new one runs.
TEST_F(CaptureStartOnSlowServer, LateAnswerSwitchesToTheMicrophone) {
    const std::string fifo = daemon.add_pipe_source("slow_mic", 1);
    ASSERT_FALSE(fifo.empty());
    PulseDaemon::ToneWriter writer(fifo, 440.0, kAmplitude, 60.0, 1);
    supervisor.start_first_capture(Clock::now());
    ASSERT_TRUE(frames_until([&] { return !supervisor.start_pending(); }));
    ASSERT_NE(supervisor.capture(), nullptr) << shell.gui.capture_status.message;
    std::optional<audio::AudioSourceInfo> mic;
    for (auto& s : audio::list_audio_sources_retaining(std::nullopt))
        if (s.identity == audio::AudioSourceIdentity{audio::identity::InputDevice{"slow_mic"}}) mic = s;
    ASSERT_TRUE(mic);

    ASSERT_TRUE(daemon.pause_server());
    shell.gui.selected_audio_source = mic;
    frames_through_a_stopped_server();
    EXPECT_EQ(supervisor.captured_source()->name, "All System Audio") << "the running capture stays meanwhile";

    ASSERT_TRUE(frames_until([&] { return !supervisor.start_pending(); }));
    EXPECT_FALSE(logged(log, "Failed to switch audio source")) << shell.gui.capture_status.message;
    ASSERT_TRUE(supervisor.captured_source());
    EXPECT_EQ(supervisor.captured_source()->identity, mic->identity);
    EXPECT_TRUE(hears_tone()) << newest_level_db(*supervisor.capture());
}

// A server that never answers: the start ends within the setup bound with that cause, on the panel
// and in the log, and the capture is retried as after any failed start.
TEST_F(CaptureStartOnSlowServer, ServerThatNeverAnswersEndsTheStartWithItsCause) {
    ASSERT_TRUE(daemon.pause_server());
    supervisor.start_first_capture(Clock::now());
    ASSERT_TRUE(frames_until([&] { return !supervisor.start_pending(); }));
    const std::string cause = pulse::no_answer_within(pulse::kSetupTimeout);
    EXPECT_EQ(cause, "The sound server (PulseAudio or PipeWire) did not answer within 10 s");
    EXPECT_EQ(shell.gui.capture_status, app::capture_failed(cause));
    EXPECT_TRUE(logged(log, "auralith|error|Failed to start audio capture: " + cause));
    EXPECT_TRUE(supervisor.recovering());
    daemon.resume_server();
}
