/*
 * Creates and drives the GPU side of the chroma disk scene: a uniform buffer with its layout and
 * bind group, and a fullscreen render pipeline over four bind groups. create_gpu_state must
 * succeed before write_uniforms or record_draw use its GpuState. write_uniforms queues the
 * parameter bytes, and record_draw binds the pipeline and groups in the slot order of the pipeline
 * layout, then draws.
 */
#include "scene/chroma_disk/gpu_state.hpp"

#include "gpu/device.hpp"
#include "gpu/objects.hpp"
#include "scene/chroma_disk/chroma_disk.wgsl.hpp"

namespace scene::chroma_disk {

std::string shader_source() { return gpu::fullscreen_program({shaders::chroma_disk_wgsl}); }

util::Result<GpuState> create_gpu_state(const SceneInitContext& context) {
    // Uses the built-in shader; the two-argument form takes the WGSL text directly.
    return create_gpu_state(context, shader_source());
}

util::Result<GpuState> create_gpu_state(const SceneInitContext& context, std::string_view wgsl) {
    WGPUDevice device = context.device;
    // Each creation goes through gpu::create_checked with the instance and device; any error is
    // returned unchanged from this function.
    auto checked = [&](std::string_view what, auto&& create) {
        return gpu::create_checked(context.instance, device, what, create);
    };

    auto params_layout = checked("chroma disk params layout", [&] {
        return gpu::make_bind_group_layout(
            device, "chroma disk params layout",
            {gpu::buffer_entry(0, WGPUShaderStage_Fragment, WGPUBufferBindingType_Uniform)});
    });
    if (!params_layout) return std::unexpected(std::move(params_layout.error()));

    GpuState state;
    // CopyDst is needed because write_uniforms fills the buffer with wgpuQueueWriteBuffer; the
    // size matches the byte array it is given.
    state.params_buffer = gpu::make_buffer(device, "chroma disk params buffer", kUniformBytes,
                                           WGPUBufferUsage_Uniform | WGPUBufferUsage_CopyDst);
    auto bind_group = checked("chroma disk params bind group", [&] {
        return gpu::make_bind_group(device, "chroma disk params bind group", params_layout->get(),
                                    {gpu::buffer_binding(0, state.params_buffer.get())});
    });
    if (!bind_group) return std::unexpected(std::move(bind_group.error()));
    state.params_bind_group = std::move(*bind_group);

    auto pipeline = gpu::make_fullscreen_pipeline(
        context.instance, device, {"chroma disk shader", "chroma disk pipeline layout", "chroma disk render pipeline"},
        wgsl,
        {context.globals_layout, context.cqt_history_layout, context.fold_history_layout, params_layout->get()},
        {gpu::color_target(context.surface_format, &gpu::kReplaceBlend)});
    if (!pipeline) return std::unexpected(std::move(pipeline.error()));
    state.pipeline = std::move(pipeline->pipeline);
    return state;
}

void write_uniforms(const GpuState& gpu, WGPUQueue queue, const std::array<std::byte, kUniformBytes>& bytes) {
    // Writes all kUniformBytes at offset 0; the write takes effect for command buffers submitted
    // to the queue afterwards.
    wgpuQueueWriteBuffer(queue, gpu.params_buffer.get(), 0, bytes.data(), bytes.size());
}

void record_draw(const GpuState& gpu, WGPURenderPassEncoder pass, const SceneGpuResources& resources) {
    wgpuRenderPassEncoderSetPipeline(pass, gpu.pipeline.get());
    wgpuRenderPassEncoderSetBindGroup(pass, 0, resources.globals().bind_group, 0, nullptr);
    // Group 1 takes the CQT magnitude history and group 2 the octave-fold history, matching
    // cqt_history_layout and fold_history_layout.
    wgpuRenderPassEncoderSetBindGroup(pass, 1, resources.history(feature::FeatureId::CqtMagnitudeStereo).bind_group, 0,
                                      nullptr);
    wgpuRenderPassEncoderSetBindGroup(pass, 2, resources.history(feature::FeatureId::CqtOctaveFoldStereo).bind_group, 0,
                                      nullptr);
    wgpuRenderPassEncoderSetBindGroup(pass, 3, gpu.params_bind_group.get(), 0, nullptr);
    // Three vertices and one instance, with no vertex buffer bound, so the vertex stage must
    // derive positions from the vertex index.
    wgpuRenderPassEncoderDraw(pass, 3, 1, 0, 0);
}

}  // namespace scene::chroma_disk
