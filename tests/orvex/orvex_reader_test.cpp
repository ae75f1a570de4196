/*
 * Tests capture decoding and the reader built on IoHarness. SampleDecoder::decode is checked one
 * sample at a time, for every format in both byte orders. CapturedAudioChunk::decode_stereo_f32 is
 * checked on packets built with put, for every format, byte order and layout, and on edge cases of
 * plane length and unsupported format. The reader tests map state codes to statuses, follow the
 * wake byte as the ring fills and empties, read the counters and the age of the last callback's
 * host time, and race a producer against a waiting reader.
 */
#include <gtest/gtest.h>

#include <bit>
#include <cmath>
#include <cstring>
#include <limits>
#include <thread>

#include "io_proc_harness.hpp"
#include "platform/coreaudio/control.hpp"

namespace {

using namespace orvex_test;
using namespace std::chrono_literals;
using orvex::audio_format::SampleFormat;
using orvex::error::Error;

// ---- One sample

struct SampleCase {
    SampleFormat format;
    // Bytes are stored least significant first; the test reverses them for the big-endian case.
    std::vector<uint8_t> little_endian;
    float expected;
};

// Returns the low n bytes of v, least significant first: le_bytes(0x800000, 3) gives 00 00 80.
std::vector<uint8_t> le_bytes(uint64_t v, size_t n) {
    std::vector<uint8_t> out(n);
    for (size_t i = 0; i < n; ++i) out[i] = uint8_t(v >> (8 * i));
    return out;
}

// The expected values show the integer scales. 16-bit divides by 2^15, so 0x7FFF is 32767/32768 =
// 0.999969482421875; 24-bit divides by 2^23 and 32-bit by 2^31. Each is sign-extended, so all-ones
// bytes give minus one step. F64 is narrowed to float, so 1e300 becomes infinity.
TEST(OrvexSampleDecoder, EveryFormatInBothByteOrders) {
    const SampleCase cases[] = {
        {SampleFormat::F32, le_bytes(std::bit_cast<uint32_t>(0.5f), 4), 0.5f},
        {SampleFormat::F32, le_bytes(std::bit_cast<uint32_t>(-1.25f), 4), -1.25f},
        {SampleFormat::F32, le_bytes(std::bit_cast<uint32_t>(std::numeric_limits<float>::denorm_min()), 4),
         std::numeric_limits<float>::denorm_min()},
        {SampleFormat::F32, le_bytes(std::bit_cast<uint32_t>(-std::numeric_limits<float>::infinity()), 4),
         -std::numeric_limits<float>::infinity()},
        {SampleFormat::F64, le_bytes(std::bit_cast<uint64_t>(0.1), 8), 0.1f},  // rounded to single
        {SampleFormat::F64, le_bytes(std::bit_cast<uint64_t>(-0.75), 8), -0.75f},
        {SampleFormat::F64, le_bytes(std::bit_cast<uint64_t>(1e300), 8), std::numeric_limits<float>::infinity()},
        {SampleFormat::I16, le_bytes(0x8000, 2), -1.0f},
        {SampleFormat::I16, le_bytes(0x7FFF, 2), 0.999969482421875f},
        {SampleFormat::I16, le_bytes(0x0001, 2), 0x1p-15f},
        {SampleFormat::I16, le_bytes(0xFFFF, 2), -0x1p-15f},
        {SampleFormat::I16, le_bytes(0x0000, 2), 0.0f},
        {SampleFormat::I24, le_bytes(0x800000, 3), -1.0f},
        {SampleFormat::I24, le_bytes(0x7FFFFF, 3), 1.0f - 0x1p-23f},
        {SampleFormat::I24, le_bytes(0x000001, 3), 0x1p-23f},
        {SampleFormat::I24, le_bytes(0xFFFFFF, 3), -0x1p-23f},
        {SampleFormat::I24, le_bytes(0x400000, 3), 0.5f},
        {SampleFormat::I32, le_bytes(0x80000000u, 4), -1.0f},
        {SampleFormat::I32, le_bytes(0x7FFFFFFFu, 4), 1.0f},  // 2^31 - 1 rounds to 2^31 as a float
        {SampleFormat::I32, le_bytes(0x00000001u, 4), 0x1p-31f},
        {SampleFormat::I32, le_bytes(16777217u, 4), 0x1p-7f},  // 2^24 + 1 rounds to 2^24
        {SampleFormat::I32, le_bytes(0xC0000000u, 4), -0.5f},
    };
    for (const auto& c : cases) {
        std::vector<uint8_t> be(c.little_endian.rbegin(), c.little_endian.rend());
        EXPECT_EQ(SampleDecoder::decode(c.format, false, c.little_endian.data()), c.expected)
            << orvex::audio_format::to_string(c.format) << " little-endian";
        EXPECT_EQ(SampleDecoder::decode(c.format, true, be.data()), c.expected)
            << orvex::audio_format::to_string(c.format) << " big-endian";
    }
    // Written out by hand, so the 24-bit sign bit is checked in both orders without le_bytes.
    const uint8_t be24[] = {0x80, 0x00, 0x00}, le24[] = {0x00, 0x00, 0x80};
    EXPECT_EQ(SampleDecoder::decode(SampleFormat::I24, true, be24), -1.0f);
    EXPECT_EQ(SampleDecoder::decode(SampleFormat::I24, false, le24), -1.0f);
    // NaN never compares equal to itself, so it is checked with isnan.
    const auto nan = le_bytes(std::bit_cast<uint32_t>(std::numeric_limits<float>::quiet_NaN()), 4);
    EXPECT_TRUE(std::isnan(SampleDecoder::decode(SampleFormat::F32, false, nan.data())));
}

// ---- Whole packets

AudioStreamBasicDescription pcm(uint32_t flags, uint32_t bits, uint32_t channels) {
    AudioStreamBasicDescription d{};
    d.mSampleRate = 48000;
    d.mFormatID = coreaudio::kAudioFormatLinearPCM;
    d.mFormatFlags = flags | coreaudio::kAudioFormatFlagIsPacked;
    d.mBitsPerChannel = bits;
    d.mChannelsPerFrame = channels;
    d.mFramesPerPacket = 1;
    // A non-interleaved buffer holds one channel, so its frame is one sample, while an interleaved
    // frame holds every channel. For example, 24-bit with 6 channels gives 18 bytes interleaved
    // and 3 bytes planar.
    d.mBytesPerFrame = (flags & coreaudio::kAudioFormatFlagIsNonInterleaved) ? bits / 8 : bits / 8 * channels;
    d.mBytesPerPacket = d.mBytesPerFrame;
    return d;
}

// Encodes value v (|v| < 1) for a layout test: sample k gets a distinct value.
float sample_value(size_t k) { return float(int(k % 2000) - 1000) / 1024.0f; }

// Appends v in format f, scaling integers by 2^15, 2^23 or 2^31 and rounding. The bytes are copied
// in host order and reversed when big is set; 24-bit takes the first three bytes of an int32.
// sample_value gives multiples of 1/1024 within ±1000/1024, which every format holds exactly
// (-1000/1024 × 32768 = -32000), so decoded floats can be compared for equality.
void put(std::vector<uint8_t>& bytes, SampleFormat f, bool big, float v) {
    uint8_t raw[8];
    size_t n = 0;
    switch (f) {
        case SampleFormat::F32: n = 4; std::memcpy(raw, &v, 4); break;
        case SampleFormat::F64: { double d = v; n = 8; std::memcpy(raw, &d, 8); break; }
        case SampleFormat::I16: { int16_t i = int16_t(std::lround(v * 32768.0)); n = 2; std::memcpy(raw, &i, 2); break; }
        case SampleFormat::I24: { int32_t i = int32_t(std::lround(v * 8388608.0)); n = 3; std::memcpy(raw, &i, 3); break; }
        case SampleFormat::I32: { int32_t i = int32_t(std::lround(double(v) * 2147483648.0)); n = 4; std::memcpy(raw, &i, 4); break; }
        // Other formats append nothing.
        default: break;
    }
    if (big) std::reverse(raw, raw + n);
    bytes.insert(bytes.end(), raw, raw + n);
}

// channels counts per frame; an interleaved packet has one plane, a planar one has one plane per
// channel.
struct Layout {
    bool interleaved;
    uint32_t channels;
};

// Runs 5 formats × 2 byte orders × 6 layouts, with 300 frames each. The 6-channel interleaved and
// 3-channel planar layouts check that channels past the second are skipped.
TEST(OrvexDecodeStereo, EveryFormatByteOrderAndLayout) {
    struct FormatCase {
        SampleFormat format;
        uint32_t flags, bits;
    };
    const FormatCase formats[] = {
        {SampleFormat::F32, coreaudio::kAudioFormatFlagIsFloat, 32},
        {SampleFormat::F64, coreaudio::kAudioFormatFlagIsFloat, 64},
        {SampleFormat::I16, coreaudio::kAudioFormatFlagIsSignedInteger, 16},
        {SampleFormat::I24, coreaudio::kAudioFormatFlagIsSignedInteger, 24},
        {SampleFormat::I32, coreaudio::kAudioFormatFlagIsSignedInteger, 32},
    };
    const Layout layouts[] = {{true, 1}, {true, 2}, {true, 6}, {false, 1}, {false, 2}, {false, 3}};
    const size_t frames = 300;
    for (const auto& f : formats) {
        for (bool big : {false, true}) {
            for (const auto& layout : layouts) {
                uint32_t flags = f.flags | (big ? coreaudio::kAudioFormatFlagIsBigEndian : 0) |
                                 (layout.interleaved ? 0 : coreaudio::kAudioFormatFlagIsNonInterleaved);
                const auto format = pcm(flags, f.bits, layout.channels);
                CaptureChunkBuffer buffer;
                buffer.frames = frames;
                // The expected value of channel c at frame n.
                auto value = [&](size_t n, uint32_t c) { return sample_value(n * 7 + c); };
                if (layout.interleaved) {
                    for (size_t n = 0; n < frames; ++n)
                        for (uint32_t c = 0; c < layout.channels; ++c) put(buffer.bytes, f.format, big, value(n, c));
                    buffer.planes.push_back({0, buffer.bytes.size(), layout.channels});
                } else {
                    for (uint32_t c = 0; c < layout.channels; ++c) {
                        size_t offset = buffer.bytes.size();
                        for (size_t n = 0; n < frames; ++n) put(buffer.bytes, f.format, big, value(n, c));
                        buffer.planes.push_back({offset, buffer.bytes.size() - offset, 1});
                    }
                }
                std::vector<float> left, right;
                auto n = CapturedAudioChunk(buffer, format).decode_stereo_f32(left, right);
                std::string label = std::string(orvex::audio_format::to_string(f.format)) + (big ? " BE " : " LE ") +
                                    (layout.interleaved ? "interleaved " : "planar ") + std::to_string(layout.channels);
                ASSERT_TRUE(n) << label << ": " << n.error().message();
                ASSERT_EQ(*n, frames) << label;
                ASSERT_EQ(left.size(), frames) << label;
                ASSERT_EQ(right.size(), frames) << label;
                const uint32_t right_channel = layout.channels >= 2 ? 1 : 0;  // mono is duplicated
                for (size_t i = 0; i < frames; ++i) {
                    ASSERT_EQ(left[i], value(i, 0)) << label << " frame " << i;
                    ASSERT_EQ(right[i], value(i, right_channel)) << label << " frame " << i;
                }
            }
        }
    }
}

TEST(OrvexDecodeStereo, PacketEdgeCases) {
    std::vector<float> left, right;
    auto decode = [&](const CaptureChunkBuffer& b, const AudioStreamBasicDescription& f) {
        return CapturedAudioChunk(b, f).decode_stereo_f32(left, right);
    };
    const auto f32 = pcm(coreaudio::kAudioFormatFlagIsFloat, 32, 2);
    const auto f32_planar = pcm(coreaudio::kAudioFormatFlagIsFloat | coreaudio::kAudioFormatFlagIsNonInterleaved, 32, 2);

    // Interleaved stereo float32 uses 8 bytes a frame, so 4096 bytes decode to 512 frames, while
    // 4095 leaves a partial frame and is an error.
    CaptureChunkBuffer interleaved{{}, std::vector<uint8_t>(4096), {{0, 4096, 2}}, 512};
    EXPECT_EQ(decode(interleaved, f32).value(), 512u);
    interleaved.planes[0].len = 4095;
    EXPECT_EQ(decode(interleaved, f32).error().message(),
              "captured audio data length 4095 is not aligned to sample size 8 bytes");

    const auto i16_mono = pcm(coreaudio::kAudioFormatFlagIsSignedInteger, 16, 1);
    CaptureChunkBuffer mono{{}, std::vector<uint8_t>(1024), {{0, 1024, 1}}, 512};
    for (size_t i = 0; i < 1024; ++i) mono.bytes[i] = uint8_t(i * 13);
    EXPECT_EQ(decode(mono, i16_mono).value(), 512u);
    EXPECT_EQ(left, right);

    // Planes of 512 and 511 samples decode to 511 frames: the shorter plane sets the count, and
    // both outputs take that size.
    CaptureChunkBuffer planar{{}, std::vector<uint8_t>(4092), {{0, 2048, 1}, {2048, 2044, 1}}, 512};
    EXPECT_EQ(decode(planar, f32_planar).value(), 511u);
    EXPECT_EQ(left.size(), 511u);
    EXPECT_EQ(right.size(), 511u);

    // A packet with no planes decodes to zero frames without an error.
    CaptureChunkBuffer no_planes{{}, {}, {}, 0};
    EXPECT_EQ(decode(no_planes, f32_planar).value(), 0u);

    // Channel count 0 in an interleaved plane is read as 1.
    CaptureChunkBuffer zero_channels{{}, std::vector<uint8_t>(16), {{0, 16, 0}}, 4};
    // 16 bytes of 4-byte samples, read as one channel, give 4 frames.
    EXPECT_EQ(decode(zero_channels, f32).value(), 4u);

    // Interleaved planes are appended one after the other.
    CaptureChunkBuffer two_planes{{}, std::vector<uint8_t>(48), {{0, 32, 2}, {32, 16, 1}}, 4};
    // 32 bytes of stereo give 4 frames and 16 bytes of mono give 4 more, so 8 in all.
    EXPECT_EQ(decode(two_planes, f32).value(), 8u);

    // A failure leaves what was decoded before it.
    CaptureChunkBuffer bad_second{{}, std::vector<uint8_t>(4095), {{0, 2048, 1}, {2048, 2047, 1}}, 512};
    EXPECT_EQ(decode(bad_second, f32_planar).error().message(),
              "captured audio data length 2047 is not aligned to sample size 4 bytes");
    // The first plane has already filled left with 512 samples; the second fails before any right
    // sample is written.
    EXPECT_EQ(left.size(), 512u);
    EXPECT_TRUE(right.empty());
}

// Unsigned 8-bit, 24-bit float and 12-bit integer have no decoder, and the error names the
// format's ID, bits and flags. Both outputs held one value each and are emptied even though
// nothing is decoded.
TEST(OrvexDecodeStereo, UndecodableFormatsAreRefused) {
    std::vector<float> left{1.0f}, right{2.0f};
    CaptureChunkBuffer b{{}, std::vector<uint8_t>(8), {{0, 8, 2}}, 4};
    const auto u8 = pcm(0, 8, 2);
    auto r = CapturedAudioChunk(b, u8).decode_stereo_f32(left, right);
    ASSERT_FALSE(r);
    EXPECT_EQ(r.error().message(), "unsupported audio format: format_id=0x6c70636d, bits_per_channel=8, format_flags=0x00000008");
    EXPECT_TRUE(left.empty());
    EXPECT_TRUE(right.empty());
    auto f24 = pcm(coreaudio::kAudioFormatFlagIsFloat, 24, 2);
    EXPECT_TRUE(CapturedAudioChunk(b, f24).decode_stereo_f32(left, right).error().get<orvex::error::UnsupportedAudioFormat>());
    auto odd = pcm(coreaudio::kAudioFormatFlagIsSignedInteger, 12, 2);
    EXPECT_TRUE(CapturedAudioChunk(b, odd).decode_stereo_f32(left, right).error().get<orvex::error::UnsupportedAudioFormat>());
}

// With room reserved for 4096 samples, three decodes of 512 frames keep the same data pointer and
// capacity.
TEST(OrvexDecodeStereo, OutputsKeepTheirCapacity) {
    std::vector<float> left, right;
    left.reserve(4096);
    right.reserve(4096);
    const float* l = left.data();
    CaptureChunkBuffer b{{}, std::vector<uint8_t>(4096), {{0, 4096, 2}}, 512};
    for (int i = 0; i < 3; ++i) ASSERT_EQ(CapturedAudioChunk(b, pcm(coreaudio::kAudioFormatFlagIsFloat, 32, 2)).decode_stereo_f32(left, right).value(), 512u);
    EXPECT_EQ(left.data(), l);
    EXPECT_EQ(left.capacity(), 4096u);
}

// ---- Reader

TEST(OrvexCaptureReader, StatusOfEveryStateCode) {
    // Codes 0 and 1 are Running and Stopped, 2 through 12 each name one failure, and any other
    // byte, such as 13 or 255, reads as SupervisorStopped. The reader's health reports the same
    // status, and state_code maps each failure back to its byte.
    IoHarness h(stereo_f32());
    const std::pair<uint8_t, const char*> cases[] = {
        {0, "Running"},
        {1, "Stopped"},
        {2, "Failed(TapUnavailable)"},
        {3, "Failed(FormatChanged)"},
        {4, "Failed(CoreAudioServiceRestarted)"},
        {5, "Failed(AggregateDeviceUnavailable)"},
        {6, "Failed(PacketTooLarge)"},
        {7, "Failed(SupervisorStopped)"},
        {8, "Failed(CallbackRejected(NullBufferList))"},
        {9, "Failed(CallbackRejected(TooManyPlanes))"},
        {10, "Failed(CallbackRejected(NullBufferData))"},
        {11, "Failed(CallbackRejected(InvalidBufferLayout))"},
        {12, "Failed(CallbackRejected(InconsistentFrameCount))"},
        {13, "Failed(SupervisorStopped)"},
        {255, "Failed(SupervisorStopped)"},
    };
    for (auto& [code, text] : cases) {
        h.state.control->state.store(code);
        EXPECT_EQ(h.status().debug(), text);
        EXPECT_EQ(h.reader().health().status.debug(), text);
        if (code >= 2 && code <= 12) { EXPECT_EQ(state_code(h.status().failure), code); }
    }
}

// Two packets leave one wake byte. It stays while a packet remains and is taken back by the read
// that empties the ring, so an idle reader's next wait does not return at once.
TEST(OrvexCaptureReader, EmptyingTheRingTakesBackTheWakeByte) {
    IoHarness h(stereo_f32());
    Buffers b({{2, 64}});
    h.call(b.get());
    h.call(b.get());
    auto reader = h.reader();
    CaptureChunkBuffer out;
    ASSERT_TRUE(reader.read_chunk_timeout(out, 0ns));
    EXPECT_TRUE(h.state.control->wake.wait_readable(0ns));  // one packet still waiting
    ASSERT_TRUE(reader.read_chunk_timeout(out, 0ns));
    EXPECT_FALSE(h.state.control->wake.wait_readable(0ns));
    EXPECT_FALSE(reader.read_chunk_timeout(out, 0ns));  // empty and running: polls once
}

// After a stop, stored packets are still returned first. The stop's byte is not taken back, and a
// read on an empty, stopped ring returns at once instead of waiting.
TEST(OrvexCaptureReader, AfterAStopStoredPacketsComeFirstThenNothingAtOnce) {
    IoHarness h(stereo_f32());
    Buffers b({{2, 64}});
    for (int i = 0; i < 3; ++i) h.call(b.get());
    ASSERT_TRUE(h.state.control->try_leave_running(kStateStopped));
    h.state.control->wake.signal();
    auto reader = h.reader();
    CaptureChunkBuffer out;
    for (int i = 0; i < 3; ++i) ASSERT_TRUE(reader.read_chunk_timeout(out, 0ns));
    EXPECT_TRUE(h.state.control->wake.wait_readable(0ns));  // the stop's byte stays for every reader
    const auto start = std::chrono::steady_clock::now();
    EXPECT_FALSE(reader.read_chunk_timeout(out, 60s));
    EXPECT_LT(std::chrono::steady_clock::now() - start, 30s);  // it did not wait for the timeout
    EXPECT_EQ(reader.status().kind, CaptureStatus::Kind::Stopped);
}

// stats copies the counters, including values written straight into the shared stats. With the
// clock fixed at 10000 and the last host time 4000, the age is 6000 ns, and a host time later than
// the clock gives no age. The fixed clock is cleared at the end.
TEST(OrvexCaptureReader, StatsCopyTheCountersAndHealthAgesTheHostTime) {
    IoHarness h(stereo_f32());
    auto reader = h.reader();
    EXPECT_EQ(reader.stats(), CaptureStats{});
    EXPECT_FALSE(reader.health().last_callback_host_time);
    EXPECT_FALSE(reader.health().last_callback_age);

    coreaudio::control::set_mach_time(10'000);
    h.state.stats->last_callback_host_time = 4'000;
    h.state.stats->oversized_packets = 3;
    EXPECT_EQ(reader.stats().last_callback_host_time, 4000u);
    EXPECT_EQ(reader.stats().oversized_packets, 3u);
    auto health = reader.health();
    EXPECT_EQ(health.last_callback_host_time, 4000u);
    EXPECT_EQ(health.last_callback_age, 6000ns);  // the stand-in's timebase is 1/1
    h.state.stats->last_callback_host_time = 20'000;  // in the future
    EXPECT_FALSE(reader.health().last_callback_age);
    coreaudio::control::set_mach_time(std::nullopt);
}

// The arguments are the host time, the current time and the timebase numerator and denominator, so
// 3000 ticks at 125/3 give 125000 ns. A host time after now, or a zero denominator, gives no age.
// Four times half of 2^64 − 1 does not fit in 64-bit nanoseconds, so the result clamps to the
// maximum.
TEST(OrvexCaptureReader, HostTimeAgeUsesTheTimebaseIn128Bits) {
    EXPECT_EQ(host_time_age_at(100, 400, 1, 1), 300ns);
    EXPECT_EQ(host_time_age_at(0, 3000, 125, 3), 125000ns);  // Apple silicon's 125/3
    EXPECT_EQ(host_time_age_at(5, 5, 125, 3), 0ns);
    EXPECT_FALSE(host_time_age_at(6, 5, 1, 1));
    EXPECT_FALSE(host_time_age_at(0, 5, 1, 0));
    const uint64_t big = std::numeric_limits<uint64_t>::max();
    EXPECT_EQ(host_time_age_at(0, big / 2, 4, 1), std::chrono::nanoseconds::max());  // saturates
    EXPECT_EQ(host_time_age_at(0, big, 1, 2), std::chrono::nanoseconds(int64_t(big / 2)));  // the product exceeds 64 bits first
}

// The read is already waiting when the producer stores a 64-byte packet 20 ms later. It returns
// that 8-frame packet long before its 60 s timeout.
TEST(OrvexCaptureReaderConcurrency, AWaitingReadReturnsWhenAPacketArrives) {
    IoHarness h(stereo_f32());
    auto reader = h.reader();
    Buffers b({{2, 64}});
    std::thread producer([&] {
        std::this_thread::sleep_for(20ms);
        h.call(b.get());
    });
    CaptureChunkBuffer out;
    auto chunk = reader.read_chunk_timeout(out, 60s);
    producer.join();
    ASSERT_TRUE(chunk);
    EXPECT_EQ(chunk->frames(), 8u);
}

}  // namespace

// A producer racing a reader: the ring empties and fills again thousands of times while the
// reader is mid-pop. Every packet arrives once, in order, and each emptying takes back exactly
// the wake byte of its filling, so none is left to make an idle reader's waits return at once.
TEST(OrvexCaptureReaderConcurrency, RacingProducerAndReaderLoseNoPacketAndLeaveNoWakeByte) {
    // Uses 1024 slots of 64 bytes, with room kept below 1000 stored packets. Each packet carries
    // its index as its input sample time, which the reader checks to prove both order and that
    // nothing was lost.
    IoHarness h(stereo_f32(), 1024, 64);
    constexpr int kPackets = 20000;
    std::thread producer([&] {
        Buffers b({{2, 64}});
        for (int i = 0; i < kPackets; ++i) {
            // A preempted reader must not make the ring overflow: that is another test's loss.
            while (h.state.ring->count() >= 1000) std::this_thread::yield();
            coreaudio::AudioTimeStamp at{};
            at.mSampleTime = double(i);
            at.mFlags = coreaudio::kAudioTimeStampSampleTimeValid;
            h.call(b.get(), &at, &at);
            if (i % 3 == 0) std::this_thread::yield();
        }
    });
    auto reader = h.reader();
    CaptureChunkBuffer out;
    int next = 0;
    while (next < kPackets) {
        // The 60 s timeout only bounds a hang; each read returns as soon as a packet is stored.
        auto chunk = reader.read_chunk_timeout(out, 60s);
        ASSERT_TRUE(chunk) << "packet " << next << " never came";
        ASSERT_EQ(chunk->timing().input_time.sample_time, std::optional<double>(double(next)));
        ++next;
    }
    producer.join();
    EXPECT_EQ(h.stats().dropped_packets, 0u);
    EXPECT_EQ(h.state.ring->count(), 0u);
    EXPECT_EQ(h.drain_wake_bytes(), 0u);
}
