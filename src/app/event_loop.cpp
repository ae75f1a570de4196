/*
 * Drives the application from GLFW's event queue. create initialises the library at most once per
 * process, guarded by a process-wide flag, and the loop that did so terminates it when destroyed.
 * attach stores the loop in a window's user pointer and installs callbacks that turn each GLFW
 * callback into a WindowEvent queued on the loop. run then repeats one round: pump polls or waits,
 * the queued batch goes to the handler, then any pending redraw, then about_to_wait, whose answer
 * sets how the next pump blocks. An exit request is checked after every handler call.
 */
#include "app/event_loop.hpp"

#include <GLFW/glfw3.h>

#include <atomic>
#include <string>
#include <utility>

namespace app {

namespace {

// Set by the create call that wins the exchange; cleared when initialisation fails or the owning
// loop is destroyed, so a later create can succeed.
std::atomic<bool> library_in_use{false};

std::string last_glfw_error() {
    const char* description = nullptr;
    const int code = glfwGetError(&description);
    // glfwGetError also clears the stored error; with none recorded the caller still gets a
    // message.
    if (code == GLFW_NO_ERROR) return "unknown error";
    return description ? std::string(description) : "error " + std::to_string(code);
}

// Null for a window never attached or already detached, in which case queue_event drops the event.
EventLoop* loop_of(GLFWwindow* w) { return static_cast<EventLoop*>(glfwGetWindowUserPointer(w)); }

void queue_event(GLFWwindow* w, WindowEvent e) {
    if (auto* loop = loop_of(w)) loop->push(e);
}

}  // namespace

util::Result<EventLoop> EventLoop::create() {
    // exchange tests and sets in one atomic step, so two concurrent creates cannot both pass.
    if (library_in_use.exchange(true)) return util::fail("an event loop already exists in this process");
    if (glfwInit() != GLFW_TRUE) {
        library_in_use = false;
        return std::unexpected(util::Error(last_glfw_error()).context("failed to initialise the windowing library"));
    }
    EventLoop loop;
    // Loops from without_windows keep this false, so their destructor never terminates GLFW.
    loop.owns_library_ = true;
    return loop;
}

// The moved-from loop gives up ownership, so only one destructor terminates the library.
EventLoop::EventLoop(EventLoop&& other) noexcept
    : owns_library_(std::exchange(other.owns_library_, false)),
      redraw_requested_(other.redraw_requested_),
      exit_requested_(other.exit_requested_),
      queue_(std::move(other.queue_)) {}

EventLoop::~EventLoop() {
    if (owns_library_) {
        glfwTerminate();
        library_in_use = false;
    }
}

void EventLoop::attach(GLFWwindow* w) {
    // The stored pointer is this object's address, so the loop must not be moved while the window
    // is attached.
    glfwSetWindowUserPointer(w, this);
    // Framebuffer size is in physical pixels, which can differ from the window size on scaled
    // displays.
    glfwSetFramebufferSizeCallback(w, [](GLFWwindow* w, int width, int height) {
        queue_event(w, window_event::Resized{width, height});
    });
    glfwSetWindowContentScaleCallback(w, [](GLFWwindow* w, float sx, float sy) {
        queue_event(w, window_event::ScaleFactorChanged{sx, sy});
    });
    glfwSetWindowPosCallback(w, [](GLFWwindow* w, int x, int y) { queue_event(w, window_event::Moved{x, y}); });
    glfwSetWindowCloseCallback(w, [](GLFWwindow* w) {
        // The close is ours to decide: the flag is cleared and the request handled as an event.
        glfwSetWindowShouldClose(w, GLFW_FALSE);
        queue_event(w, window_event::CloseRequested{});
    });
    glfwSetWindowFocusCallback(w, [](GLFWwindow* w, int focused) { queue_event(w, window_event::Focused{focused != 0}); });
    glfwSetWindowIconifyCallback(w, [](GLFWwindow* w, int iconified) {
        queue_event(w, window_event::Occluded{iconified != 0});
    });
    // The action passes through as GLFW gives it, repeats included.
    glfwSetKeyCallback(w, [](GLFWwindow* w, int key, int scancode, int action, int mods) {
        queue_event(w, window_event::Key{key, scancode, action, mods});
    });
    glfwSetCharCallback(w, [](GLFWwindow* w, unsigned int c) {
        queue_event(w, window_event::Char{c});
    });
    glfwSetMouseButtonCallback(w, [](GLFWwindow* w, int button, int action, int mods) {
        queue_event(w, window_event::MouseButton{button, action, mods});
    });
    glfwSetCursorPosCallback(w, [](GLFWwindow* w, double x, double y) {
        queue_event(w, window_event::CursorMoved{x, y});
    });
    glfwSetCursorEnterCallback(w, [](GLFWwindow* w, int entered) { queue_event(w, window_event::CursorEntered{entered != 0}); });
    glfwSetScrollCallback(w, [](GLFWwindow* w, double x, double y) {
        queue_event(w, window_event::Scrolled{x, y});
    });
}

// Callbacks stay installed; they fire but find no loop and drop their events.
void EventLoop::detach(GLFWwindow* w) { glfwSetWindowUserPointer(w, nullptr); }

// For WaitUntil with the deadline 5 ms ahead, the wait lasts at most 0.005 s; a deadline already
// passed polls instead of waiting.
void EventLoop::pump(ControlFlow flow, Instant until) {
    // A pending redraw is served before any sleep.
    if (redraw_requested_ || flow == ControlFlow::Poll) {
        glfwPollEvents();
        return;
    }
    if (flow == ControlFlow::WaitUntil) {
        const double seconds = std::chrono::duration<double>(until - Clock::now()).count();
        if (seconds <= 0.0) {
            glfwPollEvents();
        } else {
            glfwWaitEventsTimeout(seconds);
        }
        return;
    }
    // Wait blocks until at least one event arrives.
    glfwWaitEvents();
}

void EventLoop::run(EventHandler& handler) {
    ControlFlow flow = ControlFlow::Wait;
    Instant until{};
    handler.resumed(*this);
    while (!exit_requested_) {
        pump(flow, until);
        // After the swap, events pushed while the handler runs land in queue_ for the next round,
        // and batch_ is never grown while it is iterated.
        batch_.swap(queue_);
        for (const auto& e : batch_) {
            handler.window_event(*this, e);
            // The rest of the batch is discarded by the clear below.
            if (exit_requested_) break;
        }
        batch_.clear();
        if (exit_requested_) break;
        if (redraw_requested_) {
            // Cleared before the handler runs, so a request_redraw made while handling it
            // schedules another redraw instead of being lost.
            redraw_requested_ = false;
            handler.window_event(*this, window_event::RedrawRequested{});
            if (exit_requested_) break;
        }
        const LoopStep step = handler.about_to_wait(*this);
        if (step.flow != ControlFlow::Unchanged) {
            flow = step.flow;
            until = step.until;
        }
        // step.redraw can only add a redraw; a false value never cancels one already requested.
        if (step.redraw) redraw_requested_ = true;
    }
    // Events still queued at exit are dropped undelivered.
    queue_.clear();
    handler.exiting(*this);
}

}  // namespace app
