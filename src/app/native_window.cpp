#include <GLFW/glfw3.h>

#include "app/window.hpp"

// GLFW's X11 accessors, declared here: its native header needs the X extension headers, and the
// surface wants only the opaque display pointer and the window id.
extern "C" {
void* glfwGetX11Display(void);
unsigned long glfwGetX11Window(GLFWwindow* window);
}

namespace app {

std::pair<void*, uint64_t> Window::x11_handles() const {
    return {glfwGetX11Display(), static_cast<uint64_t>(glfwGetX11Window(window_))};
}

}  // namespace app
