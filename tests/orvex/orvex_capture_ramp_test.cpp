/*
 * Runs a capture end to end: ManualCapture registers a tap, an aggregate device and the IO
 * procedure, and the IO thread is paced in gated cycles of 512 frames. A reader thread pulls
 * chunks from the shared ring while the procedure is writing. For each of five sample formats,
 * 1000 cycles must arrive with consecutive sample times and decode to the expected ramp on both
 * channels. They must also leave 1000 packets and 1000 callbacks in the statistics with none
 * dropped. The main thread releases cycles in bursts so the reader keeps pace.
 */
#include <gtest/gtest.h>

#include <atomic>
#include <thread>

#include "manual_capture.hpp"
#include "standin_fixture.hpp"

namespace {

using namespace orvex_test;
using namespace std::chrono_literals;

// The ramp rises by 1/32768 per frame and wraps every 32768 frames, so the 512000 frames of the
// run wrap it 15 times with 20480 frames left over.
constexpr uint64_t kPeriod = 1u << 15;  // exact in every decodable format
constexpr uint32_t kFrames = 512;
constexpr uint64_t kCycles = 1000;

float ramp(uint64_t frame) { return float(frame % kPeriod) / float(kPeriod); }

struct RampFormat {
    const char* name;
    AudioStreamBasicDescription format;
    friend std::ostream& operator<<(std::ostream& os, const RampFormat& f) { return os << f.name; }
};

// Every format is packed. An interleaved frame holds both channels (bits/4 bytes), and a planar
// frame holds one channel per buffer (bits/8 bytes). For example, F32 interleaved uses 8 bytes per
// frame and I24 planar uses 3.
AudioStreamBasicDescription format_of(uint32_t flags, uint32_t bits, bool interleaved) {
    AudioStreamBasicDescription d{};
    d.mSampleRate = 48000;
    d.mFormatID = coreaudio::kAudioFormatLinearPCM;
    d.mFormatFlags = flags | coreaudio::kAudioFormatFlagIsPacked | (interleaved ? 0 : coreaudio::kAudioFormatFlagIsNonInterleaved);
    d.mBitsPerChannel = bits;
    d.mChannelsPerFrame = 2;
    d.mFramesPerPacket = 1;
    d.mBytesPerFrame = interleaved ? bits / 4 : bits / 8;
    d.mBytesPerPacket = d.mBytesPerFrame;
    return d;
}

class OrvexCaptureRampConcurrency : public orvex_test::StandIn,
                                    public ::testing::WithParamInterface<RampFormat> {};

// The stand-in's IO thread plays a ramp (right channel negated); a reader on another thread takes
// every packet from the ring while the IO procedure writes, decodes it, and finds every frame in
// sequence.
TEST_P(OrvexCaptureRampConcurrency, RampArrivesWithoutAGap) {
    const AudioStreamBasicDescription format = GetParam().format;
    ca::set_io_pacing({.frames_per_cycle = kFrames, .period = 0ns, .gated = true});
    {
        // Each slot holds two cycles' worth of bytes; for F32 interleaved that is 512*8*2 = 8192.
        ManualCapture capture(format, 256, kFrames * format.mBytesPerFrame * 2);
        ca::set_tap_signal(capture.tap->id(), {.kind = ca::Signal::Kind::Ramp, .period = kPeriod});
        capture.start();

        // next_frame and failure are written only by the reader thread and read by the main thread
        // after join, so plain variables suffice. consumed and reader_failed are read while the
        // thread runs, so they are atomic.
        uint64_t next_frame = 0;
        std::atomic<uint64_t> consumed{0};
        std::atomic<bool> reader_failed{false};
        std::string failure;
        std::thread reader_thread([&] {
            auto reader = capture.harness.reader();
            CaptureChunkBuffer buffer;
            std::vector<float> left, right;
            while (next_frame < kCycles * kFrames && failure.empty()) {
                auto chunk = reader.read_chunk_timeout(buffer, 10s);
                if (!chunk) {
                    failure = "no packet within 10 s after frame " + std::to_string(next_frame);
                    break;
                }
                // The sample time must equal the number of frames already checked, so a skipped or
                // repeated packet fails here.
                if (chunk->timing().input_time.sample_time != double(next_frame)) {
                    failure = "packet starts at sample time " + std::to_string(*chunk->timing().input_time.sample_time) +
                              ", expected " + std::to_string(next_frame);
                    break;
                }
                // Both the interleaved and the planar layouts decode into separate left and right
                // vectors, and each chunk must yield exactly one cycle of 512 frames.
                auto n = chunk->decode_stereo_f32(left, right);
                if (!n || *n != kFrames) {
                    failure = "decode failed";
                    break;
                }
                // The inner break leaves only this loop; the outer while then sees a non-empty
                // failure and stops.
                for (size_t i = 0; i < *n; ++i, ++next_frame) {
                    if (left[i] != ramp(next_frame) || right[i] != -ramp(next_frame)) {
                        failure = "frame " + std::to_string(next_frame) + " carries " + std::to_string(left[i]);
                        break;
                    }
                }
                consumed.fetch_add(1);
            }
            if (!failure.empty()) reader_failed = true;
        });
        // The IO thread runs in bursts of half the ring while the reader drains it; a burst starts
        // once the one before the last was taken, so the ring never overflows.
        constexpr uint64_t kBurst = 128;
        // With bursts of 128, the first two bursts start at once, and the burst at 256 waits until
        // 128 packets are taken. At most 256 packets are therefore in flight, which is the number
        // of ring slots. The last burst grants 1000-896 = 104 cycles.
        for (uint64_t given = 0; given < kCycles; given += kBurst) {
            const auto deadline = std::chrono::steady_clock::now() + 60s;
            // The 60-second deadline and the failure flag keep this wait from hanging if the
            // reader stops.
            while (consumed.load() + kBurst < given && !reader_failed.load() && std::chrono::steady_clock::now() < deadline)
                std::this_thread::sleep_for(100us);
            ca::allow_io_cycles(capture.device->id(), std::min(kBurst, kCycles - given));
        }
        // All 1000 cycles must have run before joining, so the reader can have seen every packet.
        ASSERT_TRUE(ca::wait_io_cycles(capture.device->id(), kCycles, 60s));
        reader_thread.join();
        EXPECT_EQ(failure, "");
        EXPECT_EQ(next_frame, kCycles * kFrames);
        CaptureStats stats = capture.harness.stats();
        EXPECT_EQ(stats.packets, kCycles);
        EXPECT_EQ(stats.dropped_packets, 0u);
        EXPECT_EQ(stats.callbacks, kCycles);
        EXPECT_EQ(capture.harness.status().kind, CaptureStatus::Kind::Running);
    }
    // This runs after the capture's scope ends, so the ManualCapture destructor has already
    // stopped and destroyed the procedure.
    expect_baseline();
}

// The lambda names each instantiation after its format, so a failure shows which layout broke.
INSTANTIATE_TEST_SUITE_P(
    Formats, OrvexCaptureRampConcurrency,
    ::testing::Values(
        RampFormat{"F32Interleaved", format_of(coreaudio::kAudioFormatFlagIsFloat, 32, true)},
        RampFormat{"F64Planar", format_of(coreaudio::kAudioFormatFlagIsFloat, 64, false)},
        RampFormat{"I16Interleaved", format_of(coreaudio::kAudioFormatFlagIsSignedInteger, 16, true)},
        RampFormat{"I24BigEndianPlanar",
                   format_of(coreaudio::kAudioFormatFlagIsSignedInteger | coreaudio::kAudioFormatFlagIsBigEndian, 24, false)},
        RampFormat{"I32Interleaved", format_of(coreaudio::kAudioFormatFlagIsSignedInteger, 32, true)}),
    [](const ::testing::TestParamInfo<RampFormat>& info) { return std::string(info.param.name); });

}  // namespace
