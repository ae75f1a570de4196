#pragma once
// The keyboard shortcuts. Some are taken before the settings panel sees the key (it never gets
// them); Q and Escape act only when the panel did not take the key. Keys are GLFW key codes,
// which name physical positions on a US layout; Alt stands for Option.
namespace app {

enum class Shortcut { None, ToggleGui, ToggleFullscreen, CaptureFrame, Exit };

struct KeyPress {
    int key = 0;
    int action = 0;  // GLFW_PRESS, GLFW_REPEAT, GLFW_RELEASE
    int mods = 0;
};

// Tab (without Alt), F11, Alt+Enter, Escape in fullscreen, and F12 outside profile runs.
Shortcut shortcut_before_panel(const KeyPress& key, bool fullscreen, bool profile_run);

// Q, and Escape in a window, when the panel did not consume the key.
Shortcut shortcut_after_panel(const KeyPress& key, bool fullscreen, bool panel_consumed);

}  // namespace app
