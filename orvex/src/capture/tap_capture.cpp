/*
 * Starts capture from a process tap. It checks the configuration and the tap's stream format,
 * builds the ring, stats and control that the capture shares with its reader, creates a private
 * aggregate device around the tap, starts a supervisor on it, re-reads the format, and finally
 * registers and starts capture_io_proc with a CallbackState. Each resource is held in a local so
 * that an early return releases what was built; on success the locals are moved into the
 * TapCapture and the ring goes to the returned CaptureReader. shutdown tears down in the reverse
 * order: IO procedure, supervisor, aggregate device, tap.
 */
#include "orvex/capture/tap_capture.hpp"

#include <cmath>
#include <limits>
#include <mutex>

#include "orvex/audio_object.hpp"
#include "platform/coreaudio/hal.hpp"

namespace orvex::capture {
namespace {

// reset() is needed because a moved-from optional still holds a value; after take the slot is
// empty, so the move constructor and shutdown release each resource at most once.
template <class T>
std::optional<T> take(std::optional<T>& slot) {
    std::optional<T> out;
    if (slot) out.emplace(std::move(*slot));
    slot.reset();
    return out;
}

// Moves what `from` holds into the empty `to`, leaving `from` empty.
template <class T>
void move_into(std::optional<T>& to, std::optional<T>& from) {
    if (from) to.emplace(std::move(*from));
    from.reset();
}

// A Status tests true on success, so first is replaced only while it still holds success and next
// holds a failure; if two teardown steps fail, the earlier error is kept.
void keep_first(error::Status& first, error::Status next) {
    if (first && !next) first = std::move(next);
}

error::Status invalid_format(std::string_view reason) { return error::fail(error::InvalidCaptureFormat{reason}); }

}  // namespace

// Example: 32-bit float stereo gives 4-byte samples, so bytes per frame must be 8 when interleaved
// and 4 when non-interleaved, where each channel is its own buffer; with 1 frame per packet, bytes
// per packet must then equal bytes per frame.
error::Status validate_capture_format(const coreaudio::AudioStreamBasicDescription& f) {
    if (!std::isfinite(f.mSampleRate) || f.mSampleRate <= 0.0) return error::fail(error::InvalidSampleRate{f.mSampleRate});
    if (f.mChannelsPerFrame == 0) return invalid_format("channel count must be greater than zero");
    if (!(f.mFormatFlags & coreaudio::kAudioFormatFlagIsPacked)) return invalid_format("linear PCM samples must be packed");
    const bool non_interleaved = f.mFormatFlags & coreaudio::kAudioFormatFlagIsNonInterleaved;
    // Non-interleaved channels become separate planes, and a ring packet holds at most kMaxPlanes
    // of them.
    if (non_interleaved && f.mChannelsPerFrame > kMaxPlanes)
        return invalid_format("non-interleaved channel count exceeds the supported plane count");
    if (f.mBitsPerChannel == 0 || f.mBitsPerChannel % 8 != 0 ||
        !audio_format::is_decodable(audio_format::sample_format_of(f)))
        return error::fail(error::UnsupportedAudioFormat{f.mFormatID, f.mBitsPerChannel, f.mFormatFlags});
    const uint64_t sample_bytes = f.mBitsPerChannel / 8;
    const uint64_t expected_frame = non_interleaved ? sample_bytes : sample_bytes * f.mChannelsPerFrame;
    if (expected_frame != f.mBytesPerFrame)
        return invalid_format("bytes per frame does not match sample width and channel layout");
    if (f.mFramesPerPacket == 0) return invalid_format("frames per packet must be greater than zero");
    // Computed in 64 bits, so a product that does not fit in 32 bits is reported instead of
    // wrapping and perhaps matching mBytesPerPacket by chance.
    const uint64_t packet = uint64_t(f.mBytesPerFrame) * f.mFramesPerPacket;
    if (packet > std::numeric_limits<uint32_t>::max()) return invalid_format("bytes per packet overflow");
    if (packet != f.mBytesPerPacket) return invalid_format("bytes per packet does not match bytes and frames per packet");
    return {};
}

// Room for 4096 frames of every channel, computed in 128 bits and clamped to the size_t maximum,
// with a floor of 4096 bytes; for example, 4-byte samples in 2 channels give 4 × 2 × 4096 = 32768
// bytes.
size_t default_max_packet_bytes(const coreaudio::AudioStreamBasicDescription& f) {
    const unsigned __int128 bytes = (unsigned __int128)(f.mBitsPerChannel / 8) * f.mChannelsPerFrame * 4096u;
    const size_t room = bytes > std::numeric_limits<size_t>::max() ? std::numeric_limits<size_t>::max() : size_t(bytes);
    return std::max<size_t>(4096, room);
}

error::Result<std::pair<TapCapture, CaptureReader>> TapCapture::start(tap::ProcessTap tap_handed_in,
                                                                      const CaptureConfig& config) {
    // Declared first, so that on a failure it goes last, after everything built for it.
    std::optional<tap::ProcessTap> tap(std::move(tap_handed_in));
    const uint32_t tap_id = tap->id();

    if (config.slot_count == 0)
        return error::fail(error::InvalidCaptureConfig{"slot_count must be greater than zero"});
    if (config.max_packet_bytes && *config.max_packet_bytes == 0)
        return error::fail(error::InvalidCaptureConfig{"max_packet_bytes must be greater than zero"});
    if (config.capture_output_buffers)
        return error::fail(error::InvalidCaptureConfig{"Core Audio output buffers are writable destinations, not capture data"});

    auto description = audio_object::get_property(tap_id, audio_object::global(coreaudio::kAudioTapPropertyFormat));
    if (!description) return std::unexpected(description.error());
    if (auto valid = validate_capture_format(*description); !valid) return std::unexpected(valid.error());
    // The format read here is the reference that the supervisor and the re-read below compare
    // against.
    const audio_format::AudioFormat format{*description};

    const size_t slot_bytes = config.max_packet_bytes.value_or(default_max_packet_bytes(*description));
    auto ring = std::make_shared<CaptureRing>(config.slot_count, slot_bytes);
    auto pop_mutex = std::make_shared<std::mutex>();
    auto stats = std::make_shared<CaptureStatsInner>();
    auto pipe = wake::WakePipe::create();
    if (!pipe) return error::fail(error::Io{pipe.error()});
    auto control = std::make_shared<CaptureControl>(std::move(*pipe));

    auto uid = tap::tap_uid(tap_id);
    if (!uid) return std::unexpected(uid.error());
    auto device_id = core_audio_device::create_aggregate_device_for_tap_with_drift_quality(*uid, config.drift_quality);
    if (!device_id) return std::unexpected(device_id.error());
    std::optional<core_audio_device::AggregateDevice> device(std::in_place, *device_id, true);

    auto supervisor = CaptureSupervisor::start(tap_id, *device_id, format, control);
    if (!supervisor) return std::unexpected(supervisor.error());

    // The supervisor's listeners exist only from the previous call on, so this re-read catches a
    // format change that landed between the first read and their registration.
    auto again = audio_format::tap_stream_format(tap_id);
    if (!again) return std::unexpected(again.error());
    if (!(*again == format))
        return error::fail(error::InvalidCaptureFormat{"tap format changed while capture was starting"});

    // Its address is the client pointer Core Audio passes to capture_io_proc, so the state must
    // stay alive for as long as the procedure may be called.
    auto state = std::make_unique<CallbackState>(CallbackState{ring, stats, control, *description});
    coreaudio::AudioDeviceIOProcID proc_id = nullptr;
    coreaudio::OSStatus status = coreaudio::AudioDeviceCreateIOProcID(*device_id, capture_io_proc, state.get(), &proc_id);
    if (status != 0) return error::core_audio("AudioDeviceCreateIOProcID", status);
    if (!proc_id) return error::fail(error::UnknownAudioObject{"AudioDeviceCreateIOProcID"});
    std::optional<core_audio_device::IoProc> io_proc(std::in_place, proc_id, *device_id, false, true);

    status = coreaudio::AudioDeviceStart(*device_id, proc_id);
    if (status != 0) {
        // Core Audio may still call a procedure that failed to unregister: keep its state alive.
        if (!std::move(*io_proc).destroy()) park_callback_state(std::move(state));
        return error::core_audio("AudioDeviceStart", status);
    }
    io_proc->mark_started();

    TapCapture capture;
    // move_into leaves each local empty, so returning from start releases none of the moved
    // resources.
    move_into(capture.io_proc_, io_proc);
    capture.supervisor_.emplace(std::move(*supervisor));
    move_into(capture.aggregate_device_, device);
    move_into(capture.tap_, tap);
    capture.stats_ = stats;
    capture.control_ = control;
    capture.callback_state_ = std::move(state);
    capture.format_ = format;
    // The capture and the reader share stats and control, so both sides see the same counters and
    // the same state and failure.
    CaptureReader reader(std::move(ring), std::move(pop_mutex), std::move(stats), std::move(control), *description);
    return std::pair<TapCapture, CaptureReader>(std::move(capture), std::move(reader));
}

// take empties each optional in other, so a moved-from TapCapture has nothing left for shutdown to
// tear down.
TapCapture::TapCapture(TapCapture&& other) noexcept
    : supervisor_(take(other.supervisor_)),
      tap_(take(other.tap_)),
      aggregate_device_(take(other.aggregate_device_)),
      io_proc_(take(other.io_proc_)),
      stats_(std::move(other.stats_)),
      control_(std::move(other.control_)),
      callback_state_(std::move(other.callback_state_)),
      format_(other.format_) {}

// The IO procedure goes first so that no callback writes into the ring after the other parts are
// gone; if destroying it fails, the callback state is parked because Core Audio may still call it.
// Every step runs even after a failure, and the first failure is returned. A second call finds all
// members empty and returns success.
error::Status TapCapture::shutdown() {
    error::Status first;
    if (control_) {
        (void)control_->try_leave_running(kStateStopped);  // a failure already recorded stays
        // Wakes whoever waits on the control pipe, so they notice the state change.
        control_->wake.signal();
    }
    if (auto io_proc = take(io_proc_)) {
        auto destroyed = std::move(*io_proc).destroy();
        if (!destroyed) park_callback_state(std::move(callback_state_));
        keep_first(first, std::move(destroyed));
    }
    if (auto supervisor = take(supervisor_)) keep_first(first, supervisor->stop());
    if (auto device = take(aggregate_device_)) keep_first(first, std::move(*device).destroy());
    take(tap_);  // released here: destroyed when owned, status ignored
    return first;
}

}  // namespace orvex::capture
