/*
 * Turns a few arguments into a filled WebGPU descriptor, calls the matching create function and
 * wraps the returned handle in an owning wgpu type, so each object costs one call. The entry
 * helpers return plain structs that callers gather in an initializer list; the layout and
 * bind-group builders point their descriptors at that list's storage, which lives until the full
 * call expression ends. make_fullscreen_pipeline chains pipeline layout, shader and pipeline, each
 * checked by create_checked or create_shader, and stops at the first error. draw_fullscreen then
 * records one three-vertex pass with such a pipeline.
 */
#include "gpu/objects.hpp"

#include <fmt/format.h>

#include "gpu/device.hpp"
#include "gpu/fullscreen_triangle.wgsl.hpp"

namespace gpu {

// One filter serves both magnification and minification. Clamp-to-edge repeats the border texels
// instead of wrapping to the opposite side.
wgpu::Sampler make_sampler(WGPUDevice device, std::string_view label, WGPUFilterMode filter) {
    WGPUSamplerDescriptor descriptor{};
    descriptor.label = wgpu::str(label);
    descriptor.addressModeU = WGPUAddressMode_ClampToEdge;
    descriptor.addressModeV = WGPUAddressMode_ClampToEdge;
    descriptor.addressModeW = WGPUAddressMode_ClampToEdge;
    descriptor.magFilter = filter;
    descriptor.minFilter = filter;
    descriptor.mipmapFilter = WGPUMipmapFilterMode_Nearest;
    descriptor.lodMinClamp = 0.0f;
    descriptor.lodMaxClamp = 32.0f;
    descriptor.compare = WGPUCompareFunction_Undefined;
    // WebGPU requires maxAnisotropy to be at least 1, and 1 turns anisotropic filtering off; a
    // `{}` descriptor would leave it at 0.
    descriptor.maxAnisotropy = 1;
    return wgpu::Sampler(wgpuDeviceCreateSampler(device, &descriptor));
}

// Zero-initialising leaves buffer, sampler and storageTexture at their BindingNotUsed type (value
// 0), so the texture member alone marks this binding's kind. bindingArraySize stays 0, not an
// array.
WGPUBindGroupLayoutEntry texture_entry(uint32_t binding, WGPUFlags visibility, WGPUTextureSampleType type) {
    WGPUBindGroupLayoutEntry entry{};
    entry.binding = binding;
    entry.visibility = visibility;
    entry.texture.sampleType = type;
    entry.texture.viewDimension = WGPUTextureViewDimension_2D;
    entry.texture.multisampled = 0;
    return entry;
}

// As in texture_entry, only the sampler member gets a type; Filtering samplers pair with Float
// textures, NonFiltering with UnfilterableFloat ones.
WGPUBindGroupLayoutEntry sampler_entry(uint32_t binding, WGPUFlags visibility, WGPUSamplerBindingType type) {
    WGPUBindGroupLayoutEntry entry{};
    entry.binding = binding;
    entry.visibility = visibility;
    entry.sampler.type = type;
    return entry;
}

// hasDynamicOffset stays 0, so set-bind-group calls for this group pass no dynamic offsets for
// this binding.
WGPUBindGroupLayoutEntry buffer_entry(uint32_t binding, WGPUFlags visibility, WGPUBufferBindingType type) {
    WGPUBindGroupLayoutEntry entry{};
    entry.binding = binding;
    entry.visibility = visibility;
    entry.buffer.type = type;
    return entry;
}

// entryCount and entries come straight from the list; an empty list gives a layout with no
// bindings.
wgpu::BindGroupLayout make_bind_group_layout(WGPUDevice device, std::string_view label,
                                             std::initializer_list<WGPUBindGroupLayoutEntry> entries) {
    WGPUBindGroupLayoutDescriptor descriptor{};
    descriptor.label = wgpu::str(label);
    descriptor.entryCount = entries.size();
    descriptor.entries = entries.begin();
    return wgpu::BindGroupLayout(wgpuDeviceCreateBindGroupLayout(device, &descriptor));
}

WGPUBindGroupEntry texture_binding(uint32_t binding, WGPUTextureView view) {
    WGPUBindGroupEntry entry{};
    entry.binding = binding;
    entry.textureView = view;
    entry.size = WGPU_WHOLE_SIZE;
    return entry;
}

WGPUBindGroupEntry sampler_binding(uint32_t binding, WGPUSampler sampler) {
    WGPUBindGroupEntry entry{};
    entry.binding = binding;
    entry.sampler = sampler;
    entry.size = WGPU_WHOLE_SIZE;
    return entry;
}

// Binds the whole buffer from offset 0: WGPU_WHOLE_SIZE means everything past the offset.
WGPUBindGroupEntry buffer_binding(uint32_t binding, WGPUBuffer buffer) {
    WGPUBindGroupEntry entry{};
    entry.binding = binding;
    entry.buffer = buffer;
    entry.offset = 0;
    entry.size = WGPU_WHOLE_SIZE;
    return entry;
}

// Each entry's binding number and resource kind must match the layout's; a mismatch is a
// validation error, seen only through error scopes or the device's uncaptured-error callback.
wgpu::BindGroup make_bind_group(WGPUDevice device, std::string_view label, WGPUBindGroupLayout layout,
                                std::initializer_list<WGPUBindGroupEntry> entries) {
    WGPUBindGroupDescriptor descriptor{};
    descriptor.label = wgpu::str(label);
    descriptor.layout = layout;
    descriptor.entryCount = entries.size();
    descriptor.entries = entries.begin();
    return wgpu::BindGroup(wgpuDeviceCreateBindGroup(device, &descriptor));
}

// mappedAtCreation stays 0, so the buffer starts unmapped.
wgpu::Buffer make_buffer(WGPUDevice device, std::string_view label, uint64_t size, WGPUFlags usage) {
    WGPUBufferDescriptor descriptor{};
    descriptor.label = wgpu::str(label);
    descriptor.usage = usage;
    descriptor.size = size;
    return wgpu::Buffer(wgpuDeviceCreateBuffer(device, &descriptor));
}

// viewFormatCount stays 0, so views can only use the texture's own format. The view is made with a
// null descriptor and so takes the texture's format and dimension and its one mip level.
TextureWithView make_texture(WGPUDevice device, std::string_view label, uint32_t width, uint32_t height,
                             WGPUTextureFormat format, WGPUFlags usage) {
    WGPUTextureDescriptor descriptor{};
    descriptor.label = wgpu::str(label);
    descriptor.usage = usage;
    descriptor.dimension = WGPUTextureDimension_2D;
    descriptor.size = {width, height, 1};
    descriptor.format = format;
    descriptor.mipLevelCount = 1;
    descriptor.sampleCount = 1;
    TextureWithView out;
    out.texture.reset(wgpuDeviceCreateTexture(device, &descriptor));
    out.view.reset(wgpuTextureCreateView(out.texture.get(), nullptr));
    return out;
}

// The WGSL text goes in through nextInChain as a length-delimited view, so `wgsl` needs no
// terminator; `source` and `wgsl` only have to live until the create call returns.
wgpu::ShaderModule make_shader_module(WGPUDevice device, std::string_view label, std::string_view wgsl) {
    WGPUShaderSourceWGSL source{};
    source.chain.sType = WGPUSType_ShaderSourceWGSL;
    source.code = wgpu::str(wgsl);
    WGPUShaderModuleDescriptor descriptor{};
    descriptor.nextInChain = &source.chain;
    descriptor.label = wgpu::str(label);
    return wgpu::ShaderModule(wgpuDeviceCreateShaderModule(device, &descriptor));
}

// immediateSize stays 0: pipelines built here use no immediate data.
wgpu::PipelineLayout make_pipeline_layout(WGPUDevice device, std::string_view label,
                                          std::initializer_list<WGPUBindGroupLayout> groups) {
    WGPUPipelineLayoutDescriptor descriptor{};
    descriptor.label = wgpu::str(label);
    descriptor.bindGroupLayoutCount = groups.size();
    descriptor.bindGroupLayouts = groups.begin();
    return wgpu::PipelineLayout(wgpuDeviceCreatePipelineLayout(device, &descriptor));
}

// The struct keeps the pointer, so `blend` must outlive the pipeline creation; kReplaceBlend and
// kAlphaOverBlend are constants and do.
WGPUColorTargetState color_target(WGPUTextureFormat format, const WGPUBlendState* blend) {
    WGPUColorTargetState target{};
    target.format = format;
    target.blend = blend;
    target.writeMask = WGPUColorWriteMask_All;
    return target;
}

// `fragment` is a local that the descriptor points at, so it is valid only for this call. With no
// vertex buffer, bufferCount is 0 and the vertex stage works from the vertex index alone;
// depthStencil stays null. A mask of all ones keeps every sample.
wgpu::RenderPipeline make_render_pipeline(WGPUDevice device, const RenderPipelineParts& parts) {
    WGPUFragmentState fragment{};
    fragment.module = parts.module;
    fragment.entryPoint = wgpu::str("fs_main");
    fragment.targetCount = parts.targets.size();
    fragment.targets = parts.targets.data();
    WGPURenderPipelineDescriptor descriptor{};
    descriptor.label = wgpu::str(parts.label);
    descriptor.layout = parts.layout;
    descriptor.vertex.module = parts.module;
    descriptor.vertex.entryPoint = wgpu::str("vs_main");
    descriptor.vertex.bufferCount = parts.vertex_buffer ? 1 : 0;
    descriptor.vertex.buffers = parts.vertex_buffer;
    descriptor.primitive.topology = WGPUPrimitiveTopology_TriangleList;
    descriptor.primitive.frontFace = WGPUFrontFace_CCW;
    descriptor.primitive.cullMode = WGPUCullMode_None;
    descriptor.multisample.count = 1;
    descriptor.multisample.mask = 0xFFFFFFFFu;
    descriptor.fragment = &fragment;
    return wgpu::RenderPipeline(wgpuDeviceCreateRenderPipeline(device, &descriptor));
}

// A newline goes only between the triangle header and the first part; the parts are joined with no
// separator, so each must end its own lines. Example: parts {"a", "b"} gives header + "\n" + "ab".
std::string fullscreen_program(std::initializer_list<std::string_view> parts) {
    std::string text(shaders::fullscreen_triangle_wgsl);
    text += '\n';
    for (std::string_view part : parts) text += part;
    return text;
}

// On an early return the objects already built are released with `out`.
util::Result<FullscreenPipeline> make_fullscreen_pipeline(WGPUInstance instance, WGPUDevice device,
                                                          const PipelineLabels& labels, std::string_view wgsl,
                                                          std::initializer_list<WGPUBindGroupLayout> groups,
                                                          std::initializer_list<WGPUColorTargetState> targets) {
    FullscreenPipeline out;
    auto layout = create_checked(instance, device, fmt::format("pipeline layout \"{}\"", labels.layout),
                                 [&] { return make_pipeline_layout(device, labels.layout, groups); });
    if (!layout) return std::unexpected(layout.error());
    out.layout = std::move(*layout);
    auto module = create_shader(instance, device, labels.shader, wgsl);
    if (!module) return std::unexpected(module.error());
    out.module = std::move(*module);

    // The span views the list's storage, valid for this call, which is what RenderPipelineParts
    // holds.
    const std::span<const WGPUColorTargetState> states(targets.begin(), targets.size());
    // The pipeline gets raw handles borrowed from out.layout and out.module; `out` keeps owning
    // both, so they live as long as the returned set.
    auto pipeline = create_checked(instance, device, fmt::format("render pipeline \"{}\"", labels.pipeline), [&] {
        return make_render_pipeline(device, {labels.pipeline, out.layout.get(), out.module.get(), states});
    });
    if (!pipeline) return std::unexpected(pipeline.error());
    out.pipeline = std::move(*pipeline);
    return out;
}

// depthSlice is undefined because targets are 2-D views; resolveTarget stays null since
// sampleCount is 1. With `load` set the clear colour is ignored.
WGPURenderPassColorAttachment color_attachment(WGPUTextureView view, WGPUColor clear, bool load) {
    WGPURenderPassColorAttachment attachment{};
    attachment.view = view;
    attachment.depthSlice = WGPU_DEPTH_SLICE_UNDEFINED;
    attachment.loadOp = load ? WGPULoadOp_Load : WGPULoadOp_Clear;
    attachment.storeOp = WGPUStoreOp_Store;
    attachment.clearValue = clear;
    return attachment;
}

// End must come before the RenderPass handle releases the pass encoder at scope exit, and before
// the command encoder records anything else. Three vertices and one instance draw the triangle;
// group 0 is bound with no dynamic offsets.
void draw_fullscreen(WGPUCommandEncoder encoder, std::string_view label,
                     std::initializer_list<WGPURenderPassColorAttachment> attachments, WGPURenderPipeline pipeline,
                     WGPUBindGroup group) {
    WGPURenderPassDescriptor descriptor{};
    descriptor.label = wgpu::str(label);
    descriptor.colorAttachmentCount = attachments.size();
    descriptor.colorAttachments = attachments.begin();
    wgpu::RenderPass pass(wgpuCommandEncoderBeginRenderPass(encoder, &descriptor));
    wgpuRenderPassEncoderSetPipeline(pass.get(), pipeline);
    wgpuRenderPassEncoderSetBindGroup(pass.get(), 0, group, 0, nullptr);
    wgpuRenderPassEncoderDraw(pass.get(), 3, 1, 0, 0);
    wgpuRenderPassEncoderEnd(pass.get());
}

}  // namespace gpu
