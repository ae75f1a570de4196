/*
 * Maps a GLFW key press to an application shortcut in two passes around the settings panel. Only
 * presses count; repeats and releases never trigger one. Escape depends on the mode: in fullscreen
 * it is taken before the panel and leaves fullscreen, so it never exits; in a window it exits, but
 * only when the panel did not consume it.
 */
#include "app/shortcuts.hpp"

#include <GLFW/glfw3.h>

namespace app {

Shortcut shortcut_before_panel(const KeyPress& k, bool fullscreen, bool profile_run) {
    if (k.action != GLFW_PRESS) return Shortcut::None;  // releases and auto-repeats
    const bool alt = (k.mods & GLFW_MOD_ALT) != 0;
    switch (k.key) {
        // Alt+Tab is left alone.
        case GLFW_KEY_TAB: return alt ? Shortcut::None : Shortcut::ToggleGui;
        case GLFW_KEY_ESCAPE: return fullscreen ? Shortcut::ToggleFullscreen : Shortcut::None;
        case GLFW_KEY_ENTER:
        case GLFW_KEY_KP_ENTER: return alt ? Shortcut::ToggleFullscreen : Shortcut::None;
        case GLFW_KEY_F11: return Shortcut::ToggleFullscreen;
        // Frame capture is disabled in profile runs.
        case GLFW_KEY_F12: return profile_run ? Shortcut::None : Shortcut::CaptureFrame;
        default: return Shortcut::None;
    }
}

Shortcut shortcut_after_panel(const KeyPress& k, bool fullscreen, bool panel_consumed) {
    if (k.action != GLFW_PRESS || panel_consumed) return Shortcut::None;
    if (k.key == GLFW_KEY_Q) return Shortcut::Exit;
    if (k.key == GLFW_KEY_ESCAPE && !fullscreen) return Shortcut::Exit;
    return Shortcut::None;
}

}  // namespace app
