/*
 * Wraps a GLFW window and the monitor queries the application needs. create applies hints, clamps
 * or replaces the size, and opens the window hidden when it must first be moved. Window owns the
 * handle, destroys it on destruction and move-assignment, and keeps the windowed placement that
 * leave_fullscreen returns to. A libpng-based PNG decoder supplies the embedded window icon.
 */
#include "app/window.hpp"

#include <GLFW/glfw3.h>
#include <png.h>

#include <algorithm>
#include <cstring>

// The window icon, embedded at build time.
extern const unsigned char kAuralithIconPng[];
extern const size_t kAuralithIconPngSize;

namespace app {

namespace {

// glfwGetError also clears the error it returns.
std::string glfw_error_text() {
    const char* description = nullptr;
    const int code = glfwGetError(&description);
    if (code == GLFW_NO_ERROR) return "the windowing library reported no cause";
    return description ? std::string(description) : "error " + std::to_string(code);
}

}  // namespace

util::Result<Window> Window::create(const WindowAttributes& a) {
    // Resets every hint first, so hints set earlier do not carry into this window.
    glfwDefaultWindowHints();
    glfwWindowHint(GLFW_CLIENT_API, GLFW_NO_API);  // the GPU interface draws into it
    glfwWindowHint(GLFW_MAXIMIZED, a.maximized ? GLFW_TRUE : GLFW_FALSE);
    // Scaling is off so the width and height stay in the pixels given.
    glfwWindowHint(GLFW_SCALE_TO_MONITOR, GLFW_FALSE);
    GLFWmonitor* fullscreen = nullptr;
    // Each side is capped at 16384; a saved width of 20000 opens at 16384.
    int width = static_cast<int>(std::min<uint32_t>(a.width, 16384));
    int height = static_cast<int>(std::min<uint32_t>(a.height, 16384));
    if (a.fullscreen_on_primary) {
        fullscreen = glfwGetPrimaryMonitor();
        // With no primary monitor the window opens windowed. With a monitor but no video mode it
        // still opens on that monitor, at the clamped size.
        if (const GLFWvidmode* mode = fullscreen ? glfwGetVideoMode(fullscreen) : nullptr) {
            glfwWindowHint(GLFW_REFRESH_RATE, mode->refreshRate);
            width = mode->width;
            height = mode->height;
        }
    }
    // A positioned window is created hidden, moved, then shown, so it never appears at a default
    // spot first.
    if (a.position) glfwWindowHint(GLFW_VISIBLE, GLFW_FALSE);
    GLFWwindow* w = glfwCreateWindow(width, height, a.title.c_str(), fullscreen, nullptr);
    if (!w) return util::fail(glfw_error_text());
    Window window(w);
    // The restore size starts as the creation size; the restore position stays at 0,0 until
    // enter_fullscreen records the real one.
    window.restore_w_ = width;
    window.restore_h_ = height;
    if (a.position) {
        glfwSetWindowPos(w, static_cast<int>(a.position->first), static_cast<int>(a.position->second));
        glfwShowWindow(w);
    }
    return window;
}

// window_ starts null, so the assignment it delegates to has no window of its own to destroy.
Window::Window(Window&& other) noexcept { *this = std::move(other); }

Window& Window::operator=(Window&& other) noexcept {
    if (this != &other) {
        // The window this held is destroyed before the other's is taken; the source is left null,
        // so its destructor does nothing.
        if (window_) glfwDestroyWindow(window_);
        window_ = std::exchange(other.window_, nullptr);
        restore_x_ = other.restore_x_;
        restore_y_ = other.restore_y_;
        restore_w_ = other.restore_w_;
        restore_h_ = other.restore_h_;
    }
    return *this;
}

Window::~Window() {
    if (window_) glfwDestroyWindow(window_);
}

void Window::set_title(const std::string& title) { glfwSetWindowTitle(window_, title.c_str()); }

std::pair<uint32_t, uint32_t> Window::inner_size() const {
    int w = 0, h = 0;
    glfwGetFramebufferSize(window_, &w, &h);
    // Negative sizes are clamped to 0.
    return {static_cast<uint32_t>(std::max(w, 0)), static_cast<uint32_t>(std::max(h, 0))};
}

bool Window::is_fullscreen() const { return glfwGetWindowMonitor(window_) != nullptr; }
bool Window::is_maximized() const { return glfwGetWindowAttrib(window_, GLFW_MAXIMIZED) == GLFW_TRUE; }
bool Window::is_minimized() const { return glfwGetWindowAttrib(window_, GLFW_ICONIFIED) == GLFW_TRUE; }

std::optional<std::pair<int, int>> Window::outer_position() const {
    int x = 0, y = 0;
    glfwGetWindowPos(window_, &x, &y);
    // Any pending GLFW error makes the position unknown; reading it also clears the error.
    if (glfwGetError(nullptr) != GLFW_NO_ERROR) return std::nullopt;
    return std::pair{x, y};
}

// In fullscreen this is the window's own monitor. Otherwise each monitor is scored by the product
// of the window's overlap_length along x and y, using the monitor's video mode size. The first
// monitor with the highest score wins; if every score is zero, the result is null.
GLFWmonitor* Window::current_monitor() const {
    if (GLFWmonitor* own = glfwGetWindowMonitor(window_)) return own;
    int x = 0, y = 0, w = 0, h = 0;
    glfwGetWindowPos(window_, &x, &y);
    glfwGetWindowSize(window_, &w, &h);
    int count = 0;
    GLFWmonitor** monitors = glfwGetMonitors(&count);
    GLFWmonitor* best = nullptr;
    int64_t best_area = 0;
    for (int i = 0; i < count; ++i) {
        const GLFWvidmode* mode = glfwGetVideoMode(monitors[i]);
        if (!mode) continue;
        int mx = 0, my = 0;
        glfwGetMonitorPos(monitors[i], &mx, &my);
        const int64_t area = window_state::overlap_length(x, w, mx, mode->width) *
                             window_state::overlap_length(y, h, my, mode->height);
        if (area > best_area) {
            best_area = area;
            best = monitors[i];
        }
    }
    return best;
}

void Window::enter_fullscreen(GLFWmonitor* monitor) {
    if (!monitor) monitor = glfwGetPrimaryMonitor();
    // A second enter while already fullscreen does nothing, so it cannot overwrite the placement
    // saved by the first.
    if (!monitor || is_fullscreen()) return;
    const GLFWvidmode* mode = glfwGetVideoMode(monitor);
    if (!mode) return;
    // The windowed placement is saved before the switch, for leave_fullscreen.
    glfwGetWindowPos(window_, &restore_x_, &restore_y_);
    glfwGetWindowSize(window_, &restore_w_, &restore_h_);
    glfwSetWindowMonitor(window_, monitor, 0, 0, mode->width, mode->height, mode->refreshRate);
}

void Window::leave_fullscreen() {
    if (!is_fullscreen()) return;
    // GLFW ignores the refresh rate when no monitor is given.
    glfwSetWindowMonitor(window_, nullptr, restore_x_, restore_y_, restore_w_, restore_h_, 0);
}

void Window::show_and_focus() {
    // Restoring first brings back a minimized or maximized window before it is shown and focused.
    glfwRestoreWindow(window_);
    glfwShowWindow(window_);
    glfwFocusWindow(window_);
}

std::vector<window_state::MonitorBounds> monitor_bounds() {
    std::vector<window_state::MonitorBounds> out;
    int count = 0;
    GLFWmonitor** monitors = glfwGetMonitors(&count);
    for (int i = 0; i < count; ++i) {
        const GLFWvidmode* mode = glfwGetVideoMode(monitors[i]);
        if (!mode) continue;
        int x = 0, y = 0;
        glfwGetMonitorPos(monitors[i], &x, &y);
        // Monitors without a video mode are skipped; negative mode sizes become 0.
        out.push_back({x, y, static_cast<uint32_t>(std::max(mode->width, 0)), static_cast<uint32_t>(std::max(mode->height, 0))});
    }
    return out;
}

std::optional<double> monitor_refresh_hz(GLFWmonitor* monitor) {
    if (!monitor) return std::nullopt;
    const GLFWvidmode* mode = glfwGetVideoMode(monitor);
    if (!mode) return std::nullopt;
    return static_cast<double>(mode->refreshRate);
}

util::Result<RgbaImage> decode_png(std::span<const uint8_t> bytes) {
    png_image image;
    // The libpng simplified API requires a zeroed image with its version set before reading.
    std::memset(&image, 0, sizeof image);
    image.version = PNG_IMAGE_VERSION;
    if (!png_image_begin_read_from_memory(&image, bytes.data(), bytes.size())) {
        return util::fail(std::string("not a readable PNG image: ") + image.message);
    }
    // The format is set after the header is read, so the output is 4 bytes per pixel.
    // PNG_IMAGE_SIZE then gives width × height × 4, for example 32×32 gives 4096 bytes. A row
    // stride of 0 means the rows are packed.
    image.format = PNG_FORMAT_RGBA;
    RgbaImage out;
    out.width = image.width;
    out.height = image.height;
    out.pixels.resize(PNG_IMAGE_SIZE(image));
    if (!png_image_finish_read(&image, nullptr, out.pixels.data(), 0, nullptr)) {
        const std::string message = image.message;
        // The message is copied before the image is freed.
        png_image_free(&image);
        return util::fail("the PNG image could not be decoded: " + message);
    }
    return out;
}

util::Result<void> apply_window_icon(GLFWwindow* window) {
    auto image = decode_png({kAuralithIconPng, kAuralithIconPngSize});
    if (!image) return std::unexpected(std::move(image.error()).context("failed to decode the embedded window icon"));
    // The decoded pixels stay alive until glfwSetWindowIcon returns, and GLFW copies the icon
    // data.
    GLFWimage icon{static_cast<int>(image->width), static_cast<int>(image->height), image->pixels.data()};
    glfwSetWindowIcon(window, 1, &icon);
    return {};
}

}  // namespace app
