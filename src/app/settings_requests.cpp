/*
 * Formats the one-line status each settings request leaves in the panel. Reset and load list the
 * names they could not handle, joined with commas. For example, refused {"a", "b"} gives "Reset to
 * defaults, except 2 scene(s) that refused: a, b."
 */
#include "app/settings_requests.hpp"

#include <fmt/format.h>
#include <fmt/ranges.h>

namespace app {

std::string reset_status(std::span<const std::string> refused) {
    if (refused.empty()) return "Reset every control to its default.";
    return fmt::format("Reset to defaults, except {} scene(s) that refused: {}.", refused.size(),
                       fmt::join(refused, ", "));
}

std::string save_status(std::string_view stored_name) { return fmt::format("Saved preset `{}`.", stored_name); }

std::string load_status(std::string_view label, std::span<const std::string> not_applied) {
    if (not_applied.empty()) return fmt::format("Loaded preset `{}`.", label);
    return fmt::format("Loaded preset `{}`, except {} entry(s) this build cannot apply: {}.", label, not_applied.size(),
                       fmt::join(not_applied, ", "));
}

std::string delete_status(std::string_view label, bool file_existed) {
    return file_existed ? fmt::format("Deleted preset `{}`.", label) : fmt::format("Preset `{}` was already gone.", label);
}

// Uses only the error's message, not the full chain that the log line shows.
std::string failed_status(const util::Error& error) { return "Failed: " + error.message(); }

}  // namespace app
