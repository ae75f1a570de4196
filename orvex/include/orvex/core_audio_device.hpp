#pragma once
// The private aggregate device that carries a tap's audio, its UID scheme, and the owned handles
// of the device and of an IO procedure registered on it.
#include <cstdint>
#include <optional>
#include <span>
#include <string_view>
#include <utility>

#include "orvex/error.hpp"
#include "orvex/foundation.hpp"
#include "platform/coreaudio/types.hpp"

namespace orvex::core_audio_device {

// The UID prefix of the library's own aggregate devices; a fresh UUID follows it.
inline constexpr std::string_view kAggregateUidPrefix = "dev.orvex.aggregate.";
inline constexpr std::string_view kAggregateDeviceName = "orvex aggregate recorder";

// Creates a private aggregate device whose only sub-tap is the tap with this UID (drift
// compensation on, with the quality when given) and returns its id; the caller owns the device.
error::Result<uint32_t> create_aggregate_device_for_tap_with_drift_quality(std::string_view tap_uid,
                                                                           std::optional<uint32_t> drift_quality);

// One dictionary with string keys, in pair order ("initWithObjects:forKeys:count:").
foundation::Object dictionary_from_pairs(std::span<const std::pair<std::string_view, coreaudio::id>> pairs);

// Whether a device UID is one of the library's aggregate devices (byte prefix comparison).
bool is_orvex_aggregate_device_uid(std::string_view uid);

class AggregateDevice {
public:
    AggregateDevice(uint32_t id, bool owned) : id_(id), owned_(owned) {}
    AggregateDevice(AggregateDevice&& other) noexcept : id_(other.id_), owned_(std::exchange(other.owned_, false)) {}
    AggregateDevice& operator=(AggregateDevice&&) = delete;
    AggregateDevice(const AggregateDevice&) = delete;
    // An owned device is destroyed once (status ignored).
    ~AggregateDevice() { release(); }

    uint32_t id() const { return id_; }
    bool owned() const { return owned_; }
    void release();
    // Destroys an owned device, consuming the handle; a failure is returned and the handle's
    // release tries once more, unchecked.
    error::Status destroy() &&;
    // Gives up ownership without destroying (the caller destroys the device itself).
    void disown() { owned_ = false; }

private:
    uint32_t id_ = 0;
    bool owned_ = false;
};

class IoProc {
public:
    IoProc(coreaudio::AudioDeviceIOProcID proc_id, uint32_t device, bool started, bool registered)
        : proc_id_(proc_id), device_(device), started_(started), registered_(registered) {}
    IoProc(IoProc&& other) noexcept
        : proc_id_(other.proc_id_),
          device_(other.device_),
          started_(std::exchange(other.started_, false)),
          registered_(std::exchange(other.registered_, false)) {}
    IoProc& operator=(IoProc&&) = delete;
    IoProc(const IoProc&) = delete;
    // Undoes what is still set, without checking (stop when started, then unregister).
    ~IoProc();

    // Stops and unregisters, consuming the handle. A failed step is retried once, unchecked, by
    // the handle's release; the first failure is returned.
    error::Status destroy() &&;

    // Records a successful AudioDeviceStart of this procedure.
    void mark_started() { started_ = true; }

    coreaudio::AudioDeviceIOProcID proc_id() const { return proc_id_; }
    uint32_t device() const { return device_; }
    bool started() const { return started_; }
    bool registered() const { return registered_; }

private:
    coreaudio::AudioDeviceIOProcID proc_id_ = nullptr;
    uint32_t device_ = 0;
    bool started_ = false;
    bool registered_ = false;
};

}  // namespace orvex::core_audio_device
