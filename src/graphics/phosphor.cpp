/*
 * Computes the per-frame uniforms for the screen phosphor pass and records that pass. The free
 * functions clamp the controls and turn the bleed, given per 1/60 s, and the decay time into
 * frame-rate-independent factors. create builds a pipeline with four bindings and two colour
 * outputs. ensure_targets must run before scene_view or encode, which otherwise stop through
 * util::ensure. Each encode reads the picture and the previous history, writes the output and the
 * other history texture, then flips which history is current.
 */
#include "graphics/phosphor.hpp"

#include <algorithm>
#include <cmath>

#include "graphics/phosphor.wgsl.hpp"
#include "util/panic.hpp"

namespace graphics::phosphor {

// Converts a per-1/60 s fraction into this frame's fraction as 1 − (1 − c)^(60·dt). With c = 0.5,
// a 1/60 s frame gives 0.5 and a 1/30 s frame gives 1 − 0.25 = 0.75, the same as two 1/60 s
// frames. Zero bleed or a non-positive dt gives 0, and full bleed gives 1 without calling pow.
float bleed_blend(float bleed, float dt) {
    const float c = std::clamp(bleed, 0.0f, 1.0f);
    if (c <= 0.0f || dt <= 0.0f) return 0.0f;
    if (c >= 1.0f) return 1.0f;
    return 1.0f - std::pow(1.0f - c, 60.0f * dt);
}

// Exponential decay exp(−dt / τ), with τ the clamped decay in seconds, from 0.015 to 5. A negative
// dt counts as 0 and gives 1. At 100 ms and dt = 1/60 s the factor is exp(−0.1667) ≈ 0.846.
float decay_factor(float decay_ms, float dt) {
    const float decay_seconds = std::max(std::clamp(decay_ms, 15.0f, 5000.0f) * 0.001f, 0.001f);
    return std::exp(-std::max(dt, 0.0f) / decay_seconds);
}

// Every control is clamped to the range the shader expects. The bleed blend is computed here on
// the CPU from the unclamped bleed, which bleed_blend clamps itself.
ScreenPhosphorUniforms make_uniforms(uint32_t width, uint32_t height, float dt, const PhosphorControls& c) {
    ScreenPhosphorUniforms u{};
    u.frame[0] = static_cast<float>(width);
    u.frame[1] = static_cast<float>(height);
    u.frame[2] = std::max(dt, 0.0f);
    u.frame[3] = std::clamp(c.strength, 0.0f, 1.0f);
    u.effects[0] = std::clamp(c.decay_ms, 15.0f, 5000.0f);
    u.effects[1] = std::clamp(c.bloom, 0.0f, 1.0f);
    u.effects[2] = std::clamp(c.bleed, 0.0f, 1.0f);
    u.effects[3] = bleed_blend(c.bleed, dt);
    return u;
}

// Zero sizes become 1, so a zero-sized request still yields a valid texture.
TextureTarget TextureTarget::create(WGPUDevice device, std::string_view label, uint32_t width, uint32_t height,
                                    WGPUTextureFormat format) {
    TextureTarget target;
    target.width = std::max<uint32_t>(width, 1);
    target.height = std::max<uint32_t>(height, 1);
    target.format = format;
    auto made = gpu::make_texture(device, label, target.width, target.height, format,
                                  WGPUTextureUsage_TextureBinding | WGPUTextureUsage_RenderAttachment);
    target.texture = std::move(made.texture);
    target.view = std::move(made.view);
    return target;
}

// Only pipeline creation can fail. The layout orders picture, previous history, sampler and
// uniforms, matching the bind group built in encode. The pipeline writes two targets: the output
// in the surface format and the next history in the float history format.
util::Result<PhosphorRenderer> PhosphorRenderer::create(WGPUInstance instance, WGPUDevice device,
                                                        WGPUTextureFormat surface_format) {
    PhosphorRenderer r;
    r.layout_ = gpu::make_bind_group_layout(device, "screen phosphor bind group layout",
                                            {gpu::texture_entry(0, WGPUShaderStage_Fragment),
                                             gpu::texture_entry(1, WGPUShaderStage_Fragment),
                                             gpu::sampler_entry(2, WGPUShaderStage_Fragment),
                                             gpu::buffer_entry(3, WGPUShaderStage_Fragment,
                                                               WGPUBufferBindingType_Uniform)});
    auto pipeline = gpu::make_fullscreen_pipeline(
        instance, device,
        {"screen phosphor shader", "screen phosphor pipeline layout", "screen phosphor render pipeline"},
        gpu::fullscreen_program({shaders::phosphor_wgsl}), {r.layout_.get()},
        {gpu::color_target(surface_format), gpu::color_target(HISTORY_FORMAT)});
    if (!pipeline) return std::unexpected(pipeline.error());
    r.pipeline_ = std::move(*pipeline);
    r.sampler_ = gpu::make_sampler(device, "screen phosphor sampler", WGPUFilterMode_Linear);
    r.uniforms_ = gpu::make_buffer(device, "screen phosphor uniforms", sizeof(ScreenPhosphorUniforms),
                                   WGPUBufferUsage_Uniform | WGPUBufferUsage_CopyDst);
    return r;
}

void PhosphorRenderer::ensure_targets(WGPUDevice device, uint32_t width, uint32_t height,
                                      WGPUTextureFormat format) {
    width = std::max<uint32_t>(width, 1);
    height = std::max<uint32_t>(height, 1);
    // With the same size and format, the targets and their history are kept; any change replaces
    // all three textures.
    if (targets_ && targets_->width == width && targets_->height == height && targets_->format == format) return;
    PhosphorTargets t;
    t.scene = TextureTarget::create(device, "phosphor scene texture", width, height, format);
    t.history_a = TextureTarget::create(device, "phosphor history texture A", width, height, HISTORY_FORMAT);
    t.history_b = TextureTarget::create(device, "phosphor history texture B", width, height, HISTORY_FORMAT);
    t.width = width;
    t.height = height;
    t.format = format;
    // Index 1 makes the first encode write history_a, and the invalid flag makes that first frame
    // read the scene texture as its previous picture.
    t.history_index = 1;
    t.history_valid = false;
    targets_ = std::move(t);
}

WGPUTextureView PhosphorRenderer::scene_view() const {
    util::ensure(targets_.has_value(), "phosphor targets were created before scene render");
    return targets_->scene.view.get();
}

void PhosphorRenderer::encode(WGPUDevice device, WGPUQueue queue, WGPUCommandEncoder encoder,
                              WGPUTextureView final_view, WGPUTextureView picture, float dt,
                              const PhosphorControls& controls) {
    util::ensure(targets_.has_value(), "phosphor targets were created before scene render");
    auto& t = *targets_;
    const auto uniforms = make_uniforms(t.width, t.height, dt, controls);
    wgpuQueueWriteBuffer(queue, uniforms_.get(), 0, &uniforms, sizeof uniforms);

    // Without a valid history, the scene texture stands in for the previous frame. Otherwise the
    // current history is b when the index is 1 and a when it is 0. The pass writes the other one,
    // so no history texture is read and written in the same pass.
    WGPUTextureView previous = t.scene.view.get();
    if (t.history_valid) previous = (t.history_index != 0 ? t.history_b : t.history_a).view.get();
    WGPUTextureView write = (t.history_index == 0 ? t.history_b : t.history_a).view.get();
    // The bind group is built anew each frame because `picture` and the history views change from
    // frame to frame.
    auto group = gpu::make_bind_group(device, "screen phosphor bind group", layout_.get(),
                                      {gpu::texture_binding(0, picture), gpu::texture_binding(1, previous),
                                       gpu::sampler_binding(2, sampler_.get()),
                                       gpu::buffer_binding(3, uniforms_.get())});
    gpu::draw_fullscreen(encoder, "screen phosphor pass",
                         {gpu::color_attachment(final_view, {0, 0, 0, 1}), gpu::color_attachment(write, {0, 0, 0, 1})},
                         pipeline_.pipeline.get(), group.get());
    // Flipping makes the texture just written the one read as the previous history next frame.
    t.history_index = 1 - t.history_index;
    t.history_valid = true;
}

}  // namespace graphics::phosphor
