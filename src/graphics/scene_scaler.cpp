/*
 * Computes the smaller size a scene draws at and runs the pass that stretches that picture back to
 * full size. The free functions pick the size and decide whether scaling applies. SceneScaler
 * builds its pipeline, layout and linear sampler once. Each frame, ensure_target or drop_target
 * must run before scene_view or encode, since both require a target. The target's texture, view
 * and bind group are rebuilt together whenever its size or format changes.
 */
#include "graphics/scene_scaler.hpp"

#include <algorithm>
#include <cmath>

#include "graphics/scene_scale.wgsl.hpp"
#include "util/panic.hpp"

namespace graphics::scene_scaler {

namespace {

// Example: base 1081 at scale 0.5 gives 540.5, which rounds to 541. The clamp keeps the cast in
// range, and min and max keep the side within 1 and base.
uint32_t scaled_side(uint32_t base, double scale) {
    double v = std::round(double(base) * scale);  // halves away from zero
    v = std::clamp(v, 0.0, 4294967295.0);
    auto side = static_cast<uint32_t>(v);
    side = std::min(side, base);
    return std::max<uint32_t>(side, 1);
}

}  // namespace

ScaledSize scaled_size(float render_scale, uint32_t width, uint32_t height) {
    // NaN or infinity falls back to 1.0, which yields the full size and therefore no scale pass.
    float scale = std::isfinite(render_scale) ? render_scale : 1.0f;
    scale = std::clamp(scale, 0.5f, 1.0f);
    // A zero drawable side counts as 1, so neither result side is ever 0.
    const uint32_t w = std::max<uint32_t>(width, 1);
    const uint32_t h = std::max<uint32_t>(height, 1);
    return {scaled_side(w, scale), scaled_side(h, scale)};
}

bool scale_needed(ScaledSize scaled, uint32_t configured_width, uint32_t configured_height) {
    return scaled.width != configured_width || scaled.height != configured_height;
}

util::Result<SceneScaler> SceneScaler::create(WGPUInstance instance, WGPUDevice device,
                                              WGPUTextureFormat surface_format) {
    SceneScaler s;
    s.layout_ = gpu::make_bind_group_layout(
        device, "scene scale bind group layout",
        {gpu::texture_entry(0, WGPUShaderStage_Fragment), gpu::sampler_entry(1, WGPUShaderStage_Fragment)});
    auto pipeline = gpu::make_fullscreen_pipeline(
        instance, device, {"scene scale shader", "scene scale pipeline layout", "scene scale render pipeline"},
        gpu::fullscreen_program({shaders::scene_scale_wgsl}), {s.layout_.get()}, {gpu::color_target(surface_format)});
    // If the pipeline fails, the partly built scaler is discarded and the error is passed on.
    if (!pipeline) return std::unexpected(pipeline.error());
    s.pipeline_ = std::move(*pipeline);
    s.sampler_ = gpu::make_sampler(device, "scene scale sampler", WGPUFilterMode_Linear);
    return s;
}

void SceneScaler::ensure_target(WGPUDevice device, ScaledSize size, WGPUTextureFormat format) {
    // Runs on every scaled frame. Only a change of size or format rebuilds, so a steady size
    // reuses one texture.
    if (target_ && target_->width == size.width && target_->height == size.height && target_->format == format) {
        return;
    }
    SceneScaleTarget t;
    auto made = gpu::make_texture(device, "scaled scene texture", size.width, size.height, format,
                                  WGPUTextureUsage_TextureBinding | WGPUTextureUsage_RenderAttachment);
    t.texture = std::move(made.texture);
    t.view = std::move(made.view);
    // The bind group refers to the new view, so it is rebuilt with the texture rather than kept.
    t.bind_group = gpu::make_bind_group(device, "scene scale bind group", layout_.get(),
                                        {gpu::texture_binding(0, t.view.get()), gpu::sampler_binding(1, sampler_.get())});
    t.format = format;
    t.width = size.width;
    t.height = size.height;
    target_ = std::move(t);
}

WGPUTextureView SceneScaler::scene_view() const {
    // Fails through util::ensure without a target; render calls ensure_target first on every
    // scaled frame.
    util::ensure(target_.has_value(), "scaled scene target was created before scene render");
    return target_->view.get();
}

void SceneScaler::encode(WGPUCommandEncoder encoder, WGPUTextureView destination) const {
    util::ensure(target_.has_value(), "scaled scene target was created before scene render");
    // The destination is cleared to opaque black before the fullscreen draw covers it.
    gpu::draw_fullscreen(encoder, "scene scale pass", {gpu::color_attachment(destination, {0, 0, 0, 1})},
                         pipeline_.pipeline.get(), target_->bind_group.get());
}

}  // namespace graphics::scene_scaler
