/*
 * Tests the error type. Every ErrorValue variant displays a fixed text, sample rates print in a
 * shortest plain decimal form, and an OSStatus adds a four-character form only when all four bytes
 * are printable. debug() gives a field-by-field form, and only the Io variant has a source.
 */
#include <gtest/gtest.h>

#include <cerrno>
#include <cmath>
#include <limits>

#include "orvex/error.hpp"
#include "platform/coreaudio/types.hpp"

namespace {

using namespace orvex::error;
using coreaudio::fourcc;

// One table row: the variant index the error must hold, the error, and its exact message.
struct TextCase {
    size_t index;
    Error error;
    const char* text;
};

TEST(OrvexError, EveryVariantDisplaysItsFixedText) {
    const TextCase cases[] = {
        {0, Io{std::error_code(ENOENT, std::system_category())}, "I/O error: No such file or directory (os error 2)"},
        {1, CoreAudio{"AudioDeviceStart", OsStatus{1852797029}},
         "AudioDeviceStart failed with OSStatus 1852797029 ('nope')"},
        {2, PropertyPayloadTooLarge{4294967296u}, "property payload is too large (4294967296 bytes)"},
        {3, PropertySizeMismatch{7, fourcc("tfmt"), 40, 0},
         "property 0x74666d74 on audio object 7 returned 0 bytes; expected 40"},
        {4, PropertySizeNotMultiple{7, fourcc("dev#"), 6, 4},
         "property 0x64657623 on audio object 7 returned 6 bytes; not divisible by element size 4"},
        {5, NullObjectProperty{42, fourcc("tuid")},
         "property 0x74756964 on audio object 42 returned a null object pointer"},
        {6, InvalidMuteBehavior{-3}, "unknown CATapMuteBehavior value -3"},
        {7, UnsupportedAudioFormat{fourcc("lpcm"), 8, 0x8},
         "unsupported audio format: format_id=0x6c70636d, bits_per_channel=8, format_flags=0x00000008"},
        {8, InvalidAudioDataLength{4095, 8}, "captured audio data length 4095 is not aligned to sample size 8 bytes"},
        {9, InvalidSampleRate{0.0}, "invalid sample rate 0"},
        {10, InvalidCaptureConfig{"slot_count must be greater than zero"},
         "invalid capture configuration: slot_count must be greater than zero"},
        {11, InvalidCaptureFormat{"linear PCM samples must be packed"},
         "invalid capture format: linear PCM samples must be packed"},
        {12, UnsupportedMacOsFeature{"bundle-ID process taps and process restoration", "26"},
         "bundle-ID process taps and process restoration requires macOS 26 or later"},
        {13, InvalidTapTarget{"device UID cannot be empty"}, "invalid tap target: device UID cannot be empty"},
        {14, TapNotFound{17}, "audio tap 17 is no longer available"},
        {15, TapPermissionDenied{"AudioHardwareCreateProcessTap", 17},
         "Core Audio denied AudioHardwareCreateProcessTap for tap 17; System Audio Recording permission is required"},
        {16, UnknownAudioObject{"AudioHardwareCreateAggregateDevice"},
         "AudioHardwareCreateAggregateDevice returned kAudioObjectUnknown"},
    };
    // There must be exactly as many rows as variants. Since the indices run 0 to 16 and each is
    // checked, every variant is covered once.
    ASSERT_EQ(std::size(cases), std::variant_size_v<ErrorValue>);
    for (const auto& c : cases) {
        EXPECT_EQ(c.error.value().index(), c.index) << c.text;
        EXPECT_EQ(c.error.message(), c.text);
    }
}

TEST(OrvexError, SampleRatesPrintShortestWithoutWholeFraction) {
    const std::pair<double, const char*> cases[] = {
        {0.0, "invalid sample rate 0"},
        {-44100.0, "invalid sample rate -44100"},
        {std::numeric_limits<double>::quiet_NaN(), "invalid sample rate NaN"},
        {std::numeric_limits<double>::infinity(), "invalid sample rate inf"},
        {-std::numeric_limits<double>::infinity(), "invalid sample rate -inf"},
        {44100.5, "invalid sample rate 44100.5"},
        {0.1, "invalid sample rate 0.1"},
        {1e-7, "invalid sample rate 0.0000001"},
    };
    // Whole values print without a fraction and NaN and infinities by name; 1e-7 prints as
    // 0.0000001 with no exponent.
    for (auto& [rate, text] : cases) EXPECT_EQ(Error(InvalidSampleRate{rate}).message(), text);
}

TEST(OrvexError, StatusShowsFourCharactersOnlyWhenAllPrintable) {
    const std::pair<int32_t, const char*> cases[] = {
        {560947818, "OSStatus 560947818 ('!obj')"},
        {-50, "OSStatus -50"},
        {0, "OSStatus 0"},
        {-1, "OSStatus -1"},
        {int32_t(fourcc("who?")), "OSStatus 2003332927 ('who?')"},
        {int32_t(fourcc("stop")), "OSStatus 1937010544 ('stop')"},
        {0x20202020, "OSStatus 538976288 ('    ')"},       // space is the lowest printable byte
        {0x7e7e7e7e, "OSStatus 2122219134 ('~~~~')"},      // tilde the highest
        {0x7f414243, "OSStatus 2134983235"},               // DEL in the first byte
        {0x4142431f, "OSStatus 1094861599"},               // a control byte last
        {int32_t(0x80414243), "OSStatus -2143206845"},     // high bit set
    };
    // The four-character form appears only when every byte lies between space and tilde. A DEL
    // byte, a control byte or a set high bit, which makes the status negative, leaves just the
    // number.
    for (auto& [status, text] : cases) EXPECT_EQ(OsStatus{status}.to_string(), text);
}

TEST(OrvexError, DebugFormNamesVariantAndFieldsInOrder) {
    EXPECT_EQ(Error(CoreAudio{"AudioDeviceStart", OsStatus{1852797029}}).debug(),
              "CoreAudio { operation: \"AudioDeviceStart\", status: OsStatus(1852797029) }");
    EXPECT_EQ(Error(PropertySizeMismatch{7, 1, 40, 0}).debug(),
              "PropertySizeMismatch { object_id: 7, selector: 1, expected_size: 40, actual_size: 0 }");
    // Unlike message(), the debug form keeps the ".0" of a whole sample rate.
    EXPECT_EQ(Error(InvalidSampleRate{48000.0}).debug(), "InvalidSampleRate { sample_rate: 48000.0 }");
    // Strings in the debug form are quoted, with inner quotes escaped by a backslash.
    EXPECT_EQ(Error(InvalidTapTarget{"say \"hi\""}).debug(), "InvalidTapTarget { reason: \"say \\\"hi\\\"\" }");
    EXPECT_EQ(Error(Io{std::error_code(EPIPE, std::system_category())}).debug(),
              "Io(Os { code: 32, message: \"Broken pipe\" })");
}

TEST(OrvexError, OnlyIoHasASource) {
    const std::error_code inner(EMFILE, std::system_category());
    // Io returns the error code it wraps, unchanged, as its source.
    EXPECT_EQ(Error(Io{inner}).source(), inner);
    EXPECT_FALSE(Error(TapNotFound{3}).source().has_value());
    EXPECT_FALSE(Error(CoreAudio{"x", OsStatus{1}}).source().has_value());
}

}  // namespace
