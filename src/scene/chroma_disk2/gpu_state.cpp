// Stand-in until the scene's GPU program is wired in: no GPU objects, so `update` and `render`
// return at once, as for a scene whose `init` has not run.
#include "scene/chroma_disk2/gpu_state.hpp"

namespace scene::chroma_disk2 {

struct GpuState {};

void GpuStateDeleter::operator()(GpuState* gpu) const { delete gpu; }

util::Result<GpuStatePtr> create_gpu_state(const SceneInitContext&) { return GpuStatePtr{}; }

void write_frame(GpuState&, WGPUQueue, std::span<const float, kTotalBins>, const SceneUniforms&) {}

void draw(GpuState&, WGPURenderPassEncoder, const SceneGpuResources&) {}

}  // namespace scene::chroma_disk2
