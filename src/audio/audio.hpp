#pragma once
// The running capture of one audio source: its rings, rate, source, recovery flags and status.
// System audio, applications and output streams go through a process tap; input devices through
// the input host.
#include <atomic>
#include <chrono>
#include <cstdint>
#include <expected>
#include <functional>
#include <memory>
#include <optional>
#include <string>

#include "audio/sample_rings.hpp"
#include "audio/sources.hpp"
#include "orvex/capture/reader.hpp"
#include "platform/recording_permission.hpp"

namespace audio {

namespace core_audio_tap {
class CoreAudioTapCapture;
}
class InputStreamCapture;

struct AudioCaptureStatus {
    enum class Kind : uint8_t { Starting, Active, NoSignal, PermissionMayBeRequired, Reconnecting, Failed };
    Kind kind = Kind::Starting;
    std::string message;  // Failed only
    bool operator==(const AudioCaptureStatus&) const = default;
};

// What the tap status is decided from, read once per call.
struct TapStatusInputs {
    std::optional<std::string> worker_error;
    orvex::capture::CaptureStatus capture_status;
    bool running = true;
    std::chrono::nanoseconds elapsed{0};  // since the worker's start
    uint64_t last_signal_ms = 0;
    // Where recording needs the user's permission, frames of pure digital silence point at a
    // refusal; elsewhere they are only a quiet source.
    bool recording_needs_permission = platform::kRecordingNeedsPermission;
    // Read only when the decision needs them.
    std::function<orvex::capture::CaptureStats()> stats;
};
AudioCaptureStatus tap_capture_status(const TapStatusInputs& in);

class AudioCapture final {
public:
    using Clock = std::chrono::steady_clock;

    // Opens the source (system audio when absent) with rings of `ring_length` samples per ear.
    // The error is the cause's message chain.
    static std::expected<std::unique_ptr<AudioCapture>, std::string> create(std::optional<AudioSourceInfo> source,
                                                                            size_t ring_length);
    // Clears the running flag, logs "Audio capture stopped" and stops the backend.
    ~AudioCapture();
    AudioCapture(const AudioCapture&) = delete;
    AudioCapture& operator=(const AudioCapture&) = delete;

    AudioCaptureStatus status() const { return status_at(Clock::now()); }
    AudioCaptureStatus status_at(Clock::time_point now) const;

    const std::shared_ptr<StereoAudioBuffer>& buffer() const { return buffer_; }
    uint32_t sample_rate() const { return sample_rate_; }
    const AudioSourceInfo& source() const { return source_; }
    bool rebuild_requested() const { return rebuild_->load(std::memory_order_acquire); }

private:
    // The rings and flags; `create` attaches the backend.
    AudioCapture(AudioSourceInfo source, size_t ring_length, uint32_t sample_rate);

    std::shared_ptr<StereoAudioBuffer> buffer_;
    std::shared_ptr<std::atomic<bool>> running_;
    std::shared_ptr<std::atomic<bool>> rebuild_;
    uint32_t sample_rate_ = 0;
    AudioSourceInfo source_;
    std::unique_ptr<core_audio_tap::CoreAudioTapCapture> tap_;
    std::unique_ptr<InputStreamCapture> input_;
};

}  // namespace audio
