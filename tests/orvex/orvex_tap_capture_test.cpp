/*
 * Tests that TapCapture::start and shutdown run their setup and teardown calls in order, using the
 * StandIn fixture. Each test builds a private process tap with make_tap and may inject a failure
 * or scripted reply first. It then starts capture and compares the ordered teardown calls, as
 * teardown_calls renders them, with an expected list. A successful start yields a capture and a
 * reader: read_chunk_timeout hands out packets, which expect_ramp checks frame by frame, and
 * status and stats report Running, Stopped or Failed. Parked callback-state counts and
 * expect_baseline at the end of tests check that nothing made during a run outlives it.
 */
#include <gtest/gtest.h>

#include <dirent.h>

#include <cstring>
#include <functional>

#include <fstream>
#include <limits>
#include <thread>

#include "orvex/capture/tap_capture.hpp"
#include "orvex/target.hpp"
#include "standin_fixture.hpp"

namespace {

using namespace orvex::capture;
using namespace std::chrono_literals;
using orvex::error::Error;
using orvex::target::TapDescriptionBuilder;
using coreaudio::AudioObjectID;
using coreaudio::AudioStreamBasicDescription;
using coreaudio::fourcc;

// A power of two, so each ramp value (frame mod 32768) / 32768 is an exactly representable float;
// this is what lets expect_ramp compare with ASSERT_EQ instead of a tolerance. Forty packets of
// 512 frames cover 20480 frames, all within one period.
constexpr uint64_t kPeriod = 1u << 15;

// Always forces a private tap. value() is called on both the build and the create result, so
// callers rely on neither step failing; tests that need failures call ProcessTap::create or the
// builder directly.
orvex::tap::ProcessTap make_tap(TapDescriptionBuilder builder = TapDescriptionBuilder::global_excluding({})) {
    return orvex::tap::ProcessTap::create(std::move(builder).private_tap(true).build().value()).value();
}

// The teardown calls, as "Function" or "Function 'sel '" for listener removals, "!" marking a failure.
std::vector<std::string> teardown_calls() {
    std::vector<std::string> out;
    for (auto& c : ca::calls()) {
        using C = ca::Call;
        // Only the five teardown kinds are kept, so setup calls and reads made during a test never
        // disturb the comparisons.
        if (c.call != C::DeviceStop && c.call != C::DestroyIOProcID && c.call != C::RemovePropertyListener &&
            c.call != C::DestroyAggregateDevice && c.call != C::DestroyProcessTap)
            continue;
        std::string s = ca::call_name(c.call);
        // The selector is written as its four bytes, most significant first; for example,
        // fourcc("srst") renders as " 'srst'".
        if (c.call == C::RemovePropertyListener)
            s += std::string(" '") + char(c.selector >> 24) + char(c.selector >> 16) + char(c.selector >> 8) +
                 char(c.selector) + "'";
        // A nonzero status marks a failed attempt, so a retried step shows up as a failed entry
        // followed by a plain one.
        if (c.status) s += " !";
        out.push_back(s);
    }
    return out;
}

// Removal order is the reverse of the registration order listed in
// AFailureAtEveryStepUnwindsInOrder (tfmt, tdsc, tps#, srst, livn), so the last n entries are the
// first n listeners registered, newest first.
const std::vector<std::string> kRemoveAll = {
    "AudioObjectRemovePropertyListener 'livn'", "AudioObjectRemovePropertyListener 'srst'",
    "AudioObjectRemovePropertyListener 'tps#'", "AudioObjectRemovePropertyListener 'tdsc'",
    "AudioObjectRemovePropertyListener 'tfmt'"};

// Joins the lists in argument order, so expected teardown sequences can be written as a few named
// pieces.
std::vector<std::string> concat(std::initializer_list<std::vector<std::string>> parts) {
    std::vector<std::string> out;
    for (auto& p : parts) out.insert(out.end(), p.begin(), p.end());
    return out;
}

class OrvexTapCapture : public orvex_test::StandIn {
protected:
    void SetUp() override {
        StandIn::SetUp();
        // 512 frames per cycle matches the count that expect_ramp requires from every decoded
        // chunk. The run lambda in AFailureAtEveryStepUnwindsInOrder reapplies this pacing after
        // each reset, because SetUp runs only once per test.
        ca::set_io_pacing({.frames_per_cycle = 512, .period = 0ns, .gated = true});
    }
};

TEST_F(OrvexTapCapture, ConfigurationIsCheckedFirstAndTheTapIsDestroyed) {
    // The rows also pin the check order. The first row has both slot_count 0 and
    // capture_output_buffers set, yet reports slot_count, so slot_count is checked first. The
    // other two rows set slot_count to 4 so that only their own check fails.
    const std::pair<CaptureConfig, const char*> cases[] = {
        {{.slot_count = 0, .capture_output_buffers = true}, "invalid capture configuration: slot_count must be greater than zero"},
        {{.max_packet_bytes = 0, .slot_count = 4}, "invalid capture configuration: max_packet_bytes must be greater than zero"},
        {{.slot_count = 4, .capture_output_buffers = true},
         "invalid capture configuration: Core Audio output buffers are writable destinations, not capture data"},
    };
    for (auto& [config, text] : cases) {
        // The call list is cleared for each case so that every comparison sees only its own start
        // attempt.
        ca::clear_calls();
        auto started = TapCapture::start(make_tap(), config);
        ASSERT_FALSE(started);
        EXPECT_EQ(started.error().message(), text);
        // Even when the configuration is rejected, start takes ownership of the tap and destroys
        // it; nothing else is created.
        EXPECT_EQ(teardown_calls(), (std::vector<std::string>{"AudioHardwareDestroyProcessTap"}));
    }
    expect_baseline();
}

// Builds a 48 kHz linear PCM description with one frame per packet, so bytes per packet equals
// bytes per frame. Tests pass flag and size combinations that are deliberately inconsistent.
AudioStreamBasicDescription pcm(uint32_t flags, uint32_t bits, uint32_t channels, uint32_t bytes_per_frame) {
    AudioStreamBasicDescription f{};
    f.mSampleRate = 48000;
    f.mFormatID = coreaudio::kAudioFormatLinearPCM;
    f.mFormatFlags = flags;
    f.mBitsPerChannel = bits;
    f.mChannelsPerFrame = channels;
    f.mBytesPerFrame = bytes_per_frame;
    f.mFramesPerPacket = 1;
    f.mBytesPerPacket = bytes_per_frame;
    return f;
}

TEST_F(OrvexTapCapture, TapFormatIsValidatedInOrder) {
    // Each row is shaped to pass every earlier check and fail exactly one. Row two sets both rate
    // and channels to 0 but reports the rate, so the rate is checked before the channel count. The
    // 9-channel non-interleaved 12-bit row fails the plane count before its unsupported width is
    // seen. For non-interleaved formats, bytes per frame covers one channel: 16-bit stereo needs
    // 2, so 4 is rejected. 1<<30 frames of 8 bytes is 2^33 bytes per packet, which overflows.
    constexpr uint32_t F = coreaudio::kAudioFormatFlagIsFloat, S = coreaudio::kAudioFormatFlagIsSignedInteger,
                       P = coreaudio::kAudioFormatFlagIsPacked, N = coreaudio::kAudioFormatFlagIsNonInterleaved;
    // Copies the base description, applies one mutation to it and returns the copy, so `good`
    // itself stays intact for later rows.
    auto with = [](AudioStreamBasicDescription f, auto change) {
        change(f);
        return f;
    };
    const auto good = pcm(F | P, 32, 2, 8);
    const std::pair<AudioStreamBasicDescription, const char*> cases[] = {
        {with(good, [](auto& f) { f.mSampleRate = std::numeric_limits<double>::quiet_NaN(); }), "invalid sample rate NaN"},
        {with(good, [](auto& f) { f.mSampleRate = 0; f.mChannelsPerFrame = 0; }), "invalid sample rate 0"},
        {with(good, [](auto& f) { f.mSampleRate = -44100; }), "invalid sample rate -44100"},
        {with(good, [](auto& f) { f.mSampleRate = std::numeric_limits<double>::infinity(); }), "invalid sample rate inf"},
        {with(good, [](auto& f) { f.mChannelsPerFrame = 0; }), "invalid capture format: channel count must be greater than zero"},
        {pcm(F, 32, 2, 8), "invalid capture format: linear PCM samples must be packed"},
        {pcm(P | N, 12, 9, 2), "invalid capture format: non-interleaved channel count exceeds the supported plane count"},
        {pcm(P, 8, 2, 2), "unsupported audio format: format_id=0x6c70636d, bits_per_channel=8, format_flags=0x00000008"},
        {pcm(F | P, 24, 2, 6), "unsupported audio format: format_id=0x6c70636d, bits_per_channel=24, format_flags=0x00000009"},
        {pcm(S | P, 12, 2, 3), "unsupported audio format: format_id=0x6c70636d, bits_per_channel=12, format_flags=0x0000000c"},
        {pcm(S | P | N, 16, 2, 4), "invalid capture format: bytes per frame does not match sample width and channel layout"},
        {with(good, [](auto& f) { f.mFramesPerPacket = 0; }), "invalid capture format: frames per packet must be greater than zero"},
        {with(good, [](auto& f) { f.mFramesPerPacket = 1u << 30; }), "invalid capture format: bytes per packet overflow"},
        {with(good, [](auto& f) { f.mBytesPerPacket = 16; }),
         "invalid capture format: bytes per packet does not match bytes and frames per packet"},
    };
    for (auto& [format, text] : cases) {
        ca::set_default_tap_format(format);
        auto started = TapCapture::start(make_tap(), {});
        ASSERT_FALSE(started) << text;
        EXPECT_EQ(started.error().message(), text);
    }
    // None of the failed starts leaves an aggregate device behind.
    EXPECT_EQ(ca::aggregate_device_ids().size(), 0u);
    expect_baseline();
}

TEST_F(OrvexTapCapture, DefaultSlotCapacityHoldsFourThousandFrames) {
    constexpr uint32_t F = coreaudio::kAudioFormatFlagIsFloat, S = coreaudio::kAudioFormatFlagIsSignedInteger,
                       P = coreaudio::kAudioFormatFlagIsPacked, N = coreaudio::kAudioFormatFlagIsNonInterleaved;
    // The default holds 4096 frames. Interleaved stereo float uses 8 bytes per frame, giving
    // 32768. Non-interleaved stereo uses 4 bytes per plane times 2 planes, also 32768. 16-bit mono
    // uses 2 bytes, giving 8192.
    EXPECT_EQ(default_max_packet_bytes(pcm(F | P, 32, 2, 8)), 32768u);
    EXPECT_EQ(default_max_packet_bytes(pcm(F | P | N, 32, 2, 4)), 32768u);
    EXPECT_EQ(default_max_packet_bytes(pcm(S | P, 16, 1, 2)), 8192u);
    EXPECT_EQ(default_max_packet_bytes(pcm(S | P, 8, 1, 1)), 4096u);  // never below 4096
    // A huge bits-per-channel times channel product saturates to the largest size_t instead of
    // wrapping around to a small slot size.
    EXPECT_EQ(default_max_packet_bytes(pcm(S | P, 0xFFFFFFF8u, 0xFFFFFFFFu, 1)), std::numeric_limits<size_t>::max());
    // Both the interleaved and the non-interleaved stereo float layouts pass validation.
    EXPECT_TRUE(validate_capture_format(pcm(F | P, 32, 2, 8)));
    EXPECT_TRUE(validate_capture_format(pcm(F | P | N, 32, 2, 4)));
}

// Reads `packets` packets of the ramp the stand-in plays and checks every frame.
void expect_ramp(CaptureReader& reader, AudioObjectID device, uint64_t packets) {
    ca::allow_io_cycles(device, packets);
    CaptureChunkBuffer buffer;
    std::vector<float> left, right;
    uint64_t frame = 0;
    for (uint64_t p = 0; p < packets; ++p) {
        // The 30 s timeout only bounds a hang; in normal runs the released cycles are already
        // available.
        auto chunk = reader.read_chunk_timeout(buffer, 30s);
        ASSERT_TRUE(chunk) << "packet " << p;
        // Every packet must decode to exactly 512 stereo frames, one frames_per_cycle worth.
        ASSERT_EQ(chunk->decode_stereo_f32(left, right).value(), 512u);
        for (size_t i = 0; i < 512; ++i, ++frame) {
            // `frame` keeps counting across packets, so a lost, repeated or reordered packet
            // shifts every later value and fails here.
            ASSERT_EQ(left[i], float(frame % kPeriod) / float(kPeriod)) << "frame " << frame;
            // The right channel is expected to be the exact negation of the left one, which checks
            // that the channels are not swapped or mixed.
            ASSERT_EQ(right[i], -left[i]) << "frame " << frame;
        }
    }
}

class OrvexTapCaptureConcurrency : public OrvexTapCapture {};

TEST_F(OrvexTapCaptureConcurrency, EveryTargetKindCarriesTheSignalAndReleasesEverythingOnce) {
    auto process = ca::add_process({.pid = 501});
    // Covers all four target kinds, including a device-stream tap that excludes an empty process
    // list.
    const std::pair<const char*, TapDescriptionBuilder> targets[] = {
        {"global", TapDescriptionBuilder::global_excluding({})},
        {"processes", TapDescriptionBuilder::processes({process})},
        {"bundle ids", TapDescriptionBuilder::bundle_ids({"com.example.player"}, true)},
        {"device stream", TapDescriptionBuilder::device_stream({}, "BuiltInSpeakerDevice", 0, true, true)},
    };
    for (auto& [label, builder] : targets) {
        SCOPED_TRACE(label);
        ca::clear_calls();
        {
            auto tap = make_tap(builder);
            ca::set_tap_signal(tap.id(), {.kind = ca::Signal::Kind::Ramp, .period = kPeriod});
            auto started = TapCapture::start(std::move(tap), {});
            ASSERT_TRUE(started) << started.error().message();
            auto& [capture, reader] = *started;
            EXPECT_EQ(reader.status().kind, CaptureStatus::Kind::Running);
            // Forty packets carry 20480 frames.
            expect_ramp(reader, *capture.aggregate_device_id(), 40);
            EXPECT_EQ(reader.stats().dropped_packets, 0u);

            ASSERT_TRUE(capture.shutdown());
            // Expected teardown order: stop the device, destroy the IO procedure, remove the
            // listeners newest first, then destroy the aggregate device and finally the tap.
            EXPECT_EQ(teardown_calls(), concat({{"AudioDeviceStop", "AudioDeviceDestroyIOProcID"},
                                                kRemoveAll,
                                                {"AudioHardwareDestroyAggregateDevice", "AudioHardwareDestroyProcessTap"}}));
            EXPECT_EQ(reader.status().kind, CaptureStatus::Kind::Stopped);
            CaptureChunkBuffer buffer;
            EXPECT_FALSE(reader.read_chunk_timeout(buffer, 60s));  // stopped and empty: returns at once
            ASSERT_TRUE(capture.shutdown());  // again: nothing left to do
        }
        // 9 = 2 device calls + 5 listener removals + 2 destroys, unchanged after the destructors
        // have run.
        EXPECT_EQ(teardown_calls().size(), 9u) << "released exactly once";
    }
    expect_baseline();
}

TEST_F(OrvexTapCaptureConcurrency, SupervisorThreadIsNamedWithinTheLimit) {
    auto started = TapCapture::start(make_tap(), {});
    ASSERT_TRUE(started);
    // Scans the comm file of every thread in the process. A name is at most 15 visible characters
    // on Linux, which "orvex-capture-s" fills exactly.
    auto named = [] {
        bool found = false;
        DIR* tasks = opendir("/proc/self/task");
        // If opendir fails, the loop body never runs and the result is false.
        while (dirent* e = tasks ? readdir(tasks) : nullptr) {
            std::ifstream comm(std::string("/proc/self/task/") + e->d_name + "/comm");
            std::string name;
            if (std::getline(comm, name) && name == "orvex-capture-s") found = true;
        }
        if (tasks) closedir(tasks);
        return found;
    };
    // The thread names itself as it starts.
    const auto deadline = std::chrono::steady_clock::now() + 30s;
    while (!named() && std::chrono::steady_clock::now() < deadline) std::this_thread::sleep_for(1ms);
    EXPECT_TRUE(named());
}

// One injected failure per start step. An empty `error` means the run lambda expects TapNotFound
// for the tap. `teardown` is the exact list from teardown_calls.
struct StepFailure {
    std::string label;
    std::function<void(AudioObjectID tap)> inject;
    std::string error;
    std::vector<std::string> teardown;
    size_t parks = 0;  // client states kept alive because a procedure could not be unregistered
};

TEST_F(OrvexTapCaptureConcurrency, AFailureAtEveryStepUnwindsInOrder) {
    const std::string tap_destroyed = "AudioHardwareDestroyProcessTap";
    const std::string device_destroyed = "AudioHardwareDestroyAggregateDevice";
    // Returns the last n removals, which are the first n listeners registered, removed newest
    // first. For example, removes(2) gives the 'tdsc' then the 'tfmt' removal.
    auto removes = [&](size_t n) { return std::vector<std::string>(kRemoveAll.end() - long(n), kRemoveAll.end()); };
    const auto other_rate = ca::float32_format(44100.0, 2);
    // A 44.1 kHz float description copied as raw bytes, so it can be scripted as a later format
    // reply that differs from the one read first.
    std::vector<uint8_t> other_format(40);
    std::memcpy(other_format.data(), &other_rate, 40);
    // Cases follow the order of start's steps. Before the aggregate device exists, only the tap is
    // destroyed. After it exists, the device is destroyed first. After all five listeners are
    // registered, the full removals come before both. 'skip = 1' lets the first format read
    // succeed so that only the second one fails. A dead device is reported with the same message
    // as a null device ID.
    const std::vector<StepFailure> cases = {
        {"first format read",
         [](AudioObjectID tap) { ca::inject({.call = ca::Call::GetPropertyData, .status = -1, .object = tap, .selector = fourcc("tfmt")}); },
         "AudioObjectGetPropertyData failed with OSStatus -1", {tap_destroyed}},
        {"tap uid",
         [](AudioObjectID tap) { ca::inject({.call = ca::Call::GetPropertyDataSize, .status = -2, .object = tap, .selector = fourcc("tuid")}); },
         "AudioObjectGetPropertyDataSize failed with OSStatus -2", {tap_destroyed}},
        {"aggregate device",
         [](AudioObjectID) { ca::inject({.call = ca::Call::CreateAggregateDevice, .status = -3}); },
         "AudioHardwareCreateAggregateDevice failed with OSStatus -3", {tap_destroyed}},
        {"aggregate device id 0", [](AudioObjectID) { ca::return_null_id(ca::Call::CreateAggregateDevice); },
         "AudioHardwareCreateAggregateDevice returned kAudioObjectUnknown", {tap_destroyed}},
        {"tap list read",
         [](AudioObjectID) { ca::inject({.call = ca::Call::GetPropertyData, .status = -4, .selector = fourcc("tps#")}); },
         "AudioObjectGetPropertyData failed with OSStatus -4", {device_destroyed, tap_destroyed}},
        {"tap not listed",
         [](AudioObjectID) { ca::script_reply(coreaudio::kAudioObjectSystemObject, fourcc("tps#"), {.payload = std::vector<uint8_t>{}}); },
         "", {device_destroyed, tap_destroyed}},
        {"liveness read",
         [](AudioObjectID) { ca::inject({.call = ca::Call::GetPropertyDataSize, .status = -5, .selector = fourcc("livn")}); },
         "AudioObjectGetPropertyDataSize failed with OSStatus -5", {device_destroyed, tap_destroyed}},
        {"device not alive",
         // The stand-in numbers objects in creation order: the aggregate device follows the tap.
         [](AudioObjectID tap) { ca::script_reply(tap + 1, fourcc("livn"), {.payload = std::vector<uint8_t>{0, 0, 0, 0}}); },
         "AudioHardwareCreateAggregateDevice returned kAudioObjectUnknown", {device_destroyed, tap_destroyed}},
        {"second format read",
         [](AudioObjectID tap) { ca::inject({.call = ca::Call::GetPropertyData, .status = -6, .skip = 1, .object = tap, .selector = fourcc("tfmt")}); },
         "AudioObjectGetPropertyData failed with OSStatus -6", concat({removes(5), {device_destroyed, tap_destroyed}})},
        {"format changed while starting",
         [other_format](AudioObjectID tap) { ca::script_reply(tap, fourcc("tfmt"), {.payload = other_format}, 1); },
         "invalid capture format: tap format changed while capture was starting",
         concat({removes(5), {device_destroyed, tap_destroyed}})},
        {"io procedure", [](AudioObjectID) { ca::inject({.call = ca::Call::CreateIOProcID, .status = -7}); },
         "AudioDeviceCreateIOProcID failed with OSStatus -7", concat({removes(5), {device_destroyed, tap_destroyed}})},
        {"io procedure id null", [](AudioObjectID) { ca::return_null_id(ca::Call::CreateIOProcID); },
         "AudioDeviceCreateIOProcID returned kAudioObjectUnknown", concat({removes(5), {device_destroyed, tap_destroyed}})},
        {"device start", [](AudioObjectID) { ca::inject({.call = ca::Call::DeviceStart, .status = -8}); },
         "AudioDeviceStart failed with OSStatus -8",
         concat({{"AudioDeviceDestroyIOProcID"}, removes(5), {device_destroyed, tap_destroyed}})},
        {"device start, then unregistration",
         [](AudioObjectID) {
             // Start fails, then both attempts to destroy the IO procedure fail. The expected
             // teardown shows exactly two attempts, after which one client state is parked instead
             // of freed and teardown still continues.
             ca::inject({.call = ca::Call::DeviceStart, .status = -8});
             ca::inject({.call = ca::Call::DestroyIOProcID, .status = -9, .times = 2});
         },
         "AudioDeviceStart failed with OSStatus -8",
         concat({{"AudioDeviceDestroyIOProcID !", "AudioDeviceDestroyIOProcID !"}, removes(5), {device_destroyed, tap_destroyed}}),
         1},
    };
    // The baseline parked count is taken first, so only parks caused by this case count. Injection
    // happens after the tap exists because some faults target its ID. Calls are cleared after
    // that, so tap creation is not in the teardown list.
    auto run = [&](const StepFailure& c) {
        SCOPED_TRACE(c.label);
        const size_t parked = parked_callback_state_count();
        auto tap = make_tap();
        const AudioObjectID tap_id = tap.id();
        c.inject(tap_id);
        ca::clear_calls();
        auto started = TapCapture::start(std::move(tap), {.slot_count = 4});
        ASSERT_FALSE(started);
        if (c.error.empty()) EXPECT_EQ(started.error(), Error(orvex::error::TapNotFound{tap_id}));
        else EXPECT_EQ(started.error().message(), c.error);
        EXPECT_EQ(teardown_calls(), c.teardown);
        EXPECT_EQ(parked_callback_state_count() - parked, c.parks);
        expect_baseline();
        // The reset wipes every injection and scripted reply before the next case, and the pacing
        // that SetUp set must then be restored.
        ca::reset();
        ca::set_io_pacing({.frames_per_cycle = 512, .period = 0ns, .gated = true});
    };
    for (auto& c : cases) run(c);
    // A failing registration of each of the five listeners removes those registered before it.
    const char* watched[] = {"tfmt", "tdsc", "tps#", "srst", "livn"};
    for (size_t k = 0; k < 5; ++k) {
        run({std::string("listener ") + watched[k],
             [k](AudioObjectID) { ca::inject({.call = ca::Call::AddPropertyListener, .status = -10, .skip = unsigned(k)}); },
             "AudioObjectAddPropertyListener failed with OSStatus -10",
             concat({removes(k), {device_destroyed, tap_destroyed}})});
    }
}

TEST_F(OrvexTapCapture, TapNotFoundNamesTheTap) {
    auto tap = make_tap();
    const auto id = tap.id();
    // An empty tap list reply means the tap's ID cannot be found, and the error carries that ID.
    ca::script_reply(coreaudio::kAudioObjectSystemObject, fourcc("tps#"), {.payload = std::vector<uint8_t>{}});
    auto started = TapCapture::start(std::move(tap), {});
    ASSERT_FALSE(started);
    EXPECT_EQ(started.error(), Error(orvex::error::TapNotFound{id}));
}

TEST_F(OrvexTapCaptureConcurrency, ShutdownGoesThroughEveryStepAndReportsTheFirstError) {
    const size_t parked = parked_callback_state_count();
    auto started = TapCapture::start(make_tap(), {});
    ASSERT_TRUE(started);
    auto& [capture, reader] = *started;
    // Three completed cycles leave three packets queued, which are read back after shutdown.
    ca::allow_io_cycles(*capture.aggregate_device_id(), 3);
    ASSERT_TRUE(ca::wait_io_cycles(*capture.aggregate_device_id(), 3, 30s));
    // Each fault fires once, so each failing step is retried and succeeds. The failed 'srst'
    // removal is retried only after the other four removals. Only the first error, from
    // DeviceStop, is returned, and the later failures do not stop the remaining steps.
    ca::inject({.call = ca::Call::DeviceStop, .status = -11});
    ca::inject({.call = ca::Call::RemovePropertyListener, .status = -12, .selector = fourcc("srst")});
    ca::inject({.call = ca::Call::DestroyAggregateDevice, .status = -13});
    ca::clear_calls();
    auto result = capture.shutdown();
    ASSERT_FALSE(result);
    EXPECT_EQ(result.error().message(), "AudioDeviceStop failed with OSStatus -11");
    EXPECT_EQ(teardown_calls(),
              (std::vector<std::string>{"AudioDeviceStop !", "AudioDeviceStop", "AudioDeviceDestroyIOProcID",
                                        "AudioObjectRemovePropertyListener 'livn'", "AudioObjectRemovePropertyListener 'srst' !",
                                        "AudioObjectRemovePropertyListener 'tps#'", "AudioObjectRemovePropertyListener 'tdsc'",
                                        "AudioObjectRemovePropertyListener 'tfmt'", "AudioObjectRemovePropertyListener 'srst'",
                                        "AudioHardwareDestroyAggregateDevice !", "AudioHardwareDestroyAggregateDevice",
                                        "AudioHardwareDestroyProcessTap"}));
    EXPECT_EQ(parked_callback_state_count(), parked + 1);  // its procedure failed to stop cleanly
    // The stored packets are still handed out, then the reader reports the stop.
    CaptureChunkBuffer buffer;
    // A zero timeout works here because the packets are already stored.
    for (int i = 0; i < 3; ++i) EXPECT_TRUE(reader.read_chunk_timeout(buffer, 0ns));
    EXPECT_FALSE(reader.read_chunk_timeout(buffer, 60s));
    EXPECT_EQ(reader.status().kind, CaptureStatus::Kind::Stopped);
    ca::clear_calls();
    // A second shutdown makes no teardown calls and reports success even though the first one
    // failed.
    EXPECT_TRUE(capture.shutdown());
    EXPECT_TRUE(teardown_calls().empty());
    expect_baseline();
}

TEST_F(OrvexTapCapture, ATapThatIsNotOwnedIsLeftAlone) {
    auto owned = make_tap();
    const auto id = owned.id();
    {
        // ProcessTap(id, false) does not own the tap, so when the capture is destroyed the tap
        // stays alive and is never destroyed here.
        auto started = TapCapture::start(orvex::tap::ProcessTap(id, false), {});
        ASSERT_TRUE(started);
    }
    EXPECT_TRUE(ca::tap_info(id).has_value());
    EXPECT_EQ(ca::calls_of(ca::Call::DestroyProcessTap).size(), 0u);
}

TEST_F(OrvexTapCaptureConcurrency, ASmallSlotEndsTheCaptureWithPacketTooLarge) {
    // One byte under 4096. With 8-byte frames, as in stereo 32-bit float, one 512-frame cycle
    // needs 4096 bytes, so the first packet cannot fit.
    auto started = TapCapture::start(make_tap(), {.max_packet_bytes = 4095});
    ASSERT_TRUE(started);
    auto& [capture, reader] = *started;
    ca::allow_io_cycles(*capture.aggregate_device_id(), 1);
    CaptureChunkBuffer buffer;
    EXPECT_FALSE(reader.read_chunk_timeout(buffer, 30s));
    EXPECT_EQ(reader.status().debug(), "Failed(PacketTooLarge)");
    EXPECT_TRUE(capture.shutdown());
    // The failed status is kept rather than being overwritten with Stopped.
    EXPECT_EQ(reader.status().debug(), "Failed(PacketTooLarge)");  // shutdown keeps the failure
}

}  // namespace
