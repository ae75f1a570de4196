#pragma once
// A scripted input host for capture tests: devices with any of the twelve sample formats, reads
// that fail on demand, streams whose build or start fails, and a test-side handle that delivers
// raw sample buffers or raises the stream error from any thread, as the server's callback
// thread would.
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

#include "audio/input_host.hpp"

namespace fake_input {

using namespace audio::input;

// The test's side of a built stream.
struct StreamHandle {
    std::mutex mutex;
    DataCallback data;
    ErrorCallback error;
    StreamConfig config;
    bool playing = false;
    bool dropped = false;

    // Calls the data callback with `samples` values at `data` (as the server thread would).
    void deliver(const void* bytes, size_t samples) {
        std::lock_guard lock(mutex);
        if (!dropped && data) data(bytes, samples);
    }
    template <class T>
    void deliver(const std::vector<T>& samples) {
        deliver(samples.data(), samples.size());
    }
    void fail(const std::string& message) {
        std::lock_guard lock(mutex);
        if (!dropped && error) error(message);
    }
};

struct DeviceScript {
    bool supports_input = true;
    std::optional<std::string> description = "Fake Microphone";  // nullopt: cannot be read
    std::optional<std::string> id = "fake-mic";                     // nullopt: cannot be read
    std::optional<StreamConfig> config = StreamConfig{2, 48000, SampleFormat::F32};  // nullopt: unreadable
    std::optional<std::string> build_error;
    std::optional<std::string> play_error;
};

class FakeStream : public InputStream {
public:
    FakeStream(std::shared_ptr<StreamHandle> handle, std::optional<std::string> play_error)
        : handle_(std::move(handle)), play_error_(std::move(play_error)) {}
    ~FakeStream() override {
        std::lock_guard lock(handle_->mutex);
        handle_->dropped = true;
        handle_->data = nullptr;
        handle_->error = nullptr;
    }
    HostResult<void> play() override {
        if (play_error_) return std::unexpected(*play_error_);
        std::lock_guard lock(handle_->mutex);
        handle_->playing = true;
        return {};
    }

private:
    std::shared_ptr<StreamHandle> handle_;
    std::optional<std::string> play_error_;
};

class FakeDevice : public InputDevice {
public:
    explicit FakeDevice(DeviceScript script) : script_(std::move(script)) {}
    bool supports_input() override { return script_.supports_input; }
    HostResult<std::string> description_name() override {
        if (!script_.description) return std::unexpected(std::string("description unavailable"));
        return *script_.description;
    }
    HostResult<std::string> id() override {
        if (!script_.id) return std::unexpected(std::string("id unavailable"));
        return *script_.id;
    }
    HostResult<StreamConfig> default_input_config() override {
        if (!script_.config) return std::unexpected(std::string("The requested device is no longer available"));
        return *script_.config;
    }
    HostResult<std::unique_ptr<InputStream>> build_input_stream(const StreamConfig& config, DataCallback data,
                                                                ErrorCallback error) override {
        if (script_.build_error) return std::unexpected(*script_.build_error);
        auto handle = std::make_shared<StreamHandle>();
        handle->data = std::move(data);
        handle->error = std::move(error);
        handle->config = config;
        last_stream = handle;
        return std::make_unique<FakeStream>(handle, script_.play_error);
    }

    DeviceScript script_;
    std::shared_ptr<StreamHandle> last_stream;
};

class FakeHost : public InputHost {
public:
    HostResult<std::vector<std::shared_ptr<InputDevice>>> devices() override {
        if (enumeration_error) return std::unexpected(*enumeration_error);
        return std::vector<std::shared_ptr<InputDevice>>(devices_.begin(), devices_.end());
    }
    std::shared_ptr<FakeDevice> add(DeviceScript script) {
        devices_.push_back(std::make_shared<FakeDevice>(std::move(script)));
        return devices_.back();
    }

    std::optional<std::string> enumeration_error;
    std::vector<std::shared_ptr<FakeDevice>> devices_;
};

// Installs a fake host as the default for the scope.
struct ScopedHost {
    std::shared_ptr<FakeHost> host = std::make_shared<FakeHost>();
    ScopedHost() { audio::input::install_host(host); }
    ~ScopedHost() { audio::input::install_host(nullptr); }
    FakeHost* operator->() { return host.get(); }
};

}  // namespace fake_input
