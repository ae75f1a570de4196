#pragma once
// A running capture of one process tap: the tap, its private aggregate device, the supervisor
// and the IO procedure, built in order by start (which undoes everything on a failure) and taken
// down in a fixed order by shutdown.
#include <cstddef>
#include <cstdint>
#include <memory>
#include <optional>
#include <utility>

#include "orvex/audio_format.hpp"
#include "orvex/capture/io_proc.hpp"
#include "orvex/capture/reader.hpp"
#include "orvex/capture/supervisor.hpp"
#include "orvex/core_audio_device.hpp"
#include "orvex/error.hpp"
#include "orvex/tap.hpp"

namespace orvex::capture {

struct CaptureConfig {
    std::optional<size_t> max_packet_bytes;  // one slot's data capacity; absent: room for 4096 frames
    size_t slot_count = 256;
    std::optional<uint32_t> drift_quality;
    bool capture_output_buffers = false;  // always refused: output buffers are destinations
};

class TapCapture {
public:
    // Takes the tap in every case: on a failure it is destroyed (when owned) after everything
    // built for it.
    static error::Result<std::pair<TapCapture, CaptureReader>> start(tap::ProcessTap tap, const CaptureConfig& config);

    TapCapture(TapCapture&& other) noexcept;
    TapCapture& operator=(TapCapture&&) = delete;
    TapCapture(const TapCapture&) = delete;
    // Shuts down, ignoring the result.
    ~TapCapture() { (void)shutdown(); }

    // Stops the IO procedure, the supervisor, the aggregate device and the tap, in that order;
    // goes through every step whatever fails and returns the first error. May be called again.
    error::Status shutdown();

    const audio_format::AudioFormat& format() const { return format_; }
    std::optional<uint32_t> tap_id() const { return tap_ ? std::optional(tap_->id()) : std::nullopt; }
    std::optional<uint32_t> aggregate_device_id() const {
        return aggregate_device_ ? std::optional(aggregate_device_->id()) : std::nullopt;
    }

private:
    TapCapture() = default;

    std::optional<CaptureSupervisor> supervisor_;
    std::optional<tap::ProcessTap> tap_;
    std::optional<core_audio_device::AggregateDevice> aggregate_device_;
    std::optional<core_audio_device::IoProc> io_proc_;
    std::shared_ptr<CaptureStatsInner> stats_;
    std::shared_ptr<CaptureControl> control_;
    std::unique_ptr<CallbackState> callback_state_;
    audio_format::AudioFormat format_;
};

// The format checks of start, in order; the first failure.
error::Status validate_capture_format(const coreaudio::AudioStreamBasicDescription& format);
// The default slot capacity: room for 4096 frames of all channels, at least 4096 bytes.
size_t default_max_packet_bytes(const coreaudio::AudioStreamBasicDescription& format);

}  // namespace orvex::capture
