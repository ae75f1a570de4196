/*
 * Builds the scene's GPU objects, compiles the shader ahead of time with one throwaway draw,
 * records the per-frame draw and uploads each frame's data. `create_gpu_state` makes the group-1
 * layout, the helix and uniform buffers, a bind group linking them, and a full-screen pipeline
 * whose group 0 is the host's globals layout. `record_draw` then binds that state every frame, and
 * `write_gpu_buffers` refills both buffers on each update. The uniform buffer is filled in
 * consecutive pieces: `SceneUniforms`, the fold block, the reach block, the bloom block and a
 * second copy of the helix, each offset being the sum of the sizes before it.
 */
#include "scene/chroma_disk2/pipeline.hpp"

#include <array>
#include <memory>
#include <string>

#include "gpu/device.hpp"
#include "gpu/objects.hpp"
#include "scene/chroma_disk2/reach.hpp"
#include "scene/chroma_disk2/shader.hpp"
#include "scene/chroma_disk2/shading.hpp"

namespace scene::chroma_disk2 {


wgpu::BindGroupLayout create_scene_layout(WGPUDevice device) {
    // The program reads the helix from its copy in the uniform buffer, so the draw no longer checks
    // the helix buffer's size: the layout does, and a short helix buffer fails with its bind group.
    WGPUBindGroupLayoutEntry helix = gpu::buffer_entry(0, WGPUShaderStage_Fragment, WGPUBufferBindingType_ReadOnlyStorage);
    // Any buffer bound at binding 0 that is smaller than `kHelixBytes` is rejected when its bind
    // group is created, not at draw time.
    helix.buffer.minBindingSize = kHelixBytes;
    return gpu::make_bind_group_layout(
        device, kSceneLayoutLabel, {helix, gpu::buffer_entry(1, WGPUShaderStage_Fragment, WGPUBufferBindingType_Uniform)});
}

util::Result<GpuState> create_gpu_state(const SceneInitContext& context) {
    // Production path: the built-in program source.
    return create_gpu_state(context, shader_source());
}

util::Result<GpuState> create_gpu_state(const SceneInitContext& context, std::string_view source) {
    WGPUDevice device = context.device;
    // Wraps each creation with its label, so a failure comes back as the error of the returned
    // `Result`.
    auto checked = [&](std::string_view what, auto&& create) {
        return gpu::create_checked(context.instance, device, what, create);
    };

    auto scene_layout = checked(kSceneLayoutLabel, [&] { return create_scene_layout(device); });
    // Nothing else has been created yet, so an early return leaves nothing behind.
    if (!scene_layout) return std::unexpected(std::move(scene_layout.error()));

    GpuState state;
    // `CopyDst` is what lets `wgpuQueueWriteBuffer` fill this buffer each frame.
    state.helix_buffer = gpu::make_buffer(device, kHelixBufferLabel, kHelixBytes,
                                          WGPUBufferUsage_Storage | WGPUBufferUsage_CopyDst);
    // Sized `kGpuUniformBytes`, which must cover every piece `write_gpu_buffers` places after
    // `SceneUniforms`.
    state.uniform_buffer = gpu::make_buffer(device, kUniformBufferLabel, kGpuUniformBytes,
                                            WGPUBufferUsage_Uniform | WGPUBufferUsage_CopyDst);
    // Bindings 0 and 1 must match the layout's storage and uniform entries.
    auto bind_group = checked(kBindGroupLabel, [&] {
        return gpu::make_bind_group(
            device, kBindGroupLabel, scene_layout->get(),
            {gpu::buffer_binding(0, state.helix_buffer.get()), gpu::buffer_binding(1, state.uniform_buffer.get())});
    });
    if (!bind_group) return std::unexpected(std::move(bind_group.error()));
    state.bind_group = std::move(*bind_group);

    // Replace: the fragment colour is written as is, alpha too.
    auto pipeline = gpu::make_fullscreen_pipeline(
        context.instance, device, {kShaderLabel, kPipelineLayoutLabel, kRenderPipelineLabel}, source,
        {context.globals_layout, scene_layout->get()}, {gpu::color_target(context.surface_format, &gpu::kReplaceBlend)});
    // The pipeline's group order is {globals, scene}, which is why `record_draw` binds the globals
    // at 0 and the scene group at 1.
    if (!pipeline) return std::unexpected(std::move(pipeline.error()));
    // The layouts and the module are released here; the pipeline and bind group keep what they need.
    state.pipeline = std::move(pipeline->pipeline);
    return state;
}

void record_draw(const GpuState& state, WGPURenderPassEncoder pass, WGPUBindGroup globals) {
    // No vertex buffer is set: the three vertices of the draw come from the vertex stage alone.
    wgpuRenderPassEncoderSetPipeline(pass, state.pipeline.get());
    wgpuRenderPassEncoderSetBindGroup(pass, 0, globals, 0, nullptr);
    wgpuRenderPassEncoderSetBindGroup(pass, 1, state.bind_group.get(), 0, nullptr);
    wgpuRenderPassEncoderDraw(pass, 3, 1, 0, 0);
}

void prime_first_draw(const GpuState& state, const SceneInitContext& context) {
    WGPUDevice device = context.device;
    WGPUQueue queue = context.queue;
    // A 1x1 target is enough, because only the shader compilation on the first draw matters.
    const gpu::TextureWithView target = gpu::make_texture(device, "chroma disk 2 first draw target", 1, 1,
                                                         context.surface_format, WGPUTextureUsage_RenderAttachment);

    // Zero globals: the program is defined for them, and the pixel is thrown away.
    const wgpu::Buffer globals = gpu::make_buffer(device, "chroma disk 2 first draw globals", 16,
                                                  WGPUBufferUsage_Uniform | WGPUBufferUsage_CopyDst);
    // WebGPU zero-initialises new buffers, so this 16-byte globals buffer holds zeros without any
    // write.
    const wgpu::BindGroup group = gpu::make_bind_group(device, "chroma disk 2 first draw globals",
                                                       context.globals_layout, {gpu::buffer_binding(0, globals.get())});

    wgpu::CommandEncoder encoder(wgpuDeviceCreateCommandEncoder(device, nullptr));
    // The clear colour is zero; the pixel is never read.
    const WGPURenderPassColorAttachment attachment = gpu::color_attachment(target.view.get(), WGPUColor{});
    WGPURenderPassDescriptor pass_descriptor{};
    pass_descriptor.colorAttachmentCount = 1;
    pass_descriptor.colorAttachments = &attachment;
    {
        // The inner scope releases the pass wrapper after `End` and before the encoder is
        // finished.
        wgpu::RenderPass pass(wgpuCommandEncoderBeginRenderPass(encoder.get(), &pass_descriptor));
        record_draw(state, pass.get(), group.get());
        wgpuRenderPassEncoderEnd(pass.get());
    }
    wgpu::CommandBuffer commands(wgpuCommandEncoderFinish(encoder.get(), nullptr));
    WGPUCommandBuffer raw = commands.get();
    // The draw is submitted here. The wait below is what makes `init` pay for the compile.
    wgpuQueueSubmit(queue, 1, &raw);

    // The flag is shared with the callback, which may still run after a timeout.
    auto done = std::make_shared<bool>(false);
    // The callback gets a heap copy of the shared pointer and deletes it, so the flag stays alive
    // even if the wait below gives up first and this function returns.
    WGPUQueueWorkDoneCallbackInfo callback{nullptr, WGPUCallbackMode_AllowProcessEvents,
                                           [](WGPUQueueWorkDoneStatus, WGPUStringView, void* user, void*) {
                                               auto* flag = static_cast<std::shared_ptr<bool>*>(user);
                                               **flag = true;
                                               delete flag;
                                           },
                                           new std::shared_ptr<bool>(done), nullptr};
    wgpuQueueOnSubmittedWorkDone(queue, callback);
    // Bounded by `REQUEST_TIMEOUT`. On timeout the function returns anyway, and the pending
    // callback still owns its copy of the flag.
    gpu::wait_until(context.instance, *done, gpu::REQUEST_TIMEOUT);
}

void write_gpu_buffers(const GpuState& state, WGPUQueue queue, std::span<const float, kTotalBins> helix,
                       const SceneUniforms& uniforms) {
    // The full helix goes to binding 0 every frame.
    wgpuQueueWriteBuffer(queue, state.helix_buffer.get(), 0, helix.data(), kHelixBytes);
    wgpuQueueWriteBuffer(queue, state.uniform_buffer.get(), 0, &uniforms, kSceneUniformsBytes);
    // The fold is derived from this frame's helix and `style.z`, so it always matches the helix
    // written alongside it.
    const FoldBlock fold = fold_block(helix, uniforms.style.z);
    wgpuQueueWriteBuffer(queue, state.uniform_buffer.get(), kSceneUniformsBytes, &fold, sizeof fold);
    // The reach is computed from the same uniforms just written, placed directly after the fold.
    const ReachBlock reach = layer_reach(uniforms);
    wgpuQueueWriteBuffer(queue, state.uniform_buffer.get(), kSceneUniformsBytes + sizeof fold, &reach, sizeof reach);
    const BloomBlock blooms = bloom_constants(uniforms);
    wgpuQueueWriteBuffer(queue, state.uniform_buffer.get(), kSceneUniformsBytes + sizeof fold + sizeof reach, &blooms,
                         sizeof blooms);
    // The last piece is a second copy of the helix, which the program reads from the uniform
    // buffer rather than from binding 0.
    wgpuQueueWriteBuffer(queue, state.uniform_buffer.get(),
                         kSceneUniformsBytes + sizeof fold + sizeof reach + sizeof blooms, helix.data(), kHelixBytes);
}

}  // namespace scene::chroma_disk2
