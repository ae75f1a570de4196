/*
 * Tests CaptureRing, a bounded queue of packets. A push copies one or more byte planes, a frame
 * count and timing into a slot and reports an outcome kind. A pop copies the oldest slot into a
 * reusable CaptureChunkBuffer. The ring writes to a WakePipe only when it goes from empty to
 * non-empty, and the tests check that rule by counting the waiting bytes with drain. Each
 * PlaneInput points into a Packet's bytes, so the Packet must outlive the planes taken from it.
 */
#include <gtest/gtest.h>
#include <unistd.h>

#include <cstring>
#include <limits>
#include <numeric>

#include "orvex/capture/ring.hpp"

namespace {

using namespace orvex::capture;
using Kind = PushOutcome::Kind;

// Counts and discards every byte waiting in the pipe. The loop stops when read returns 0 or a
// negative value, so it can only return on an empty pipe if the read end does not block.
size_t drain(const orvex::wake::WakePipe& pipe) {
    size_t n = 0;
    unsigned char buf[64];
    for (ssize_t r; (r = read(pipe.read_fd(), buf, sizeof buf)) > 0;) n += size_t(r);
    return n;
}

struct Packet {
    std::vector<uint8_t> bytes;
    // The returned view holds a pointer into bytes, so it is only valid while this Packet lives
    // and its vector is not resized. Channels default to 2.
    PlaneInput plane(uint32_t channels = 2) const { return {bytes.data(), bytes.size(), channels}; }
};

// Fills the packet with consecutive values starting at seed, wrapping at 256. For example,
// packet(4, 254) holds 254, 255, 0, 1, so packets with different seeds can be told apart after a
// round trip.
Packet packet(size_t size, uint8_t seed) {
    Packet p{std::vector<uint8_t>(size)};
    std::iota(p.bytes.begin(), p.bytes.end(), seed);
    return p;
}

class OrvexCaptureRing : public ::testing::Test {
protected:
    // Each test gets its own pipe, so wake bytes left by one test never reach another.
    orvex::wake::WakePipe pipe = orvex::wake::WakePipe::create().value();
    PacketTiming timing{};
};

TEST_F(OrvexCaptureRing, OneWakeBytePerEmptyToNonEmptyTransition) {
    CaptureRing ring(8, 64);
    CaptureChunkBuffer out;
    Packet p = packet(16, 1);
    PlaneInput planes[] = {p.plane()};

    // Popping an empty ring reports nothing taken.
    EXPECT_FALSE(ring.pop_into(out).taken);
    // The 2 is the frame count stored with the chunk, not a plane count or a channel count.
    EXPECT_EQ(ring.push(planes, 2, timing, pipe).kind, Kind::Stored);
    EXPECT_EQ(ring.push(planes, 2, timing, pipe).kind, Kind::Stored);
    EXPECT_EQ(ring.push(planes, 2, timing, pipe).kind, Kind::Stored);
    EXPECT_EQ(drain(pipe), 1u);  // three pushes, one transition
    EXPECT_EQ(ring.count(), 3u);

    // Three items are stored, so this pop leaves two and emptied stays false.
    PopOutcome first = ring.pop_into(out);
    EXPECT_TRUE(first.taken);
    EXPECT_FALSE(first.emptied);
    // Count goes from 2 to 3 without passing through empty, so no wake byte is written.
    EXPECT_EQ(ring.push(planes, 2, timing, pipe).kind, Kind::Stored);
    EXPECT_EQ(drain(pipe), 0u);  // not empty in between
    // Three items remain, so two pops leave one and only the third pop reports emptied.
    for (int i = 0; i < 2; ++i) EXPECT_FALSE(ring.pop_into(out).emptied);
    PopOutcome last = ring.pop_into(out);
    EXPECT_TRUE(last.taken);
    EXPECT_TRUE(last.emptied);
    EXPECT_FALSE(ring.pop_into(out).taken);

    EXPECT_EQ(ring.push(planes, 2, timing, pipe).kind, Kind::Stored);
    EXPECT_EQ(drain(pipe), 1u);  // empty again, so a new transition
}

// The ring has four slots, each holding at most 64 bytes.
TEST_F(OrvexCaptureRing, FullRingDropsTheNewPacketAndKeepsTheStoredOnes) {
    CaptureRing ring(4, 64);
    std::vector<Packet> packets;
    // Seeds 0, 10, 20, 30 and 40 give each packet distinct contents, so order can be checked on
    // pop.
    for (uint8_t i = 0; i < 5; ++i) packets.push_back(packet(8, uint8_t(i * 10)));
    for (int i = 0; i < 4; ++i) {
        PlaneInput planes[] = {packets[i].plane()};
        EXPECT_EQ(ring.push(planes, 1, timing, pipe).kind, Kind::Stored);
    }
    PlaneInput fifth[] = {packets[4].plane()};
    // A full ring rejects the incoming packet. It reports that packet's 8 bytes, and the four
    // stored packets come back in push order.
    PushOutcome full = ring.push(fifth, 1, timing, pipe);
    EXPECT_EQ(full.kind, Kind::Full);
    EXPECT_EQ(full.bytes, 8u);
    EXPECT_EQ(ring.count(), 4u);

    CaptureChunkBuffer out;
    for (int i = 0; i < 4; ++i) {
        ASSERT_TRUE(ring.pop_into(out).taken);
        EXPECT_EQ(out.bytes, packets[i].bytes);
    }
}

TEST_F(OrvexCaptureRing, TooLargeNoPlanesAndOverflow) {
    // Two slots of at most 100 bytes: exactly 100 fits, 101 is rejected.
    CaptureRing ring(2, 100);
    Packet exact = packet(100, 0), over = packet(101, 0);
    PlaneInput fits[] = {exact.plane()};
    PlaneInput too_big[] = {over.plane()};
    // A rejected packet stores nothing and writes no wake byte, and bytes reports the requested
    // size.
    EXPECT_EQ(ring.push(too_big, 1, timing, pipe).kind, Kind::TooLarge);
    EXPECT_EQ(ring.push(too_big, 1, timing, pipe).bytes, 101u);
    EXPECT_EQ(ring.count(), 0u);
    EXPECT_EQ(drain(pipe), 0u);
    // An empty plane list is rejected with its own kind.
    EXPECT_EQ(ring.push({}, 0, timing, pipe).kind, Kind::NoPlanes);
    EXPECT_EQ(ring.push(fits, 1, timing, pipe).kind, Kind::Stored);

    // The length sum overflowing the machine word is too large with the largest value.
    PlaneInput overflow[] = {{exact.bytes.data(), std::numeric_limits<size_t>::max(), 1}, {exact.bytes.data(), 1, 1}};
    // The planes' lengths sum to SIZE_MAX + 1, which would wrap to 0. The ring still reports
    // TooLarge, with bytes held at SIZE_MAX. The 1 here is the frame count.
    PushOutcome o = ring.push(overflow, 1, timing, pipe);
    EXPECT_EQ(o.kind, Kind::TooLarge);
    EXPECT_EQ(o.bytes, std::numeric_limits<size_t>::max());
}

// Planes of 12 and 20 bytes are concatenated into 32 bytes. The descriptors record offset, length
// and channels, so the second plane starts at 12, and the timing comes back unchanged.
TEST_F(OrvexCaptureRing, PlanesAreStoredBackToBackWithTiming) {
    CaptureRing ring(2, 64);
    Packet a = packet(12, 1), b = packet(20, 100);
    PlaneInput planes[] = {a.plane(1), b.plane(3)};
    timing.now.host_time = 77;
    timing.input_time.sample_time = 1024.0;
    ASSERT_EQ(ring.push(planes, 3, timing, pipe).bytes, 32u);
    CaptureChunkBuffer out;
    ASSERT_TRUE(ring.pop_into(out).taken);
    EXPECT_EQ(out.frames, 3u);
    EXPECT_EQ(out.timing, timing);
    ASSERT_EQ(out.planes.size(), 2u);
    EXPECT_EQ(out.planes[0], (PlaneDescriptor{0, 12, 1}));
    EXPECT_EQ(out.planes[1], (PlaneDescriptor{12, 20, 3}));
    std::vector<uint8_t> expected = a.bytes;
    expected.insert(expected.end(), b.bytes.begin(), b.bytes.end());
    EXPECT_EQ(out.bytes, expected);
}

// The first pop of a 256-byte packet grows out.bytes to the slot maximum, so the later 4 to 13
// byte pops fit in the same storage. Ten push/pop pairs on three slots wrap the ring several
// times.
TEST_F(OrvexCaptureRing, WrapsAroundInOrderAndReusesTheReaderBuffer) {
    CaptureRing ring(3, 256);
    CaptureChunkBuffer out;
    Packet big = packet(256, 0);
    PlaneInput big_planes[] = {big.plane()};
    ring.push(big_planes, 1, timing, pipe);
    ring.pop_into(out);
    const uint8_t* storage = out.bytes.data();
    const size_t capacity = out.bytes.capacity();
    for (uint8_t i = 0; i < 10; ++i) {
        Packet p = packet(size_t(4 + i), i);
        PlaneInput planes[] = {p.plane()};
        ASSERT_EQ(ring.push(planes, 1, timing, pipe).kind, Kind::Stored);
        ASSERT_TRUE(ring.pop_into(out).taken);
        EXPECT_EQ(out.bytes, p.bytes);
        EXPECT_EQ(out.bytes.data(), storage);  // no reallocation once grown
        EXPECT_EQ(out.bytes.capacity(), capacity);
    }
}

}  // namespace
