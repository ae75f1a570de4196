#pragma once
// The GUI's window integration: the window's input events go to the GUI context, and each GUI
// frame starts from the window's size, cursor and clock. Also answers whether the GUI took the
// keyboard in the last frame (then Q and Escape belong to the panel). Buttons, keys, text, wheel
// and cursor go through a queue that gives each GUI frame its share (see gui_input_queue.hpp).
#include "app/event_loop.hpp"
#include "app/gui_input_queue.hpp"

struct GLFWwindow;
struct ImGuiContext;

namespace app {

class GuiInput {
public:
    GuiInput(GLFWwindow* window, ImGuiContext* gui);
    ~GuiInput();
    GuiInput(const GuiInput&) = delete;
    GuiInput& operator=(const GuiInput&) = delete;

    // Hands an input event to the GUI; other events are ignored.
    void forward(const WindowEvent& event);
    // Before the renderer runs the GUI frame.
    void new_frame();
    // The panel consumed the keyboard in the previous frame.
    bool wants_keyboard() const;

private:
    GLFWwindow* window_;
    ImGuiContext* gui_;
    GuiInputQueue queue_;
    // The GUI frame the last share was taken for: when that frame never ran (the renderer skipped
    // it), the next call hands over the same state again instead of taking a new share.
    int taken_for_frame_ = -1;
};

}  // namespace app
