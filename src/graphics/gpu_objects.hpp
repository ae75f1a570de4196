#pragma once
// Small builders for the renderer's own GPU objects: samplers, bind-group layout entries, and the
// full-screen render pipelines of the post-processing and capture passes (created inside error
// scopes, so a shader that does not compile fails construction with Dawn's message).
#include <initializer_list>
#include <string_view>
#include <vector>

#include "graphics/webgpu.hpp"
#include "util/error.hpp"

namespace graphics::gpu {

// Clamp-to-edge on all axes, nearest mip filter, LOD 0 to 32, no comparison, anisotropy 1.
wgpu::Sampler make_sampler(WGPUDevice device, std::string_view label, WGPUFilterMode filter);

WGPUBindGroupLayoutEntry texture_entry(uint32_t binding, WGPUFlags visibility,
                                       WGPUTextureSampleType type = WGPUTextureSampleType_Float);
WGPUBindGroupLayoutEntry sampler_entry(uint32_t binding, WGPUFlags visibility,
                                       WGPUSamplerBindingType type = WGPUSamplerBindingType_Filtering);
WGPUBindGroupLayoutEntry buffer_entry(uint32_t binding, WGPUFlags visibility, WGPUBufferBindingType type);

wgpu::BindGroupLayout make_bind_group_layout(WGPUDevice device, std::string_view label,
                                             std::initializer_list<WGPUBindGroupLayoutEntry> entries);

WGPUBindGroupEntry texture_binding(uint32_t binding, WGPUTextureView view);
WGPUBindGroupEntry sampler_binding(uint32_t binding, WGPUSampler sampler);
WGPUBindGroupEntry buffer_binding(uint32_t binding, WGPUBuffer buffer);
wgpu::BindGroup make_bind_group(WGPUDevice device, std::string_view label, WGPUBindGroupLayout layout,
                                std::initializer_list<WGPUBindGroupEntry> entries);

wgpu::Buffer make_buffer(WGPUDevice device, std::string_view label, uint64_t size, WGPUFlags usage);

// A 2-D texture of one mip level and one sample, and its default view.
struct TextureWithView {
    wgpu::Texture texture;
    wgpu::TextureView view;
};
TextureWithView make_texture(WGPUDevice device, std::string_view label, uint32_t width, uint32_t height,
                             WGPUTextureFormat format, WGPUFlags usage);

struct FullscreenPipeline {
    wgpu::ShaderModule module;
    wgpu::PipelineLayout layout;
    wgpu::RenderPipeline pipeline;
};

// A pipeline drawing 3 vertices without buffers: `vs_main` and `fs_main` of the WGSL text, one
// group, the colour targets given (no blending, all channels), triangle list, no culling.
struct PipelineLabels {
    std::string_view shader;
    std::string_view layout;
    std::string_view pipeline;
};
util::Result<FullscreenPipeline> make_fullscreen_pipeline(WGPUInstance instance, WGPUDevice device,
                                                          const PipelineLabels& labels, std::string_view wgsl,
                                                          WGPUBindGroupLayout group,
                                                          std::initializer_list<WGPUTextureFormat> targets);

// One colour attachment: cleared to `clear` (or loaded when `load` is set) and stored.
WGPURenderPassColorAttachment color_attachment(WGPUTextureView view, WGPUColor clear, bool load = false);

// Begins a pass with the attachments, sets the pipeline and group 0, draws 3 vertices, ends it.
void draw_fullscreen(WGPUCommandEncoder encoder, std::string_view label,
                     std::initializer_list<WGPURenderPassColorAttachment> attachments, WGPURenderPipeline pipeline,
                     WGPUBindGroup group);

}  // namespace graphics::gpu
