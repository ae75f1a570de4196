/*
 * Formats floats, decodes and checks UTF-8, trims Unicode white space, and quotes strings for
 * messages. Float text comes from std::to_chars in fixed notation with shortest round-trip digits,
 * and the debug form adds ".0" to whole numbers. decode_utf8 is the one decoder behind validation
 * and trimming. It rejects overlong forms, surrogates and values past U+10FFFF, so trimming stops
 * at an invalid sequence at either end.
 */
#include "util/text.hpp"

#include <algorithm>

#include <charconv>
#include <cmath>
#include <cstdio>

namespace util {
namespace {

template <class F>
std::string special_or_empty(F x) {
    if (std::isnan(x)) return "NaN";
    if (std::isinf(x)) return x > 0 ? "inf" : "-inf";
    return {};
}

template <class F>
std::string fixed_shortest(F x) {
    // 512 bytes holds the fixed form of any finite double: the largest has 309 integer digits, and
    // the smallest subnormals need roughly 330 characters.
    char buf[512];
    // Without a precision, to_chars writes the shortest digits that round-trip: 0.1f gives "0.1",
    // and 1e20 gives 21 digits with no exponent.
    auto res = std::to_chars(buf, buf + sizeof buf, x, std::chars_format::fixed);
    return std::string(buf, res.ptr);
}

template <class F>
std::string display_impl(F x) {
    if (auto s = special_or_empty(x); !s.empty()) return s;
    return fixed_shortest(x);
}

template <class F>
std::string debug_impl(F x) {
    if (auto s = special_or_empty(x); !s.empty()) return s;
    std::string s = fixed_shortest(x);
    // 2.0 shows as "2" in display form and "2.0" in debug form.
    if (s.find('.') == std::string::npos) s += ".0";
    return s;
}

}  // namespace

std::string display_float(float x) { return display_impl(x); }
std::string display_float(double x) { return display_impl(x); }
std::string debug_float(float x) { return debug_impl(x); }
std::string debug_float(double x) { return debug_impl(x); }

std::optional<Utf8Char> decode_utf8(std::string_view s, size_t at) {
    if (at >= s.size()) return std::nullopt;
    const auto lead = static_cast<unsigned char>(s[at]);
    if (lead < 0x80) return Utf8Char{lead, 1};
    // The lead byte fixes the length; the smallest value each length may carry rules out overlong forms.
    const size_t n = (lead >> 5) == 0x6 ? 2 : (lead >> 4) == 0xE ? 3 : (lead >> 3) == 0x1E ? 4 : 0;
    // Stray continuation bytes (0x80–0xBF) and 0xF8–0xFF give n = 0; a sequence cut short by the
    // end of the string also fails.
    if (n == 0 || s.size() - at < n) return std::nullopt;
    // The mask keeps the lead's payload bits: 0x1F for 2 bytes, 0x0F for 3, 0x07 for 4. For
    // example, E2 82 AC builds 0x2 → 0x82 → 0x20AC.
    char32_t c = lead & (0x7F >> n);
    for (size_t k = 1; k < n; ++k) {
        const auto cont = static_cast<unsigned char>(s[at + k]);
        if ((cont & 0xC0) != 0x80) return std::nullopt;
        c = (c << 6) | (cont & 0x3F);
    }
    static constexpr char32_t kSmallest[] = {0, 0, 0x80, 0x800, 0x10000};
    // C0 80 decodes to 0, below 0x80, and is rejected. ED A0 80 decodes to 0xD800 and is rejected
    // as a surrogate.
    if (c < kSmallest[n] || c > 0x10FFFF || (c >= 0xD800 && c <= 0xDFFF)) return std::nullopt;
    return Utf8Char{c, n};
}

bool valid_utf8(std::string_view s) {
    for (size_t i = 0; i < s.size();) {
        const auto c = decode_utf8(s, i);
        if (!c) return false;
        // The empty string is valid; any invalid or truncated sequence makes the whole string
        // invalid.
        i += c->length;
    }
    return true;
}

bool is_white_space(char32_t c) {
    // The White_Space list of the Unicode character database (unchanged since Unicode 6.3).
    return (c >= 0x09 && c <= 0x0D) || c == 0x20 || c == 0x85 || c == 0xA0 || c == 0x1680 ||
           (c >= 0x2000 && c <= 0x200A) || c == 0x2028 || c == 0x2029 || c == 0x202F || c == 0x205F || c == 0x3000;
}

std::string_view trim_white_space(std::string_view s) {
    while (!s.empty()) {
        const auto c = decode_utf8(s, 0);
        // Leading trimming stops at the first non-white character or at an invalid sequence.
        if (!c || !is_white_space(c->value)) break;
        s.remove_prefix(c->length);
    }
    while (!s.empty()) {
        // The last character starts at the last byte that is not a continuation byte.
        size_t start = s.size() - 1;
        while (start > 0 && s.size() - start < 4 && (static_cast<unsigned char>(s[start]) & 0xC0) == 0x80) --start;
        const auto c = decode_utf8(s, start);
        // The decoded character must end exactly at the string's end; otherwise the tail is
        // malformed and trimming stops.
        if (!c || start + c->length != s.size() || !is_white_space(c->value)) break;
        s.remove_suffix(c->length);
    }
    return s;
}

bool equal_ignoring_ascii_case(std::string_view a, std::string_view b) {
    // Only A–Z are folded; every other byte, including non-ASCII, must match exactly.
    const auto lower = [](char c) { return c >= 'A' && c <= 'Z' ? static_cast<char>(c - 'A' + 'a') : c; };
    return a.size() == b.size() &&
           std::equal(a.begin(), a.end(), b.begin(), [&](char x, char y) { return lower(x) == lower(y); });
}

std::string debug_string(std::string_view s) {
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
                    char b[16];
                    std::snprintf(b, sizeof b, "\\u{%x}", c);
                    out += b;
                } else {
                    // Bytes of 0x80 and above are copied unchanged, so UTF-8 text passes through
                    // as it is.
                    out += static_cast<char>(c);
                }
        }
    }
    out += '"';
    return out;
}

}  // namespace util
