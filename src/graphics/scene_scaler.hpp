#pragma once
// Scene scaling: a scene may draw at a reduced resolution (its render scale); it then gets a smaller
// texture, which this pass upscales to the full drawable with a linear sampler.
#include <cstdint>
#include <optional>

#include "gpu/objects.hpp"
#include "gpu/webgpu.hpp"
#include "util/error.hpp"

namespace graphics::scene_scaler {

struct ScaledSize {
    uint32_t width = 1;
    uint32_t height = 1;
    friend bool operator==(const ScaledSize&, const ScaledSize&) = default;
};

// The scene's render size for a drawable: the scale made finite (else 1.0) and clamped to
// [0.5, 1.0], each side rounded half away from zero, at least 1 and at most the drawable's side.
ScaledSize scaled_size(float render_scale, uint32_t width, uint32_t height);
// The scale pass runs when the scaled size differs from the configured one.
bool scale_needed(ScaledSize scaled, uint32_t configured_width, uint32_t configured_height);

struct SceneScaleTarget {
    wgpu::Texture texture;
    wgpu::TextureView view;
    wgpu::BindGroup bind_group;
    WGPUTextureFormat format = WGPUTextureFormat_Undefined;
    uint32_t width = 0;
    uint32_t height = 0;
};

class SceneScaler {
public:
    static util::Result<SceneScaler> create(WGPUInstance instance, WGPUDevice device,
                                            WGPUTextureFormat surface_format);

    // Keeps a target of exactly this size and format, else makes a new one.
    void ensure_target(WGPUDevice device, ScaledSize size, WGPUTextureFormat format);
    void drop_target() { target_.reset(); }
    const std::optional<SceneScaleTarget>& target() const { return target_; }
    // The texture the scene draws into while scaled.
    WGPUTextureView scene_view() const;

    // Pass "scene scale pass": the scaled texture upscaled into `destination`.
    void encode(WGPUCommandEncoder encoder, WGPUTextureView destination) const;

private:
    gpu::FullscreenPipeline pipeline_;
    wgpu::BindGroupLayout layout_;
    wgpu::Sampler sampler_;
    std::optional<SceneScaleTarget> target_;
};

}  // namespace graphics::scene_scaler
