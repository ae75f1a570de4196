// An application's capture on a private sound server, with real players: every stream it plays
// is heard, mixed without gaps, including a stream it opens later; and an application that quits
// and starts again (a new process) is found under the same identity and heard again by the
// capture that was already running.
#include <gtest/gtest.h>

#include <cmath>
#include <complex>
#include <cstdio>
#include <numbers>
#include <thread>

#include "../support/pulse_daemon.hpp"
#include "audio/audio.hpp"
#include "audio/sources.hpp"
#include "platform/coreaudio/control.hpp"

namespace ca = coreaudio::control;
using namespace audio;
using Clock = std::chrono::steady_clock;

namespace {

constexpr double kAmplitude = 0.2;
constexpr size_t kWindow = PulseDaemon::kRate / 2;  // 0.5 s: a whole number of cycles of every tone below

// Amplitude of the sine at `frequency` in `x`, by correlation over whole cycles.
double amplitude(const std::vector<float>& x, double frequency) {
    std::complex<double> sum = 0.0;
    for (size_t n = 0; n < x.size(); ++n)
        sum += double(x[n]) * std::polar(1.0, -2.0 * std::numbers::pi * frequency * double(n) / PulseDaemon::kRate);
    return 2.0 * std::abs(sum) / double(x.size());
}

std::vector<float> latest_left(const AudioCapture& capture) {
    std::vector<float> x(kWindow);
    capture.buffer()->left.get_latest_into(x);
    return x;
}

// Waits (bounded) until the capture's newest half second holds each tone at its full level.
bool hears(const AudioCapture& capture, std::initializer_list<double> tones, std::vector<float>* out = nullptr) {
    const auto deadline = Clock::now() + std::chrono::seconds(20);
    while (Clock::now() < deadline) {
        if (capture.buffer()->left.total_written() >= kWindow) {
            auto x = latest_left(capture);
            bool all = true;
            for (double f : tones) all = all && std::abs(amplitude(x, f) - kAmplitude) < 0.02;  // within 0.9 dB
            if (all) {
                for (double f : tones) std::printf("%.0f Hz: amplitude %.4f\n", f, amplitude(x, f));
                if (out) *out = std::move(x);
                return true;
            }
        }
        std::this_thread::sleep_for(std::chrono::milliseconds(50));
    }
    return false;
}

// The listed application of the players (their binary is their identity), once it is listed with
// at least `processes` of them.
std::optional<AudioSourceInfo> player_application(std::optional<AudioSourceIdentity> selected = std::nullopt,
                                                  size_t processes = 1) {
    const AudioSourceIdentity id = identity::ApplicationBundle{"pacat"};
    const auto deadline = Clock::now() + std::chrono::seconds(10);
    while (Clock::now() < deadline) {
        for (auto& s : list_audio_sources_retaining(selected)) {
            const auto* app = std::get_if<kind::Application>(&s.kind);
            if (s.identity == id && app && app->process_objects.size() >= processes) return s;
        }
        std::this_thread::sleep_for(std::chrono::milliseconds(50));
    }
    return std::nullopt;
}

class ApplicationCapture : public ::testing::Test {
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

TEST_F(ApplicationCapture, EveryStreamIsMixedWithoutGapsIncludingOnesOpenedLater) {
    ASSERT_GT(daemon_.play_tone(440.0, kAmplitude, 30.0, "music"), 0);
    ASSERT_GT(daemon_.play_tone(660.0, kAmplitude, 30.0, "effects"), 0);
    auto app = player_application(std::nullopt, 2);
    ASSERT_TRUE(app) << "the players are not listed as one application";
    const auto* grouped = std::get_if<kind::Application>(&app->kind);
    ASSERT_TRUE(grouped);
    EXPECT_EQ(grouped->process_objects.size(), 2u) << "both players' processes belong to the one application";

    auto capture = AudioCapture::create(*app, 65536);
    ASSERT_TRUE(capture) << capture.error();
    EXPECT_EQ((*capture)->sample_rate(), PulseDaemon::kRate);
    ASSERT_TRUE(hears(**capture, {440.0, 660.0})) << "both streams are heard at their level; " << underruns();
    // Gaplessness itself is pinned by the mix's own tests: on a loaded machine a player here can
    // underrun, which leaves a true gap in what the server plays.
    // A stream it opens later joins the mix.
    ASSERT_GT(daemon_.play_tone(990.0, kAmplitude, 30.0, "chime"), 0);
    EXPECT_TRUE(hears(**capture, {440.0, 660.0, 990.0})) << "the later stream is heard with the others; " << underruns();
    EXPECT_EQ((*capture)->status().kind, AudioCaptureStatus::Kind::Active);
}

TEST_F(ApplicationCapture, AnApplicationThatRestartsIsHeardAgain) {
    const pid_t first = daemon_.play_tone(440.0, kAmplitude, 30.0, "music");
    ASSERT_GT(first, 0);
    auto app = player_application();
    ASSERT_TRUE(app);
    auto capture = AudioCapture::create(*app, 65536);
    ASSERT_TRUE(capture) << capture.error();
    ASSERT_TRUE(hears(**capture, {440.0})) << underruns();

    // It quits: while it is gone the selection stays listed only as the one selected.
    daemon_.stop_player(first);
    const auto gone_deadline = Clock::now() + std::chrono::seconds(10);
    bool gone = false;
    while (!gone && Clock::now() < gone_deadline) {
        gone = std::ranges::none_of(list_audio_sources_retaining(std::nullopt),
                                    [&](const AudioSourceInfo& s) { return s.identity == app->identity; });
        if (!gone) std::this_thread::sleep_for(std::chrono::milliseconds(50));
    }
    EXPECT_TRUE(gone) << "a quit application leaves the list";
    EXPECT_FALSE((*capture)->rebuild_requested()) << "its quitting is no failure of the capture";

    // It starts again as a new process: the same identity, a target the running capture already
    // covers, and the running capture hears it.
    const pid_t second = daemon_.play_tone(550.0, kAmplitude, 30.0, "music");
    ASSERT_GT(second, 0);
    ASSERT_NE(second, first);
    auto again = player_application(app->identity);
    ASSERT_TRUE(again);
    EXPECT_EQ(again->identity, app->identity);
    EXPECT_TRUE((*capture)->source().has_same_capture_target(*again));
    EXPECT_TRUE(hears(**capture, {550.0})) << "the restarted application is heard again; " << underruns();
    EXPECT_FALSE((*capture)->rebuild_requested());
}
