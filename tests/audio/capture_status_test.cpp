// What a tap capture reports, decided from its parts with an injected clock; the rate rounding;
// the audibility threshold and the time stamp of the last audible packet.
#include <gtest/gtest.h>

#include <cmath>
#include <limits>

#include "audio/audio.hpp"
#include "audio/core_audio_tap.hpp"

using namespace audio;
using Kind = AudioCaptureStatus::Kind;
using orvex::capture::CaptureFailure;
using orvex::capture::CaptureStats;
using orvex::capture::CaptureStatus;
using std::chrono::milliseconds;

namespace {

// Fills only the callback and frame counters that the status logic inspects, leaving every other
// CaptureStats field at its default.
CaptureStats stats(uint64_t callbacks, uint64_t frames) {
    CaptureStats s;
    s.callbacks = callbacks;
    s.frames = frames;
    return s;
}

// The lambda captures s by value, so every stats read returns the same snapshot. The default of 10
// callbacks and 5120 frames means that when a test leaves the counters out, the IO path counts as
// working.
TapStatusInputs at(milliseconds elapsed, uint64_t last_signal_ms, CaptureStats s = stats(10, 5120)) {
    TapStatusInputs in;
    in.elapsed = elapsed;
    in.last_signal_ms = last_signal_ms;
    in.stats = [s] { return s; };
    return in;
}

}  // namespace

TEST(TapCaptureStatus, AgesOfTheLastAudibleSample) {
    // An audible sample at 1000 ms stores 1001.
    struct Case {
        int64_t now_ms;
        uint64_t last;
        CaptureStats s;
        Kind kind;
    };
    // The 2 s freshness window includes its limit: stamp 1001 stays Active at 3000 ms and goes
    // NoSignal at 3001. With stamp 0 (nothing audible), elapsed time below 2000 ms gives Starting.
    // After that the counters decide: no callbacks or no frames gives NoSignal, and frames holding
    // only silence give PermissionMayBeRequired.
    const Case cases[] = {
        {2999, 1001, stats(10, 100), Kind::Active},    // 1999 ms ago
        {3000, 1001, stats(10, 100), Kind::Active},    // 2000 ms ago
        {3001, 1001, stats(10, 100), Kind::NoSignal},  // 2001 ms ago, frames keep arriving
        {1999, 0, stats(0, 0), Kind::Starting},        // under 2 s, nothing audible yet
        {2000, 0, stats(0, 0), Kind::NoSignal},        // the IO procedure never ran
        {2500, 0, stats(3, 0), Kind::NoSignal},        // callbacks but no frame written
        {2500, 0, stats(3, 1536), Kind::PermissionMayBeRequired},  // only digital silence
        {500, 1, stats(3, 1536), Kind::Active},
        {0, 5, stats(0, 0), Kind::Active},  // a stamp past now (clock skew) counts as fresh
    };
    // Only the failure paths carry text, so every kind decided here must come with an empty
    // message.
    for (const auto& c : cases) {
        auto status = tap_capture_status(at(milliseconds(c.now_ms), c.last, c.s));
        EXPECT_EQ(status.kind, c.kind) << "now " << c.now_ms << " last " << c.last;
        EXPECT_TRUE(status.message.empty());
    }
}

// Starting is decided from the elapsed time and the stamp alone. The counting lambda shows that
// the stats reader is never called on that path.
TEST(TapCaptureStatus, StatisticsAreReadOnlyWhenTheDecisionNeedsThem) {
    int reads = 0;
    TapStatusInputs in = at(milliseconds(100), 0);
    in.stats = [&] {
        ++reads;
        return stats(1, 1);
    };
    EXPECT_EQ(tap_capture_status(in).kind, Kind::Starting);
    EXPECT_EQ(reads, 0);
}

// A worker error outranks a library Failed status, and both win even while the signal stamp is
// fresh. A Stopped library status is a failure only while running is still set; once running is
// cleared it reads as Reconnecting.
TEST(TapCaptureStatus, FailuresInPriorityOrder) {
    auto failed = CaptureStatus{CaptureStatus::Kind::Failed, CaptureFailure::of(CaptureFailure::Kind::FormatChanged)};
    auto stopped = CaptureStatus{CaptureStatus::Kind::Stopped, {}};

    TapStatusInputs worker_wins = at(milliseconds(2999), 1001);
    worker_wins.worker_error = "Core Audio tap reported TapUnavailable";
    worker_wins.capture_status = failed;
    EXPECT_EQ(tap_capture_status(worker_wins), (AudioCaptureStatus{Kind::Failed, "Core Audio tap reported TapUnavailable"}));

    TapStatusInputs lib_failed = at(milliseconds(2999), 1001);
    lib_failed.capture_status = failed;
    EXPECT_EQ(tap_capture_status(lib_failed), (AudioCaptureStatus{Kind::Failed, "Core Audio capture failed: FormatChanged"}));

    TapStatusInputs stop_running = at(milliseconds(100), 0);
    stop_running.capture_status = stopped;
    EXPECT_EQ(tap_capture_status(stop_running),
              (AudioCaptureStatus{Kind::Failed, "Core Audio capture stopped unexpectedly"}));

    TapStatusInputs stop_cleared = stop_running;
    stop_cleared.running = false;
    EXPECT_EQ(tap_capture_status(stop_cleared).kind, Kind::Reconnecting);
}

