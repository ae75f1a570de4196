// Real sound through the capture on a private sound server: a tone played into the null sink
// arrives through the system tap, a tone written into a pipe source arrives through the input
// path, both at the level and frequency they were made with, and the playing client is listed
// as an application.
#include <gtest/gtest.h>

#include <cmath>
#include <cstdio>
#include <thread>

#include "../support/pulse_daemon.hpp"
#include "audio/audio.hpp"
#include "audio/sources.hpp"
#include "platform/coreaudio/control.hpp"

namespace ca = coreaudio::control;
using namespace audio;

namespace {

constexpr double kFrequency = 440.0;
constexpr double kAmplitude = 0.25;

struct ToneReading {
    double level_db = -999.0;  // RMS in dB full scale
    double frequency = 0.0;
};

// RMS level and the frequency from the span between the first and last rising zero crossing.
ToneReading read_tone(const std::vector<float>& x, double rate) {
    ToneReading r;
    if (x.size() < 2) return r;
    double sum = 0.0;
    for (float v : x) sum += double(v) * v;
    r.level_db = 10.0 * std::log10(sum / double(x.size()) + 1e-30);
    double first = -1.0, last = -1.0;
    int crossings = 0;
    for (size_t i = 1; i < x.size(); ++i) {
        if (x[i - 1] < 0.0f && x[i] >= 0.0f) {
            const double t = double(i - 1) + double(-x[i - 1]) / double(x[i] - x[i - 1]);
            if (first < 0) first = t;
            last = t;
            ++crossings;
        }
    }
    if (crossings >= 2) r.frequency = double(crossings - 1) * rate / (last - first);
    std::printf("tone: %.3f dBFS (expected %.3f), %.3f Hz\n", r.level_db, 20.0 * std::log10(kAmplitude / std::sqrt(2.0)),
                r.frequency);
    return r;
}

// Waits (bounded) until `ring` holds `samples` samples, then takes the newest `take` of them.
std::vector<float> newest(const AudioBuffer& ring, uint64_t samples, size_t take) {
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(15);
    while (ring.total_written() < samples && std::chrono::steady_clock::now() < deadline)
        std::this_thread::sleep_for(std::chrono::milliseconds(20));
    EXPECT_GE(ring.total_written(), samples) << "the capture stopped taking in sound";
    std::vector<float> out(take);
    ring.get_latest_into(out);
    return out;
}

// Longer than any wait below: the tone still plays whenever the test listens, however slowly
// the machine gets there. The daemon stops it at the end.
constexpr double kToneSeconds = 120.0;

const double kExpectedDb = 20.0 * std::log10(kAmplitude / std::sqrt(2.0));

class SoundServer : public ::testing::Test {
protected:
    void SetUp() override {
        ASSERT_TRUE(daemon_.ok()) << daemon_.error();
        daemon_.use();
        ca::reset();
        ca::use_sound_server(true);
    }
    void TearDown() override { ca::reset(); }
    // A player the server reports as run dry had a gap played for it.
    std::string underruns() const { return "player underruns: " + std::to_string(daemon_.player_underruns()); }
    PulseDaemon daemon_;
};

}  // namespace

