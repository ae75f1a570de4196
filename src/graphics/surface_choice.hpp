#pragma once
// The renderer's start-up choices as plain functions over what the surface reports: format, alpha
// mode, FIFO presentation, size; and the start-up log lines.
#include <chrono>
#include <cstdint>
#include <span>
#include <string>
#include <vector>

#include "gpu/webgpu.hpp"
#include "util/error.hpp"

namespace graphics::state {

// What a surface can do, copied out of Dawn's capabilities (or made up for the offscreen surface).
struct SurfaceCapabilities {
    WGPUFlags usages = 0;
    std::vector<WGPUTextureFormat> formats;
    std::vector<WGPUPresentMode> present_modes;
    std::vector<WGPUCompositeAlphaMode> alpha_modes;
};

// The configuration applied to the surface. Dawn has no frame-latency setting; the desired latency
// is kept for the log line.
struct SurfaceConfig {
    WGPUTextureFormat format = WGPUTextureFormat_Undefined;
    WGPUCompositeAlphaMode alpha_mode = WGPUCompositeAlphaMode_Opaque;
    WGPUPresentMode present_mode = WGPUPresentMode_Fifo;
    uint32_t width = 1;
    uint32_t height = 1;
    uint32_t desired_maximum_frame_latency = 2;
};

bool is_srgb(WGPUTextureFormat format);

// The first sRGB format, else the first listed; an empty list is an error.
util::Result<WGPUTextureFormat> choose_format(std::span<const WGPUTextureFormat> formats);
// Opaque when listed, else the first listed; an empty list is an error.
util::Result<WGPUCompositeAlphaMode> choose_alpha_mode(std::span<const WGPUCompositeAlphaMode> modes);
// FIFO is required, whatever else is offered.
util::Result<void> require_fifo(std::span<const WGPUPresentMode> modes);
// The whole configuration for a window of w x h physical pixels (0 counts as 1).
util::Result<SurfaceConfig> choose_config(const SurfaceCapabilities& caps, uint32_t width, uint32_t height);

// Pacing diagnostics are on when the variable is present with any value, also empty.
inline bool pacing_diagnostics_enabled(const char* value) { return value != nullptr; }

// The log lines of start-up, in the order they are written.
std::string adapter_line(std::string_view name, WGPUBackendType backend, WGPUAdapterType type,
                         std::string_view driver, std::string_view driver_info);
std::string features_line(std::span<const WGPUFeatureName> features);
std::string limits_line(const WGPULimits& limits);
std::string capabilities_line(const SurfaceCapabilities& caps);
std::string configured_line(const SurfaceConfig& config);

// The pacing line of one measuring window: elapsed seconds, acquire count, rate and acquire times,
// each with fixed decimals ("over 2.000s", "rate=0.30/s", "mean=0.073ms"). Zero samples give a
// mean of 0.
std::string pacing_line(double window_seconds, uint64_t samples, std::chrono::nanoseconds total_acquire,
                        std::chrono::nanoseconds max_acquire, bool fullscreen, uint32_t width, uint32_t height);

}  // namespace graphics::state
