#pragma once
// The input-device backend: finds the selected device again through the input host, opens a
// stream in its default input configuration and writes the rings from the stream's callback.
#include <atomic>
#include <expected>
#include <memory>
#include <string>
#include <utility>

#include "audio/input_host.hpp"
#include "audio/sample_rings.hpp"
#include "audio/sources.hpp"

namespace audio {

// Owns the running input stream; dropping it stops the stream and releases the callbacks.
class InputStreamCapture {
public:
    explicit InputStreamCapture(std::unique_ptr<input::InputStream> stream) : stream_(std::move(stream)) {}

private:
    std::unique_ptr<input::InputStream> stream_;
};

struct InputCaptureStarted {
    InputStreamCapture capture;
    uint32_t sample_rate = 0;
};

// Opens and starts the stream of the input device whose identity is the source's. Errors are the
// host's texts, "Input device '{}' not found" and "Input device '{}' reported an invalid sample
// rate of 0 Hz".
std::expected<InputCaptureStarted, std::string> build_input_device_capture(
    input::InputHost& host, const AudioSourceInfo& source, std::shared_ptr<StereoAudioBuffer> buffer,
    std::shared_ptr<std::atomic<bool>> running, std::shared_ptr<std::atomic<bool>> rebuild);

// Opens (does not start) an input stream whose data callback converts samples of the config's
// format and writes the rings, and whose error callback raises the rebuild flag.
input::HostResult<std::unique_ptr<input::InputStream>> build_input_stream_stereo(
    input::InputDevice& device, const input::StreamConfig& config, std::shared_ptr<StereoAudioBuffer> buffer,
    std::shared_ptr<std::atomic<bool>> running, std::shared_ptr<std::atomic<bool>> rebuild);

}  // namespace audio
