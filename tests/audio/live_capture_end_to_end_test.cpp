// Live capture on a private sound server as a listener meets it: streams stay on the device they
// were opened on, "All System Audio" moves with the default output, a device that goes away or a
// server that dies is a capture failure (never silence that looks alive), and without a server no
// capture pretends to run.
#include <gtest/gtest.h>

#include <cmath>
#include <csignal>
#include <sstream>
#include <thread>

#include "../support/pulse_daemon.hpp"
#include "../support/queued_connections.hpp"
#include "../support/recording_sink.hpp"
#include "audio/audio.hpp"
#include "audio/source_monitor.hpp"
#include "audio/sources.hpp"
#include "orvex/tap.hpp"
#include "orvex/target.hpp"
#include "platform/coreaudio/control.hpp"
#include "platform/coreaudio/sound_server.hpp"
#include "platform/pulse/client.hpp"

namespace ca = coreaudio::control;
using namespace audio;
using namespace std::chrono_literals;
using Kind = AudioCaptureStatus::Kind;

namespace {

constexpr double kAmplitude = 0.25;
const double kToneDb = 20.0 * std::log10(kAmplitude / std::sqrt(2.0));
constexpr uint64_t kRate = PulseDaemon::kRate;

template <class Condition>
bool eventually(Condition condition, std::chrono::milliseconds limit = 20s) {
    const auto end = std::chrono::steady_clock::now() + limit;
    while (std::chrono::steady_clock::now() < end) {
        if (condition()) return true;
        std::this_thread::sleep_for(20ms);
    }
    return condition();
}

// RMS in dB full scale of the newest tenth of a second of the left ear.
double newest_level_db(const AudioCapture& capture) {
    std::vector<float> x(kRate / 10);
    capture.buffer()->left.get_latest_into(x);
    double sum = 0.0;
    for (float v : x) sum += double(v) * v;
    return 10.0 * std::log10(sum / double(x.size()) + 1e-30);
}

// Waits until the capture has taken in `seconds` more of sound than now, then reads the level of
// what came last: what the stream records after a change, not what it held before.
double level_after(const AudioCapture& capture, double seconds) {
    const uint64_t from = capture.buffer()->left.total_written();
    EXPECT_TRUE(eventually([&] { return capture.buffer()->left.total_written() >= from + uint64_t(seconds * kRate); }))
        << "the capture stopped taking in sound";
    return newest_level_db(capture);
}

bool hears_tone(const AudioCapture& capture) { return std::abs(newest_level_db(capture) - kToneDb) < 1.0; }

std::optional<AudioSourceInfo> find_source(const AudioSourceIdentity& identity) {
    for (auto& s : list_audio_sources_retaining(std::nullopt))
        if (s.identity == identity) return s;
    return std::nullopt;
}

std::optional<AudioSourceInfo> find_application(const std::string& name) {
    for (auto& s : list_audio_sources_retaining(std::nullopt))
        if (std::holds_alternative<kind::Application>(s.kind) && s.name == name) return s;
    return std::nullopt;
}

bool logged(ScopedLogRecorder& log, const std::string& text) {
    for (auto& r : log.records())
        if (r.find(text) != std::string::npos) return true;
    return false;
}

class LiveCapture : public ::testing::Test {
protected:
    void SetUp() override {
        // A pipe source unloaded while its writer runs must end the writer, not this process.
        std::signal(SIGPIPE, SIG_IGN);
        ASSERT_TRUE(daemon_.ok()) << daemon_.error();
        daemon_.use();
        ca::reset();
        ca::use_sound_server(true);
    }
    void TearDown() override { ca::reset(); }
    std::unique_ptr<AudioCapture> open(std::optional<AudioSourceInfo> source) {
        auto capture = AudioCapture::create(std::move(source), 65536);
        EXPECT_TRUE(capture) << capture.error();
        return capture ? std::move(*capture) : nullptr;
    }
    PulseDaemon daemon_;
};

}  // namespace

