#include "app/gui_input_queue.hpp"

namespace app {

bool is_editing_key(int key) {
    const bool typing = (key >= 32 && key <= 162) || (key >= 320 && key <= 334) || key == 336;
    const bool modifier = key >= 340 && key <= 347;
    return !typing && !modifier;
}

GuiInputQueue::GuiInputQueue() {
    events_.reserve(256);
    frame_.chars.reserve(64);
}

void GuiInputQueue::push(const GuiEvent& e) {
    using K = GuiEvent::Kind;
    if (e.kind == K::MouseButton && (e.code < 0 || e.code >= kGuiMouseButtons)) return;
    if (e.kind == K::Key && (e.code < 0 || e.code >= kGuiKeys)) return;
    // Only the last of consecutive moves matters, and consecutive scrolls add up: a frame held
    // up for a long time keeps a short queue.
    if (!events_.empty() && events_.back().kind == e.kind) {
        GuiEvent& last = events_.back();
        if (e.kind == K::CursorMoved) {
            last = e;
            return;
        }
        if (e.kind == K::Scrolled) {
            last.x += e.x;
            last.y += e.y;
            return;
        }
    }
    events_.push_back(e);
}

const GuiFrameInput& GuiInputQueue::take_frame() {
    using K = GuiEvent::Kind;
    GuiFrameInput& f = frame_;
    f.wheel_x = 0.0f;
    f.wheel_y = 0.0f;
    f.chars.clear();
    std::array<bool, kGuiMouseButtons> button_changed{};
    std::bitset<kGuiKeys> key_changed;
    bool any_button_changed = false;
    bool editing_key_changed = false;
    bool moved = false;

    std::size_t taken = 0;
    for (; taken < events_.size(); ++taken) {
        const GuiEvent& e = events_[taken];
        bool stop = false;
        switch (e.kind) {
            case K::MouseButton: {
                const auto b = static_cast<std::size_t>(e.code);
                // A drag ends in the frame after its last move, so what was dragged follows it there.
                stop = button_changed[b] || (moved && !e.down && f.mouse_down[b]);
                if (!stop && f.mouse_down[b] != e.down) {
                    f.mouse_down[b] = e.down;
                    button_changed[b] = true;
                    any_button_changed = true;
                }
                break;
            }
            case K::Key: {
                const auto k = static_cast<std::size_t>(e.code);
                stop = key_changed[k];
                if (!stop && f.keys_down[k] != e.down) {
                    f.keys_down[k] = e.down;
                    key_changed[k] = true;
                    editing_key_changed = editing_key_changed || is_editing_key(e.code);
                }
                break;
            }
            case K::Char:
                // The GUI applies a frame's text before its editing keys: text typed after such a
                // key, or after a click that may move the text cursor, waits for the next frame.
                stop = any_button_changed || editing_key_changed;
                if (!stop) f.chars.push_back(static_cast<unsigned>(e.code));
                break;
            case K::CursorMoved:
            case K::CursorLeft:
                // A click lands where it was made; the cursor moves on in the next frame.
                stop = any_button_changed;
                if (!stop) {
                    f.cursor_known = e.kind == K::CursorMoved;
                    moved = true;
                    f.cursor_x = e.x;
                    f.cursor_y = e.y;
                }
                break;
            case K::Scrolled:
                f.wheel_x += e.x;
                f.wheel_y += e.y;
                break;
        }
        if (stop) break;
    }
    events_.erase(events_.begin(), events_.begin() + static_cast<std::ptrdiff_t>(taken));
    return f;
}

}  // namespace app
