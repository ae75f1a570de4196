#pragma once
// Small builders for GPU objects, shared by the renderer and the scenes: samplers, buffers,
// textures, bind groups and their layouts, render pipelines, and the full-screen pipelines of the
// post-processing and capture passes (created inside error scopes, so a shader that does not
// compile fails construction with Dawn's message).
#include <initializer_list>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "gpu/webgpu.hpp"
#include "util/error.hpp"

namespace gpu {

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

// A WGSL module, created without error scopes (callers that want the compile error use
// `create_shader`).
wgpu::ShaderModule make_shader_module(WGPUDevice device, std::string_view label, std::string_view wgsl);

wgpu::PipelineLayout make_pipeline_layout(WGPUDevice device, std::string_view label,
                                          std::initializer_list<WGPUBindGroupLayout> groups);

// Blend states. Replace writes the fragment colour as is, like no blending, but still needs a
// blendable target format; alpha-over is straight alpha over what is there.
inline constexpr WGPUBlendState kReplaceBlend{{WGPUBlendOperation_Add, WGPUBlendFactor_One, WGPUBlendFactor_Zero},
                                             {WGPUBlendOperation_Add, WGPUBlendFactor_One, WGPUBlendFactor_Zero}};
inline constexpr WGPUBlendState kAlphaOverBlend{
    {WGPUBlendOperation_Add, WGPUBlendFactor_SrcAlpha, WGPUBlendFactor_OneMinusSrcAlpha},
    {WGPUBlendOperation_Add, WGPUBlendFactor_One, WGPUBlendFactor_OneMinusSrcAlpha}};

// A colour target writing all channels; without a blend state the colour is written unblended.
WGPUColorTargetState color_target(WGPUTextureFormat format, const WGPUBlendState* blend = nullptr);

// A render pipeline of one module's `vs_main` and `fs_main`: triangle list, counter-clockwise front,
// no culling, no depth, one sample. Vertices come from the one vertex buffer given, or from the
// vertex index alone.
struct RenderPipelineParts {
    std::string_view label;
    WGPUPipelineLayout layout = nullptr;
    WGPUShaderModule module = nullptr;
    std::span<const WGPUColorTargetState> targets;
    const WGPUVertexBufferLayout* vertex_buffer = nullptr;
};
wgpu::RenderPipeline make_render_pipeline(WGPUDevice device, const RenderPipelineParts& parts);

// The program of a full-screen pass: the full-screen triangle's vertex stage (`vs_main`, output
// `VertexOut` with `uv` from (0, 0) at the bottom left to (1, 1) at the top right, and
// `texture_uv` for texture coordinates, which run down from the top), then the parts of the
// fragment stage in order.
std::string fullscreen_program(std::initializer_list<std::string_view> parts);

struct FullscreenPipeline {
    wgpu::ShaderModule module;
    wgpu::PipelineLayout layout;
    wgpu::RenderPipeline pipeline;
};

// A pipeline drawing the full-screen triangle (3 vertices, no buffers) with `vs_main` and `fs_main`
// of a `fullscreen_program`: the bind group layouts in group order, the colour targets given,
// triangle list, no culling. The layout, the shader and the pipeline are each created inside error
// scopes, so a broken program or layout fails here with the GPU's message.
struct PipelineLabels {
    std::string_view shader;
    std::string_view layout;
    std::string_view pipeline;
};
util::Result<FullscreenPipeline> make_fullscreen_pipeline(WGPUInstance instance, WGPUDevice device,
                                                          const PipelineLabels& labels, std::string_view wgsl,
                                                          std::initializer_list<WGPUBindGroupLayout> groups,
                                                          std::initializer_list<WGPUColorTargetState> targets);

// One colour attachment: cleared to `clear` (or loaded when `load` is set) and stored.
WGPURenderPassColorAttachment color_attachment(WGPUTextureView view, WGPUColor clear, bool load = false);

// Begins a pass with the attachments, sets the pipeline and group 0, draws 3 vertices, ends it.
void draw_fullscreen(WGPUCommandEncoder encoder, std::string_view label,
                     std::initializer_list<WGPURenderPassColorAttachment> attachments, WGPURenderPipeline pipeline,
                     WGPUBindGroup group);

}  // namespace gpu