TEST_F(LiveCapture, AllSystemAudioFollowsTheDefaultOutput) {
    const std::string other = daemon_.add_null_sink("other_sink");
    ASSERT_FALSE(other.empty());
    ASSERT_GT(daemon_.play_tone_into("other_sink", 440.0, kAmplitude, 60.0), 0);
    auto system = open(std::nullopt);
    ASSERT_TRUE(system);
    // The default output is still the test sink: the tone on the other one is not what the user hears.
    EXPECT_LT(level_after(*system, 0.5), -100.0);
    for (int i = 0; i < 2; ++i) {
        ASSERT_EQ(daemon_.pactl({"set-default-sink", "other_sink"}), 0);
        ASSERT_TRUE(eventually([&] { return hears_tone(*system); })) << newest_level_db(*system);
        ASSERT_EQ(daemon_.pactl({"set-default-sink", PulseDaemon::kSink}), 0);
        ASSERT_TRUE(eventually([&] { return newest_level_db(*system) < -100.0; })) << newest_level_db(*system);
    }
    // The output the user hears goes away: the server's next default is followed, no failure.
    ASSERT_EQ(daemon_.pactl({"set-default-sink", "other_sink"}), 0);
    ASSERT_TRUE(eventually([&] { return hears_tone(*system); })) << newest_level_db(*system);
    ASSERT_EQ(daemon_.pactl({"unload-module", other}), 0);
    level_after(*system, 0.5);
    EXPECT_FALSE(system->rebuild_requested());
    EXPECT_NE(system->status().kind, Kind::Failed);
    // With no output left there is nothing to follow: a failure, not a capture of nothing.
    ASSERT_EQ(daemon_.pactl({"unload-module", "module-null-sink"}), 0);
    EXPECT_TRUE(eventually([&] { return system->rebuild_requested(); }));
    EXPECT_EQ(system->status().kind, Kind::Failed);
}

// The source list hears of a new default output at once, not only at the next 2 s discovery.
TEST_F(LiveCapture, SourceDiscoveryNoticesTheNewDefaultOutput) {
    ASSERT_FALSE(daemon_.add_null_sink("other_sink").empty());
    auto system = open(std::nullopt);
    ASSERT_TRUE(system);
    const auto t0 = AudioSourceMonitor::Clock::now();
    AudioSourceMonitor monitor(t0);
    ASSERT_TRUE(monitor.has_events());
    ASSERT_EQ(daemon_.pactl({"set-default-sink", "other_sink"}), 0);
    // The monitor's clock never reaches its period: only a change notification starts a discovery.
    std::string first_output;
    EXPECT_TRUE(eventually([&] {
        if (auto list = monitor.poll(t0 + 1s, std::nullopt))
            for (const auto& s : *list)
                if (std::holds_alternative<kind::OutputDevice>(s.kind)) {
                    first_output = s.name;  // the default output comes first
                    break;
                }
        return first_output == "other_sink";
    })) << first_output;
}

TEST_F(LiveCapture, AChosenMicrophoneStaysChosenAndItsLossIsAFailure) {
    ScopedLogRecorder log;
    const std::string fifo = daemon_.add_pipe_source("chosen_mic", 1);
    ASSERT_FALSE(fifo.empty());
    PulseDaemon::ToneWriter writer(fifo, 440.0, kAmplitude, 30.0, 1);
    auto mic = find_source(identity::InputDevice{"chosen_mic"});
    ASSERT_TRUE(mic);
    auto capture = open(*mic);
    ASSERT_TRUE(capture);
    ASSERT_TRUE(eventually([&] { return hears_tone(*capture); })) << newest_level_db(*capture);

    // A new input device that becomes the default, with the module that moves streams to new
    // devices: the chosen one keeps being recorded, and the server refuses to move it by hand.
    ASSERT_EQ(daemon_.pactl({"load-module", "module-switch-on-connect"}), 0);
    ASSERT_FALSE(daemon_.add_pipe_source("new_mic", 1).empty());
    ASSERT_EQ(daemon_.pactl({"set-default-source", "new_mic"}), 0);
    EXPECT_NEAR(level_after(*capture, 0.5), kToneDb, 1.0);
    const auto outputs = daemon_.indices("source-outputs");
    ASSERT_FALSE(outputs.empty());
    for (const auto& index : outputs) EXPECT_NE(daemon_.pactl({"move-source-output", index, "new_mic"}), 0) << index;
    EXPECT_NEAR(level_after(*capture, 0.5), kToneDb, 1.0);
    EXPECT_FALSE(capture->rebuild_requested());

    // The device goes away: a capture failure, in the input path's own words.
    (void)daemon_.pactl({"unload-module", "module-pipe-source"});
    EXPECT_TRUE(eventually([&] { return capture->rebuild_requested(); }));
    EXPECT_EQ(capture->status(), (AudioCaptureStatus{Kind::Failed, "Capture stream stopped unexpectedly"}));
    EXPECT_TRUE(logged(log, "auralith::audio|error|Audio stream error: record stream ended: "));
    EXPECT_TRUE(logged(log, "; flagging capture for rebuild"));
}

