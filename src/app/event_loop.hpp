#pragma once
// Our own event loop over GLFW on the main thread, with the handler model the application is
// written against: resumed once at the start, window events, about-to-wait after each batch of
// events (which chooses poll, wait or wait-until), and exiting once at the end.
#include <vector>

#include "app/pacing.hpp"
#include "util/error.hpp"

struct GLFWwindow;

namespace app {

struct WindowEvent {
    enum class Kind {
        Resized,             // a, b: framebuffer width and height in physical pixels
        ScaleFactorChanged,  // x, y: content scale
        Moved,               // a, b: position
        CloseRequested,
        Focused,             // a: 1 focused, 0 not
        Occluded,            // a: 1 hidden (iconified), 0 shown
        Key,                 // a key, b scancode, c action, d mods (GLFW values)
        Char,                // a: code point
        MouseButton,         // a button, b action, c mods
        CursorMoved,         // x, y
        CursorEntered,       // a: 1 entered
        Scrolled,            // x, y
        RedrawRequested,
    };
    Kind kind;
    int a = 0, b = 0, c = 0, d = 0;
    double x = 0.0, y = 0.0;
};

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
