/*
 * Adapts the sound server's client to the input-host interface. PulseHost reads a fresh snapshot
 * of sources and wraps each non-monitor source in a PulseDevice. A device reports its source's
 * fields and opens a record stream on the source's name, with callbacks that turn byte counts into
 * sample counts. PulseStream owns that record stream, so the input stream's lifetime is the record
 * stream's.
 */
#include "audio/pulse_input_host.hpp"

#include "platform/pulse/client.hpp"

namespace audio::input {

namespace {

// Formats listed here map to their own encoding; any other format requests Float32.
pulse::Encoding encoding_for(SampleFormat f) {
    switch (f) {
        case SampleFormat::U8: return pulse::Encoding::U8;
        case SampleFormat::I16: return pulse::Encoding::S16;
        // 24-bit samples travel in 32-bit words, matching the four bytes sample_bytes gives I24.
        case SampleFormat::I24: return pulse::Encoding::S24_32;
        case SampleFormat::I32: return pulse::Encoding::S32;
        default: return pulse::Encoding::Float32;
    }
}

class PulseStream : public InputStream {
public:
    explicit PulseStream(std::unique_ptr<pulse::RecordStream> stream) : stream_(std::move(stream)) {}
    HostResult<void> play() override { return stream_->play(); }

private:
    std::unique_ptr<pulse::RecordStream> stream_;
};

class PulseDevice : public InputDevice {
public:
    explicit PulseDevice(pulse::SourceInfo source) : source_(std::move(source)) {}
    bool supports_input() override { return true; }
    HostResult<std::string> description_name() override { return source_.description; }
    HostResult<std::string> id() override { return source_.name; }
    HostResult<StreamConfig> default_input_config() override {
        // The format goes through sample_format_for_pulse, so U8, S16, S24_32 and S32 come back as
        // their own formats and any other encoding as F32.
        return StreamConfig{uint16_t(source_.spec.channels), source_.spec.rate,
                            sample_format_for_pulse(int(source_.spec.encoding))};
    }
    HostResult<std::unique_ptr<InputStream>> build_input_stream(const StreamConfig& config, DataCallback data,
                                                                ErrorCallback error) override {
        // Channels are narrowed to uint8_t, keeping only the low 8 bits of the requested count.
        pulse::SampleSpec spec{encoding_for(config.sample_format), config.sample_rate, uint8_t(config.channels)};
        const size_t sample = sample_bytes(config.sample_format);
        // The server delivers bytes; dividing by the sample size gives the count DataCallback
        // expects, e.g. 4096 bytes of I16 are 2048 samples.
        auto on_data = [data = std::move(data), sample](const void* bytes, size_t n) { data(bytes, n / sample); };
        // The loss kind is dropped; only the message is forwarded, and only when an error callback
        // was given.
        auto on_error = [error = std::move(error)](pulse::StreamLoss, const std::string& message) {
            if (error) error(message);
        };
        auto stream = pulse::RecordStream::open({source_.name}, spec, std::move(on_data), std::move(on_error));
        if (!stream) return std::unexpected(stream.error());
        return std::make_unique<PulseStream>(std::move(*stream));
    }

private:
    pulse::SourceInfo source_;
};

class PulseHost : public InputHost {
public:
    // Discovery uses the shorter query timeout.
    HostResult<std::vector<std::shared_ptr<InputDevice>>> devices() override { return read(pulse::kQueryTimeout); }
    HostResult<std::vector<std::shared_ptr<InputDevice>>> devices_for_capture() override {
        // A capture start uses the setup timeout instead.
        return read(pulse::kSetupTimeout);
    }

private:
    // Each call reads a new snapshot, so devices reflect the server at that moment; a failed read
    // passes its message through.
    static HostResult<std::vector<std::shared_ptr<InputDevice>>> read(std::chrono::milliseconds timeout) {
        auto snapshot = pulse::read_snapshot(timeout);
        if (!snapshot) return std::unexpected(snapshot.error());
        std::vector<std::shared_ptr<InputDevice>> out;
        for (auto& source : snapshot->sources)
            if (!source.is_monitor) out.push_back(std::make_shared<PulseDevice>(source));
        return out;
    }
};

}  // namespace

// Encodings without a matching format, including unknown integers, fall back to F32.
SampleFormat sample_format_for_pulse(int encoding) {
    switch (pulse::Encoding(encoding)) {
        case pulse::Encoding::U8: return SampleFormat::U8;
        case pulse::Encoding::S16: return SampleFormat::I16;
        case pulse::Encoding::S24_32: return SampleFormat::I24;
        case pulse::Encoding::S32: return SampleFormat::I32;
        default: return SampleFormat::F32;
    }
}

std::shared_ptr<InputHost> pulse_input_host() {
    // A function-local static is initialized once, even with concurrent first calls, and then
    // shared by every caller.
    static auto host = std::make_shared<PulseHost>();
    return host;
}

}  // namespace audio::input
