#pragma once
// The audio input library as the capture sees it: a host with input devices, each with a
// description, an id, a default input configuration and input streams of one of twelve sample
// formats. The sound server's client implements it; tests put a fake host in its place.
#include <cstddef>
#include <cstdint>
#include <expected>
#include <functional>
#include <memory>
#include <string>
#include <vector>

namespace audio::input {

enum class SampleFormat : uint8_t { I8, I16, I24, I32, I64, U8, U16, U24, U32, U64, F32, F64 };
inline constexpr SampleFormat kAllSampleFormats[] = {
    SampleFormat::I8,  SampleFormat::I16, SampleFormat::I24, SampleFormat::I32, SampleFormat::I64, SampleFormat::U8,
    SampleFormat::U16, SampleFormat::U24, SampleFormat::U32, SampleFormat::U64, SampleFormat::F32, SampleFormat::F64};
// "I8", "U24", "F32", ...
const char* to_string(SampleFormat format);
// Bytes one sample takes (24-bit samples sit in a 32-bit word).
size_t sample_bytes(SampleFormat format);

struct StreamConfig {
    uint16_t channels = 0;
    uint32_t sample_rate = 0;
    SampleFormat sample_format = SampleFormat::F32;
};

template <class T>
using HostResult = std::expected<T, std::string>;

// Interleaved samples of the stream's format: `samples` values (not frames) at `data`.
using DataCallback = std::function<void(const void* data, size_t samples)>;
using ErrorCallback = std::function<void(const std::string& message)>;

class InputStream {
public:
    virtual ~InputStream() = default;
    // Starts delivery. Dropping the stream stops it; no callback runs after the destructor.
    virtual HostResult<void> play() = 0;
};

class InputDevice {
public:
    virtual ~InputDevice() = default;
    virtual bool supports_input() = 0;
    virtual HostResult<std::string> description_name() = 0;
    virtual HostResult<std::string> id() = 0;
    virtual HostResult<StreamConfig> default_input_config() = 0;
    virtual HostResult<std::unique_ptr<InputStream>> build_input_stream(const StreamConfig& config, DataCallback data,
                                                                        ErrorCallback error) = 0;
};

class InputHost {
public:
    virtual ~InputHost() = default;
    virtual HostResult<std::vector<std::shared_ptr<InputDevice>>> devices() = 0;
    // The devices as a capture start asks for them: the start runs off the window's thread and
    // gives a server slow to answer (a loaded machine) more time than discovery does.
    virtual HostResult<std::vector<std::shared_ptr<InputDevice>>> devices_for_capture() { return devices(); }
};

// The host in use: the sound server's, unless one was installed (tests).
std::shared_ptr<InputHost> default_host();
// Replaces the default host until called again with nullptr.
void install_host(std::shared_ptr<InputHost> host);

}  // namespace audio::input
