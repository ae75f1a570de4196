#include "scene/chroma_disk/gpu_state.hpp"

#include <array>
#include <cstring>

#include "scene/chroma_disk/chroma_disk.wgsl.hpp"
#include "gpu/device.hpp"
#include "gpu/objects.hpp"
#include "gpu/webgpu.hpp"

namespace scene::chroma_disk {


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
        return gpu::create_checked(context.instance, device, what, create);
    };

    auto params_layout = checked("chroma disk params layout", [&] {
        return gpu::make_bind_group_layout(
            device, "chroma disk params layout",
            {gpu::buffer_entry(0, WGPUShaderStage_Fragment, WGPUBufferBindingType_Uniform)});
    });
    if (!params_layout) return std::unexpected(std::move(params_layout.error()));

    auto state = GpuStatePtr(new GpuState);
    state->params_buffer = gpu::make_buffer(device, "chroma disk params buffer", kUniformBytes,
                                            WGPUBufferUsage_Uniform | WGPUBufferUsage_CopyDst);
    auto bind_group = checked("chroma disk params bind group", [&] {
        return gpu::make_bind_group(device, "chroma disk params bind group", params_layout->get(),
                                    {gpu::buffer_binding(0, state->params_buffer.get())});
    });
    if (!bind_group) return std::unexpected(std::move(bind_group.error()));
    state->params_bind_group = std::move(*bind_group);

    auto pipeline_layout = checked("chroma disk pipeline layout", [&] {
        return gpu::make_pipeline_layout(device, "chroma disk pipeline layout",
                                         {context.globals_layout, context.cqt_history_layout,
                                          context.fold_history_layout, params_layout->get()});
    });
    if (!pipeline_layout) return std::unexpected(std::move(pipeline_layout.error()));

    auto shader = gpu::create_shader(context.instance, device, "chroma disk shader", wgsl);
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
    const WGPUColorTargetState target = gpu::color_target(context.surface_format, &gpu::kReplaceBlend);
    auto render_pipeline = checked("chroma disk render pipeline", [&] {
        return gpu::make_render_pipeline(device, {"chroma disk render pipeline", pipeline_layout->get(),
                                                  shader->get(), {&target, 1}, &vertex_layout});
    });
    if (!render_pipeline) return std::unexpected(std::move(render_pipeline.error()));
    state->pipeline = std::move(*render_pipeline);

    WGPUBufferDescriptor quad{};
    quad.label = wgpu::str("chroma disk quad buffer");
    quad.usage = WGPUBufferUsage_Vertex;
    quad.size = sizeof(kQuad);
    quad.mappedAtCreation = 1;
    state->quad_buffer.reset(wgpuDeviceCreateBuffer(device, &quad));
    std::memcpy(wgpuBufferGetMappedRange(state->quad_buffer.get(), 0, sizeof(kQuad)), kQuad.data(), sizeof(kQuad));
    wgpuBufferUnmap(state->quad_buffer.get());
    return state;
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
