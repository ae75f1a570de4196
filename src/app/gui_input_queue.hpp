#pragma once
// The GUI's input, one frame at a time. The GUI library of this program reads input as state (is
// the button down now?), not as events, so a button pressed and released between two frames would
// look untouched, and a key typed twice would count once. The queue keeps the window's events in
// order and hands each frame the events up to the first one that would undo a change the frame
// already holds: a click pressed and released between two frames shows as down in one frame and up
// in the next, wherever the mouse went afterwards.
#include <array>
#include <bitset>
#include <cstddef>
#include <vector>

namespace app {

inline constexpr int kGuiMouseButtons = 5;  // the GUI's buttons: left, right, middle and two more
inline constexpr int kGuiKeys = 512;        // the GUI's key table, indexed by window-system key code

struct GuiEvent {
    enum class Kind { MouseButton, Key, Char, CursorMoved, CursorLeft, Scrolled };
    Kind kind = Kind::MouseButton;
    int code = 0;       // button, key or code point
    bool down = false;  // button or key pressed (true) or released
    float x = 0.0f;     // cursor position, or scroll offsets
    float y = 0.0f;

    static GuiEvent button(int b, bool down) { return {Kind::MouseButton, b, down}; }
    static GuiEvent key(int k, bool down) { return {Kind::Key, k, down}; }
    static GuiEvent text(unsigned code_point) { return {Kind::Char, static_cast<int>(code_point)}; }
    static GuiEvent moved(float x, float y) { return {Kind::CursorMoved, 0, false, x, y}; }
    static GuiEvent left() { return {Kind::CursorLeft}; }
    static GuiEvent scrolled(float dx, float dy) { return {Kind::Scrolled, 0, false, dx, dy}; }
};

// What the GUI sees in one frame: the held state after the frame's events, plus the frame's text
// and wheel movement.
struct GuiFrameInput {
    std::array<bool, kGuiMouseButtons> mouse_down{};
    std::bitset<kGuiKeys> keys_down;
    bool cursor_known = false;  // a position came since the cursor last left the window
    float cursor_x = 0.0f;
    float cursor_y = 0.0f;
    float wheel_x = 0.0f;
    float wheel_y = 0.0f;
    std::vector<unsigned> chars;  // typed text, in order
};

// Keys that type text (letters, digits, punctuation, space, the keypad's digits and signs) or
// only modify others; any other key edits or moves (Backspace, arrows, Enter, Tab, ...).
bool is_editing_key(int key);

class GuiInputQueue {
public:
    GuiInputQueue();

    // Events out of range (unknown keys, extra mouse buttons) and key repeats are dropped.
    void push(const GuiEvent& event);
    // The next frame's input; events that would undo this frame's changes wait for later frames.
    // Held buttons and keys carry over while nothing new arrives.
    const GuiFrameInput& take_frame();
    // The share last taken.
    const GuiFrameInput& current() const { return frame_; }
    std::size_t pending() const { return events_.size(); }

private:
    std::vector<GuiEvent> events_;
    GuiFrameInput frame_;
};

}  // namespace app
