#pragma once
// The shared failure state of a running capture: why it ended (first writer wins), the wake pipe
// its reader waits on, and the counters the IO procedure keeps.
#include <atomic>
#include <cstdint>
#include <optional>
#include <string>

#include "orvex/wake.hpp"

namespace orvex::capture {

enum class CaptureCallbackRejection : uint8_t {
    NullBufferList,
    TooManyPlanes,
    NullBufferData,
    InvalidBufferLayout,
    InconsistentFrameCount,
};
const char* to_string(CaptureCallbackRejection rejection);

struct CaptureFailure {
    enum class Kind : uint8_t {
        TapUnavailable,
        FormatChanged,
        CoreAudioServiceRestarted,
        AggregateDeviceUnavailable,
        CallbackRejected,
        PacketTooLarge,
        SupervisorStopped,
    };
    Kind kind = Kind::SupervisorStopped;
    CaptureCallbackRejection rejection = CaptureCallbackRejection::NullBufferList;  // CallbackRejected only

    static CaptureFailure of(Kind kind) { return {kind, CaptureCallbackRejection::NullBufferList}; }
    static CaptureFailure rejected(CaptureCallbackRejection r) { return {Kind::CallbackRejected, r}; }
    bool operator==(const CaptureFailure& o) const {
        return kind == o.kind && (kind != Kind::CallbackRejected || rejection == o.rejection);
    }
    // "FormatChanged", "CallbackRejected(NullBufferList)".
    std::string debug() const;
};

// State codes of CaptureControl::state.
inline constexpr uint8_t kStateRunning = 0;
inline constexpr uint8_t kStateStopped = 1;
uint8_t state_code(CaptureFailure failure);
// The failure of a state code 2..12; nullopt for running, stopped and unknown codes.
std::optional<CaptureFailure> failure_of_code(uint8_t code);

struct CaptureControl {
    explicit CaptureControl(wake::WakePipe pipe) : wake(std::move(pipe)) {}
    wake::WakePipe wake;
    std::atomic<uint8_t> state{kStateRunning};

    // Moves the state from running to `code` (one compare-and-swap); true when this call did it.
    bool try_leave_running(uint8_t code) noexcept {
        uint8_t expected = kStateRunning;
        return state.compare_exchange_strong(expected, code, std::memory_order_acq_rel, std::memory_order_acquire);
    }
    // Records the failure when the capture is still running and then signals the wake pipe.
    void mark_failure(CaptureFailure failure) noexcept {
        if (try_leave_running(state_code(failure))) wake.signal();
    }
};

// Counters written by the IO procedure (relaxed atomics; readers copy them one by one).
struct CaptureStatsInner {
    std::atomic<uint64_t> callbacks{0};
    std::atomic<uint64_t> frames{0};
    std::atomic<uint64_t> packets{0};
    std::atomic<uint64_t> bytes{0};
    std::atomic<uint64_t> dropped_packets{0};
    std::atomic<uint64_t> dropped_frames{0};
    std::atomic<uint64_t> dropped_bytes{0};
    std::atomic<uint64_t> oversized_packets{0};
    std::atomic<uint64_t> rejected_callbacks{0};
    std::atomic<uint64_t> largest_packet_bytes{0};
    std::atomic<uint64_t> last_callback_host_time{0};
};

}  // namespace orvex::capture
