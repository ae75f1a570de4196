#include "orvex/capture/reader.hpp"

#include <limits>

#include "platform/coreaudio/mach_time.hpp"

namespace orvex::capture {

namespace {
// How long an emptying pop waits for the wake byte of the push it took: that push is past its
// store and only its pipe write is left, so the bound is never reached unless the producer is
// held off the CPU that long.
constexpr std::chrono::seconds kWakeByteBound{1};
}  // namespace

CaptureStatus CaptureStatus::of_state(uint8_t state) {
    if (state == kStateRunning) return {Kind::Running, {}};
    if (state == kStateStopped) return {Kind::Stopped, {}};
    auto failure = failure_of_code(state);
    return {Kind::Failed, failure.value_or(CaptureFailure::of(CaptureFailure::Kind::SupervisorStopped))};
}

std::string CaptureStatus::debug() const {
    switch (kind) {
        case Kind::Running: return "Running";
        case Kind::Stopped: return "Stopped";
        case Kind::Failed: return "Failed(" + failure.debug() + ")";
    }
    return "?";
}

std::optional<CapturedAudioChunk> CaptureReader::read_chunk_timeout(CaptureChunkBuffer& buffer,
                                                                    std::chrono::nanoseconds timeout) {
    const auto start = std::chrono::steady_clock::now();
    for (;;) {
        PopOutcome pop;
        {
            std::lock_guard lock(*pop_mutex_);
            pop = ring_->pop_into(buffer);
        }
        if (pop.taken) {
            // The producer writes one byte when the ring becomes non-empty, just after the packet
            // is readable; take it back now that the ring is empty again (waiting the moment it may
            // still take to come, or a stale byte would make every later wait return at once),
            // unless the capture ended (its byte must stay readable).
            if (pop.emptied && control_->state.load(std::memory_order_acquire) == kStateRunning)
                control_->wake.wait(kWakeByteBound);
            return CapturedAudioChunk(buffer, format_);
        }
        if (control_->state.load(std::memory_order_acquire) != kStateRunning) return std::nullopt;
        const auto elapsed = std::chrono::steady_clock::now() - start;
        if (elapsed > timeout) return std::nullopt;
        const auto remaining = std::chrono::duration_cast<std::chrono::nanoseconds>(timeout - elapsed);
        if (!control_->wake.wait_readable(remaining)) return std::nullopt;
    }
}

CaptureStats CaptureReader::stats() const {
    const CaptureStatsInner& s = *stats_;
    constexpr auto r = std::memory_order_relaxed;
    CaptureStats out;
    out.callbacks = s.callbacks.load(r);
    out.frames = s.frames.load(r);
    out.packets = s.packets.load(r);
    out.bytes = s.bytes.load(r);
    out.dropped_packets = s.dropped_packets.load(r);
    out.dropped_frames = s.dropped_frames.load(r);
    out.dropped_bytes = s.dropped_bytes.load(r);
    out.oversized_packets = s.oversized_packets.load(r);
    out.rejected_callbacks = s.rejected_callbacks.load(r);
    out.largest_packet_bytes = s.largest_packet_bytes.load(r);
    if (uint64_t host = s.last_callback_host_time.load(r)) out.last_callback_host_time = host;
    return out;
}

CaptureStatus CaptureReader::status() const {
    return CaptureStatus::of_state(control_->state.load(std::memory_order_acquire));
}

CaptureHealth CaptureReader::health() const {
    CaptureHealth h;
    h.status = status();
    if (uint64_t host = stats_->last_callback_host_time.load(std::memory_order_relaxed)) {
        h.last_callback_host_time = host;
        h.last_callback_age = host_time_age(host);
    }
    return h;
}

std::optional<std::chrono::nanoseconds> host_time_age_at(uint64_t host_time, uint64_t now, uint32_t numer,
                                                         uint32_t denom) {
    if (denom == 0 || now < host_time) return std::nullopt;
    const unsigned __int128 ns = (unsigned __int128)(now - host_time) * numer / denom;
    const uint64_t max = uint64_t(std::numeric_limits<std::chrono::nanoseconds::rep>::max());
    return std::chrono::nanoseconds(ns > max ? max : uint64_t(ns));
}

std::optional<std::chrono::nanoseconds> host_time_age(uint64_t host_time) {
    static const coreaudio::mach_timebase_info_data_t timebase = [] {
        coreaudio::mach_timebase_info_data_t info{};
        if (coreaudio::mach_timebase_info(&info) != coreaudio::KERN_SUCCESS) info = {0, 0};
        return info;
    }();
    return host_time_age_at(host_time, coreaudio::mach_absolute_time(), timebase.numer, timebase.denom);
}

}  // namespace orvex::capture
