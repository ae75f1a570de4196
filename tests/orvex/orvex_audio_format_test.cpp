/*
 * Tests orvex::audio_format. It covers the byte order of four-character codes, how a stream
 * description is classified into a SampleFormat, and which of those formats count as decodable. It
 * also checks AudioFormat equality and debug text, and reads a tap's format property through the
 * StandIn fixture.
 */
#include <gtest/gtest.h>

#include <limits>

#include "orvex/audio_format.hpp"
#include "platform/coreaudio/control.hpp"
#include "standin_fixture.hpp"

namespace {

using namespace orvex::audio_format;
using coreaudio::fourcc;

constexpr uint32_t kFloat = coreaudio::kAudioFormatFlagIsFloat;
constexpr uint32_t kSigned = coreaudio::kAudioFormatFlagIsSignedInteger;
constexpr uint32_t kBig = coreaudio::kAudioFormatFlagIsBigEndian;
constexpr uint32_t kPacked = coreaudio::kAudioFormatFlagIsPacked;

// Builds a two-channel, 48 kHz, one-frame-per-packet description whose frame and packet size
// follow from the bits; for example, 32 bits gives 32/8*2 = 8 bytes.
AudioStreamBasicDescription pcm(uint32_t flags, uint32_t bits, uint32_t format_id = coreaudio::kAudioFormatLinearPCM) {
    AudioStreamBasicDescription d{};
    d.mSampleRate = 48000;
    d.mFormatID = format_id;
    d.mFormatFlags = flags;
    d.mBitsPerChannel = bits;
    d.mChannelsPerFrame = 2;
    d.mFramesPerPacket = 1;
    d.mBytesPerFrame = bits / 8 * 2;
    d.mBytesPerPacket = d.mBytesPerFrame;
    return d;
}

TEST(OrvexAudioFormat, FourCharacterCodesReadBigEndian) {
    // The first character of the code becomes the most significant byte.
    EXPECT_EQ(fourcc("tfmt"), 0x74666d74u);
    EXPECT_EQ(coreaudio::kAudioFormatLinearPCM, 0x6c70636du);
    EXPECT_EQ(coreaudio::kAudioObjectPropertyScopeGlobal, 0x676c6f62u);
    EXPECT_EQ(uint32_t(coreaudio::kAudioHardwareBadObjectError), 560947818u);
}

// A format id other than linear PCM is unsupported whatever its flags, and the float flag takes
// precedence over the signed one. Bit width then picks the format: float accepts only 32 or 64,
// signed only 16 to 32, and unsigned 8 to 32. The unsigned formats are recognized but, like
// Unsupported, rejected by is_decodable.
TEST(OrvexAudioFormat, ClassifiesByFormatIdThenFlagsThenBits) {
    struct Case {
        uint32_t flags, bits, format_id;
        SampleFormat expected;
    };
    const uint32_t lpcm = coreaudio::kAudioFormatLinearPCM;
    const Case cases[] = {
        {kFloat, 32, lpcm, SampleFormat::F32},
        {kFloat | kBig, 64, lpcm, SampleFormat::F64},
        {kFloat, 24, lpcm, SampleFormat::Unsupported},  // a 24-bit float does not exist
        {kFloat, 16, lpcm, SampleFormat::Unsupported},
        {kFloat | kSigned, 16, lpcm, SampleFormat::Unsupported},  // float wins over signed
        {kSigned, 16, lpcm, SampleFormat::I16},
        {kSigned, 24, lpcm, SampleFormat::I24},
        {kSigned | kPacked, 32, lpcm, SampleFormat::I32},
        {kSigned, 8, lpcm, SampleFormat::Unsupported},
        {0, 8, lpcm, SampleFormat::U8},
        {0, 16, lpcm, SampleFormat::U16},
        {0, 24, lpcm, SampleFormat::U24},
        {kPacked, 32, lpcm, SampleFormat::U32},
        {0, 12, lpcm, SampleFormat::Unsupported},  // unsigned 12-bit
        {kFloat, 32, fourcc("aac "), SampleFormat::Unsupported},
        {kSigned, 16, fourcc("alac"), SampleFormat::Unsupported},
    };
    for (auto& c : cases)
        EXPECT_EQ(AudioFormat{pcm(c.flags, c.bits, c.format_id)}.sample_format(), c.expected)
            << "flags " << c.flags << " bits " << c.bits << " id " << c.format_id;
    for (auto f : {SampleFormat::F32, SampleFormat::F64, SampleFormat::I16, SampleFormat::I24, SampleFormat::I32})
        EXPECT_TRUE(is_decodable(f));
    for (auto f : {SampleFormat::U8, SampleFormat::U16, SampleFormat::U24, SampleFormat::U32, SampleFormat::Unsupported})
        EXPECT_FALSE(is_decodable(f));
}

// The sample rate is compared as a double, so NaN equals nothing, not even itself, and 0.0 equals
// -0.0. Every integer field, including mReserved, must match exactly.
TEST(OrvexAudioFormat, EqualityComparesRatesAsFloatsAndTheRestExactly) {
    const AudioFormat a{pcm(kFloat | kPacked, 32)};
    AudioFormat b = a;
    EXPECT_EQ(a, b);
    b.stream_description.mReserved = 1;
    EXPECT_NE(a, b);  // differ only in mReserved

    AudioFormat nan1 = a, nan2 = a;
    nan1.stream_description.mSampleRate = std::numeric_limits<double>::quiet_NaN();
    nan2.stream_description.mSampleRate = std::numeric_limits<double>::quiet_NaN();
    EXPECT_NE(nan1, nan2);
    EXPECT_NE(nan1, nan1);

    AudioFormat zero = a, negative_zero = a;
    zero.stream_description.mSampleRate = 0.0;
    negative_zero.stream_description.mSampleRate = -0.0;
    EXPECT_EQ(zero, negative_zero);

    using D = AudioStreamBasicDescription;
    // Member pointers walk all eight integer fields, and raising any one of them by one must break
    // equality.
    uint32_t D::*fields[] = {&D::mFormatID,      &D::mFormatFlags,      &D::mBytesPerPacket, &D::mFramesPerPacket,
                              &D::mBytesPerFrame, &D::mChannelsPerFrame, &D::mBitsPerChannel, &D::mReserved};
    for (auto field : fields) {
        AudioFormat c = a;
        c.stream_description.*field += 1;
        EXPECT_NE(a, c);
    }
}

// The flags print as the sum 9 of the float and packed bits, the format id prints as a decimal
// rather than as characters, and the 48000 rate is printed with one decimal.
TEST(OrvexAudioFormat, DebugFormListsTheNineFieldsInOrder) {
    AudioFormat f{pcm(kFloat | kPacked, 32)};
    EXPECT_EQ(f.debug(),
              "AudioFormat { stream_description: AudioStreamBasicDescription { mSampleRate: 48000.0, "
              "mFormatID: 1819304813, mFormatFlags: 9, mBytesPerPacket: 8, mFramesPerPacket: 1, mBytesPerFrame: 8, "
              "mChannelsPerFrame: 2, mBitsPerChannel: 32, mReserved: 0 } }");
}

class OrvexTapStreamFormat : public orvex_test::StandIn {};

// Reading the format back yields a description equal to the one stored.
TEST_F(OrvexTapStreamFormat, ReadsTheTapFormatProperty) {
    auto tap = ca::create_object(ca::ObjectKind::Tap);
    auto format = ca::float32_format(44100.0, 2, false);
    ca::set_property_format(tap, ca::global_address(coreaudio::kAudioTapPropertyFormat), format);
    auto read = tap_stream_format(tap);
    ASSERT_TRUE(read) << read.error().message();
    EXPECT_EQ(*read, AudioFormat{format});

    // Reading from an id with no object fails at the size query. The message carries the status in
    // decimal together with its quoted four-character form.
    auto missing = tap_stream_format(tap + 1000);
    ASSERT_FALSE(missing);
    EXPECT_EQ(missing.error().message(), "AudioObjectGetPropertyDataSize failed with OSStatus 560947818 ('!obj')");
}

}  // namespace
