#pragma once
// Waiting on a threaded main loop with a deadline, shared by the client's connections.
#include <pulse/pulseaudio.h>
#include <pulse/rtclock.h>

#include <chrono>

namespace pulse {

// Waits (the loop's lock held) until `done` or the deadline. A timer on the context wakes the wait
// when nothing else signals the loop; it is freed before returning, under the same lock.
template <class Done>
bool wait_on_loop(pa_threaded_mainloop* loop, pa_context* context, std::chrono::steady_clock::time_point deadline,
                  Done done) {
    struct Timer {
        pa_threaded_mainloop* loop;
        bool fired;
    } state{loop, false};
    while (!done()) {
        auto left = std::chrono::duration_cast<std::chrono::microseconds>(deadline - std::chrono::steady_clock::now()).count();
        if (left <= 0) return false;
        state.fired = false;
        pa_time_event* timer = pa_context_rttime_new(
            context, pa_rtclock_now() + pa_usec_t(left),
            [](pa_mainloop_api*, pa_time_event*, const struct timeval*, void* u) {
                auto* t = static_cast<Timer*>(u);
                t->fired = true;
                pa_threaded_mainloop_signal(t->loop, 0);
            },
            &state);
        while (!done() && !state.fired) pa_threaded_mainloop_wait(loop);
        if (timer) pa_threaded_mainloop_get_api(loop)->time_free(timer);
    }
    return true;
}

// Ends a connection and its loop: called with the loop's lock held, which it gives up before the
// loop thread is stopped (stopping joins that thread, which needs the lock to finish its cycle).
inline void close_loop(pa_threaded_mainloop* loop, pa_context* context) {
    if (context) {
        pa_context_set_state_callback(context, nullptr, nullptr);
        pa_context_set_subscribe_callback(context, nullptr, nullptr);
        pa_context_disconnect(context);
        pa_context_unref(context);
    }
    pa_threaded_mainloop_unlock(loop);
    pa_threaded_mainloop_stop(loop);
    pa_threaded_mainloop_free(loop);
}

}  // namespace pulse
