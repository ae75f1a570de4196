#pragma once
// Stream formats: Core Audio's stream description as it travels as a property payload, the
// library's wrapper with its sample-format classification and equality, and the tap's format.
#include <cstdint>
#include <string>

#include "orvex/error.hpp"
#include "platform/coreaudio/types.hpp"

namespace orvex::audio_format {

using AudioStreamBasicDescription = coreaudio::AudioStreamBasicDescription;

// The encoding of one sample. Only F32, F64, I16, I24 and I32 are decoded and captured.
enum class SampleFormat : uint8_t { F32, F64, I16, I24, I32, U8, U16, U24, U32, Unsupported };

const char* to_string(SampleFormat format);
bool is_decodable(SampleFormat format);

// Classifies a stream description's samples (format id, then the float and signed flags, then
// the bit count).
SampleFormat sample_format_of(const AudioStreamBasicDescription& description);

struct AudioFormat {
    AudioStreamBasicDescription stream_description{};

    SampleFormat sample_format() const { return sample_format_of(stream_description); }
    // Sample rates compare as floats (a NaN rate is never equal, 0.0 equals -0.0); the other
    // eight fields compare exactly.
    bool operator==(const AudioFormat& other) const;
    // "AudioFormat { stream_description: AudioStreamBasicDescription { mSampleRate: 48000.0, ... } }"
    std::string debug() const;
};

// The tap's stream format ('tfmt', global scope, element 0).
error::Result<AudioFormat> tap_stream_format(uint32_t tap_id);

}  // namespace orvex::audio_format
