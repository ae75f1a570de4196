/*
 * Mixes float streams held in fixed circular per-slot queues: push appends a stream's whole
 * frames, drain decides how many frames are due, and emit sums that many frames from every slot's
 * head into one buffer and hands it to the output. A frame is due once every slot that is not
 * closing and delivered within `hold` has it; when no slot is delivering, the longest queue is
 * emptied. Closing slots become free once emit has drained them.
 */
#include "platform/pulse/stream_mix.hpp"

#include <algorithm>
#include <limits>

namespace pulse {

// Channels and queue length are raised to at least 1, so the divisions and modulo below never see
// zero.
StreamMix::StreamMix(size_t channels, size_t queue_frames, size_t max_streams, Clock::duration hold, Output output)
    : channels_(std::max<size_t>(channels, 1)),
      capacity_(std::max<size_t>(queue_frames, 1)),
      hold_(hold),
      output_(std::move(output)),
      slots_(max_streams),
      mixed_(capacity_ * channels_) {
    for (auto& s : slots_) s.queue.assign(capacity_ * channels_, 0.0f);
}

int StreamMix::attach(Clock::time_point) {
    for (size_t i = 0; i < slots_.size(); ++i) {
        Slot& s = slots_[i];
        if (s.used) continue;
        s.used = true;
        s.closing = false;
        s.head = 0;
        s.frames = 0;
        s.last = {};  // holds nobody back before its first delivery
        return int(i);
    }
    return -1;
}

void StreamMix::detach(int slot, Clock::time_point now) {
    // Unknown or free slots are ignored. Draining at once sends a closing slot's remaining frames
    // now if no delivering slot holds them back.
    if (slot < 0 || size_t(slot) >= slots_.size() || !slots_[size_t(slot)].used) return;
    slots_[size_t(slot)].closing = true;
    drain(now);
}

size_t StreamMix::streams() const {
    return size_t(std::ranges::count_if(slots_, [](const Slot& s) { return s.used; }));
}

void StreamMix::push(int slot, const float* samples, size_t count, Clock::time_point now) {
    if (slot < 0 || size_t(slot) >= slots_.size()) return;
    Slot& s = slots_[size_t(slot)];
    if (!s.used || s.closing) return;
    s.last = now;
    size_t frames = count / channels_;
    while (frames > 0) {
        const size_t room = capacity_ - s.frames;
        if (room == 0) {
            // Far ahead of the others: its oldest frames go out with whatever they have.
            emit(std::min(s.frames, frames));
            continue;
        }
        const size_t n = std::min(room, frames);
        for (size_t f = 0; f < n; ++f) {
            // Writes after the tail, wrapping: head 23990, 20 queued and capacity 24000 put the
            // first new frame at frame 10.
            const size_t at = ((s.head + s.frames + f) % capacity_) * channels_;
            std::copy_n(samples + f * channels_, channels_, s.queue.begin() + ptrdiff_t(at));
        }
        s.frames += n;
        frames -= n;
        samples += n * channels_;
    }
    drain(now);
}

void StreamMix::drain(Clock::time_point now) {
    bool waiting = false;
    // Example: A and B delivering with 300 and 120 queued, C quiet past hold with 500, gives ready
    // = 120 from all three. With no slot delivering, ready = 500, the longest queue.
    size_t ready = std::numeric_limits<size_t>::max();
    size_t most = 0;
    for (const Slot& s : slots_) {
        if (!s.used) continue;
        most = std::max(most, s.frames);
        // Still delivering: the others wait for it.
        if (!s.closing && s.last != Clock::time_point{} && now - s.last < hold_) {
            waiting = true;
            ready = std::min(ready, s.frames);
        }
    }
    if (!waiting) ready = most;
    emit(ready);
}

void StreamMix::emit(size_t frames) {
    if (frames > 0) {
        std::fill_n(mixed_.begin(), frames * channels_, 0.0f);
        for (Slot& s : slots_) {
            if (!s.used) continue;
            // A shorter slot gives what it has; the rest of its share stays at the zero the buffer
            // was filled with.
            const size_t n = std::min(frames, s.frames);
            for (size_t f = 0; f < n; ++f) {
                const size_t from = ((s.head + f) % capacity_) * channels_;
                for (size_t c = 0; c < channels_; ++c) mixed_[f * channels_ + c] += s.queue[from + c];
            }
            s.head = (s.head + n) % capacity_;
            s.frames -= n;
        }
        if (output_) output_(mixed_.data(), frames * channels_);
    }
    for (Slot& s : slots_)
        if (s.used && s.closing && s.frames == 0) s.used = false;
}

}  // namespace pulse
