/*
 * Sorts Core Audio stream descriptions into sample formats, names those formats, compares and
 * prints whole descriptions, and reads a tap's format. sample_format_of looks only at the format
 * id, the float and signed-integer flags and the bit depth. is_decodable then picks out the float
 * and signed-integer kinds that the capture decoder handles. tap_stream_format reads the tap's
 * format property through audio_object::get_property, so any size or status failure from there is
 * passed back unchanged.
 */
#include "orvex/audio_format.hpp"

#include "orvex/audio_object.hpp"

namespace orvex::audio_format {

// The trailing return covers a value outside the listed enumerators, such as one produced by a
// cast.
const char* to_string(SampleFormat format) {
    switch (format) {
        case SampleFormat::F32: return "F32";
        case SampleFormat::F64: return "F64";
        case SampleFormat::I16: return "I16";
        case SampleFormat::I24: return "I24";
        case SampleFormat::I32: return "I32";
        case SampleFormat::U8: return "U8";
        case SampleFormat::U16: return "U16";
        case SampleFormat::U24: return "U24";
        case SampleFormat::U32: return "U32";
        case SampleFormat::Unsupported: return "Unsupported";
    }
    return "Unsupported";
}

// Unsigned integer kinds are recognised but are not decodable, so callers reject them along with
// Unsupported.
bool is_decodable(SampleFormat format) {
    switch (format) {
        case SampleFormat::F32:
        case SampleFormat::F64:
        case SampleFormat::I16:
        case SampleFormat::I24:
        case SampleFormat::I32: return true;
        default: return false;
    }
}

// Float is tested first, then signed integer, and linear PCM with neither flag is read as
// unsigned. Example: 24 bits with the signed flag gives I24, 24 bits with no flags gives U24, and
// float with 16 bits gives Unsupported.
SampleFormat sample_format_of(const AudioStreamBasicDescription& d) {
    if (d.mFormatID != coreaudio::kAudioFormatLinearPCM) return SampleFormat::Unsupported;
    const uint32_t bits = d.mBitsPerChannel;
    if (d.mFormatFlags & coreaudio::kAudioFormatFlagIsFloat) {
        if (bits == 32) return SampleFormat::F32;
        if (bits == 64) return SampleFormat::F64;
        return SampleFormat::Unsupported;
    }
    if (d.mFormatFlags & coreaudio::kAudioFormatFlagIsSignedInteger) {
        if (bits == 16) return SampleFormat::I16;
        if (bits == 24) return SampleFormat::I24;
        if (bits == 32) return SampleFormat::I32;
        return SampleFormat::Unsupported;
    }
    switch (bits) {
        case 8: return SampleFormat::U8;
        case 16: return SampleFormat::U16;
        case 24: return SampleFormat::U24;
        case 32: return SampleFormat::U32;
        default: return SampleFormat::Unsupported;
    }
}

// Compares each field separately rather than the struct's bytes, so padding never affects the
// result; mSampleRate uses double equality, so two NaN rates compare unequal.
bool AudioFormat::operator==(const AudioFormat& other) const {
    const auto& a = stream_description;
    const auto& b = other.stream_description;
    return a.mSampleRate == b.mSampleRate && a.mFormatID == b.mFormatID && a.mFormatFlags == b.mFormatFlags &&
           a.mBytesPerPacket == b.mBytesPerPacket && a.mFramesPerPacket == b.mFramesPerPacket &&
           a.mBytesPerFrame == b.mBytesPerFrame && a.mChannelsPerFrame == b.mChannelsPerFrame &&
           a.mBitsPerChannel == b.mBitsPerChannel && a.mReserved == b.mReserved;
}

// Fields appear in declaration order; the rate is formatted by error::debug_double and the
// integers by std::to_string.
std::string AudioFormat::debug() const {
    const auto& d = stream_description;
    return "AudioFormat { stream_description: AudioStreamBasicDescription { mSampleRate: " +
           error::debug_double(d.mSampleRate) +
           ", mFormatID: " + std::to_string(d.mFormatID) + ", mFormatFlags: " + std::to_string(d.mFormatFlags) +
           ", mBytesPerPacket: " + std::to_string(d.mBytesPerPacket) +
           ", mFramesPerPacket: " + std::to_string(d.mFramesPerPacket) +
           ", mBytesPerFrame: " + std::to_string(d.mBytesPerFrame) +
           ", mChannelsPerFrame: " + std::to_string(d.mChannelsPerFrame) +
           ", mBitsPerChannel: " + std::to_string(d.mBitsPerChannel) + ", mReserved: " + std::to_string(d.mReserved) +
           " } }";
}

error::Result<AudioFormat> tap_stream_format(uint32_t tap_id) {
    auto description = audio_object::get_property(tap_id, audio_object::global(coreaudio::kAudioTapPropertyFormat));
    if (!description) return std::unexpected(description.error());
    return AudioFormat{*description};
}

}  // namespace orvex::audio_format
