/*
 * Keeps the remembered window placement in state_ and writes it to the settings folder with a
 * debounce. Each noted change marks the state dirty and sets a save time. save_if_due writes once
 * that time passes or when forced, and after a failure it schedules a retry. attributes turns the
 * state into creation attributes, with the position checked against the current monitors.
 */
#include "app/window_placement.hpp"

#include <spdlog/logger.h>

namespace app {

WindowAttributes WindowPlacement::attributes(std::string title,
                                             std::span<const window_state::MonitorBounds> monitors) const {
    WindowAttributes a;
    a.title = std::move(title);
    a.width = state_.width;
    a.height = state_.height;
    a.maximized = state_.maximized;
    // restored_position may return none for the given monitors; the window then opens at the
    // system's choice. Fullscreen is not set here.
    a.position = window_state::restored_position(state_, monitors);
    return a;
}

void WindowPlacement::changed(Instant now) {
    dirty_ = true;
    // Each change pushes the deadline back, so a drag that is noted every frame saves only
    // kWindowStateSaveDelay after its last change.
    save_at_ = now + kWindowStateSaveDelay;
}

void WindowPlacement::note(const window_state::WindowGeometry& geometry, Instant now) {
    state_.update_from_window(geometry);
    changed(now);
}

void WindowPlacement::note_fullscreen(bool fullscreen, Instant now) {
    state_.fullscreen = fullscreen;
    changed(now);
}

void WindowPlacement::save_if_due(bool forced, Instant now, const util::Result<std::filesystem::path>& settings_dir,
                                  spdlog::logger& log) {
    if (!dirty_) return;
    // A forced save ignores the deadline but still needs a change to write.
    if (!forced && save_at_ && now < *save_at_) return;
    const auto path = window_state::state_path_in(settings_dir);
    // A path error flows into `saved` unchanged and takes the failure branch.
    auto saved = path ? state_.save_to(*path) : path;
    if (saved) {
        log.debug("Saved window state to {}", saved->string());
        dirty_ = false;
        save_at_.reset();
    } else {
        log.warn("Could not save window state: {}", saved.error().full());
        // The state stays dirty and is retried after kWindowStateRetryDelay; a forced save still
        // tries at once.
        save_at_ = now + kWindowStateRetryDelay;
    }
}

}  // namespace app
