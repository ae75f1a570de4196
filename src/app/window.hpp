#pragma once
// The application window on GLFW: creation from the saved placement or the profile run's size,
// the monitors as pixel rectangles, the window's current monitor and its refresh rate, fullscreen
// on and off, and the window icon.
#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <vector>

#include "app/pacing.hpp"
#include "util/error.hpp"
#include "window_state.hpp"

struct GLFWwindow;
struct GLFWmonitor;

namespace app {

struct WindowAttributes {
    std::string title;
    uint32_t width = 1280;   // content area, physical pixels
    uint32_t height = 720;
    bool maximized = false;
    std::optional<std::pair<int64_t, int64_t>> position;
    bool fullscreen_on_primary = false;  // borderless fullscreen on the primary monitor
};

// The window; destroyed with the value.
class Window {
public:
    static util::Result<Window> create(const WindowAttributes& attributes);
    Window(Window&& other) noexcept;
    Window& operator=(Window&& other) noexcept;
    Window(const Window&) = delete;
    Window& operator=(const Window&) = delete;
    ~Window();

    GLFWwindow* handle() const { return window_; }
    void set_title(const std::string& title);
    // Framebuffer size in physical pixels.
    std::pair<uint32_t, uint32_t> inner_size() const;
    bool is_fullscreen() const;
    bool is_maximized() const;
    bool is_minimized() const;
    std::optional<std::pair<int, int>> outer_position() const;
    // The monitor that holds most of the window (its own one in fullscreen), else none.
    GLFWmonitor* current_monitor() const;
    // Borderless fullscreen on `monitor` (the current one, else the primary).
    void enter_fullscreen(GLFWmonitor* monitor);
    void leave_fullscreen();
    void show_and_focus();
    // The X11 display and window behind the GLFW window, for the GPU surface.
    std::pair<void*, uint64_t> x11_handles() const;

private:
    explicit Window(GLFWwindow* w) : window_(w) {}
    GLFWwindow* window_ = nullptr;
    // The windowed placement to return to when fullscreen ends.
    int restore_x_ = 0, restore_y_ = 0, restore_w_ = 1280, restore_h_ = 720;
};

// Every monitor in physical pixels, in the order GLFW lists them.
std::vector<window_state::MonitorBounds> monitor_bounds();
// The refresh rate GLFW reports for a monitor (none without a monitor or a video mode).
std::optional<double> monitor_refresh_hz(GLFWmonitor* monitor);

// Decodes a PNG image to 8-bit RGBA rows; the error names what failed.
struct RgbaImage {
    uint32_t width = 0;
    uint32_t height = 0;
    std::vector<uint8_t> pixels;
};
util::Result<RgbaImage> decode_png(std::span<const uint8_t> bytes);

// Sets the window icon from the program's embedded PNG.
util::Result<void> apply_window_icon(GLFWwindow* window);

}  // namespace app
