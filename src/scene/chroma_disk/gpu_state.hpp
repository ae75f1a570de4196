#pragma once
// The Chroma scene's GPU objects and the thin calls that make, fill and draw them.
#include <array>
#include <cstddef>
#include <string>
#include <string_view>

#include "gpu/webgpu.hpp"
#include "scene/chroma_disk/params.hpp"
#include "scene/gpu.hpp"
#include "scene/scene.hpp"

namespace scene::chroma_disk {

struct GpuState {
    wgpu::RenderPipeline pipeline;
    wgpu::Buffer params_buffer;
    wgpu::BindGroup params_bind_group;
};

// The scene's program: the full-screen triangle, then the disk's fragment stage.
std::string shader_source();

// Creates the params layout, buffer and bind group, then the full-screen pipeline of `wgsl` (the
// scene's program unless a test passes another); a shader or pipeline error fails with its message.
util::Result<GpuState> create_gpu_state(const SceneInitContext& context);
util::Result<GpuState> create_gpu_state(const SceneInitContext& context, std::string_view wgsl);

void write_uniforms(const GpuState& gpu, WGPUQueue queue, const std::array<std::byte, kUniformBytes>& bytes);

// Binds groups 0 to 3 and draws the full-screen triangle.
void record_draw(const GpuState& gpu, WGPURenderPassEncoder pass, const SceneGpuResources& resources);

}  // namespace scene::chroma_disk
