// Tap captures end to end on the Core Audio stand-in: targets per source kind, samples from the
// tap into the rings, the worker's failures and quiet ends, nothing left behind when
// construction fails, and a steady state without allocations.
#include <gtest/gtest.h>

#include <dirent.h>

#include <thread>

#include "../orvex/standin_fixture.hpp"
#include "../support/allocation_counter.hpp"
#include "../support/recording_sink.hpp"
#include "audio/audio.hpp"
#include "audio/core_audio_tap.hpp"
#include "orvex/tap.hpp"
#include "orvex/target.hpp"

using namespace audio;
using Kind = AudioCaptureStatus::Kind;

namespace {

// Counts the entries under /proc/self/task other than "." and "..", which on Linux is the number
// of threads in this process, and yields 0 if the directory cannot be opened. Tests compare it
// with the count taken in SetUp to show that a capture left no thread running.
size_t thread_count() {
    size_t n = 0;
    if (DIR* d = opendir("/proc/self/task")) {
        while (dirent* e = readdir(d))
            if (e->d_name[0] != '.') ++n;
        closedir(d);
    }
    return n;
}

// Waits (bounded) until `done`; no allocation while it waits.
template <class Done>
bool wait_for(Done done, std::chrono::milliseconds limit = std::chrono::milliseconds(5000)) {
    // Polls `done` every 200 microseconds and returns false only once the clock has passed the
    // deadline; a condition that is already true returns at once without sleeping.
    const auto deadline = std::chrono::steady_clock::now() + limit;
    while (!done()) {
        if (std::chrono::steady_clock::now() > deadline) return false;
        std::this_thread::sleep_for(std::chrono::microseconds(200));
    }
    return true;
}

// Gives the single aggregate device's id, or 0 when there is none or more than one, so a caller's
// ASSERT_NE(device, 0) also fails when several exist.
coreaudio::AudioObjectID only_aggregate() {
    auto ids = ca::aggregate_device_ids();
    return ids.size() == 1 ? ids[0] : 0;
}

class TapCapture : public orvex_test::StandIn {
protected:
    void SetUp() override {
        StandIn::SetUp();
        // Packets of 512 frames per cycle are what the later sample counts rest on, such as four
        // cycles for 2048 samples.
        ca::set_io_pacing({.frames_per_cycle = 512, .gated = true});
        // The stand-in's notification thread lives for the whole process: start it first.
        ca::notify(coreaudio::kAudioObjectSystemObject, {});
        ca::flush_notifications();
        // Counted after the notification thread has started, so that thread is part of the
        // baseline and any later difference is a thread a capture left running.
        threads_ = thread_count();
    }
    size_t threads_ = 0;
};

}  // namespace

TEST_F(TapCapture, SystemSourceOpensAPrivateUnmutedGlobalTap) {
    ScopedLogRecorder log;
    {
        // Created in an inner scope so the capture is destroyed, and logs that it stopped, before
        // the records, baseline and thread count are checked below.
        auto capture = AudioCapture::create(std::nullopt, 65536);
        ASSERT_TRUE(capture) << capture.error();
        EXPECT_EQ((*capture)->sample_rate(), 48000u);
        EXPECT_EQ((*capture)->source().name, "All System Audio");
        auto taps = ca::tap_ids();
        ASSERT_EQ(taps.size(), 1u);
        auto tap = *ca::tap_info(taps[0]);
        EXPECT_EQ(tap.name, "auralith capture");
        EXPECT_TRUE(tap.is_private);
        EXPECT_FALSE(tap.mono);
        EXPECT_EQ(tap.mute_behavior, 0);
        EXPECT_TRUE(tap.exclusive);
        EXPECT_TRUE(tap.processes.empty());
        // Before any IO cycle is allowed, the capture reports Starting rather than Active or
        // NoSignal.
        EXPECT_EQ((*capture)->status_at(std::chrono::steady_clock::now()).kind, Kind::Starting);
    }
    auto records = log.records();
    EXPECT_NE(std::ranges::find(records, "auralith::audio|info|Using audio source: All System Audio (48000 Hz)"), records.end());
    EXPECT_NE(std::ranges::find(records, "auralith::audio|info|Audio capture stopped"), records.end());
    for (auto& r : records) EXPECT_FALSE(r.starts_with("auralith::audio::core_audio_tap|error")) << r;
    expect_baseline();
    EXPECT_EQ(thread_count(), threads_);
}

