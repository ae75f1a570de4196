#pragma once
// Mixes several record streams of interleaved 32-bit float samples into one. Each stream's
// samples wait in a queue of their own; a frame goes out once every stream that is still
// delivering has reached it, so the streams stay aligned without gaps. A stream that has sent
// nothing for `hold` (paused, underrun, gone) stops holding the others back; when it delivers
// again its samples join the mix from the frame then due. A stream that runs so far ahead that
// its queue is full pushes out what it holds, with the others' samples as far as they go.
// Single-threaded: one event thread owns it. Everything is allocated at construction.
#include <chrono>
#include <cstddef>
#include <functional>
#include <vector>

namespace pulse {

class StreamMix {
public:
    using Clock = std::chrono::steady_clock;
    // Receives mixed interleaved samples, whole frames.
    using Output = std::function<void(const float* samples, size_t count)>;

    StreamMix(size_t channels, size_t queue_frames, size_t max_streams, Clock::duration hold, Output output);

    // A slot for a new stream, or -1 when all are taken.
    int attach(Clock::time_point now);
    // The stream ended: what it already delivered is still mixed, then the slot is free again.
    void detach(int slot, Clock::time_point now);
    // Whole frames of a stream's samples (a trailing partial frame is ignored).
    void push(int slot, const float* samples, size_t count, Clock::time_point now);
    // Sends what is due; called on every delivery and by a timer, so a stream that went quiet
    // releases the others within about `hold`.
    void drain(Clock::time_point now);

    size_t streams() const;  // attached and not yet emptied after a detach
    size_t queued(int slot) const { return slots_[size_t(slot)].frames; }

private:
    struct Slot {
        bool used = false;
        bool closing = false;  // detached; leaves once emptied
        Clock::time_point last{};
        size_t head = 0;  // first queued frame
        size_t frames = 0;
        std::vector<float> queue;  // queue_frames * channels, circular
    };
    // Mixes and sends `frames` frames: each slot gives up to that many of its own.
    void emit(size_t frames);

    size_t channels_;
    size_t capacity_;
    Clock::duration hold_;
    Output output_;
    std::vector<Slot> slots_;
    std::vector<float> mixed_;  // capacity_ * channels_
};

}  // namespace pulse
