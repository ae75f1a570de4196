#pragma once
// The window's placement for the run: the state loaded at start-up, what the window is created
// with, the state followed from the live window, and its debounced saves (750 ms after the last
// change, again 5 s after a failure, at once when forced at close and exit). A profile run has
// none of this; the shell does not call it then.
#include <filesystem>
#include <optional>
#include <span>
#include <string>

#include "app/pacing.hpp"
#include "app/window.hpp"
#include "util/error.hpp"
#include "window_state.hpp"

namespace spdlog {
class logger;
}

namespace app {

inline constexpr auto kWindowStateSaveDelay = std::chrono::milliseconds(750);
inline constexpr auto kWindowStateRetryDelay = std::chrono::seconds(5);

class WindowPlacement {
public:
    explicit WindowPlacement(window_state::WindowState loaded = {}) : state_(loaded) {}

    const window_state::WindowState& state() const { return state_; }
    bool dirty() const { return dirty_; }

    // The window to create: the saved size and maximized flag, and the saved position when a
    // monitor still shows enough of it.
    WindowAttributes attributes(std::string title, std::span<const window_state::MonitorBounds> monitors) const;

    // The live window's placement changed; saved after the delay.
    void note(const window_state::WindowGeometry& geometry, Instant now);
    // Fullscreen went on or off; saved after the delay.
    void note_fullscreen(bool fullscreen, Instant now);

    // Writes `window-state.json` in `settings_dir` when there is a change and it is due (or
    // `forced`), logging the path or the failure; a failure is tried again 5 s later.
    void save_if_due(bool forced, Instant now, const util::Result<std::filesystem::path>& settings_dir,
                     spdlog::logger& log);

private:
    void changed(Instant now);

    window_state::WindowState state_;
    bool dirty_ = false;
    std::optional<Instant> save_at_;
};

}  // namespace app