TEST_F(TapCapture, TargetPerKindAndAvailability) {
    struct Case {
        const char* label;
        bool bundle_taps;
        AudioSourceInfo source;
        std::optional<std::string> error;  // else: what the tap records
        std::vector<std::string> bundle_ids;
        std::vector<uint32_t> processes;
        std::optional<std::string> device_uid;
    };
    using kind::Application;
    using kind::OutputDevice;
    // Each case says whether CATapDescription offers setBundleIDs:, gives the source, and gives
    // either the expected error or what the tap must record. A bundle app is targeted by bundle ID
    // when that selector exists, even while unavailable, and by its process list otherwise; a pid
    // app needs at least one process; an output device stream records the device UID and stream
    // index; an unavailable output device, or an unavailable bundle app without bundle taps, fails
    // with a message naming the source.
    const Case cases[] = {
        {"bundle app, unavailable", true, {"Music", Application{{}, "com.music"}, identity::ApplicationBundle{"com.music"}, false},
         std::nullopt, {"com.music"}, {}, std::nullopt},
        {"bundle app without bundle taps", false,
         {"Music", Application{{7, 9}, "com.music"}, identity::ApplicationBundle{"com.music"}, true}, std::nullopt, {}, {7, 9},
         std::nullopt},
        {"pid app", true, {"tool", Application{{7}, std::nullopt}, identity::ApplicationPid{70}, true}, std::nullopt, {}, {7},
         std::nullopt},
        {"pid app without processes", true, {"tool", Application{{}, std::nullopt}, identity::ApplicationPid{70}, true},
         "Application 'tool' is not currently producing audio", {}, {}, std::nullopt},
        {"bundle app gone without bundle taps", false,
         {"Music", Application{{7}, "com.music"}, identity::ApplicationBundle{"com.music"}, false},
         "Application 'Music' is not currently producing audio", {}, {}, std::nullopt},
        {"output stream", true, {"Desk", OutputDevice{"desk-uid", 1, true}, identity::OutputDeviceStream{"desk-uid", 1}, true},
         std::nullopt, {}, {}, "desk-uid"},
        {"output stream gone", true, {"Desk", OutputDevice{"desk-uid", 1, true}, identity::OutputDeviceStream{"desk-uid", 1}, false},
         "Output device 'Desk' is no longer available", {}, {}, std::nullopt},
    };
    for (const auto& c : cases) {
        // Each case repeats SetUp's pacing and sets the selector's availability after the reset,
        // so every case runs under the same settings.
        ca::reset();
        ca::set_io_pacing({.frames_per_cycle = 512, .gated = true});
        ca::set_instance_method_available("CATapDescription", "setBundleIDs:", c.bundle_taps);
        auto capture = AudioCapture::create(c.source, 4096);
        if (c.error) {
            ASSERT_FALSE(capture) << c.label;
            EXPECT_EQ(capture.error(), *c.error) << c.label;
            // A failed create must not leave a tap behind.
            EXPECT_TRUE(ca::tap_ids().empty()) << c.label;
            continue;
        }
        ASSERT_TRUE(capture) << c.label << ": " << capture.error();
        auto tap = *ca::tap_info(ca::tap_ids().at(0));
        EXPECT_EQ(tap.bundle_ids, c.bundle_ids) << c.label;
        EXPECT_EQ(tap.processes, c.processes) << c.label;
        EXPECT_EQ(tap.device_uid, c.device_uid) << c.label;
        // The stream index 1 comes from the OutputDeviceStream identity in the case.
        if (c.device_uid) { EXPECT_EQ(tap.stream, 1) << c.label; }
    }
}

