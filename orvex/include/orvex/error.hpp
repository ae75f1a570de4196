#pragma once
// The capture library's one error type, its fixed messages, and the display of Core Audio status
// codes. Nothing in the library logs: every failure travels as one of these values.
#include <cstddef>
#include <cstdint>
#include <expected>
#include <optional>
#include <string>
#include <string_view>
#include <system_error>
#include <variant>

namespace orvex::error {

// A Core Audio status code.
struct OsStatus {
    int32_t value = 0;
    bool operator==(const OsStatus&) const = default;
    // "OSStatus -50", or "OSStatus 560947818 ('!obj')" when all four bytes are printable.
    std::string to_string() const;
};

struct Io {
    std::error_code error;
    bool operator==(const Io&) const = default;
};
struct CoreAudio {
    std::string_view operation;
    OsStatus status;
    bool operator==(const CoreAudio&) const = default;
};
struct PropertyPayloadTooLarge {
    size_t size;
    bool operator==(const PropertyPayloadTooLarge&) const = default;
};
struct PropertySizeMismatch {
    uint32_t object_id;
    uint32_t selector;
    size_t expected_size;
    size_t actual_size;
    bool operator==(const PropertySizeMismatch&) const = default;
};
struct PropertySizeNotMultiple {
    uint32_t object_id;
    uint32_t selector;
    size_t size;
    size_t element_size;
    bool operator==(const PropertySizeNotMultiple&) const = default;
};
struct NullObjectProperty {
    uint32_t object_id;
    uint32_t selector;
    bool operator==(const NullObjectProperty&) const = default;
};
struct InvalidMuteBehavior {
    intptr_t value;
    bool operator==(const InvalidMuteBehavior&) const = default;
};
struct UnsupportedAudioFormat {
    uint32_t format_id;
    uint32_t bits_per_channel;
    uint32_t format_flags;
    bool operator==(const UnsupportedAudioFormat&) const = default;
};
struct InvalidAudioDataLength {
    size_t bytes;
    size_t sample_size;
    bool operator==(const InvalidAudioDataLength&) const = default;
};
struct InvalidSampleRate {
    double sample_rate;
    bool operator==(const InvalidSampleRate&) const = default;
};
struct InvalidCaptureConfig {
    std::string_view reason;
    bool operator==(const InvalidCaptureConfig&) const = default;
};
struct InvalidCaptureFormat {
    std::string_view reason;
    bool operator==(const InvalidCaptureFormat&) const = default;
};
struct UnsupportedMacOsFeature {
    std::string_view feature;
    std::string_view required_macos;
    bool operator==(const UnsupportedMacOsFeature&) const = default;
};
struct InvalidTapTarget {
    std::string reason;
    bool operator==(const InvalidTapTarget&) const = default;
};
struct TapNotFound {
    uint32_t tap_id;
    bool operator==(const TapNotFound&) const = default;
};
struct TapPermissionDenied {
    std::string_view operation;
    uint32_t tap_id;
    bool operator==(const TapPermissionDenied&) const = default;
};
struct UnknownAudioObject {
    std::string_view operation;
    bool operator==(const UnknownAudioObject&) const = default;
};

// The variants in declaration order; the index is the variant's number.
using ErrorValue = std::variant<Io, CoreAudio, PropertyPayloadTooLarge, PropertySizeMismatch, PropertySizeNotMultiple,
                                NullObjectProperty, InvalidMuteBehavior, UnsupportedAudioFormat, InvalidAudioDataLength,
                                InvalidSampleRate, InvalidCaptureConfig, InvalidCaptureFormat, UnsupportedMacOsFeature,
                                InvalidTapTarget, TapNotFound, TapPermissionDenied, UnknownAudioObject>;

class Error {
public:
    template <class V>
        requires std::is_constructible_v<ErrorValue, V>
    Error(V value) : value_(std::move(value)) {}

    const ErrorValue& value() const { return value_; }
    template <class V>
    const V* get() const {
        return std::get_if<V>(&value_);
    }
    // The display text.
    std::string message() const;
    // The debug form: variant name and fields ("CoreAudio { operation: \"...\", status: ... }").
    std::string debug() const;
    // The cause in an error chain: the operating-system error of Io, nothing otherwise.
    std::optional<std::error_code> source() const;

    bool operator==(const Error&) const = default;

private:
    ErrorValue value_;
};

template <class T>
using Result = std::expected<T, Error>;
using Status = std::expected<void, Error>;

inline std::unexpected<Error> fail(Error e) { return std::unexpected(std::move(e)); }
inline std::unexpected<Error> core_audio(std::string_view operation, int32_t status) {
    return std::unexpected(Error(CoreAudio{operation, OsStatus{status}}));
}

// Shortest text that reads back to the same double, without a fraction when whole;
// "NaN", "inf" and "-inf" for the special values.
std::string shortest_double(double value);
// The same with ".0" added to whole finite values ("48000.0"), as debug forms show floats.
std::string debug_double(double value);

}  // namespace orvex::error