TEST_F(LiveCapture, AChosenOutputStaysChosenAndItsLossIsAFailure) {
    ASSERT_FALSE(daemon_.add_null_sink("other_sink").empty());
    ASSERT_GT(daemon_.play_tone_into("other_sink", 440.0, kAmplitude, 60.0), 0);
    auto output = find_source(identity::OutputDeviceStream{"pulse-sink:other_sink", 0});
    ASSERT_TRUE(output);
    auto capture = open(*output);
    ASSERT_TRUE(capture);
    ASSERT_TRUE(eventually([&] { return hears_tone(*capture); })) << newest_level_db(*capture);
    // Changing the default output does not move a chosen output's stream.
    ASSERT_EQ(daemon_.pactl({"set-default-sink", "other_sink"}), 0);
    ASSERT_EQ(daemon_.pactl({"set-default-sink", PulseDaemon::kSink}), 0);
    for (const auto& index : daemon_.indices("source-outputs"))
        EXPECT_NE(daemon_.pactl({"move-source-output", index, std::string(PulseDaemon::kSink) + ".monitor"}), 0);
    EXPECT_NEAR(level_after(*capture, 0.5), kToneDb, 1.0);

    ScopedLogRecorder log;
    const std::string module = daemon_.pactl_output({"list", "short", "modules"});
    std::string index;
    std::istringstream lines(module);
    for (std::string line; std::getline(lines, line);)
        if (line.find("sink_name=other_sink") != std::string::npos) index = line.substr(0, line.find('\t'));
    ASSERT_FALSE(index.empty()) << module;
    ASSERT_EQ(daemon_.pactl({"unload-module", index}), 0);
    EXPECT_TRUE(eventually([&] { return capture->rebuild_requested(); }));
    EXPECT_EQ(capture->status(),
              (AudioCaptureStatus{Kind::Failed, "Core Audio tap reported AggregateDeviceUnavailable"}));
    EXPECT_TRUE(logged(log, "Core Audio tap reported AggregateDeviceUnavailable; flagging capture for rebuild"));
    // Opened again while the device is gone, it fails at once.
    EXPECT_FALSE(AudioCapture::create(*output, 65536));
}

TEST_F(LiveCapture, ARestartedServerFailsEveryCaptureAndTheyOpenAgain) {
    const pid_t player = daemon_.play_tone(440.0, kAmplitude, 40.0, "tone-player");
    ASSERT_GT(player, 0);
    const std::string fifo = daemon_.add_pipe_source("chosen_mic", 1);
    ASSERT_FALSE(fifo.empty());
    std::optional<AudioSourceInfo> app;
    ASSERT_TRUE(eventually([&] { return (app = find_application("tone-player")).has_value(); }));
    auto output = find_source(identity::OutputDeviceStream{std::string("pulse-sink:") + PulseDaemon::kSink, 0});
    auto mic = find_source(identity::InputDevice{"chosen_mic"});
    ASSERT_TRUE(output && mic);

    std::vector<std::pair<std::string, std::unique_ptr<AudioCapture>>> captures;
    captures.emplace_back("system", open(std::nullopt));
    captures.emplace_back("application", open(*app));
    captures.emplace_back("output", open(*output));
    captures.emplace_back("input", open(*mic));
    for (auto& [name, c] : captures) ASSERT_TRUE(c) << name;
    ASSERT_TRUE(eventually([&] { return hears_tone(*captures[0].second); }));

    ScopedLogRecorder log;
    daemon_.kill_server();
    for (auto& [name, c] : captures) {
        EXPECT_TRUE(eventually([&] { return c->rebuild_requested(); })) << name;
        EXPECT_EQ(c->status().kind, Kind::Failed) << name;
    }
    EXPECT_EQ(captures[0].second->status().message, "Core Audio tap reported CoreAudioServiceRestarted");
    EXPECT_TRUE(logged(log, "Core Audio tap reported CoreAudioServiceRestarted; flagging capture for rebuild"));
    EXPECT_TRUE(logged(log, "Audio stream error: sound server connection lost: "));

    // While it is away, every kind fails to open and says why.
    for (std::optional<AudioSourceInfo> source : {std::optional<AudioSourceInfo>(), std::optional(*output),
                                                  std::optional(*mic)}) {
        auto again = AudioCapture::create(source, 65536);
        ASSERT_FALSE(again);
        EXPECT_TRUE(again.error().starts_with("No sound server is running (PulseAudio or PipeWire): ")) << again.error();
    }

    ASSERT_TRUE(daemon_.start_server()) << daemon_.error();
    ASSERT_GT(daemon_.play_tone(440.0, kAmplitude, 40.0), 0);
    auto system = open(std::nullopt);
    ASSERT_TRUE(system);
    EXPECT_TRUE(eventually([&] { return hears_tone(*system); })) << newest_level_db(*system);
    EXPECT_TRUE(open(*output));
}