TEST_F(TapCapture, RampArrivesInBothRingsAndMakesTheCaptureActive) {
    auto capture = AudioCapture::create(std::nullopt, 65536);
    ASSERT_TRUE(capture) << capture.error();
    auto& c = **capture;
    const auto device = only_aggregate();
    ASSERT_NE(device, 0u);
    ca::allow_io_cycles(device, 4);
    // 2048 samples are the four allowed cycles of 512 frames each.
    ASSERT_TRUE(wait_for([&] { return c.buffer()->left.total_written() >= 2048; }));
    std::vector<float> left, right;
    c.buffer()->left.get_since_into(0, left);
    c.buffer()->right.get_since_into(0, right);
    ASSERT_GE(left.size(), 2048u);
    ASSERT_GE(right.size(), 2048u);
    // The expected ramp is i / 2^20 on the left and its negation on the right; for i below 2^24
    // this is exact in float, so exact equality is checked, e.g. i = 1024 gives 0.0009765625.
    for (size_t i = 0; i < 2048; ++i) {
        ASSERT_EQ(left[i], float(double(i) / double(1u << 20))) << i;
        ASSERT_EQ(right[i], -float(double(i) / double(1u << 20))) << i;
    }
    EXPECT_EQ(c.status().kind, Kind::Active);
}

TEST_F(TapCapture, SilenceNeverMarksASignal) {
    auto capture = AudioCapture::create(std::nullopt, 65536);
    ASSERT_TRUE(capture);
    const auto device = only_aggregate();
    // The tap is set to silence before any cycle is allowed, so every delivered frame is silent;
    // 1536 is three cycles of 512.
    ca::set_tap_signal(ca::tap_ids().at(0), {.kind = ca::Signal::Kind::Silence});
    ca::allow_io_cycles(device, 3);
    ASSERT_TRUE(wait_for([&] { return (*capture)->buffer()->left.total_written() >= 1536; }));
    // Frames arrive but none is audible: after 2 s this reads as no signal, since recording here
    // needs no permission the user could be missing.
    EXPECT_EQ((*capture)->status_at(std::chrono::steady_clock::now() + std::chrono::seconds(3)).kind,
              Kind::NoSignal);
}

TEST_F(TapCapture, PacketsArePublishedInChunksWithinTheMargin) {
    // Records which ring, L or R, received each chunk and its size; the capacity of 64 is what
    // sets the chunk size.
    struct SpyRing {
        char ear;
        size_t cap;
        std::vector<std::pair<char, size_t>>* log;
        size_t capacity() const { return cap; }
        void write_chunk(std::span<const float> s) { log->push_back({ear, s.size()}); }
    };
    std::vector<std::pair<char, size_t>> log;
    struct {
        SpyRing left, right;
    } rings{{'L', 64, &log}, {'R', 64, &log}};
    std::vector<float> l(20, 0.5f), r(20, -0.5f);
    core_audio_tap::publish_packet(rings, std::span<const float>(l), std::span<const float>(r), 20);
    using E = std::pair<char, size_t>;
    // 20 samples per channel into rings of capacity 64 go out in chunks of at most 8, an eighth of
    // the capacity, with each right chunk written before the matching left one: 8, 8, then the
    // remaining 4.
    EXPECT_EQ(log, (std::vector<E>{{'R', 8}, {'L', 8}, {'R', 8}, {'L', 8}, {'R', 4}, {'L', 4}}));

    // Through a real capture: rings of 256 samples (margin 32) receive 512-frame packets and a
    // reader still gets an intact ramp.
    auto capture = AudioCapture::create(std::nullopt, 256);
    ASSERT_TRUE(capture);
    ca::allow_io_cycles(only_aggregate(), 2);
    ASSERT_TRUE(wait_for([&] { return (*capture)->buffer()->left.total_written() >= 1024; }));
    std::vector<float> out;
    // Of the 1024 samples written, the ring of 256 hands back 224, its capacity less the margin of
    // 32; got.first is where that window starts, and the values from there must still be the
    // unbroken ramp.
    auto got = (*capture)->buffer()->left.get_since_into(0, out);
    ASSERT_EQ(got.total, 1024u);
    ASSERT_EQ(out.size(), 224u);
    for (size_t i = 0; i < out.size(); ++i) ASSERT_EQ(out[i], float(double(got.first + i) / double(1u << 20)));
}

