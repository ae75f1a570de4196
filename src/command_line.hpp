#pragma once
// The program's entry: logging first, then one mode picked by the first argument alone, and a
// failed mode turned into the fatal message on standard error and exit status 1.
#include <chrono>
#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "app/profile.hpp"
#include "util/error.hpp"

namespace command_line {

enum class Mode { Interactive, Help, Version, Analyze, ProfileRun };

// The usage texts, without a trailing newline.
extern const std::string_view USAGE;
extern const std::string_view PROFILE_RUN_USAGE;

// The mode of a full argument list (program name first); an unknown first argument is the error
// "unknown command or option ..." followed by the usage text.
util::Result<Mode> select_mode(std::span<const std::string> args);

// Whether a failure of the mode is printed without the "Auralith" heading.
bool prints_plain_failure(Mode mode);

// Parses the arguments after "profile-run". None when help was asked for anywhere in them.
util::Result<std::optional<app::ProfileOptions>> parse_profile_run(std::span<const std::string> options);

// Seconds from 0 (when allowed) to 86400 inclusive, at nanosecond resolution.
util::Result<std::chrono::nanoseconds> parse_profile_seconds(std::string_view option, std::string_view value,
                                                             bool zero_allowed);

// An unsigned 32-bit decimal integer above 0, with an optional leading "+".
util::Result<uint32_t> parse_profile_dimension(std::string_view option, std::string_view value);

// Runs one mode with the full argument list (program name first).
util::Result<void> run(Mode mode, std::span<const std::string> args);

// The whole process: returns the exit status (0 or 1).
int main_entry(int argc, char** argv);

}  // namespace command_line
