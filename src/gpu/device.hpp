#pragma once
// Finding the GPU and opening the device, shared by the renderer and the headless test fixture:
// the backend choice (in one place), bounded waits on Dawn's asynchronous answers, the device's
// error and loss callbacks routed to the log, and error scopes around object creation so that a
// broken shader fails loudly instead of drawing nothing.
#include <chrono>
#include <memory>
#include <mutex>
#include <string>
#include <string_view>

#include "gpu/webgpu.hpp"
#include "util/error.hpp"

namespace gpu {

// The backend every adapter request names: Vulkan here (Mesa's lavapipe on a machine without a
// GPU), Metal on macOS. An undefined backend may give Dawn's null backend.
WGPUBackendType backend();

// Log target of the renderer and its device callbacks.
inline constexpr std::string_view LOG_TARGET = "auralith::graphics::state";

// How long start-up and readbacks may wait for the GPU before giving up: limits against a hung
// device, far beyond what a loaded machine takes.
inline constexpr std::chrono::milliseconds REQUEST_TIMEOUT{20'000};
inline constexpr std::chrono::milliseconds READBACK_TIMEOUT{60'000};

// Processes the instance's events until `done` is true or the time limit passes; false on timeout.
bool wait_until(WGPUInstance instance, const bool& done, std::chrono::milliseconds limit);

// Requests a high-performance adapter on the chosen backend at feature level Core, compatible
// with the surface when one is given.
util::Result<wgpu::Adapter> request_adapter(WGPUInstance instance, WGPUSurface compatible_surface);

// What the device's callbacks saw; owned by whoever owns the device, and must outlive it.
class DeviceEvents {
public:
    void record_error(WGPUErrorType type, std::string message);
    void record_lost(WGPUDeviceLostReason reason, std::string message);
    int error_count() const;
    std::string last_error() const;
    bool lost() const;

private:
    mutable std::mutex mutex_;
    int errors_ = 0;
    std::string last_error_;
    bool lost_ = false;
};

// Opens the device: no required features, the default limits except the maximum buffer size and
// maximum storage-buffer binding size, which are the adapter's own. Uncaptured errors and device
// loss are logged at level error to LOG_TARGET and recorded in `events`.
util::Result<wgpu::Device> request_device(WGPUInstance instance, WGPUAdapter adapter,
                                          std::string_view label, DeviceEvents& events);

// Text names of enum values for log lines.
std::string backend_name(WGPUBackendType type);
std::string adapter_type_name(WGPUAdapterType type);
std::string texture_format_name(WGPUTextureFormat format);
std::string present_mode_name(WGPUPresentMode mode);
std::string alpha_mode_name(WGPUCompositeAlphaMode mode);
std::string error_type_name(WGPUErrorType type);

// Runs `create` inside a validation and an internal error scope; returns its object, or the error
// the scopes caught ("<what> failed: <message>").
util::Result<void> pop_error_scopes(WGPUInstance instance, WGPUDevice device, std::string_view what);
util::Error no_object_error(std::string_view what);
template <class Create>
auto create_checked(WGPUInstance instance, WGPUDevice device, std::string_view what, Create&& create)
    -> util::Result<decltype(create())> {
    wgpuDevicePushErrorScope(device, WGPUErrorFilter_Validation);
    wgpuDevicePushErrorScope(device, WGPUErrorFilter_Internal);
    auto object = create();
    if (auto scopes = pop_error_scopes(instance, device, what); !scopes) {
        return std::unexpected(std::move(scopes.error()));
    }
    if (!object) return std::unexpected(no_object_error(what));
    return object;
}

// A WGSL module created inside error scopes: a compile error fails here with Dawn's message.
util::Result<wgpu::ShaderModule> create_shader(WGPUInstance instance, WGPUDevice device,
                                               std::string_view label, std::string_view wgsl);

}  // namespace gpu
