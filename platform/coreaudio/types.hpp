/*
 * Core Audio's plain types, constants and callback signatures for the HAL's C interface: object
 * ids, property addresses, status codes, selectors, stream formats, time stamps, buffer lists, IO
 * and listener procedures, and aggregate-device dictionary keys. Most codes are built at compile
 * time with fourcc, each a four-character tag packed big-endian into 32 bits. Static asserts pin
 * the struct sizes the layouts must have.
 */
#pragma once
// Core Audio's plain types and constants as the HAL's C interface uses them. On macOS the
// system headers provide these; the values and layouts here are the ones those headers define.
#include <cstddef>
#include <cstdint>

namespace coreaudio {

using OSStatus = int32_t;
using UInt32 = uint32_t;
using UInt64 = uint64_t;
using Float64 = double;
using AudioObjectID = uint32_t;
using AudioObjectPropertySelector = uint32_t;
using AudioObjectPropertyScope = uint32_t;
using AudioObjectPropertyElement = uint32_t;

// A four-character code is its four characters read as a big-endian 32-bit number.
constexpr uint32_t fourcc(const char (&c)[5]) {
    // The parameter type accepts only a literal of exactly four characters plus its terminator.
    // Each character goes through uint8_t, so a byte of 0x80 or more is not sign-extended.
    // Example: "abcd" packs to 0x61626364.
    return (uint32_t(uint8_t(c[0])) << 24) | (uint32_t(uint8_t(c[1])) << 16) | (uint32_t(uint8_t(c[2])) << 8) |
           uint32_t(uint8_t(c[3]));
}

// A property is named by selector, scope and element together.
struct AudioObjectPropertyAddress {
    AudioObjectPropertySelector mSelector;
    AudioObjectPropertyScope mScope;
    AudioObjectPropertyElement mElement;
};

// Status codes.
inline constexpr OSStatus kAudioHardwareNoError = 0;
// Each tag starts with an ASCII character below 0x80, so the packed value is below 2^31 and fits
// OSStatus unchanged.
inline constexpr OSStatus kAudioHardwareNotRunningError = OSStatus(fourcc("stop"));
inline constexpr OSStatus kAudioHardwareUnspecifiedError = OSStatus(fourcc("what"));
inline constexpr OSStatus kAudioHardwareUnknownPropertyError = OSStatus(fourcc("who?"));
inline constexpr OSStatus kAudioHardwareBadPropertySizeError = OSStatus(fourcc("!siz"));
inline constexpr OSStatus kAudioHardwareIllegalOperationError = OSStatus(fourcc("nope"));
inline constexpr OSStatus kAudioHardwareBadObjectError = OSStatus(fourcc("!obj"));
inline constexpr OSStatus kAudioHardwareBadDeviceError = OSStatus(fourcc("!dev"));
inline constexpr OSStatus kAudioHardwareBadStreamError = OSStatus(fourcc("!str"));
inline constexpr OSStatus kAudioDevicePermissionsError = OSStatus(fourcc("!hog"));

// Objects, scopes and elements.
inline constexpr AudioObjectID kAudioObjectUnknown = 0;
// Id 0 means no object; the system object is id 1.
inline constexpr AudioObjectID kAudioObjectSystemObject = 1;
inline constexpr AudioObjectPropertyElement kAudioObjectPropertyElementMain = 0;
inline constexpr AudioObjectPropertyScope kAudioObjectPropertyScopeGlobal = fourcc("glob");
inline constexpr AudioObjectPropertyScope kAudioObjectPropertyScopeInput = fourcc("inpt");
inline constexpr AudioObjectPropertyScope kAudioObjectPropertyScopeOutput = fourcc("outp");

// Property selectors.
inline constexpr AudioObjectPropertySelector kAudioObjectPropertyName = fourcc("lnam");
inline constexpr AudioObjectPropertySelector kAudioObjectPropertyManufacturer = fourcc("lmak");
inline constexpr AudioObjectPropertySelector kAudioHardwarePropertyDevices = fourcc("dev#");
// The trailing space is part of the code, since the literal must have exactly four characters.
inline constexpr AudioObjectPropertySelector kAudioHardwarePropertyDefaultInputDevice = fourcc("dIn ");
inline constexpr AudioObjectPropertySelector kAudioHardwarePropertyDefaultOutputDevice = fourcc("dOut");
inline constexpr AudioObjectPropertySelector kAudioHardwarePropertyDefaultSystemOutputDevice = fourcc("sOut");
inline constexpr AudioObjectPropertySelector kAudioHardwarePropertyProcessObjectList = fourcc("prs#");
inline constexpr AudioObjectPropertySelector kAudioHardwarePropertyTapList = fourcc("tps#");
inline constexpr AudioObjectPropertySelector kAudioHardwarePropertyServiceRestarted = fourcc("srst");
inline constexpr AudioObjectPropertySelector kAudioDevicePropertyDeviceUID = fourcc("uid ");
inline constexpr AudioObjectPropertySelector kAudioDevicePropertyDeviceIsAlive = fourcc("livn");
inline constexpr AudioObjectPropertySelector kAudioDevicePropertyStreams = fourcc("stm#");
inline constexpr AudioObjectPropertySelector kAudioStreamPropertyDirection = fourcc("sdir");
inline constexpr AudioObjectPropertySelector kAudioStreamPropertyPhysicalFormat = fourcc("pft ");
inline constexpr AudioObjectPropertySelector kAudioProcessPropertyPID = fourcc("ppid");
inline constexpr AudioObjectPropertySelector kAudioProcessPropertyBundleID = fourcc("pbid");
inline constexpr AudioObjectPropertySelector kAudioProcessPropertyIsRunning = fourcc("pir?");
inline constexpr AudioObjectPropertySelector kAudioProcessPropertyIsRunningInput = fourcc("piri");
inline constexpr AudioObjectPropertySelector kAudioProcessPropertyIsRunningOutput = fourcc("piro");
inline constexpr AudioObjectPropertySelector kAudioTapPropertyUID = fourcc("tuid");
inline constexpr AudioObjectPropertySelector kAudioTapPropertyDescription = fourcc("tdsc");
inline constexpr AudioObjectPropertySelector kAudioTapPropertyFormat = fourcc("tfmt");

// Stream formats.
inline constexpr uint32_t kAudioFormatLinearPCM = fourcc("lpcm");
// These are bits ORed into mFormatFlags. For example, packed float is 0x1 | 0x8 = 0x9.
inline constexpr uint32_t kAudioFormatFlagIsFloat = 0x1;
inline constexpr uint32_t kAudioFormatFlagIsBigEndian = 0x2;
inline constexpr uint32_t kAudioFormatFlagIsSignedInteger = 0x4;
inline constexpr uint32_t kAudioFormatFlagIsPacked = 0x8;
inline constexpr uint32_t kAudioFormatFlagIsNonInterleaved = 0x20;

// A Float64 followed by eight UInt32 fields is 8 + 32 = 40 bytes with no padding. For packed
// interleaved float32 stereo, 32 bits per channel give 8 bytes per frame.
struct AudioStreamBasicDescription {
    Float64 mSampleRate;
    UInt32 mFormatID;
    UInt32 mFormatFlags;
    UInt32 mBytesPerPacket;
    UInt32 mFramesPerPacket;
    UInt32 mBytesPerFrame;
    UInt32 mChannelsPerFrame;
    UInt32 mBitsPerChannel;
    UInt32 mReserved;
};
static_assert(sizeof(AudioStreamBasicDescription) == 40);

// Time stamps handed to IO procedures.
struct SMPTETime {
    int16_t mSubframes;
    int16_t mSubframeDivisor;
    UInt32 mCounter;
    UInt32 mType;
    UInt32 mFlags;
    int16_t mHours;
    int16_t mMinutes;
    int16_t mSeconds;
    int16_t mFrames;
};
// Two int16, three UInt32 and four int16 fields total 2·2 + 3·4 + 4·2 = 24 bytes.
static_assert(sizeof(SMPTETime) == 24);

// Four 8-byte fields, a 24-byte SMPTETime and two UInt32 fields total 32 + 24 + 8 = 64 bytes.
struct AudioTimeStamp {
    Float64 mSampleTime;
    UInt64 mHostTime;
    Float64 mRateScalar;
    UInt64 mWordClockTime;
    SMPTETime mSMPTETime;
    UInt32 mFlags;
    UInt32 mReserved;
};
static_assert(sizeof(AudioTimeStamp) == 64);

// Bits of mFlags that say which time fields hold values.
inline constexpr UInt32 kAudioTimeStampSampleTimeValid = 0x1;
inline constexpr UInt32 kAudioTimeStampHostTimeValid = 0x2;
inline constexpr UInt32 kAudioTimeStampRateScalarValid = 0x4;
inline constexpr UInt32 kAudioTimeStampWordClockTimeValid = 0x8;
inline constexpr UInt32 kAudioTimeStampSMPTETimeValid = 0x10;

// Audio buffers. A list is allocated with room for mNumberBuffers entries after the first;
// readers walk it through a pointer to mBuffers.
struct AudioBuffer {
    UInt32 mNumberChannels;
    UInt32 mDataByteSize;
    void* mData;
};

struct AudioBufferList {
    UInt32 mNumberBuffers;
    // A one-element trailing array. The real count is in mNumberBuffers, and entries are reached
    // by indexing past the first.
    AudioBuffer mBuffers[1];
};

// Storage for a list of up to N buffers, laid out as an AudioBufferList.
template <size_t N>
struct AudioBufferListStorage {
    // Its leading fields match AudioBufferList, with N entries in place of one. mNumberBuffers
    // starts at 0 and is set by the caller to the number of entries in use.
    UInt32 mNumberBuffers = 0;
    AudioBuffer mBuffers[N] = {};
    // Reinterprets the storage as the list type that IO procedures take.
    AudioBufferList* list() { return reinterpret_cast<AudioBufferList*>(this); }
};

// IO procedure identifiers are opaque pointer-sized handles.
struct OpaqueAudioDeviceIOProcID;
using AudioDeviceIOProcID = OpaqueAudioDeviceIOProcID*;

using AudioDeviceIOProc = OSStatus (*)(AudioObjectID inDevice, const AudioTimeStamp* inNow,
                                       const AudioBufferList* inInputData, const AudioTimeStamp* inInputTime,
                                       AudioBufferList* outOutputData, const AudioTimeStamp* inOutputTime,
                                       void* inClientData);

using AudioObjectPropertyListenerProc = OSStatus (*)(AudioObjectID inObjectID, UInt32 inNumberAddresses,
                                                     const AudioObjectPropertyAddress* inAddresses,
                                                     void* inClientData);

// Keys of an aggregate device's description dictionary and of its sub-tap dictionaries.
inline constexpr const char* kAudioAggregateDeviceNameKey = "name";
inline constexpr const char* kAudioAggregateDeviceUIDKey = "uid";
inline constexpr const char* kAudioAggregateDeviceIsPrivateKey = "private";
inline constexpr const char* kAudioAggregateDeviceTapListKey = "taps";
inline constexpr const char* kAudioAggregateDeviceTapAutoStartKey = "tapautostart";
inline constexpr const char* kAudioSubTapUIDKey = "uid";
inline constexpr const char* kAudioSubTapDriftCompensationKey = "drift";
inline constexpr const char* kAudioSubTapDriftCompensationQualityKey = "drift quality";

}  // namespace coreaudio
