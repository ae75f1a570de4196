#pragma once
// Where a Chroma 2 frame's outputs go: the GPU objects of the scene and the thin calls that make,
// fill and draw them. `update` ends with `write_frame` (helix buffer first, then the uniform
// buffer); `render` records one draw.
#include <span>

#include "scene/chroma_disk2/scene.hpp"
#include "scene/chroma_disk2/uniforms.hpp"
#include "scene/gpu.hpp"

namespace scene::chroma_disk2 {

// Creates the pipeline, the two buffers and the bind group.
util::Result<GpuStatePtr> create_gpu_state(const SceneInitContext& context);
// The helix (5,184 bytes), then the uniform record (20,336 bytes), each from offset 0.
void write_frame(GpuState& gpu, WGPUQueue queue, std::span<const float, kTotalBins> helix, const SceneUniforms& uniforms);
// Sets the pipeline and groups 0 and 1, then draws three vertices.
void draw(GpuState& gpu, WGPURenderPassEncoder pass, const SceneGpuResources& resources);

}  // namespace scene::chroma_disk2
