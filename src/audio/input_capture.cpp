/*
 * Builds the input-device backend. `build_input_device_capture` lists the host's capture devices
 * and keeps the first input-capable one whose identity matches the source. It takes that device's
 * default input configuration, rejects a rate of 0, opens the stream through
 * `build_input_stream_stereo` and starts it. The stream's data callback converts the
 * configuration's sample format into the rings, using scratch space sized once up front. Its error
 * callback logs the error and raises the rebuild flag, which `AudioCapture::status_at` then
 * reports as Failed.
 */
#include "audio/input_capture.hpp"

#include <vector>

#include "audio/input_convert.hpp"
#include "util/log.hpp"

namespace audio {

namespace {

// What the data callback owns: the rings, the running flag and scratch room for one chunk.
struct CallbackState {
    // Shared with the callback, which keeps the rings and flag alive for as long as the stream
    // holds it.
    std::shared_ptr<StereoAudioBuffer> buffer;
    std::shared_ptr<std::atomic<bool>> running;
    uint16_t channels = 0;
    // Sized at build time to one ring chunk per ear, the most `write_interleaved` fills at once.
    std::vector<float> scratch_left;
    std::vector<float> scratch_right;
};

template <input::SampleFormat F>
input::DataCallback make_data_callback(std::shared_ptr<CallbackState> state) {
    return [state = std::move(state)](const void* data, size_t samples) {
        // Once `running` is cleared, callbacks that still arrive write nothing.
        if (!state->running->load(std::memory_order_acquire)) return;
        input::write_interleaved<F>(*state->buffer, state->channels, input::as_samples<F>(data, samples),
                                    state->scratch_left, state->scratch_right);
    };
}

// Maps the runtime format to the template instance that reads its storage type. A value outside
// the twelve formats yields an empty callback.
input::DataCallback data_callback_for(input::SampleFormat format, std::shared_ptr<CallbackState> state) {
    using enum input::SampleFormat;
    switch (format) {
        case I8: return make_data_callback<I8>(std::move(state));
        case I16: return make_data_callback<I16>(std::move(state));
        case I24: return make_data_callback<I24>(std::move(state));
        case I32: return make_data_callback<I32>(std::move(state));
        case I64: return make_data_callback<I64>(std::move(state));
        case U8: return make_data_callback<U8>(std::move(state));
        case U16: return make_data_callback<U16>(std::move(state));
        case U24: return make_data_callback<U24>(std::move(state));
        case U32: return make_data_callback<U32>(std::move(state));
        case U64: return make_data_callback<U64>(std::move(state));
        case F32: return make_data_callback<F32>(std::move(state));
        case F64: return make_data_callback<F64>(std::move(state));
    }
    return {};
}

}  // namespace

input::HostResult<std::unique_ptr<input::InputStream>> build_input_stream_stereo(
    input::InputDevice& device, const input::StreamConfig& config, std::shared_ptr<StereoAudioBuffer> buffer,
    std::shared_ptr<std::atomic<bool>> running, std::shared_ptr<std::atomic<bool>> rebuild) {
    auto state = std::make_shared<CallbackState>();
    state->channels = config.channels;
    // The capacities are read before `buffer` is moved into the state below.
    state->scratch_left.assign(input::ring_chunk(buffer->left.capacity()), 0.0f);
    state->scratch_right.assign(input::ring_chunk(buffer->right.capacity()), 0.0f);
    state->buffer = std::move(buffer);
    state->running = std::move(running);
    // The error callback only flags the capture; the stream is left open, and teardown happens
    // when the owner rebuilds.
    auto on_error = [rebuild = std::move(rebuild)](const std::string& message) {
        util::log::get("auralith::audio")->error("Audio stream error: {}; flagging capture for rebuild", message);
        rebuild->store(true, std::memory_order_release);
    };
    return device.build_input_stream(config, data_callback_for(config.sample_format, std::move(state)),
                                     std::move(on_error));
}

std::expected<InputCaptureStarted, std::string> build_input_device_capture(
    input::InputHost& host, const AudioSourceInfo& source, std::shared_ptr<StereoAudioBuffer> buffer,
    std::shared_ptr<std::atomic<bool>> running, std::shared_ptr<std::atomic<bool>> rebuild) {
    auto log = util::log::get("auralith::audio");
    auto devices = host.devices_for_capture();
    if (!devices) return std::unexpected(devices.error());
    std::shared_ptr<input::InputDevice> device;
    // Devices without input support, or whose info cannot be read, are skipped; the first identity
    // match wins.
    for (auto& candidate : *devices) {
        if (!candidate->supports_input()) continue;
        auto info = device_info(*candidate);
        if (info && info->identity == source.identity) {
            device = candidate;
            break;
        }
    }
    if (!device) return std::unexpected("Input device '" + source.name + "' not found");
    auto config = device->default_input_config();
    if (!config) return std::unexpected(config.error());
    // A rate of 0 would start a stream the analysis cannot use while the capture reads Active.
    if (config->sample_rate == 0)
        return std::unexpected("Input device '" + source.name + "' reported an invalid sample rate of 0 Hz");
    // Read again only for the log line; a failure logs "Unknown" instead of ending the capture.
    auto info = device_info(*device);
    log->info("Using audio device: {}", info ? info->name : std::string("Unknown"));
    log->info("Audio config: {} Hz, {} channels, {}", config->sample_rate, config->channels,
              input::to_string(config->sample_format));
    auto stream = build_input_stream_stereo(*device, *config, std::move(buffer), std::move(running), std::move(rebuild));
    if (!stream) return std::unexpected(stream.error());
    // If starting fails, the stream is dropped on return, which releases both callbacks.
    if (auto played = (*stream)->play(); !played) return std::unexpected(played.error());
    return InputCaptureStarted{InputStreamCapture(std::move(*stream)), config->sample_rate};
}

}  // namespace audio
