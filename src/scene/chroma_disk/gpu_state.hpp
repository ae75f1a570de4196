#pragma once
// The Chroma scene's GPU objects and the thin calls that make, fill and draw them.
#include <array>
#include <cstddef>
#include <memory>
#include <string_view>

#include "scene/chroma_disk/params.hpp"
#include "scene/chroma_disk/scene.hpp"
#include "scene/gpu.hpp"
#include "scene/scene.hpp"

namespace scene::chroma_disk {

// Creates the pipeline, quad, params buffer and bind group from the scene's shader; a shader or
// pipeline error fails with its message.
util::Result<GpuStatePtr> create_gpu_state(const SceneInitContext& context);
// The same from another WGSL text (how a broken shader is shown to fail).
util::Result<GpuStatePtr> create_gpu_state(const SceneInitContext& context, std::string_view wgsl);
void write_uniforms(GpuState& gpu, WGPUQueue queue, const std::array<std::byte, kUniformBytes>& bytes);
// Binds groups 0 to 3 and draws the full-screen quad.
void draw(GpuState& gpu, WGPURenderPassEncoder pass, const SceneGpuResources& resources);

}  // namespace scene::chroma_disk