// Halves round up (44099.5 becomes 44100). Positive rates below one still give 1, and anything
// past the uint32 range saturates. Zero, negative, NaN and infinite rates give no rate at all.
TEST(TapSampleRate, RoundingAndRefusedRates) {
    struct Case {
        double rate;
        std::optional<uint32_t> out;
    };
    const Case cases[] = {
        {48000.0, 48000u},
        {44099.5, 44100u},
        {44099.49, 44099u},
        {0.3, 1u},
        {0.5, 1u},
        {1e12, std::numeric_limits<uint32_t>::max()},
        {0.0, std::nullopt},
        {-48000.0, std::nullopt},
        {std::nan(""), std::nullopt},
        {std::numeric_limits<double>::infinity(), std::nullopt},
    };
    for (const auto& c : cases) EXPECT_EQ(core_audio_tap::rounded_sample_rate(c.rate), c.out) << c.rate;
}

// Either ear counts, regardless of sign, but only a magnitude strictly greater than 1e-6. The next
// float above 1e-6 already qualifies.
TEST(TapSignal, ThresholdIsStrictlyAboveOneMillionth) {
    struct Case {
        float left, right;
        bool audible;
    };
    const Case cases[] = {
        {0.0f, 0.0f, false}, {1e-6f, 0.0f, false}, {0.0f, -1e-6f, false},
        {2e-6f, 0.0f, true}, {0.0f, -2e-6f, true},  {std::nextafter(1e-6f, 1.0f), 0.0f, true},
    };
    for (const auto& c : cases) {
        // Each vector starts with a zero, so a frame count of 1 looks only at silence and must
        // report nothing audible.
        std::vector<float> left{0.0f, c.left}, right{0.0f, c.right};
        EXPECT_EQ(core_audio_tap::has_signal(left, right, 2), c.audible) << c.left << " " << c.right;
        EXPECT_FALSE(core_audio_tap::has_signal(left, right, 1)) << "only the first frames count";
    }
}

// A device that dropped frames shows it as a jump of the input sample time between packets.
TEST(TapSignal, FramesMissingAreTheForwardJumpOfTheSampleTime) {
    // A count comes only from two known, finite sample times with the actual one ahead. Backward
    // steps, NaN, and fractions under one frame (512 to 512.4) all give 0. A jump from 512 to 1024
    // gives 512.
    struct Case {
        std::optional<double> expected, actual;
        uint64_t missing;
    };
    const Case cases[] = {
        {std::nullopt, 512.0, 0},  // the first packet
        {512.0, std::nullopt, 0},  // a device without sample times
        {512.0, 512.0, 0},
        {512.0, 1024.0, 512},
        {512.0, 511.0, 0},         // time went back: nothing to count
        {512.0, 512.4, 0},         // rounding of a fractional clock
        {512.0, 513.0, 1},
        {512.0, std::nan(""), 0},
    };
    for (const auto& c : cases)
        EXPECT_EQ(core_audio_tap::frames_missing(c.expected, c.actual), c.missing)
            << c.expected.value_or(-1) << " -> " << c.actual.value_or(-1);
}

// Stamps are whole milliseconds elapsed plus one, so 1999.999 ms gives 2000. A now before the
// start saturates to 1. A stamp is therefore never 0, which leaves 0 free to mean that no audible
// sample has been seen.
TEST(TapSignal, StampIsOnePlusWholeMillisecondsSaturating) {
    using core_audio_tap::Clock;
    const Clock::time_point t0{};
    EXPECT_EQ(core_audio_tap::signal_stamp(t0, t0), 1u);
    EXPECT_EQ(core_audio_tap::signal_stamp(t0, t0 + std::chrono::microseconds(1999'999)), 2000u);
    EXPECT_EQ(core_audio_tap::signal_stamp(t0 + milliseconds(5), t0), 1u);
}
