#pragma once
#include <string_view>

namespace auralith {

// The program's version, shown by --version, in fatal messages and in the window title.
inline constexpr std::string_view VERSION = AURALITH_VERSION;

}  // namespace auralith
