/*
 * Connects one GLFW window to one ImGui context without ImGui's own callbacks. The event loop's
 * events reach forward, which turns buttons, keys, text, cursor and wheel into GuiEvents on a
 * queue; new_frame, called before each GUI frame, copies one frame's share of that queue into
 * ImGui's IO state. Focus and cursor-enter changes go straight to the GLFW backend. Every method
 * first makes gui_ current, since ImGui acts on the current context.
 */
#include "app/gui_input.hpp"

#include <GLFW/glfw3.h>
#include <imgui.h>
#include <backends/imgui_impl_glfw.h>

namespace app {

GuiInput::GuiInput(GLFWwindow* window, ImGuiContext* gui) : window_(window), gui_(gui) {
    // The backend keeps its data in the current context, so this must precede its initialisation.
    ImGui::SetCurrentContext(gui_);
    // Our event loop owns the window's callbacks; events are forwarded from it.
    ImGui_ImplGlfw_InitForOther(window_, false);
}

GuiInput::~GuiInput() {
    ImGui::SetCurrentContext(gui_);
    ImGui_ImplGlfw_Shutdown();
}

void GuiInput::forward(const WindowEvent& e) {
    ImGui::SetCurrentContext(gui_);
    namespace we = window_event;
    if (const auto* k = std::get_if<we::Key>(&e)) {
        // Repeats are the GUI's own business (it repeats held keys itself).
        if (k->action == GLFW_PRESS || k->action == GLFW_RELEASE) queue_.push(GuiEvent::key(k->key, k->action == GLFW_PRESS));
    } else if (const auto* c = std::get_if<we::Char>(&e)) {
        queue_.push(GuiEvent::text(c->code_point));
    } else if (const auto* b = std::get_if<we::MouseButton>(&e)) {
        queue_.push(GuiEvent::button(b->button, b->action == GLFW_PRESS));
    } else if (const auto* m = std::get_if<we::CursorMoved>(&e)) {
        queue_.push(GuiEvent::moved(static_cast<float>(m->x), static_cast<float>(m->y)));
    } else if (const auto* s = std::get_if<we::Scrolled>(&e)) {
        queue_.push(GuiEvent::scrolled(static_cast<float>(s->x), static_cast<float>(s->y)));
    } else if (const auto* entered = std::get_if<we::CursorEntered>(&e)) {
        ImGui_ImplGlfw_CursorEnterCallback(window_, entered->entered ? 1 : 0);
        // Leaving clears the known cursor position, so the GUI stops treating the last point as
        // hovered.
        if (!entered->entered) queue_.push(GuiEvent::left());
    } else if (const auto* f = std::get_if<we::Focused>(&e)) {
        ImGui_ImplGlfw_WindowFocusCallback(window_, f->focused ? 1 : 0);
    }
}

void GuiInput::new_frame() {
    ImGui::SetCurrentContext(gui_);
    // Size, clock, cursor shape, and the polled cursor position for when no event gave one.
    ImGui_ImplGlfw_NewFrame();
    ImGuiIO& io = ImGui::GetIO();
    // ImGui's count advances only when a GUI frame actually begins; an unchanged count means the
    // previous share was never used and is handed over again.
    const int frame = ImGui::GetFrameCount();
    const bool fresh = frame != taken_for_frame_;
    taken_for_frame_ = frame;
    const GuiFrameInput& in = fresh ? queue_.take_frame() : queue_.current();
    if (fresh) {
        // Text and wheel handed to a frame that never ran are still in the GUI's own input.
        for (unsigned c : in.chars) io.AddInputCharacter(c);
        io.MouseWheelH += in.wheel_x;
        io.MouseWheel += in.wheel_y;
    }
    // Held buttons and keys are written on every call, so a repeated share still shows the same
    // held state.
    for (int b = 0; b < kGuiMouseButtons; ++b) io.MouseDown[b] = in.mouse_down[static_cast<std::size_t>(b)];
    for (int k = 0; k < kGuiKeys; ++k) io.KeysDown[k] = in.keys_down[static_cast<std::size_t>(k)];
    // Either side counts: holding only right Shift still sets KeyShift.
    io.KeyCtrl = in.keys_down[GLFW_KEY_LEFT_CONTROL] || in.keys_down[GLFW_KEY_RIGHT_CONTROL];
    io.KeyShift = in.keys_down[GLFW_KEY_LEFT_SHIFT] || in.keys_down[GLFW_KEY_RIGHT_SHIFT];
    io.KeyAlt = in.keys_down[GLFW_KEY_LEFT_ALT] || in.keys_down[GLFW_KEY_RIGHT_ALT];
    io.KeySuper = in.keys_down[GLFW_KEY_LEFT_SUPER] || in.keys_down[GLFW_KEY_RIGHT_SUPER];
    // Without a known position, the position the backend polled in its NewFrame stays.
    if (in.cursor_known) io.MousePos = ImVec2(in.cursor_x, in.cursor_y);
}

bool GuiInput::wants_keyboard() const {
    ImGui::SetCurrentContext(gui_);
    // This is ImGui's answer from the last evaluated frame.
    return ImGui::GetIO().WantCaptureKeyboard;
}

}  // namespace app
