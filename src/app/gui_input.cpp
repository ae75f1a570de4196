#include "app/gui_input.hpp"

#include <imgui.h>
#include <backends/imgui_impl_glfw.h>

namespace app {

GuiInput::GuiInput(GLFWwindow* window, ImGuiContext* gui) : window_(window), gui_(gui) {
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
    using K = WindowEvent::Kind;
    switch (e.kind) {
        case K::Key: ImGui_ImplGlfw_KeyCallback(window_, e.a, e.b, e.c, e.d); break;
        case K::Char: ImGui_ImplGlfw_CharCallback(window_, static_cast<unsigned int>(e.a)); break;
        case K::MouseButton: ImGui_ImplGlfw_MouseButtonCallback(window_, e.a, e.b, e.c); break;
        case K::Scrolled: ImGui_ImplGlfw_ScrollCallback(window_, e.x, e.y); break;
        case K::CursorEntered: ImGui_ImplGlfw_CursorEnterCallback(window_, e.a); break;
        case K::Focused: ImGui_ImplGlfw_WindowFocusCallback(window_, e.a); break;
        default: break;
    }
}

void GuiInput::new_frame() {
    ImGui::SetCurrentContext(gui_);
    ImGui_ImplGlfw_NewFrame();
}

bool GuiInput::wants_keyboard() const {
    ImGui::SetCurrentContext(gui_);
    return ImGui::GetIO().WantCaptureKeyboard;
}

}  // namespace app
