#include "app/app.hpp"

#include "app/lock.hpp"
#include "util/log.hpp"
#include "version.hpp"

namespace app {

util::Result<void> run_windowed(std::optional<command_line::ProfileRun> profile) {
    const auto log = util::log::get("auralith");
    log->info("Starting auralith {}", auralith::VERSION);
    auto lock = gui_instance::platform::GuiInstanceLock::acquire();
    if (!lock) return std::unexpected(gui_instance::platform::startup_error(std::move(lock.error())));
    if (profile) return util::fail("the profile run is not available in this build");
    return util::fail("the interactive application is not available in this build");
}

}  // namespace app
