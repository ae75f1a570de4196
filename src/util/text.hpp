#pragma once
// Text forms used in messages and files.
#include <string>
#include <string_view>

namespace util {

// Shortest text that reads back to the same value, in fixed notation: 96 -> "96", 94.5 -> "94.5",
// NaN -> "NaN", infinities -> "inf" / "-inf".
std::string display_float(float x);
std::string display_float(double x);

// Debug form: always shows a fractional part ("48000.0", "0.1"), and "NaN", "inf", "-inf".
std::string debug_float(float x);
std::string debug_float(double x);

// Debug form of a string: double-quoted with \" \\ \n \r \t and \u{..} escapes for other controls.
std::string debug_string(std::string_view s);

}  // namespace util
