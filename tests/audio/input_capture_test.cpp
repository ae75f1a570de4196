// The input-device backend: the conversion of all twelve sample formats, the chunk order the
// rings see, and building, running and failing a capture on a fake input host.
#include <gtest/gtest.h>

#include <cmath>
#include <thread>

#include "audio/audio.hpp"
#include "audio/input_capture.hpp"
#include "audio/input_convert.hpp"
#include "../support/fake_input_host.hpp"
#include "../support/recording_sink.hpp"

using namespace audio;
using namespace audio::input;

namespace {

// Records every publication: which ear, and the samples.
struct SpyRing {
    // Provides just the two members write_interleaved uses from a ring: the capacity it reports
    // and write_chunk. Each chunk is appended, tagged with its ear, to a log shared with the other
    // ear.
    char ear;
    size_t cap;
    std::vector<std::pair<char, std::vector<float>>>* log;
    size_t capacity() const { return cap; }
    void write_chunk(std::span<const float> s) { log->push_back({ear, {s.begin(), s.end()}}); }
};
// log is declared before both rings, so it is constructed first and &log is valid when they are
// initialised. Because both ears write to one log, the order of chunks between left and right can
// be checked.
struct SpyRings {
    std::vector<std::pair<char, std::vector<float>>> log;
    SpyRing left{'L', 0, &log};
    SpyRing right{'R', 0, &log};
    SpyRings(size_t nl, size_t nr) {
        left.cap = nl;
        right.cap = nr;
    }
};

// Writes the samples as a single channel into rings of capacity 64, then concatenates only the
// left chunks. Mono fills both ears with the same values, so one ear is enough to check
// conversion.
template <SampleFormat F>
std::vector<float> convert_all(std::initializer_list<typename Storage<F>::type> raw) {
    SpyRings rings(64, 64);
    std::vector<typename Storage<F>::type> in(raw);
    std::vector<float> sl(8), sr(8);
    write_interleaved<F>(rings, 1, std::span<const typename Storage<F>::type>(in), sl, sr);
    std::vector<float> out;
    for (auto& [ear, chunk] : rings.log)
        if (ear == 'L') out.insert(out.end(), chunk.begin(), chunk.end());
    return out;
}

// Reading from position 0 returns everything the ring still holds.
std::vector<float> ring_contents(const AudioBuffer& ring) {
    std::vector<float> out;
    ring.get_since_into(0, out);
    return out;
}

}  // namespace

// Signed integers scale by 2^-(bits-1), so 127 becomes 127/128 = 0.9921875. Unsigned values are
// first shifted by half their range, so 128 maps to 0.0. For 32 and 64 bits the maximum rounds to
// exactly 1.0 once converted to float.
TEST(InputConversion, EveryFormatAtItsEdges) {
    using V = std::vector<float>;
    EXPECT_EQ(convert_all<SampleFormat::I8>({-128, 0, 127}), (V{-1.0f, 0.0f, 0.9921875f}));
    EXPECT_EQ(convert_all<SampleFormat::U8>({0, 128, 255}), (V{-1.0f, 0.0f, 0.9921875f}));
    EXPECT_EQ(convert_all<SampleFormat::I16>({-32768, 0, 32767}), (V{-1.0f, 0.0f, 0.999969482421875f}));
    EXPECT_EQ(convert_all<SampleFormat::U16>({0, 32768, 65535}), (V{-1.0f, 0.0f, 0.999969482421875f}));
    // 24-bit samples in the low bits of a word; negative ones sign-extended from bit 23, the
    // upper byte ignored.
    EXPECT_EQ(convert_all<SampleFormat::I24>({int32_t(0xFF800000u), 0x00800000, 0x007FFFFF, 0, int32_t(0x00FFFFFFu)}),
              (V{-1.0f, -1.0f, float(8388607) * 0x1p-23f, 0.0f, -0x1p-23f}));
    // The top byte is ignored: 0xFF000000 reads as 0 and converts to -1.0, the same as 0.
    EXPECT_EQ(convert_all<SampleFormat::U24>({0, 8388608, 16777215, 0xFF000000u}),
              (V{-1.0f, 0.0f, float(8388607) * 0x1p-23f, -1.0f}));
    EXPECT_EQ(convert_all<SampleFormat::I32>({INT32_MIN, 0, INT32_MAX}), (V{-1.0f, 0.0f, 1.0f}));
    EXPECT_EQ(convert_all<SampleFormat::U32>({0u, 0x80000000u, 0xFFFFFFFFu}), (V{-1.0f, 0.0f, 1.0f}));
    EXPECT_EQ(convert_all<SampleFormat::I64>({INT64_MIN, 0, INT64_MAX}), (V{-1.0f, 0.0f, 1.0f}));
    EXPECT_EQ(convert_all<SampleFormat::U64>({0u, uint64_t(1) << 63, UINT64_MAX}), (V{-1.0f, 0.0f, 1.0f}));
    EXPECT_EQ(convert_all<SampleFormat::F32>({-1.5f, 0.25f, 2.0f}), (V{-1.5f, 0.25f, 2.0f}));  // no clamping
    EXPECT_EQ(convert_all<SampleFormat::F64>({0.1, -3.0}), (V{0.1f, -3.0f}));
    // A value that is not exactly representable: nearest float first, then the scale.
    EXPECT_EQ(convert_all<SampleFormat::I32>({16777217}), (V{float(16777217) * 0x1p-31f}));
}

