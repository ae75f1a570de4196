#pragma once
// The capture supervisor: listeners on the tap's format and description, the system's tap list
// and service restarts, and the aggregate device's liveness, and a thread of its own that
// re-checks each notification and turns a real change into a capture failure.
#include <atomic>
#include <cstdint>
#include <memory>
#include <optional>
#include <thread>
#include <vector>

#include "orvex/audio_format.hpp"
#include "orvex/capture/control.hpp"
#include "orvex/error.hpp"
#include "orvex/events.hpp"

namespace orvex::capture {

// Event bits of SupervisorSignal::pending.
inline constexpr uint32_t kTapFormatChanged = 0x1;     // 'tfmt', 'tdsc'
inline constexpr uint32_t kTapListChanged = 0x2;       // 'tps#'
inline constexpr uint32_t kServiceRestarted = 0x4;     // 'srst'
inline constexpr uint32_t kDeviceAliveChanged = 0x8;   // 'livn'
inline constexpr uint32_t kSupervisorStop = 0x80000000u;

struct SupervisorSignal {
    explicit SupervisorSignal(wake::WakePipe pipe) : wake(std::move(pipe)) {}
    wake::WakePipe wake;
    std::atomic<uint32_t> pending{0};
};

class CaptureSupervisor {
public:
    static error::Result<CaptureSupervisor> start(uint32_t tap_id, uint32_t aggregate_device_id,
                                                  const audio_format::AudioFormat& format,
                                                  std::shared_ptr<CaptureControl> control);
    CaptureSupervisor(CaptureSupervisor&& other) noexcept = default;
    CaptureSupervisor& operator=(CaptureSupervisor&&) = delete;
    // Stops, ignoring the result.
    ~CaptureSupervisor() { (void)stop(); }

    // Removes the listeners, tells the thread to stop and joins it; returns the removal result.
    error::Status stop();

    const std::vector<events::PropertyListener>& listeners() const { return listeners_; }

private:
    CaptureSupervisor() = default;
    std::vector<events::PropertyListener> listeners_;
    std::optional<std::thread> thread_;
    std::shared_ptr<SupervisorSignal> signal_;
};

// The body of the thread "orvex-capture-supervisor".
void capture_supervisor_loop(uint32_t tap_id, uint32_t aggregate_device_id, audio_format::AudioFormat format,
                             std::shared_ptr<SupervisorSignal> signal, std::shared_ptr<CaptureControl> control);

// The listener procedure of the supervisor; always returns 0.
coreaudio::OSStatus capture_supervisor_listener(coreaudio::AudioObjectID object, coreaudio::UInt32 address_count,
                                                const coreaudio::AudioObjectPropertyAddress* addresses, void* client);

// Whether the system's tap list ('tps#') holds the tap.
error::Result<bool> tap_is_present(uint32_t tap_id);

}  // namespace orvex::capture