TEST_F(SoundServer, ToneInTheNullSinkArrivesThroughTheSystemTap) {
    const pid_t player = daemon_.play_tone(kFrequency, kAmplitude, kToneSeconds, "tone-player");
    ASSERT_GT(player, 0);
    // The player shows up as an application once its stream plays.
    std::optional<AudioSourceInfo> app;
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(10);
    while (!app && std::chrono::steady_clock::now() < deadline) {
        for (auto& s : list_audio_sources_retaining(std::nullopt))
            if (s.identity == AudioSourceIdentity(identity::ApplicationBundle{"pacat"})) app = s;  // its binary
        if (!app) std::this_thread::sleep_for(std::chrono::milliseconds(50));
    }
    ASSERT_TRUE(app) << "the playing client is not listed";
    EXPECT_EQ(app->name, "tone-player");
    auto sources = list_audio_sources_retaining(std::nullopt);
    EXPECT_TRUE(std::ranges::any_of(sources, [](const AudioSourceInfo& s) {
        return std::holds_alternative<kind::OutputDevice>(s.kind) && s.name == "Auralith-Test-Sink";
    })) << "the null sink is listed as an output device";

    auto capture = AudioCapture::create(std::nullopt, 65536);
    ASSERT_TRUE(capture) << capture.error();
    EXPECT_EQ((*capture)->sample_rate(), PulseDaemon::kRate);
    auto x = newest((*capture)->buffer()->left, PulseDaemon::kRate, PulseDaemon::kRate / 2);
    auto tone = read_tone(x, PulseDaemon::kRate);
    EXPECT_NEAR(tone.level_db, kExpectedDb, 0.5) << underruns();
    EXPECT_NEAR(tone.frequency, kFrequency, 0.5) << underruns();
    auto right = read_tone(newest((*capture)->buffer()->right, PulseDaemon::kRate, PulseDaemon::kRate / 2), PulseDaemon::kRate);
    EXPECT_NEAR(right.level_db, kExpectedDb, 0.5) << underruns();
    EXPECT_EQ((*capture)->status().kind, AudioCaptureStatus::Kind::Active);

    // The application's own tap follows its stream.
    auto app_capture = AudioCapture::create(*app, 65536);
    ASSERT_TRUE(app_capture) << app_capture.error();
    auto a = read_tone(newest((*app_capture)->buffer()->left, PulseDaemon::kRate / 2, PulseDaemon::kRate / 4), PulseDaemon::kRate);
    EXPECT_NEAR(a.level_db, kExpectedDb, 0.5) << underruns();
    EXPECT_NEAR(a.frequency, kFrequency, 1.0) << underruns();
}

TEST_F(SoundServer, ToneInAPipeSourceArrivesThroughTheInputPath) {
    const std::string fifo = daemon_.add_pipe_source("auralith_test_pipe", 1);
    ASSERT_FALSE(fifo.empty());
    // Without a recording the FIFO fills; the writer then waits, and stops with the test.
    PulseDaemon::ToneWriter writer(fifo, kFrequency, kAmplitude, 4.0, 1);

    std::optional<AudioSourceInfo> pipe;
    for (auto& s : list_audio_sources_retaining(std::nullopt))
        if (s.identity == AudioSourceIdentity(identity::InputDevice{"auralith_test_pipe"})) pipe = s;
    ASSERT_TRUE(pipe) << "the pipe source is not listed as an input device";
    for (auto& s : list_audio_sources_retaining(std::nullopt)) {
        if (auto* id = std::get_if<identity::InputDevice>(&s.identity)) {
            EXPECT_FALSE(id->id.ends_with(".monitor")) << id->id;
        }
    }

    auto capture = AudioCapture::create(*pipe, 65536);
    ASSERT_TRUE(capture) << capture.error();
    EXPECT_EQ((*capture)->sample_rate(), PulseDaemon::kRate);
    auto left = newest((*capture)->buffer()->left, PulseDaemon::kRate, PulseDaemon::kRate / 2);
    auto tone = read_tone(left, PulseDaemon::kRate);
    EXPECT_NEAR(tone.level_db, kExpectedDb, 0.5);
    EXPECT_NEAR(tone.frequency, kFrequency, 0.5);
    EXPECT_EQ((*capture)->status().kind, AudioCaptureStatus::Kind::Active);
    writer.join();
    // Once the pipe is quiet both rings hold the same samples: a mono device fills both alike.
    std::this_thread::sleep_for(std::chrono::milliseconds(200));
    std::vector<float> l, r;
    auto lt = (*capture)->buffer()->left.get_since_into(0, l);
    auto rt = (*capture)->buffer()->right.get_since_into(0, r);
    EXPECT_EQ(lt, rt);
    EXPECT_TRUE(l == r);
}
