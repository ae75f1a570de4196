#pragma once
// The windowed modes: the interactive application and the profile run.
#include <optional>

#include "command_line.hpp"
#include "util/error.hpp"

namespace app {

// Start-up, event loop and shutdown of a windowed run. Returns once the event loop has ended
// (success, whatever ended it) or the error that stopped the start-up.
util::Result<void> run_windowed(std::optional<command_line::ProfileRun> profile);

}  // namespace app