// A tap is made from the server's world as it is at that moment. When the server does not answer
// then (stopped, or this process starved of CPU), the tap call returns only a status code; the
// cause is kept for the caller, so a capture start says the server did not answer rather than
// that none runs. After a few attempts on a stopped server its queue of connections not yet
// accepted is full and the library calls each new one refused: still a server that does not answer.
TEST_F(LiveCapture, TapRefusedByASilentServerKeepsTheCause) {
    struct Case {
        bool queue_full;
        std::string cause;
    };
    for (const Case& c : {Case{false, pulse::no_answer_within(pulse::kSetupTimeout)},
                          Case{true, pulse::kNoNewConnections}}) {
        SCOPED_TRACE(c.cause);
        auto description = orvex::target::TapDescriptionBuilder::global_excluding({})
                               .name("auralith capture")
                               .mono(false)
                               .private_tap(true)
                               .mute_behavior(0)
                               .build();
        ASSERT_TRUE(description);
        ASSERT_TRUE(daemon_.pause_server());
        QueuedConnections waiting;
        if (c.queue_full) {
            ASSERT_TRUE(waiting.fill(daemon_.server().substr(std::string_view("unix:").size())));
        }
        auto tap = orvex::tap::ProcessTap::create(std::move(*description));
        daemon_.resume_server();
        ASSERT_FALSE(tap);
        EXPECT_EQ(coreaudio::take_sound_server_refusal(), c.cause);
        EXPECT_EQ(coreaudio::take_sound_server_refusal(), std::nullopt) << "a cause is told once";
        // Answering again, the server first takes the connections that waited, then lets the same
        // tap be made.
        waiting.release();
        EXPECT_TRUE(eventually([] { return pulse::read_snapshot().has_value(); }));
        EXPECT_TRUE(open(std::nullopt));
    }
}

// Without a server nothing is invented: no test signal, no capture that reads as running.
TEST(LiveCaptureWithoutServer, FailsNamingTheServerAndOpensOnceOneRuns) {
    PulseDaemon later(PulseDaemon::Start::Later);
    ASSERT_FALSE(later.dir().empty()) << later.error();
    later.use();
    ca::reset();
    ca::use_sound_server(true);

    auto capture = AudioCapture::create(std::nullopt, 65536);
    ASSERT_FALSE(capture);
    EXPECT_TRUE(capture.error().starts_with("No sound server is running (PulseAudio or PipeWire): ")) << capture.error();
    const auto sources = list_audio_sources_retaining(std::nullopt);
    ASSERT_EQ(sources.size(), 1u);
    EXPECT_EQ(sources[0].name, "All System Audio");

    ASSERT_TRUE(later.start_server()) << later.error();
    auto running = AudioCapture::create(std::nullopt, 65536);
    ASSERT_TRUE(running) << running.error();
    // The null sink plays nothing: what arrives is digital silence, not a made-up signal.
    const uint64_t from = (*running)->buffer()->left.total_written();
    ASSERT_TRUE(eventually([&] { return (*running)->buffer()->left.total_written() >= from + kRate / 2; }));
    EXPECT_LT(newest_level_db(**running), -100.0);
    running->reset();
    ca::reset();
}
