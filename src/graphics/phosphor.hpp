#pragma once
// Screen phosphor: bright parts of the picture linger and fade with a time constant, independently
// of the frame rate, optionally with bloom and bleed. The decision, the uniform values and the
// ping-pong of the two history textures are plain steps here; the pass itself is one draw.
//
// The history textures are 16-bit float, not the surface format: in an 8-bit history the decay
// rounds back to the same code below a floor (at 60 frames/s and a 5 s decay, every code under
// about 150), leaving a permanent ghost. In floats a bright pixel fades all the way to black.
#include <algorithm>
#include <cstdint>
#include <optional>

#include "gpu/objects.hpp"
#include "gpu/webgpu.hpp"
#include "util/error.hpp"

namespace graphics::phosphor {

inline constexpr WGPUTextureFormat HISTORY_FORMAT = WGPUTextureFormat_RGBA16Float;

// The five global controls of the GUI parameters.
struct PhosphorControls {
    bool enabled = false;
    float strength = 0.0f;
    float decay_ms = 0.0f;
    float bloom = 0.0f;
    float bleed = 0.0f;
};

// WGSL `ScreenPhosphorUniforms` (binding 3).
struct ScreenPhosphorUniforms {
    float frame[4];    // width, height, max(dt, 0), clamp(strength, 0, 1)
    float effects[4];  // clamp(decay, 15, 5000) ms, clamp(bloom, 0, 1), clamp(bleed, 0, 1), bleed blend
};
static_assert(sizeof(ScreenPhosphorUniforms) == 32);

// On for the frame: enabled, the scene eligible (asked only when enabled), and bloom or strength
// above 0.001.
template <class Eligible>
bool phosphor_on(const PhosphorControls& c, Eligible&& scene_eligible) {
    if (!c.enabled) return false;
    if (!scene_eligible()) return false;
    return c.bloom > 0.001f || c.strength > 0.001f;
}

// Fraction of the blurred history blended in this frame: the bleed value is the fraction per 1/60 s.
float bleed_blend(float bleed, float dt);
// The shader's decay factor for a frame (its own formula, on the clamped decay).
float decay_factor(float decay_ms, float dt);
ScreenPhosphorUniforms make_uniforms(uint32_t width, uint32_t height, float dt, const PhosphorControls& c);

// A texture and its default view: max(w, 1) x max(h, 1), one mip, one sample, texture-binding and
// render-attachment.
struct TextureTarget {
    wgpu::Texture texture;
    wgpu::TextureView view;
    uint32_t width = 1;
    uint32_t height = 1;
    WGPUTextureFormat format = WGPUTextureFormat_Undefined;
    static TextureTarget create(WGPUDevice device, std::string_view label, uint32_t width, uint32_t height,
                                WGPUTextureFormat format);
};

struct PhosphorTargets {
    TextureTarget scene;
    TextureTarget history_a;
    TextureTarget history_b;
    uint32_t width = 1;
    uint32_t height = 1;
    WGPUTextureFormat format = WGPUTextureFormat_Undefined;
    int history_index = 1;
    bool history_valid = false;
};

class PhosphorRenderer {
public:
    static util::Result<PhosphorRenderer> create(WGPUInstance instance, WGPUDevice device,
                                                 WGPUTextureFormat surface_format);

    // Keeps targets of exactly this size and format, else makes new ones (history invalid).
    void ensure_targets(WGPUDevice device, uint32_t width, uint32_t height, WGPUTextureFormat format);
    // The next phosphor frame starts from the current picture alone.
    void invalidate_history() {
        if (targets_) targets_->history_valid = false;
    }
    // The texture the scene (or the scale pass) draws into while phosphor is on.
    WGPUTextureView scene_view() const;
    const std::optional<PhosphorTargets>& targets() const { return targets_; }

    // Whether this frame's pass can read a scene picture of reduced size itself, upscaling it with
    // its linear sampler exactly as the scale pass would, so that the scale pass and its full-size
    // copy are not needed. Not with bloom, whose taps lie between the upscaled picture's texels,
    // nor when the history was reset, since the upscaled picture is then the history as well.
    bool upscales_picture(const PhosphorControls& controls) const {
        return targets_ && targets_->history_valid && std::clamp(controls.bloom, 0.0f, 1.0f) <= 0.001f;
    }

    // Writes the uniforms, records the pass into `final_view` and the next history, flips the
    // history. `picture` is this frame's scene picture: the scene texture, or (when
    // `upscales_picture`) the scene's reduced-size texture. Targets must exist.
    void encode(WGPUDevice device, WGPUQueue queue, WGPUCommandEncoder encoder, WGPUTextureView final_view,
                WGPUTextureView picture, float dt, const PhosphorControls& controls);

private:
    gpu::FullscreenPipeline pipeline_;
    wgpu::BindGroupLayout layout_;
    wgpu::Sampler sampler_;
    wgpu::Buffer uniforms_;
    std::optional<PhosphorTargets> targets_;
};

}  // namespace graphics::phosphor
