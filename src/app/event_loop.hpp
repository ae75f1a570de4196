#pragma once
// Our own event loop over GLFW on the main thread, with the handler model the application is
// written against: resumed once at the start, window events, about-to-wait after each batch of
// events (which chooses poll, wait or wait-until), and exiting once at the end.
#include <variant>
#include <vector>

#include "app/pacing.hpp"
#include "util/error.hpp"

struct GLFWwindow;

namespace app {

// One window event, GLFW values as they came.
namespace window_event {
struct Resized {
    int width = 0, height = 0;  // framebuffer, physical pixels
};
struct ScaleFactorChanged {
    float x = 1.0f, y = 1.0f;  // content scale
};
struct Moved {
    int x = 0, y = 0;
};
struct CloseRequested {};
struct Focused {
    bool focused = false;
};
struct Occluded {
    bool hidden = false;  // iconified
};
struct Key {
    int key = 0, scancode = 0, action = 0, mods = 0;
};
struct Char {
    unsigned code_point = 0;
};
struct MouseButton {
    int button = 0, action = 0, mods = 0;
};
struct CursorMoved {
    double x = 0.0, y = 0.0;
};
struct CursorEntered {
    bool entered = false;
};
struct Scrolled {
    double x = 0.0, y = 0.0;
};
struct RedrawRequested {};
}  // namespace window_event

using WindowEvent =
    std::variant<window_event::Resized, window_event::ScaleFactorChanged, window_event::Moved,
                 window_event::CloseRequested, window_event::Focused, window_event::Occluded, window_event::Key,
                 window_event::Char, window_event::MouseButton, window_event::CursorMoved, window_event::CursorEntered,
                 window_event::Scrolled, window_event::RedrawRequested>;

class EventLoop;

class EventHandler {
public:
    virtual ~EventHandler() = default;
    virtual void resumed(EventLoop& loop) = 0;
    virtual void window_event(EventLoop& loop, const WindowEvent& event) = 0;
    virtual LoopStep about_to_wait(EventLoop& loop) = 0;
    virtual void exiting(EventLoop& loop) = 0;
};

// Owns the windowing library's initialisation; one per process.
class EventLoop {
public:
    static util::Result<EventLoop> create();
    // A loop without the windowing library: it takes no windows, and a handler is driven by hand
    // (tests of start-up failures).
    static EventLoop without_windows() { return EventLoop(); }
    EventLoop(EventLoop&& other) noexcept;
    EventLoop& operator=(EventLoop&&) = delete;
    EventLoop(const EventLoop&) = delete;
    ~EventLoop();

    // Routes the window's events into this loop.
    void attach(GLFWwindow* window);
    void detach(GLFWwindow* window);

    void request_redraw() { redraw_requested_ = true; }
    void exit() { exit_requested_ = true; }
    bool exit_requested() const { return exit_requested_; }

    // Runs until an exit is requested; the handler's exiting runs once at the end.
    void run(EventHandler& handler);

    // Queues an event as a callback does (the callbacks use it; tests may too).
    void push(const WindowEvent& e) { queue_.push_back(e); }

private:
    EventLoop() = default;
    void pump(ControlFlow flow, Instant until);

    bool owns_library_ = false;
    bool redraw_requested_ = false;
    bool exit_requested_ = false;
    std::vector<WindowEvent> queue_;
    std::vector<WindowEvent> batch_;
};

}  // namespace app
