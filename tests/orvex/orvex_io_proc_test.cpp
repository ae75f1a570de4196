/*
 * Drives the IO procedure through IoHarness with hand-built buffer lists, then checks what each
 * call leaves behind: the CaptureStats counters, the capture status, the packets in the ring and
 * the bytes on the wake channel. A well-formed list becomes one packet with one plane per
 * non-empty buffer. A malformed list fails the capture and counts only what the walk had measured.
 * A full ring drops packets and keeps running, while a packet too big for a slot ends the capture.
 * Once stopped or failed, later calls are counted but store nothing, and the first failure
 * recorded is the one kept.
 */
#include <gtest/gtest.h>

#include <atomic>
#include <thread>

#include "io_proc_harness.hpp"

namespace {

using namespace orvex_test;
using R = CaptureCallbackRejection;

CaptureStatus failed(R r) { return {CaptureStatus::Kind::Failed, CaptureFailure::rejected(r)}; }

// Neither a list with no buffers nor one whose buffers hold zero bytes stores a packet or writes a
// wake byte; each call only adds to callbacks.
TEST(OrvexIoProc, EmptyBufferListsStoreNothingAndCountOnlyTheCall) {
    IoHarness h(stereo_f32());
    Buffers none({});
    h.call(none.get());
    Buffers zero_bytes({{2, 0}, {2, 0}});
    h.call(zero_bytes.get());
    CaptureStats expected;
    expected.callbacks = 2;
    EXPECT_EQ(h.stats(), expected);
    EXPECT_EQ(h.status().kind, CaptureStatus::Kind::Running);
    EXPECT_EQ(h.drain_wake_bytes(), 0u);
}

// Interleaved stereo float32 uses 8 bytes a frame, so 4096 bytes give 512 frames in one plane at
// offset 0 with 2 channels. Storing into an empty ring writes one wake byte.
TEST(OrvexIoProc, InterleavedStereoBufferBecomesOnePacket) {
    IoHarness h(stereo_f32());
    Buffers b({{2, 4096}});
    h.call(b.get());
    CaptureStats s = h.stats();
    EXPECT_EQ(s.packets, 1u);
    EXPECT_EQ(s.frames, 512u);
    EXPECT_EQ(s.bytes, 4096u);
    EXPECT_EQ(s.largest_packet_bytes, 4096u);
    EXPECT_EQ(h.drain_wake_bytes(), 1u);
    CaptureChunkBuffer out;
    ASSERT_TRUE(h.state.ring->pop_into(out).taken);
    EXPECT_EQ(out.frames, 512u);
    ASSERT_EQ(out.planes.size(), 1u);
    EXPECT_EQ(out.planes[0], (PlaneDescriptor{0, 4096, 2}));
    EXPECT_EQ(out.bytes, b.data[0]);
}

// The zero-byte first buffer adds no plane. The two 2048-byte mono planes of 4-byte samples give
// 512 frames and are packed back to back, the second at offset 2048.
TEST(OrvexIoProc, NonInterleavedPlanesSkipEmptyBuffers) {
    IoHarness h(stereo_f32(false));
    Buffers b({{1, 0}, {1, 2048}, {1, 2048}});
    h.call(b.get());
    CaptureChunkBuffer out;
    ASSERT_TRUE(h.state.ring->pop_into(out).taken);
    EXPECT_EQ(out.frames, 512u);
    ASSERT_EQ(out.planes.size(), 2u);
    EXPECT_EQ(out.planes[0], (PlaneDescriptor{0, 2048, 1}));
    EXPECT_EQ(out.planes[1], (PlaneDescriptor{2048, 2048, 1}));
    EXPECT_TRUE(std::equal(b.data[2].begin(), b.data[2].end(), out.bytes.begin() + 2048));
}

struct RejectionCase {
    const char* label;
    AudioStreamBasicDescription format;
    std::vector<Buffers::Shape> buffers;  // empty with null_list: no list at all
    bool null_list;
    R rejection;
    // The frames and bytes the walk had measured before it rejected the list, so they depend on
    // where the bad buffer sits.
    uint64_t dropped_frames;
    uint64_t dropped_bytes;
};

// Bytes are summed for every buffer reached, including the rejected one, while frames come only
// from buffers that could be measured. A first buffer with null data gives 0 frames and 2048
// bytes; a good 2048-byte plane before it gives 512 frames and 4096 bytes. Plane frame counts of
// 512 and 511 record 512 in either order. Format errors and a null list stop the walk before any
// buffer, so they count nothing.
TEST(OrvexIoProc, MalformedBufferListsAreRejectedWithWhatTheWalkKnew) {
    AudioStreamBasicDescription no_bits = stereo_f32();
    no_bits.mBitsPerChannel = 0;
    AudioStreamBasicDescription odd_bits = stereo_f32();
    odd_bits.mBitsPerChannel = 12;
    const RejectionCase cases[] = {
        {"no buffer list", stereo_f32(), {}, true, R::NullBufferList, 0, 0},
        {"zero bits", no_bits, {{2, 4096}}, false, R::InvalidBufferLayout, 0, 0},
        {"bits not whole bytes", odd_bits, {{2, 4096}}, false, R::InvalidBufferLayout, 0, 0},
        {"nine buffers", stereo_f32(false), std::vector<Buffers::Shape>(9, {1, 2048}), false, R::TooManyPlanes, 0, 0},
        {"null data after a plane", stereo_f32(false), {{1, 2048}, {1, 2048, true}}, false, R::NullBufferData, 512, 4096},
        {"null data first", stereo_f32(false), {{1, 2048, true}}, false, R::NullBufferData, 0, 2048},
        {"two channels non-interleaved", stereo_f32(false), {{1, 2048}, {2, 4096}}, false, R::InvalidBufferLayout, 512,
         6144},
        {"zero channels", stereo_f32(), {{0, 4096}}, false, R::InvalidBufferLayout, 0, 4096},
        {"smaller than a frame", stereo_f32(), {{2, 4}}, false, R::InvalidBufferLayout, 0, 4},
        {"not whole frames", stereo_f32(), {{2, 4100}}, false, R::InvalidBufferLayout, 512, 4100},
        {"frame counts differ", stereo_f32(false), {{1, 2048}, {1, 2044}}, false, R::InconsistentFrameCount, 512, 4092},
        {"more frames later", stereo_f32(false), {{1, 2044}, {1, 2048}}, false, R::InconsistentFrameCount, 512, 4092},
        {"channel total short", stereo_f32(), {{1, 2048}}, false, R::InvalidBufferLayout, 512, 2048},
        {"channel total long", stereo_f32(false), {{1, 2048}, {1, 2048}, {1, 2048}}, false, R::InvalidBufferLayout, 512,
         6144},
    };
    for (const auto& c : cases) {
        IoHarness h(c.format);
        Buffers b(c.buffers);
        h.call(c.null_list ? nullptr : b.get());
        CaptureStats s = h.stats();
        EXPECT_EQ(h.status(), failed(c.rejection)) << c.label << ": " << h.status().debug();
        EXPECT_EQ(s.rejected_callbacks, 1u) << c.label;
        EXPECT_EQ(s.dropped_packets, 1u) << c.label;
        EXPECT_EQ(s.dropped_frames, c.dropped_frames) << c.label;
        EXPECT_EQ(s.dropped_bytes, c.dropped_bytes) << c.label;
        EXPECT_EQ(s.packets, 0u) << c.label;
        EXPECT_EQ(h.drain_wake_bytes(), 1u) << c.label;

        // Later calls only count themselves.
        Buffers good({{2, 4096}});
        // The capture has failed, so a well-formed list is counted as a callback but is neither
        // stored nor rejected again.
        h.call(good.get());
        EXPECT_EQ(h.stats().callbacks, 2u) << c.label;
        EXPECT_EQ(h.stats().rejected_callbacks, 1u) << c.label;
        EXPECT_EQ(h.state.ring->count(), 0u) << c.label;
    }
}

// The default harness holds 256 packets. The 257th is dropped with its 512 frames and 4096 bytes,
// and the status stays Running. The 256 stores leave a single wake byte, written when the ring
// first went from empty to non-empty.
TEST(OrvexIoProc, FullRingDropsAndTheCaptureGoesOn) {
    IoHarness h(stereo_f32());
    Buffers b({{2, 4096}});
    for (int i = 0; i < 257; ++i) h.call(b.get());
    CaptureStats s = h.stats();
    EXPECT_EQ(s.packets, 256u);
    EXPECT_EQ(s.dropped_packets, 1u);
    EXPECT_EQ(s.dropped_frames, 512u);
    EXPECT_EQ(s.dropped_bytes, 4096u);
    EXPECT_EQ(s.oversized_packets, 0u);
    EXPECT_EQ(h.state.ring->count(), 256u);
    EXPECT_EQ(h.status().kind, CaptureStatus::Kind::Running);
    EXPECT_EQ(h.drain_wake_bytes(), 1u);
}

// Slots of 4095 bytes cannot hold 4096. Unlike a full ring, this fails the capture with
// PacketTooLarge and counts the packet as both oversized and dropped.
TEST(OrvexIoProc, PacketLargerThanASlotEndsTheCapture) {
    IoHarness h(stereo_f32(), 4, 4095);
    Buffers b({{2, 4096}});
    h.call(b.get());
    CaptureStats s = h.stats();
    EXPECT_EQ(s.oversized_packets, 1u);
    EXPECT_EQ(s.dropped_packets, 1u);
    EXPECT_EQ(s.dropped_frames, 512u);
    EXPECT_EQ(s.dropped_bytes, 4096u);
    EXPECT_EQ(h.status(), (CaptureStatus{CaptureStatus::Kind::Failed, CaptureFailure::of(CaptureFailure::Kind::PacketTooLarge)}));
    EXPECT_EQ(h.drain_wake_bytes(), 1u);
}

// A CaptureTimestamp holds sample time, host time, rate scalar and word clock time, and only the
// fields whose validity flag is set are copied. last_callback_host_time takes now's host time when
// it is valid, otherwise the input time's.
TEST(OrvexIoProc, TimeStampsAndHostTime) {
    IoHarness h(stereo_f32());
    Buffers b({{2, 8}});
    coreaudio::AudioTimeStamp now{}, input{};
    now.mSampleTime = 512;
    now.mHostTime = 1000;
    now.mFlags = coreaudio::kAudioTimeStampSampleTimeValid | coreaudio::kAudioTimeStampHostTimeValid;
    input.mRateScalar = 1.5;
    input.mWordClockTime = 9;
    input.mHostTime = 900;
    input.mFlags = coreaudio::kAudioTimeStampRateScalarValid | coreaudio::kAudioTimeStampWordClockTimeValid |
                   coreaudio::kAudioTimeStampHostTimeValid;
    h.call(b.get(), &now, &input);
    EXPECT_EQ(h.stats().last_callback_host_time, 1000u);
    CaptureChunkBuffer out;
    ASSERT_TRUE(h.state.ring->pop_into(out).taken);
    EXPECT_EQ(out.timing.now, (CaptureTimestamp{512.0, 1000u, std::nullopt, std::nullopt}));
    EXPECT_EQ(out.timing.input_time, (CaptureTimestamp{std::nullopt, 900u, 1.5, 9u}));

    now.mFlags = 0;  // falls back to the input time's host time
    h.call(b.get(), &now, &input);
    EXPECT_EQ(h.stats().last_callback_host_time, 900u);
    input.mHostTime = 0;  // a zero host time is not stored
    h.call(b.get(), &now, &input);
    EXPECT_EQ(h.stats().last_callback_host_time, 900u);
    h.call(b.get(), nullptr, nullptr);
    // The first packet was popped above. These three pops reach the fourth packet, stored with no
    // time stamps, so its timing is all empty.
    ASSERT_TRUE(h.state.ring->pop_into(out).taken);
    ASSERT_TRUE(h.state.ring->pop_into(out).taken);
    ASSERT_TRUE(h.state.ring->pop_into(out).taken);
    EXPECT_EQ(out.timing, PacketTiming{});
}

// Once stopped, neither a data list nor a null list is stored or rejected; each call counts only
// itself and its host time.
TEST(OrvexIoProc, AfterAStopOnlyCallsAndHostTimeAreCounted) {
    IoHarness h(stereo_f32());
    ASSERT_TRUE(h.state.control->try_leave_running(kStateStopped));
    Buffers b({{2, 4096}});
    coreaudio::AudioTimeStamp now{};
    now.mHostTime = 55;
    now.mFlags = coreaudio::kAudioTimeStampHostTimeValid;
    h.call(b.get(), &now);
    h.call(nullptr, &now);
    CaptureStats expected;
    expected.callbacks = 2;
    expected.last_callback_host_time = 55;
    EXPECT_EQ(h.stats(), expected);
    capture_io_proc(1, &now, b.get(), nullptr, nullptr, nullptr, nullptr);  // no client data: nothing at all
    EXPECT_EQ(h.stats(), expected);
}

// Only the first mark_failure takes effect, and leaving running then fails because the state has
// already changed. The three marks write one wake byte in all.
TEST(OrvexIoProc, FirstFailureWinsAndAloneSignals) {
    IoHarness h(stereo_f32());
    h.state.control->mark_failure(CaptureFailure::of(CaptureFailure::Kind::FormatChanged));
    h.state.control->mark_failure(CaptureFailure::of(CaptureFailure::Kind::TapUnavailable));
    h.state.control->mark_failure(CaptureFailure::rejected(R::NullBufferData));
    EXPECT_FALSE(h.state.control->try_leave_running(kStateStopped));
    EXPECT_EQ(h.status().debug(), "Failed(FormatChanged)");
    EXPECT_EQ(h.drain_wake_bytes(), 1u);
}

// Four threads spin on go so their mark_failure calls start together. Whichever thread wins,
// exactly one wake byte is written and the status is one of the four. Twenty rounds vary the
// interleaving.
TEST(OrvexIoProcConcurrency, RacingFailuresRecordExactlyOne) {
    for (int round = 0; round < 20; ++round) {
        IoHarness h(stereo_f32(), 2, 64);
        std::atomic<bool> go{false};
        std::vector<std::thread> threads;
        const CaptureFailure failures[] = {CaptureFailure::of(CaptureFailure::Kind::TapUnavailable),
                                           CaptureFailure::of(CaptureFailure::Kind::FormatChanged),
                                           CaptureFailure::rejected(R::TooManyPlanes),
                                           CaptureFailure::of(CaptureFailure::Kind::PacketTooLarge)};
        for (auto f : failures)
            threads.emplace_back([&, f] {
                while (!go.load()) std::this_thread::yield();
                h.state.control->mark_failure(f);
            });
        go = true;
        for (auto& t : threads) t.join();
        EXPECT_EQ(h.drain_wake_bytes(), 1u);
        auto status = h.status();
        EXPECT_EQ(status.kind, CaptureStatus::Kind::Failed);
        EXPECT_NE(std::find(std::begin(failures), std::end(failures), status.failure), std::end(failures));
    }
}

}  // namespace
