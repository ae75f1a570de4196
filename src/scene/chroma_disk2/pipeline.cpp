#include "scene/chroma_disk2/pipeline.hpp"

#include <array>
#include <memory>
#include <string>

#include "graphics/gpu_device.hpp"
#include "scene/chroma_disk2/shader.hpp"

namespace scene::chroma_disk2 {

namespace wgpu = graphics::wgpu;

wgpu::BindGroupLayout create_scene_layout(WGPUDevice device) {
    std::array<WGPUBindGroupLayoutEntry, 2> entries{};
    entries[0].binding = 0;
    entries[0].visibility = WGPUShaderStage_Fragment;
    entries[0].buffer.type = WGPUBufferBindingType_ReadOnlyStorage;
    entries[1].binding = 1;
    entries[1].visibility = WGPUShaderStage_Fragment;
    entries[1].buffer.type = WGPUBufferBindingType_Uniform;
    WGPUBindGroupLayoutDescriptor descriptor{};
    descriptor.label = wgpu::str(kSceneLayoutLabel);
    descriptor.entryCount = entries.size();
    descriptor.entries = entries.data();
    return wgpu::BindGroupLayout(wgpuDeviceCreateBindGroupLayout(device, &descriptor));
}

namespace {

wgpu::Buffer create_buffer(WGPUDevice device, std::string_view label, uint64_t size, WGPUFlags usage) {
    WGPUBufferDescriptor descriptor{};
    descriptor.label = wgpu::str(label);
    descriptor.usage = usage;
    descriptor.size = size;
    descriptor.mappedAtCreation = 0;
    return wgpu::Buffer(wgpuDeviceCreateBuffer(device, &descriptor));
}

}  // namespace

GpuState create_gpu_state(const GpuInitInputs& inputs) {
    return create_gpu_state(inputs, shader_source());
}

GpuState create_gpu_state(const GpuInitInputs& inputs, std::string_view source) {
    WGPUDevice device = inputs.device;
    const wgpu::BindGroupLayout scene_layout = create_scene_layout(device);

    GpuState state;
    state.helix_buffer = create_buffer(device, kHelixBufferLabel, kHelixBytes,
                                       WGPUBufferUsage_Storage | WGPUBufferUsage_CopyDst);
    state.uniform_buffer = create_buffer(device, kUniformBufferLabel, kSceneUniformsBytes,
                                         WGPUBufferUsage_Uniform | WGPUBufferUsage_CopyDst);

    std::array<WGPUBindGroupEntry, 2> bindings{};
    bindings[0].binding = 0;
    bindings[0].buffer = state.helix_buffer.get();
    bindings[0].offset = 0;
    bindings[0].size = WGPU_WHOLE_SIZE;
    bindings[1].binding = 1;
    bindings[1].buffer = state.uniform_buffer.get();
    bindings[1].offset = 0;
    bindings[1].size = WGPU_WHOLE_SIZE;
    WGPUBindGroupDescriptor group{};
    group.label = wgpu::str(kBindGroupLabel);
    group.layout = scene_layout.get();
    group.entryCount = bindings.size();
    group.entries = bindings.data();
    state.bind_group.reset(wgpuDeviceCreateBindGroup(device, &group));

    const std::array<WGPUBindGroupLayout, 2> groups{inputs.globals_layout, scene_layout.get()};
    WGPUPipelineLayoutDescriptor layout_descriptor{};
    layout_descriptor.label = wgpu::str(kPipelineLayoutLabel);
    layout_descriptor.bindGroupLayoutCount = groups.size();
    layout_descriptor.bindGroupLayouts = groups.data();
    layout_descriptor.immediateSize = 0;
    const wgpu::PipelineLayout pipeline_layout(wgpuDeviceCreatePipelineLayout(device, &layout_descriptor));

    WGPUShaderSourceWGSL wgsl{};
    wgsl.chain.sType = WGPUSType_ShaderSourceWGSL;
    wgsl.code = wgpu::str(source);
    WGPUShaderModuleDescriptor module_descriptor{};
    module_descriptor.nextInChain = &wgsl.chain;
    module_descriptor.label = wgpu::str(kShaderLabel);
    const wgpu::ShaderModule module(wgpuDeviceCreateShaderModule(device, &module_descriptor));

    // Replace: the fragment colour is written as is, alpha too.
    WGPUBlendState blend{};
    blend.color = {WGPUBlendOperation_Add, WGPUBlendFactor_One, WGPUBlendFactor_Zero};
    blend.alpha = {WGPUBlendOperation_Add, WGPUBlendFactor_One, WGPUBlendFactor_Zero};
    WGPUColorTargetState target{};
    target.format = inputs.color_format;
    target.blend = &blend;
    target.writeMask = WGPUColorWriteMask_All;
    WGPUFragmentState fragment{};
    fragment.module = module.get();
    fragment.entryPoint = wgpu::str("fs_main");
    fragment.targetCount = 1;
    fragment.targets = &target;

    WGPURenderPipelineDescriptor pipeline{};
    pipeline.label = wgpu::str(kRenderPipelineLabel);
    pipeline.layout = pipeline_layout.get();
    pipeline.vertex.module = module.get();
    pipeline.vertex.entryPoint = wgpu::str("vs_main");
    pipeline.vertex.bufferCount = 0;
    pipeline.primitive.topology = WGPUPrimitiveTopology_TriangleList;
    pipeline.primitive.stripIndexFormat = WGPUIndexFormat_Undefined;
    pipeline.primitive.frontFace = WGPUFrontFace_CCW;
    pipeline.primitive.cullMode = WGPUCullMode_None;
    pipeline.primitive.unclippedDepth = 0;
    pipeline.depthStencil = nullptr;
    pipeline.multisample.count = 1;
    pipeline.multisample.mask = 0xFFFFFFFFu;
    pipeline.multisample.alphaToCoverageEnabled = 0;
    pipeline.fragment = &fragment;
    state.pipeline.reset(wgpuDeviceCreateRenderPipeline(device, &pipeline));
    // The layout, module and pipeline layout handles go here; the pipeline and bind group keep
    // what they need.
    return state;
}

void init_gpu(std::optional<GpuState>& state, const GpuInitInputs& inputs) {
    GpuState fresh = create_gpu_state(inputs);
    state.reset();
    state.emplace(std::move(fresh));
}

void record_draw(const std::optional<GpuState>& state, WGPURenderPassEncoder pass,
                 WGPUBindGroup globals) {
    if (!state) return;
    wgpuRenderPassEncoderSetPipeline(pass, state->pipeline.get());
    wgpuRenderPassEncoderSetBindGroup(pass, 0, globals, 0, nullptr);
    wgpuRenderPassEncoderSetBindGroup(pass, 1, state->bind_group.get(), 0, nullptr);
    wgpuRenderPassEncoderDraw(pass, 3, 1, 0, 0);
}

void prime_first_draw(const std::optional<GpuState>& state, const GpuInitInputs& inputs, WGPUInstance instance,
                      WGPUQueue queue) {
    if (!state) return;
    WGPUDevice device = inputs.device;
    WGPUTextureDescriptor texture_descriptor{};
    texture_descriptor.label = wgpu::str("chroma disk 2 first draw target");
    texture_descriptor.usage = WGPUTextureUsage_RenderAttachment;
    texture_descriptor.dimension = WGPUTextureDimension_2D;
    texture_descriptor.size = {1, 1, 1};
    texture_descriptor.format = inputs.color_format;
    texture_descriptor.mipLevelCount = 1;
    texture_descriptor.sampleCount = 1;
    wgpu::Texture texture(wgpuDeviceCreateTexture(device, &texture_descriptor));
    wgpu::TextureView view(wgpuTextureCreateView(texture.get(), nullptr));

    // Zero globals: the program is defined for them, and the pixel is thrown away.
    auto globals = create_buffer(device, "chroma disk 2 first draw globals", 16,
                                 WGPUBufferUsage_Uniform | WGPUBufferUsage_CopyDst);
    WGPUBindGroupEntry entry{};
    entry.binding = 0;
    entry.buffer = globals.get();
    entry.size = WGPU_WHOLE_SIZE;
    WGPUBindGroupDescriptor group_descriptor{};
    group_descriptor.label = wgpu::str("chroma disk 2 first draw globals");
    group_descriptor.layout = inputs.globals_layout;
    group_descriptor.entryCount = 1;
    group_descriptor.entries = &entry;
    wgpu::BindGroup group(wgpuDeviceCreateBindGroup(device, &group_descriptor));

    wgpu::CommandEncoder encoder(wgpuDeviceCreateCommandEncoder(device, nullptr));
    WGPURenderPassColorAttachment attachment{};
    attachment.view = view.get();
    attachment.depthSlice = WGPU_DEPTH_SLICE_UNDEFINED;
    attachment.loadOp = WGPULoadOp_Clear;
    attachment.storeOp = WGPUStoreOp_Store;
    WGPURenderPassDescriptor pass_descriptor{};
    pass_descriptor.colorAttachmentCount = 1;
    pass_descriptor.colorAttachments = &attachment;
    {
        wgpu::RenderPass pass(wgpuCommandEncoderBeginRenderPass(encoder.get(), &pass_descriptor));
        record_draw(state, pass.get(), group.get());
        wgpuRenderPassEncoderEnd(pass.get());
    }
    wgpu::CommandBuffer commands(wgpuCommandEncoderFinish(encoder.get(), nullptr));
    WGPUCommandBuffer raw = commands.get();
    wgpuQueueSubmit(queue, 1, &raw);

    // The flag is shared with the callback, which may still run after a timeout.
    auto done = std::make_shared<bool>(false);
    WGPUQueueWorkDoneCallbackInfo callback{nullptr, WGPUCallbackMode_AllowProcessEvents,
                                           [](WGPUQueueWorkDoneStatus, WGPUStringView, void* user, void*) {
                                               auto* flag = static_cast<std::shared_ptr<bool>*>(user);
                                               **flag = true;
                                               delete flag;
                                           },
                                           new std::shared_ptr<bool>(done), nullptr};
    wgpuQueueOnSubmittedWorkDone(queue, callback);
    graphics::gpu::wait_until(instance, *done, graphics::gpu::REQUEST_TIMEOUT);
}

void write_gpu_buffers(const std::optional<GpuState>& state, WGPUQueue queue,
                       std::span<const float, kTotalBins> helix, const SceneUniforms& uniforms) {
    if (!state) return;
    wgpuQueueWriteBuffer(queue, state->helix_buffer.get(), 0, helix.data(), kHelixBytes);
    wgpuQueueWriteBuffer(queue, state->uniform_buffer.get(), 0, &uniforms, kSceneUniformsBytes);
}

}  // namespace scene::chroma_disk2