// As the cases show, chunk length is one eighth of a ring's capacity: 16 gives 2, 24 gives 3, 8
// gives 1, 65536 gives 8192. The five mono samples therefore reach left as 2+2+1 and only then
// reach right as 3+2.
TEST(InputChunks, MonoFillsTheLeftRingCompletelyBeforeTheRight) {
    SpyRings rings(16, 24);  // chunks of 2 and 3 samples
    std::vector<float> in{1, 2, 3, 4, 5};
    std::vector<float> sl(2), sr(3);
    write_interleaved<SampleFormat::F32>(rings, 1, std::span<const float>(in), sl, sr);
    using Entry = std::pair<char, std::vector<float>>;
    EXPECT_EQ(rings.log, (std::vector<Entry>{{'L', {1, 2}}, {'L', {3, 4}}, {'L', {5}}, {'R', {1, 2, 3}}, {'R', {4, 5}}}));
}

// Channel 0 goes to left and channel 1 to right; other channels are skipped. Each chunk holds as
// many frames as the smaller ear allows, and right is written before left. The trailing partial
// frame is dropped.
TEST(InputChunks, SeveralChannelsTakeTheFirstTwoRightRingFirstWholeFramesOnly) {
    SpyRings rings(16, 24);  // frames per chunk: min(2, 3) = 2
    // 10 samples at 4 channels: two whole frames, the last two samples ignored.
    std::vector<int16_t> in{100, 200, 1, 1, 300, 400, 2, 2, 500, 600};
    std::vector<float> sl(2), sr(3);
    write_interleaved<SampleFormat::I16>(rings, 4, std::span<const int16_t>(in), sl, sr);
    using Entry = std::pair<char, std::vector<float>>;
    const float s = 0x1p-15f;
    EXPECT_EQ(rings.log, (std::vector<Entry>{{'R', {200 * s, 400 * s}}, {'L', {100 * s, 300 * s}}}));

    // With a capacity of 8, each chunk is a single frame, so the ears alternate R, L for every
    // frame.
    SpyRings small(8, 8);  // capacity 8: chunks of one frame
    std::vector<float> stereo{1, -1, 2, -2, 3, -3};
    write_interleaved<SampleFormat::F32>(small, 2, std::span<const float>(stereo), sl, sr);
    EXPECT_EQ(small.log, (std::vector<Entry>{{'R', {-1}}, {'L', {1}}, {'R', {-2}}, {'L', {2}}, {'R', {-3}}, {'L', {3}}}));
}

// With several channels, a zero-capacity right ring stops the left ring from being written as
// well. Mono still writes its four one-sample left chunks. Zero channels or an empty input write
// nothing at all.
TEST(InputChunks, ZeroCapacityAndEmptyInputsWriteNothing) {
    std::vector<float> in{1, 2, 3, 4};
    std::vector<float> sl(1), sr(1);
    SpyRings no_right(8, 0);
    write_interleaved<SampleFormat::F32>(no_right, 2, std::span<const float>(in), sl, sr);
    EXPECT_TRUE(no_right.log.empty());
    write_interleaved<SampleFormat::F32>(no_right, 1, std::span<const float>(in), sl, sr);
    EXPECT_EQ(no_right.log.size(), 4u) << "mono skips only the empty ring";
    SpyRings both(8, 8);
    write_interleaved<SampleFormat::F32>(both, 0, std::span<const float>(in), sl, sr);
    write_interleaved<SampleFormat::F32>(both, 2, std::span<const float>(), sl, sr);
    EXPECT_TRUE(both.log.empty());
}

// A ring sized at 65536 takes an 8192-sample callback as exactly one left chunk and one right
// chunk.
TEST(InputChunks, ShellRingLengthTakesAnEightThousandSampleCallbackInOneChunk) {
    SpyRings rings(65536, 65536);
    std::vector<float> in(8192, 0.5f);
    std::vector<float> sl(8192), sr(8192);
    write_interleaved<SampleFormat::F32>(rings, 1, std::span<const float>(in), sl, sr);
    ASSERT_EQ(rings.log.size(), 2u);
    EXPECT_EQ(rings.log[0].second.size(), 8192u);
}

// The capture looks a device up by the id "fake-mic" in mic. A script carrying another id is
// reported as not found.
class InputCapture : public ::testing::Test {
protected:
    fake_input::ScopedHost host;
    AudioSourceInfo mic{"Fake Microphone", kind::InputDevice{}, identity::InputDevice{"fake-mic"}, true};
};

