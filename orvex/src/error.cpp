/*
 * Renders the library's error variant as text in two forms. message() visits with Display to
 * produce a sentence for each kind of error; debug() visits with Debug to produce a structured
 * "Name { field: value }" form with quoted, escaped strings. Shared helpers format hex selectors,
 * I/O errors and doubles, and OsStatus::to_string adds the four-character code when all four bytes
 * are printable.
 */
#include "orvex/error.hpp"

#include <charconv>
#include <cinttypes>
#include <cmath>
#include <cstdio>

namespace orvex::error {
namespace {

// Always 0x plus eight hex digits, so 255 becomes "0x000000ff"; the 16-byte buffer holds those ten
// characters and the terminator.
std::string hex8(uint32_t v) {
    char buf[16];
    std::snprintf(buf, sizeof buf, "0x%08" PRIx32, v);
    return buf;
}

std::string quoted(std::string_view s) {
    std::string out = "\"";
    for (unsigned char c : s) {
        switch (c) {
            case '"': out += "\\\""; break;
            case '\\': out += "\\\\"; break;
            case '\n': out += "\\n"; break;
            case '\r': out += "\\r"; break;
            case '\t': out += "\\t"; break;
            default:
                if (c < 0x20 || c == 0x7f) {
                    char buf[12];
                    std::snprintf(buf, sizeof buf, "\\u{%x}", c);
                    out += buf;
                } else {
                    out += char(c);
                }
        }
    }
    return out + "\"";
}

// The system message followed by the raw code in parentheses.
std::string io_text(const std::error_code& e) { return e.message() + " (os error " + std::to_string(e.value()) + ")"; }

// std::visit needs an overload for every alternative of the variant, so each new error kind needs
// one here and one in Debug, or the code will not compile.
struct Display {
    std::string operator()(const Io& e) const { return "I/O error: " + io_text(e.error); }
    std::string operator()(const CoreAudio& e) const {
        return std::string(e.operation) + " failed with " + e.status.to_string();
    }
    std::string operator()(const PropertyPayloadTooLarge& e) const {
        return "property payload is too large (" + std::to_string(e.size) + " bytes)";
    }
    std::string operator()(const PropertySizeMismatch& e) const {
        // The selector is shown in hex and the object ID in decimal.
        return "property " + hex8(e.selector) + " on audio object " + std::to_string(e.object_id) + " returned " +
               std::to_string(e.actual_size) + " bytes; expected " + std::to_string(e.expected_size);
    }
    std::string operator()(const PropertySizeNotMultiple& e) const {
        return "property " + hex8(e.selector) + " on audio object " + std::to_string(e.object_id) + " returned " +
               std::to_string(e.size) + " bytes; not divisible by element size " + std::to_string(e.element_size);
    }
    std::string operator()(const NullObjectProperty& e) const {
        return "property " + hex8(e.selector) + " on audio object " + std::to_string(e.object_id) +
               " returned a null object pointer";
    }
    std::string operator()(const InvalidMuteBehavior& e) const {
        return "unknown CATapMuteBehavior value " + std::to_string(e.value);
    }
    std::string operator()(const UnsupportedAudioFormat& e) const {
        return "unsupported audio format: format_id=" + hex8(e.format_id) +
               ", bits_per_channel=" + std::to_string(e.bits_per_channel) + ", format_flags=" + hex8(e.format_flags);
    }
    std::string operator()(const InvalidAudioDataLength& e) const {
        return "captured audio data length " + std::to_string(e.bytes) + " is not aligned to sample size " +
               std::to_string(e.sample_size) + " bytes";
    }
    std::string operator()(const InvalidSampleRate& e) const {
        // Uses shortest_double, so 48000.0 prints as "48000".
        return "invalid sample rate " + shortest_double(e.sample_rate);
    }
    std::string operator()(const InvalidCaptureConfig& e) const {
        return "invalid capture configuration: " + std::string(e.reason);
    }
    std::string operator()(const InvalidCaptureFormat& e) const {
        return "invalid capture format: " + std::string(e.reason);
    }
    std::string operator()(const UnsupportedMacOsFeature& e) const {
        return std::string(e.feature) + " requires macOS " + std::string(e.required_macos) + " or later";
    }
    std::string operator()(const InvalidTapTarget& e) const { return "invalid tap target: " + e.reason; }
    std::string operator()(const TapNotFound& e) const {
        return "audio tap " + std::to_string(e.tap_id) + " is no longer available";
    }
    std::string operator()(const TapPermissionDenied& e) const {
        return "Core Audio denied " + std::string(e.operation) + " for tap " + std::to_string(e.tap_id) +
               "; System Audio Recording permission is required";
    }
    std::string operator()(const UnknownAudioObject& e) const {
        return std::string(e.operation) + " returned kAudioObjectUnknown";
    }
};

// Builds "Name { field: value, ... }".
struct Fields {
    std::string text;
    explicit Fields(const char* name) : text(name) { text += " {"; }
    Fields& add(const char* field, const std::string& value) {
        // A space follows the opening brace, and ", " separates later fields.
        text += text.back() == '{' ? " " : ", ";
        text += field;
        text += ": ";
        text += value;
        return *this;
    }
    // Integral values go through std::to_string; any other value must be passed already formatted
    // as a string.
    template <class N>
        requires std::is_integral_v<N>
    Fields& add(const char* field, N value) {
        return add(field, std::to_string(value));
    }
    std::string done() { return text + " }"; }
};

struct Debug {
    std::string operator()(const Io& e) const {
        return "Io(Os { code: " + std::to_string(e.error.value()) + ", message: " + quoted(e.error.message()) + " })";
    }
    std::string operator()(const CoreAudio& e) const {
        return Fields("CoreAudio")
            .add("operation", quoted(e.operation))
            .add("status", "OsStatus(" + std::to_string(e.status.value) + ")")
            .done();
    }
    std::string operator()(const PropertyPayloadTooLarge& e) const {
        return Fields("PropertyPayloadTooLarge").add("size", e.size).done();
    }
    std::string operator()(const PropertySizeMismatch& e) const {
        // Unlike Display, Debug prints the selector in decimal.
        return Fields("PropertySizeMismatch")
            .add("object_id", e.object_id)
            .add("selector", e.selector)
            .add("expected_size", e.expected_size)
            .add("actual_size", e.actual_size)
            .done();
    }
    std::string operator()(const PropertySizeNotMultiple& e) const {
        return Fields("PropertySizeNotMultiple")
            .add("object_id", e.object_id)
            .add("selector", e.selector)
            .add("size", e.size)
            .add("element_size", e.element_size)
            .done();
    }
    std::string operator()(const NullObjectProperty& e) const {
        return Fields("NullObjectProperty").add("object_id", e.object_id).add("selector", e.selector).done();
    }
    std::string operator()(const InvalidMuteBehavior& e) const {
        return Fields("InvalidMuteBehavior").add("value", e.value).done();
    }
    std::string operator()(const UnsupportedAudioFormat& e) const {
        return Fields("UnsupportedAudioFormat")
            .add("format_id", e.format_id)
            .add("bits_per_channel", e.bits_per_channel)
            .add("format_flags", e.format_flags)
            .done();
    }
    std::string operator()(const InvalidAudioDataLength& e) const {
        return Fields("InvalidAudioDataLength").add("bytes", e.bytes).add("sample_size", e.sample_size).done();
    }
    std::string operator()(const InvalidSampleRate& e) const {
        // debug_double keeps the fraction visible, so 48000.0 prints as "48000.0".
        return Fields("InvalidSampleRate").add("sample_rate", debug_double(e.sample_rate)).done();
    }
    std::string operator()(const InvalidCaptureConfig& e) const {
        return Fields("InvalidCaptureConfig").add("reason", quoted(e.reason)).done();
    }
    std::string operator()(const InvalidCaptureFormat& e) const {
        return Fields("InvalidCaptureFormat").add("reason", quoted(e.reason)).done();
    }
    std::string operator()(const UnsupportedMacOsFeature& e) const {
        return Fields("UnsupportedMacOsFeature")
            .add("feature", quoted(e.feature))
            .add("required_macos", quoted(e.required_macos))
            .done();
    }
    std::string operator()(const InvalidTapTarget& e) const {
        return Fields("InvalidTapTarget").add("reason", quoted(e.reason)).done();
    }
    std::string operator()(const TapNotFound& e) const { return Fields("TapNotFound").add("tap_id", e.tap_id).done(); }
    std::string operator()(const TapPermissionDenied& e) const {
        return Fields("TapPermissionDenied").add("operation", quoted(e.operation)).add("tap_id", e.tap_id).done();
    }
    std::string operator()(const UnknownAudioObject& e) const {
        return Fields("UnknownAudioObject").add("operation", quoted(e.operation)).done();
    }
};

}  // namespace

// The value is read as four bytes, most significant first. Example: 1633837924 is 0x61626364,
// whose bytes are all printable, giving "OSStatus 1633837924 ('abcd')"; -50 has 0xff bytes, so it
// prints only as "OSStatus -50".
std::string OsStatus::to_string() const {
    const uint32_t u = uint32_t(value);
    char chars[5] = {char(u >> 24), char(u >> 16), char(u >> 8), char(u), 0};
    bool printable = true;
    for (int i = 0; i < 4; ++i) {
        unsigned char c = static_cast<unsigned char>(chars[i]);
        printable = printable && c >= 0x20 && c <= 0x7e;
    }
    std::string s = "OSStatus " + std::to_string(value);
    if (printable) s += std::string(" ('") + chars + "')";
    return s;
}

std::string Error::message() const { return std::visit(Display{}, value_); }

std::string Error::debug() const { return std::visit(Debug{}, value_); }

// Only the Io kind carries an underlying std::error_code; every other kind returns nullopt.
std::optional<std::error_code> Error::source() const {
    if (auto io = get<Io>()) return io->error;
    return std::nullopt;
}

// to_chars in fixed format without a precision gives the shortest digits that round-trip, so
// 44100.5 prints as "44100.5" and 1e20 as twenty-one digits; 400 bytes hold even the largest
// finite double in fixed notation. NaN and infinities are handled first.
std::string shortest_double(double value) {
    if (std::isnan(value)) return "NaN";
    if (std::isinf(value)) return value > 0 ? "inf" : "-inf";
    char buf[400];
    auto r = std::to_chars(buf, buf + sizeof buf, value, std::chars_format::fixed);
    return std::string(buf, r.ptr);
}

std::string debug_double(double value) {
    std::string s = shortest_double(value);
    // NaN and infinities are left as shortest_double wrote them.
    if (std::isfinite(value) && s.find('.') == std::string::npos) s += ".0";
    return s;
}

}  // namespace orvex::error
