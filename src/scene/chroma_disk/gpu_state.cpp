#include "scene/chroma_disk/gpu_state.hpp"

#include <array>
#include <cstring>

#include "scene/chroma_disk/chroma_disk.wgsl.hpp"
#include "graphics/gpu_device.hpp"
#include "graphics/webgpu.hpp"

namespace scene::chroma_disk {

namespace wgpu = graphics::wgpu;

struct GpuState {
    wgpu::RenderPipeline pipeline;
    wgpu::Buffer quad_buffer;
    wgpu::Buffer params_buffer;
    wgpu::BindGroup params_bind_group;
};

void GpuStateDeleter::operator()(GpuState* gpu) const { delete gpu; }

namespace {

// Two triangles over clip space: position x, y, z, then the corner's texture coordinate as a colour.
constexpr std::array<float, 36> kQuad{
    -1, -1, 0, 0, 0, 0,  //
    1,  -1, 0, 1, 0, 0,  //
    1,  1,  0, 1, 1, 0,  //
    -1, -1, 0, 0, 0, 0,  //
    1,  1,  0, 1, 1, 0,  //
    -1, 1,  0, 0, 1, 0,
};

}  // namespace

util::Result<GpuStatePtr> create_gpu_state(const SceneInitContext& context) {
    return create_gpu_state(context, shaders::chroma_disk_wgsl);
}

util::Result<GpuStatePtr> create_gpu_state(const SceneInitContext& context, std::string_view wgsl) {
    WGPUDevice device = context.device;
    auto checked = [&](std::string_view what, auto&& create) {
        return graphics::gpu::create_checked(context.instance, device, what, create);
    };

    WGPUBindGroupLayoutEntry params_entry{};
    params_entry.binding = 0;
    params_entry.visibility = WGPUShaderStage_Fragment;
    params_entry.buffer.type = WGPUBufferBindingType_Uniform;
    WGPUBindGroupLayoutDescriptor params_layout_descriptor{};
    params_layout_descriptor.label = wgpu::str("chroma disk params layout");
    params_layout_descriptor.entryCount = 1;
    params_layout_descriptor.entries = &params_entry;
    auto params_layout = checked("chroma disk params layout", [&] {
        return wgpu::BindGroupLayout(wgpuDeviceCreateBindGroupLayout(device, &params_layout_descriptor));
    });
    if (!params_layout) return std::unexpected(std::move(params_layout.error()));

    auto gpu = GpuStatePtr(new GpuState);
    WGPUBufferDescriptor params_buffer{};
    params_buffer.label = wgpu::str("chroma disk params buffer");
    params_buffer.usage = WGPUBufferUsage_Uniform | WGPUBufferUsage_CopyDst;
    params_buffer.size = kUniformBytes;
    gpu->params_buffer.reset(wgpuDeviceCreateBuffer(device, &params_buffer));

    WGPUBindGroupEntry params_binding{};
    params_binding.binding = 0;
    params_binding.buffer = gpu->params_buffer.get();
    params_binding.size = kUniformBytes;
    WGPUBindGroupDescriptor params_group{};
    params_group.label = wgpu::str("chroma disk params bind group");
    params_group.layout = params_layout->get();
    params_group.entryCount = 1;
    params_group.entries = &params_binding;
    auto bind_group = checked("chroma disk params bind group",
                              [&] { return wgpu::BindGroup(wgpuDeviceCreateBindGroup(device, &params_group)); });
    if (!bind_group) return std::unexpected(std::move(bind_group.error()));
    gpu->params_bind_group = std::move(*bind_group);

    const std::array<WGPUBindGroupLayout, 4> layouts{context.globals_layout, context.cqt_history_layout,
                                                     context.fold_history_layout, params_layout->get()};
    WGPUPipelineLayoutDescriptor pipeline_layout_descriptor{};
    pipeline_layout_descriptor.label = wgpu::str("chroma disk pipeline layout");
    pipeline_layout_descriptor.bindGroupLayoutCount = layouts.size();
    pipeline_layout_descriptor.bindGroupLayouts = layouts.data();
    auto pipeline_layout = checked("chroma disk pipeline layout", [&] {
        return wgpu::PipelineLayout(wgpuDeviceCreatePipelineLayout(device, &pipeline_layout_descriptor));
    });
    if (!pipeline_layout) return std::unexpected(std::move(pipeline_layout.error()));

    auto shader = graphics::gpu::create_shader(context.instance, device, "chroma disk shader", wgsl);
    if (!shader) return std::unexpected(std::move(shader.error()));

    const std::array<WGPUVertexAttribute, 2> attributes{{
        {nullptr, WGPUVertexFormat_Float32x3, 0, 0},
        {nullptr, WGPUVertexFormat_Float32x3, 12, 1},
    }};
    WGPUVertexBufferLayout vertex_layout{};
    vertex_layout.stepMode = WGPUVertexStepMode_Vertex;
    vertex_layout.arrayStride = 24;
    vertex_layout.attributeCount = attributes.size();
    vertex_layout.attributes = attributes.data();
    WGPUBlendState replace{{WGPUBlendOperation_Add, WGPUBlendFactor_One, WGPUBlendFactor_Zero},
                           {WGPUBlendOperation_Add, WGPUBlendFactor_One, WGPUBlendFactor_Zero}};
    WGPUColorTargetState target{};
    target.format = context.surface_format;
    target.blend = &replace;
    target.writeMask = WGPUColorWriteMask_All;
    WGPUFragmentState fragment{};
    fragment.module = shader->get();
    fragment.entryPoint = wgpu::str("fs_main");
    fragment.targetCount = 1;
    fragment.targets = &target;
    WGPURenderPipelineDescriptor pipeline{};
    pipeline.label = wgpu::str("chroma disk render pipeline");
    pipeline.layout = pipeline_layout->get();
    pipeline.vertex.module = shader->get();
    pipeline.vertex.entryPoint = wgpu::str("vs_main");
    pipeline.vertex.bufferCount = 1;
    pipeline.vertex.buffers = &vertex_layout;
    pipeline.primitive.topology = WGPUPrimitiveTopology_TriangleList;
    pipeline.primitive.frontFace = WGPUFrontFace_CCW;
    pipeline.primitive.cullMode = WGPUCullMode_None;
    pipeline.multisample.count = 1;
    pipeline.multisample.mask = 0xFFFFFFFFu;
    pipeline.fragment = &fragment;
    auto render_pipeline = checked("chroma disk render pipeline", [&] {
        return wgpu::RenderPipeline(wgpuDeviceCreateRenderPipeline(device, &pipeline));
    });
    if (!render_pipeline) return std::unexpected(std::move(render_pipeline.error()));
    gpu->pipeline = std::move(*render_pipeline);

    WGPUBufferDescriptor quad{};
    quad.label = wgpu::str("chroma disk quad buffer");
    quad.usage = WGPUBufferUsage_Vertex;
    quad.size = sizeof(kQuad);
    quad.mappedAtCreation = 1;
    gpu->quad_buffer.reset(wgpuDeviceCreateBuffer(device, &quad));
    std::memcpy(wgpuBufferGetMappedRange(gpu->quad_buffer.get(), 0, sizeof(kQuad)), kQuad.data(), sizeof(kQuad));
    wgpuBufferUnmap(gpu->quad_buffer.get());
    return gpu;
}

void write_uniforms(GpuState& gpu, WGPUQueue queue, const std::array<std::byte, kUniformBytes>& bytes) {
    wgpuQueueWriteBuffer(queue, gpu.params_buffer.get(), 0, bytes.data(), bytes.size());
}

void draw(GpuState& gpu, WGPURenderPassEncoder pass, const SceneGpuResources& resources) {
    wgpuRenderPassEncoderSetPipeline(pass, gpu.pipeline.get());
    wgpuRenderPassEncoderSetBindGroup(pass, 0, resources.globals().bind_group, 0, nullptr);
    wgpuRenderPassEncoderSetBindGroup(pass, 1, resources.history(feature::FeatureId::CqtMagnitudeStereo).bind_group, 0,
                                      nullptr);
    wgpuRenderPassEncoderSetBindGroup(pass, 2, resources.history(feature::FeatureId::CqtOctaveFoldStereo).bind_group, 0,
                                      nullptr);
    wgpuRenderPassEncoderSetBindGroup(pass, 3, gpu.params_bind_group.get(), 0, nullptr);
    wgpuRenderPassEncoderSetVertexBuffer(pass, 0, gpu.quad_buffer.get(), 0, WGPU_WHOLE_SIZE);
    wgpuRenderPassEncoderDraw(pass, 6, 1, 0, 0);
}

}  // namespace scene::chroma_disk