// Every case rebuilds the fake device list and expects a specific error. Host errors and errors
// from building or starting the stream pass through verbatim.
TEST_F(InputCapture, ConstructionFailures) {
    struct Case {
        const char* label;
        fake_input::DeviceScript script;
        std::optional<std::string> enumeration_error;
        std::string error;
    };
    const Case cases[] = {
        {"unplugged", {.id = "other"}, std::nullopt, "Input device 'Fake Microphone' not found"},
        {"enumeration", {}, "server gone", "server gone"},
        {"configuration", {.config = std::nullopt}, std::nullopt, "The requested device is no longer available"},
        {"rate 0", {.config = StreamConfig{2, 0, SampleFormat::F32}}, std::nullopt,
         "Input device 'Fake Microphone' reported an invalid sample rate of 0 Hz"},
        {"build", {.build_error = "format refused"}, std::nullopt, "format refused"},
        {"play", {.play_error = "device busy"}, std::nullopt, "device busy"},
    };
    for (const auto& c : cases) {
        host->devices_.clear();
        host->add(c.script);
        host->enumeration_error = c.enumeration_error;
        auto capture = AudioCapture::create(mic, 65536);
        ASSERT_FALSE(capture) << c.label;
        EXPECT_EQ(capture.error(), c.error) << c.label;
        // If construction got far enough to build a stream on the single scripted device, that
        // stream must have been dropped, not left running.
        if (auto& stream = host->devices_[0]->last_stream) {
            EXPECT_TRUE(stream->dropped) << c.label << ": nothing keeps running";
        }
    }
}

// The padded device description is logged trimmed. With one I16 channel, 16384 becomes 0.5, and
// both rings receive identical samples.
TEST_F(InputCapture, MonoDeviceFillsBothRingsAndLogsItsConfiguration) {
    ScopedLogRecorder log;
    auto device = host->add({.description = " Fake Microphone ", .config = StreamConfig{1, 44100, SampleFormat::I16}});
    auto capture = AudioCapture::create(mic, 64);
    ASSERT_TRUE(capture) << capture.error();
    EXPECT_EQ((*capture)->sample_rate(), 44100u);
    auto stream = device->last_stream;
    ASSERT_TRUE(stream && stream->playing);
    stream->deliver(std::vector<int16_t>{-32768, 16384, 32767});
    const std::vector<float> expected{-1.0f, 0.5f, 0.999969482421875f};
    EXPECT_EQ(ring_contents((*capture)->buffer()->left), expected);
    EXPECT_EQ(ring_contents((*capture)->buffer()->right), expected);
    EXPECT_EQ((*capture)->status().kind, AudioCaptureStatus::Kind::Active);
    auto records = log.records();
    EXPECT_NE(std::ranges::find(records, "auralith::audio|info|Using audio device: Fake Microphone"), records.end());
    EXPECT_NE(std::ranges::find(records, "auralith::audio|info|Audio config: 44100 Hz, 1 channels, I16"), records.end());
    EXPECT_NE(std::ranges::find(records, "auralith::audio|info|Audio capture started"), records.end());
}

// A stream error raised on a foreign thread sets the rebuild flag and turns the status into Failed
// with a fixed message. The device's own wording appears only in the log.
TEST_F(InputCapture, StreamErrorFromAnotherThreadFailsTheCapture) {
    ScopedLogRecorder log;
    auto device = host->add({});
    auto capture = AudioCapture::create(mic, 1024);
    ASSERT_TRUE(capture) << capture.error();
    std::thread([&] { device->last_stream->fail("device unplugged"); }).join();
    EXPECT_TRUE((*capture)->rebuild_requested());
    EXPECT_EQ((*capture)->status(),
              (AudioCaptureStatus{AudioCaptureStatus::Kind::Failed, "Capture stream stopped unexpectedly"}));
    auto records = log.records();
    EXPECT_NE(std::ranges::find(records, "auralith::audio|error|Audio stream error: device unplugged; flagging capture for rebuild"),
              records.end());
}

// Calls the builder directly with shared flags. Once running is false, a delivered callback must
// leave both rings' total_written at 0.
TEST_F(InputCapture, CallbacksAfterTheRunningFlagClearsWriteNothing) {
    auto device = host->add({});
    auto buffer = StereoAudioBuffer::create(64);
    auto running = std::make_shared<std::atomic<bool>>(true);
    auto rebuild = std::make_shared<std::atomic<bool>>(false);
    auto started = build_input_device_capture(*host.host, mic, buffer, running, rebuild);
    ASSERT_TRUE(started) << started.error();
    running->store(false);
    device->last_stream->deliver(std::vector<float>{0.5f, 0.5f});
    EXPECT_EQ(buffer->left.total_written(), 0u);
    EXPECT_EQ(buffer->right.total_written(), 0u);
}

// Leaving the scope destroys the capture, which must mark its stream as dropped. A later delivery
// must then be harmless.
TEST_F(InputCapture, DroppingTheCaptureStopsTheStream) {
    auto device = host->add({});
    {
        auto capture = AudioCapture::create(mic, 64);
        ASSERT_TRUE(capture);
    }
    EXPECT_TRUE(device->last_stream->dropped);
    device->last_stream->deliver(std::vector<float>{1.0f, 1.0f});  // reaches nothing
}
