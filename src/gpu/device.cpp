/*
 * Brings up a WebGPU adapter and device and turns the API's callback-based requests into blocking
 * calls that return util::Result. Each request passes an answer struct held on the stack as the
 * callback's user pointer. It then polls wait_until, which pumps wgpuInstanceProcessEvents on the
 * calling thread until the callback has set done or a time limit passes. Device errors and device
 * loss arrive through callbacks that log and record into a DeviceEvents object, whose mutex guards
 * its counters. pop_error_scopes collects two error scopes the same way.
 */
#include "gpu/device.hpp"

#include <fmt/format.h>

#include <cstring>
#include <thread>

#include "gpu/objects.hpp"
#include "util/log.hpp"

namespace gpu {

// Metal on Apple builds and Vulkan on all others, decided at compile time.
WGPUBackendType backend() {
#if defined(__APPLE__)
    return WGPUBackendType_Metal;
#else
    return WGPUBackendType_Vulkan;
#endif
}

// done is read by reference and set by a callback registered with AllowProcessEvents, which runs
// inside wgpuInstanceProcessEvents on this thread; the flag is checked after each pump, so an
// answer arriving in the last pump still counts; 100 µs sleeps come between pumps.
bool wait_until(WGPUInstance instance, const bool& done, std::chrono::milliseconds limit) {
    const auto deadline = std::chrono::steady_clock::now() + limit;
    for (;;) {
        wgpuInstanceProcessEvents(instance);
        if (done) return true;
        if (std::chrono::steady_clock::now() >= deadline) return false;
        std::this_thread::sleep_for(std::chrono::microseconds(100));
    }
}

namespace {

struct AdapterAnswer {
    bool done = false;
    WGPUAdapter adapter = nullptr;
    std::string message;
};

void on_adapter(WGPURequestAdapterStatus status, WGPUAdapter adapter, WGPUStringView message, void* user,
                void*) {
    // user is the AdapterAnswer from request_adapter; on failure an empty message is replaced by
    // the numeric status, so the error text is never blank.
    auto* answer = static_cast<AdapterAnswer*>(user);
    if (status == WGPURequestAdapterStatus_Success) {
        answer->adapter = adapter;
    } else {
        answer->message = wgpu::to_string(message);
        if (answer->message.empty()) answer->message = fmt::format("status {}", static_cast<uint32_t>(status));
    }
    answer->done = true;
}

struct DeviceAnswer {
    bool done = false;
    WGPUDevice device = nullptr;
    std::string message;
};

void on_device(WGPURequestDeviceStatus status, WGPUDevice device, WGPUStringView message, void* user, void*) {
    // Same shape as on_adapter, for the DeviceAnswer of request_device.
    auto* answer = static_cast<DeviceAnswer*>(user);
    if (status == WGPURequestDeviceStatus_Success) {
        answer->device = device;
    } else {
        answer->message = wgpu::to_string(message);
        if (answer->message.empty()) answer->message = fmt::format("status {}", static_cast<uint32_t>(status));
    }
    answer->done = true;
}

void on_uncaptured_error(const WGPUDevice*, WGPUErrorType type, WGPUStringView message, void* user, void*) {
    auto text = wgpu::to_string(message);
    // Every uncaptured error is logged at error level and counted; user is the DeviceEvents given
    // at device creation.
    util::log::get(LOG_TARGET)->error("GPU error ({}): {}", error_type_name(type), text);
    static_cast<DeviceEvents*>(user)->record_error(type, std::move(text));
}

void on_device_lost(const WGPUDevice*, WGPUDeviceLostReason reason, WGPUStringView message, void* user,
                    void*) {
    auto text = wgpu::to_string(message);
    // Dropping the device at exit reports a loss too; that one is expected.
    if (reason != WGPUDeviceLostReason_Destroyed && reason != WGPUDeviceLostReason_CallbackCancelled) {
        util::log::get(LOG_TARGET)->error("GPU device lost (reason {}): {}", static_cast<uint32_t>(reason),
                                          text);
    }
    static_cast<DeviceEvents*>(user)->record_lost(reason, std::move(text));
}

struct ScopeAnswer {
    bool done = false;
    WGPUPopErrorScopeStatus status{};
    WGPUErrorType type = WGPUErrorType_NoError;
    std::string message;
};

void on_scope(WGPUPopErrorScopeStatus status, WGPUErrorType type, WGPUStringView message, void* user, void*) {
    // Status, type and message are stored as given; pop_error_scopes decides what they mean.
    auto* answer = static_cast<ScopeAnswer*>(user);
    answer->status = status;
    answer->type = type;
    answer->message = wgpu::to_string(message);
    answer->done = true;
}

}  // namespace

util::Result<wgpu::Adapter> request_adapter(WGPUInstance instance, WGPUSurface compatible_surface) {
    WGPURequestAdapterOptions options{};
    options.featureLevel = WGPUFeatureLevel_Core;
    options.powerPreference = WGPUPowerPreference_HighPerformance;
    options.forceFallbackAdapter = 0;
    options.backendType = backend();
    options.compatibleSurface = compatible_surface;
    AdapterAnswer answer;
    // The user pointer is the stack answer, so this function may not return while the callback can
    // still fire.
    WGPURequestAdapterCallbackInfo callback{nullptr, WGPUCallbackMode_AllowProcessEvents, on_adapter, &answer,
                                            nullptr};
    wgpuInstanceRequestAdapter(instance, &options, callback);
    if (!wait_until(instance, answer.done, REQUEST_TIMEOUT)) {
        // The callback still points at `answer`; it cannot be cancelled, so keep waiting for it.
        wait_until(instance, answer.done, std::chrono::hours(1));
        if (answer.adapter) wgpuAdapterRelease(answer.adapter);
        return util::fail("timed out waiting for a GPU adapter");
    }
    // Success leaves adapter set; any other status leaves it null, with message filled in.
    if (!answer.adapter) {
        return util::fail(fmt::format("no {} GPU adapter found: {}", backend_name(backend()), answer.message));
    }
    return wgpu::Adapter(answer.adapter);
}

void DeviceEvents::record_error(WGPUErrorType, std::string message) {
    std::lock_guard lock(mutex_);
    // Written from the callbacks and read through the getters below, so every access takes the
    // mutex.
    ++errors_;
    last_error_ = std::move(message);
}

void DeviceEvents::record_lost(WGPUDeviceLostReason reason, std::string) {
    std::lock_guard lock(mutex_);
    // Only a cancelled callback leaves lost_ unset; a Destroyed loss, though not logged, still
    // marks the device lost.
    if (reason != WGPUDeviceLostReason_CallbackCancelled) lost_ = true;
}

int DeviceEvents::error_count() const {
    std::lock_guard lock(mutex_);
    return errors_;
}

std::string DeviceEvents::last_error() const {
    std::lock_guard lock(mutex_);
    return last_error_;
}

bool DeviceEvents::lost() const {
    std::lock_guard lock(mutex_);
    return lost_;
}

util::Result<wgpu::Device> request_device(WGPUInstance instance, WGPUAdapter adapter, std::string_view label,
                                          DeviceEvents& events) {
    WGPULimits adapter_limits{};
    if (wgpuAdapterGetLimits(adapter, &adapter_limits) != WGPUStatus_Success) {
        return util::fail("could not read the GPU adapter's limits");
    }
    // Every limit left undefined takes its default.
    WGPULimits required{};
    // Filling every byte with 0xFF sets each integer field to all ones, webgpu.h's "undefined"
    // limit value; nextInChain is a pointer and must then be reset to null.
    std::memset(&required, 0xFF, sizeof required);
    required.nextInChain = nullptr;
    // Only these two are raised, to the adapter's own maximum, so buffers and storage bindings may
    // be as large as the adapter allows.
    required.maxBufferSize = adapter_limits.maxBufferSize;
    required.maxStorageBufferBindingSize = adapter_limits.maxStorageBufferBindingSize;

    WGPUDeviceDescriptor descriptor{};
    descriptor.label = wgpu::str(label);
    descriptor.requiredLimits = &required;
    descriptor.defaultQueue.label = wgpu::str("auralith queue");
    // The loss callback is pumped by ProcessEvents like the requests; both callbacks get events as
    // user pointer, so it must outlive the device.
    descriptor.deviceLostCallbackInfo = {nullptr, WGPUCallbackMode_AllowProcessEvents, on_device_lost, &events,
                                         nullptr};
    descriptor.uncapturedErrorCallbackInfo = {nullptr, on_uncaptured_error, &events, nullptr};

    DeviceAnswer answer;
    WGPURequestDeviceCallbackInfo callback{nullptr, WGPUCallbackMode_AllowProcessEvents, on_device, &answer,
                                           nullptr};
    wgpuAdapterRequestDevice(adapter, &descriptor, callback);
    // Same timeout handling as request_adapter: keep waiting so answer stays valid, and release a
    // device that arrives late.
    if (!wait_until(instance, answer.done, REQUEST_TIMEOUT)) {
        wait_until(instance, answer.done, std::chrono::hours(1));
        if (answer.device) wgpuDeviceRelease(answer.device);
        return util::fail("timed out waiting for the GPU device");
    }
    if (!answer.device) return util::fail("GPU device request failed: " + answer.message);
    return wgpu::Device(answer.device);
}

util::Result<void> pop_error_scopes(WGPUInstance instance, WGPUDevice device, std::string_view what) {
    // Scopes pop innermost first: internal, then validation. Both are always popped.
    ScopeAnswer answers[2];
    for (auto& answer : answers) {
        WGPUPopErrorScopeCallbackInfo callback{nullptr, WGPUCallbackMode_AllowProcessEvents, on_scope, &answer,
                                               nullptr};
        wgpuDevicePopErrorScope(device, callback);
    }
    for (auto& answer : answers) {
        // A timeout on either answer ends the call before any result is read.
        if (!wait_until(instance, answer.done, REQUEST_TIMEOUT)) {
            wait_until(instance, answer.done, std::chrono::hours(1));
            return util::fail(std::string(what) + " failed: timed out waiting for the GPU's error report");
        }
    }
    for (auto& answer : answers) {
        // A pop whose status is not Success is skipped; the first real error in pop order is
        // returned, so an internal error is reported ahead of a validation error.
        if (answer.status == WGPUPopErrorScopeStatus_Success && answer.type != WGPUErrorType_NoError) {
            return util::fail(fmt::format("{} failed ({} error): {}", what, error_type_name(answer.type),
                                          answer.message));
        }
    }
    return {};
}

util::Error no_object_error(std::string_view what) {
    // Yields "no object was created" with "<what> failed" as its context.
    return util::Error("no object was created").context(std::string(what) + " failed");
}

util::Result<wgpu::ShaderModule> create_shader(WGPUInstance instance, WGPUDevice device, std::string_view label,
                                               std::string_view wgsl) {
    // create_checked gets the description "shader module \"<label>\"" and a lambda capturing
    // device, label and wgsl by reference, valid only while this call runs.
    return create_checked(instance, device, fmt::format("shader module \"{}\"", label),
                          [&] { return make_shader_module(device, label, wgsl); });
}

// Display names for backend values; any value not listed, including Undefined, gives "Undefined".
std::string backend_name(WGPUBackendType type) {
    switch (type) {
        case WGPUBackendType_Null: return "Null";
        case WGPUBackendType_WebGPU: return "WebGPU";
        case WGPUBackendType_D3D11: return "Dx11";
        case WGPUBackendType_D3D12: return "Dx12";
        case WGPUBackendType_Metal: return "Metal";
        case WGPUBackendType_Vulkan: return "Vulkan";
        case WGPUBackendType_OpenGL: return "Gl";
        case WGPUBackendType_OpenGLES: return "GlEs";
        default: return "Undefined";
    }
}

std::string adapter_type_name(WGPUAdapterType type) {
    switch (type) {
        case WGPUAdapterType_DiscreteGPU: return "DiscreteGpu";
        case WGPUAdapterType_IntegratedGPU: return "IntegratedGpu";
        case WGPUAdapterType_CPU: return "Cpu";
        default: return "Other";
    }
}

std::string texture_format_name(WGPUTextureFormat format) {
    switch (format) {
        case WGPUTextureFormat_R8Unorm: return "R8Unorm";
        case WGPUTextureFormat_R32Float: return "R32Float";
        case WGPUTextureFormat_RGBA8Unorm: return "Rgba8Unorm";
        case WGPUTextureFormat_RGBA8UnormSrgb: return "Rgba8UnormSrgb";
        case WGPUTextureFormat_BGRA8Unorm: return "Bgra8Unorm";
        case WGPUTextureFormat_BGRA8UnormSrgb: return "Bgra8UnormSrgb";
        case WGPUTextureFormat_RGB10A2Unorm: return "Rgb10a2Unorm";
        case WGPUTextureFormat_RGBA16Float: return "Rgba16Float";
        case WGPUTextureFormat_RGBA32Float: return "Rgba32Float";
        // Unlisted formats show their numeric value in hex inside "TextureFormat(...)".
        default: return fmt::format("TextureFormat({:#x})", static_cast<uint32_t>(format));
    }
}

std::string present_mode_name(WGPUPresentMode mode) {
    switch (mode) {
        case WGPUPresentMode_Fifo: return "Fifo";
        case WGPUPresentMode_FifoRelaxed: return "FifoRelaxed";
        case WGPUPresentMode_Immediate: return "Immediate";
        case WGPUPresentMode_Mailbox: return "Mailbox";
        default: return "Undefined";
    }
}

std::string alpha_mode_name(WGPUCompositeAlphaMode mode) {
    switch (mode) {
        case WGPUCompositeAlphaMode_Auto: return "Auto";
        case WGPUCompositeAlphaMode_Opaque: return "Opaque";
        case WGPUCompositeAlphaMode_Premultiplied: return "PreMultiplied";
        // Premultiplied is shown as "PreMultiplied" and Unpremultiplied as "PostMultiplied".
        case WGPUCompositeAlphaMode_Unpremultiplied: return "PostMultiplied";
        case WGPUCompositeAlphaMode_Inherit: return "Inherit";
        default: return "Undefined";
    }
}

std::string error_type_name(WGPUErrorType type) {
    switch (type) {
        // NoError gives "no", which reads as "(no error)" in the "({} error)" pattern of
        // pop_error_scopes.
        case WGPUErrorType_NoError: return "no";
        case WGPUErrorType_Validation: return "validation";
        case WGPUErrorType_OutOfMemory: return "out-of-memory";
        case WGPUErrorType_Internal: return "internal";
        default: return "unknown";
    }
}

}  // namespace gpu
