#pragma once
// Text forms used in messages and files.
#include <charconv>
#include <cstdlib>
#include <optional>
#include <string>
#include <string_view>
#include <system_error>
#include <type_traits>

namespace util {

// Shortest text that reads back to the same value, in fixed notation: 96 -> "96", 94.5 -> "94.5",
// NaN -> "NaN", infinities -> "inf" / "-inf".
std::string display_float(float x);
std::string display_float(double x);

// Debug form: always shows a fractional part ("48000.0", "0.1"), and "NaN", "inf", "-inf".
std::string debug_float(float x);
std::string debug_float(double x);

// One character of UTF-8 text: its scalar value and the bytes its sequence takes.
struct Utf8Char {
    char32_t value = 0;
    size_t length = 0;
};

// The character whose sequence starts at byte `at`, or none when the bytes there are not a
// well-formed sequence: a stray continuation byte, a lead byte without its continuations, an
// overlong form (C0 80), a surrogate (ED A0 80) or a value past U+10FFFF (F4 90 80 80). Every
// reader of text from disk checks UTF-8 with this one rule.
std::optional<Utf8Char> decode_utf8(std::string_view text, size_t at);
bool valid_utf8(std::string_view text);

// Whether a character has the Unicode White_Space property.
bool is_white_space(char32_t c);
// The text without Unicode White_Space at either end; bytes that are not well-formed UTF-8 stop
// the trim.
std::string_view trim_white_space(std::string_view text);

// ASCII letters compared without case, every other byte as it is.
bool equal_ignoring_ascii_case(std::string_view a, std::string_view b);

// Debug form of a string: double-quoted with \" \\ \n \r \t and \u{..} escapes for other controls.
std::string debug_string(std::string_view s);

// The standard decimal syntax: optional sign, digits with an optional point and exponent, or
// inf / infinity / NaN in any case. Magnitudes beyond the type become infinities or zero.
template <class F>
std::optional<F> parse_decimal(std::string_view text) {
    std::string_view body = text;
    if (!body.empty() && body.front() == '+') {
        body.remove_prefix(1);
        if (!body.empty() && (body.front() == '-' || body.front() == '+')) return std::nullopt;
    }
    if (body.empty() || body.find('(') != std::string_view::npos) return std::nullopt;
    F value{};
    const auto [ptr, ec] = std::from_chars(body.data(), body.data() + body.size(), value, std::chars_format::general);
    if (ptr != body.data() + body.size()) return std::nullopt;
    if (ec == std::errc::result_out_of_range) {
        const std::string copy(body);
        if constexpr (std::is_same_v<F, float>) return std::strtof(copy.c_str(), nullptr);
        else return std::strtod(copy.c_str(), nullptr);
    }
    if (ec != std::errc{}) return std::nullopt;
    return value;
}

}  // namespace util
