#include "scene/chroma_disk/gpu_state.hpp"

namespace scene::chroma_disk {

struct GpuState {};

void GpuStateDeleter::operator()(GpuState* gpu) const { delete gpu; }

util::Result<GpuStatePtr> create_gpu_state(const SceneInitContext&) {
    return GpuStatePtr{};
}

void write_uniforms(GpuState&, WGPUQueue, const std::array<std::byte, kUniformBytes>&) {}

void draw(GpuState&, WGPURenderPassEncoder, const SceneGpuResources&) {}

}  // namespace scene::chroma_disk
