#pragma once
// The windowed modes: the interactive application and the profile run.
#include <optional>

#include "app/profile.hpp"
#include "util/error.hpp"

namespace app {

// Start-up, event loop and shutdown of a windowed run. Returns once the event loop has ended
// (success, whatever ended it) or the error that stopped the start-up.
util::Result<void> run_windowed(std::optional<ProfileOptions> profile);

// Logs a failure that ends the event loop and, outside a profile run, prints the fatal message.
// Does not end the process.
void report_fatal_failure(bool is_profile_run, const util::Error& error);

}  // namespace app