TEST_F(TapCapture, VanishedTapEndsTheWorkerAndRaisesTheRebuildFlag) {
    ScopedLogRecorder log;
    auto capture = AudioCapture::create(std::nullopt, 65536);
    ASSERT_TRUE(capture);
    // Removing the tap under the running worker must end the worker, set the rebuild flag, turn
    // the status to Failed with the tap's reported reason, and log it at error level.
    ca::vanish_tap(ca::tap_ids().at(0));
    ASSERT_TRUE(wait_for([&] { return (*capture)->rebuild_requested(); }));
    EXPECT_EQ((*capture)->status(), (AudioCaptureStatus{Kind::Failed, "Core Audio tap reported TapUnavailable"}));
    auto records = log.records();
    EXPECT_NE(std::ranges::find(records,
                                "auralith::audio::core_audio_tap|error|Core Audio tap reported TapUnavailable; flagging capture for rebuild"),
              records.end());
}

TEST_F(TapCapture, RefusedRateLeavesNothingBehind) {
    // A sample rate of 0.0 makes creation fail; the error text must include the refused rate, and
    // the baseline and thread count must be as before.
    ca::set_default_tap_format(ca::float32_format(0.0, 2));
    auto capture = AudioCapture::create(std::nullopt, 65536);
    ASSERT_FALSE(capture);
    EXPECT_NE(capture.error().find("0"), std::string::npos) << capture.error();
    expect_baseline();
    EXPECT_EQ(thread_count(), threads_);
}

TEST_F(TapCapture, WorkerThatCannotStartLeavesNothingBehind) {
    // Builds the worker's inputs by hand, a private tap description excluding no processes and a
    // started TapCapture, so that the spawn hook can be replaced.
    auto description = orvex::target::TapDescriptionBuilder::global_excluding({}).private_tap(true).build();
    ASSERT_TRUE(description);
    auto tap = orvex::tap::ProcessTap::create(std::move(*description));
    ASSERT_TRUE(tap);
    auto started = orvex::capture::TapCapture::start(std::move(*tap), {});
    ASSERT_TRUE(started);
    core_audio_tap::TapWorkerOptions options;
    // The hook throws std::system_error with resource_unavailable_try_again, as std::thread's
    // constructor does when no thread can be created; create must turn this into an error and
    // leave the baseline and thread count as they were.
    options.spawn = [](std::function<void()>) -> std::thread {
        throw std::system_error(std::make_error_code(std::errc::resource_unavailable_try_again));
    };
    auto worker = core_audio_tap::CoreAudioTapCapture::create(
        std::move(started->first), std::move(started->second), StereoAudioBuffer::create(1024),
        std::make_shared<std::atomic<bool>>(true), std::make_shared<std::atomic<bool>>(false), options);
    ASSERT_FALSE(worker);
    EXPECT_TRUE(worker.error().starts_with("failed to spawn Core Audio tap capture thread: ")) << worker.error();
    expect_baseline();
    EXPECT_EQ(thread_count(), threads_);
}

TEST_F(TapCapture, DecodeFailureTextCarriesItsContext) {
    // Tap formats the library starts on always decode; the message is built the same way for
    // any decode error, so check the composition directly.
    orvex::error::Error e(orvex::error::InvalidAudioDataLength{7, 4});
    EXPECT_EQ(core_audio_tap::decode_failure_message(e), "failed to decode Core Audio tap chunk: " + e.message());
}

TEST_F(TapCapture, SteadyStateAllocatesNothingPerPacket) {
    auto capture = AudioCapture::create(std::nullopt, 65536);
    ASSERT_TRUE(capture);
    const auto device = only_aggregate();
    auto& left = (*capture)->buffer()->left;
    ca::allow_io_cycles(device, 8);
    // Eight cycles come first, so any allocations made while the capture settles happen before
    // counting starts.
    ASSERT_TRUE(wait_for([&] { return left.total_written() >= 8 * 512; }));
    allocation_counter::allocations = 0;
    allocation_counter::counting = true;
    // 32 more cycles take the total to 40 × 512 = 20480 samples; counting stops before the ASSERT
    // so that a failure report's own allocations are not counted.
    ca::allow_io_cycles(device, 32);
    const bool arrived = wait_for([&] { return left.total_written() >= 40 * 512; });
    allocation_counter::counting = false;
    ASSERT_TRUE(arrived);
    EXPECT_EQ(allocation_counter::allocations.load(), 0);
}
