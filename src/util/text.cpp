#include "util/text.hpp"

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
    char buf[512];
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
    if (s.find('.') == std::string::npos) s += ".0";
    return s;
}

}  // namespace

std::string display_float(float x) { return display_impl(x); }
std::string display_float(double x) { return display_impl(x); }
std::string debug_float(float x) { return debug_impl(x); }
std::string debug_float(double x) { return debug_impl(x); }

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
                    out += static_cast<char>(c);
                }
        }
    }
    out += '"';
    return out;
}

}  // namespace util
