#pragma once
// The Chroma 2 scene's GPU objects: one full-screen fragment pipeline reading the heard helix (a
// storage array) and `SceneUniforms`, plus the host's global uniforms at group 0. Built once by
// `init`, written every frame by `update`, drawn by `render` as one triangle.
#include <cstdint>
#include <span>
#include <string_view>

#include "gpu/webgpu.hpp"
#include "scene/chroma_disk2/uniforms.hpp"
#include "scene/scene.hpp"

namespace scene::chroma_disk2 {

// Exact debug labels of the scene's GPU objects.
inline constexpr std::string_view kSceneLayoutLabel = "chroma disk 2 scene layout";
inline constexpr std::string_view kHelixBufferLabel = "chroma disk 2 helix buffer";
inline constexpr std::string_view kUniformBufferLabel = "chroma disk 2 uniform buffer";
inline constexpr std::string_view kBindGroupLabel = "chroma disk 2 bind group";
inline constexpr std::string_view kPipelineLayoutLabel = "chroma disk 2 pipeline layout";
inline constexpr std::string_view kShaderLabel = "chroma disk 2 shader";
inline constexpr std::string_view kRenderPipelineLabel = "chroma disk 2 render pipeline";

// The scene's GPU state, fields in the order they are kept.
struct GpuState {
    wgpu::RenderPipeline pipeline;
    wgpu::Buffer helix_buffer;
    wgpu::Buffer uniform_buffer;
    wgpu::BindGroup bind_group;
};

// The descriptor pieces of the group-1 layout, kept apart so tests can build bind groups of other
// sizes against the same layout.
wgpu::BindGroupLayout create_scene_layout(WGPUDevice device);

// Builds a complete new state from the program (`shader_source()`; tests pass variants), using the
// context's device, global-uniform layout and colour format; a shader or pipeline error fails with
// its message.
util::Result<GpuState> create_gpu_state(const SceneInitContext& context);
util::Result<GpuState> create_gpu_state(const SceneInitContext& context, std::string_view source);

// The end of `init`: one draw into a 1x1 target of the colour format, waited for (bounded). A
// software rasteriser compiles the program at its first draw (about 2 s on lavapipe without a
// shader cache); paid here, it no longer stalls the window's first frame. A timeout only leaves the
// compile to the first frame.
void prime_first_draw(const GpuState& state, const SceneInitContext& context);

// `render`: one draw of three vertices.
void record_draw(const GpuState& state, WGPURenderPassEncoder pass, WGPUBindGroup globals);

// The end of `update`: the helix buffer, then the uniform buffer, each written whole from offset 0;
// after `SceneUniforms` the uniform buffer holds the fold of this helix, the layers' reach in this
// frame, the bloom constants and the helix itself (see `kGpuUniformBytes`).
void write_gpu_buffers(const GpuState& state, WGPUQueue queue, std::span<const float, kTotalBins> helix,
                       const SceneUniforms& uniforms);

}  // namespace scene::chroma_disk2
