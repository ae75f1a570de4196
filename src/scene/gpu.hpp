#pragma once
// The GPU side of a scene's frame: the feature-history rings it asked for, checked to be filled and
// in step with the CPU view, and the host's global uniforms when the scene wants them. Built once per
// frame inside the renderer's frame; a frame that is not ready is simply not drawn by the scene.
#include <array>
#include <optional>
#include <span>
#include <string>
#include <variant>

#include "feature.hpp"
#include "scene/frame.hpp"
#include "scene/scene.hpp"

namespace scene {

inline constexpr std::size_t kMaxSceneGpuHistories = 4;

// What the assembly reads of one renderer feature ring.
struct GpuFeatureStreamBinding {
    feature::FeatureId feature = feature::FeatureId::WaveformStereo;
    std::optional<AnalysisEpoch> last_upload;  // absent until a frame was uploaded since creation or reset
    uint64_t valid_rows = 0;                   // frames the ring holds
    WGPUBindGroup bind_group = nullptr;
};

struct SceneGpuHistory {
    feature::FeatureId feature = feature::FeatureId::WaveformStereo;
    WGPUBindGroup bind_group = nullptr;
    AnalysisEpoch epoch;  // the ring's last upload
};

// The host's global GPU resources: the bind group of the 16-byte global uniforms (group 0).
struct GlobalGpuResources {
    WGPUBindGroup bind_group = nullptr;
};

struct SceneGpuNotReady {
    friend bool operator==(SceneGpuNotReady, SceneGpuNotReady) = default;
};

struct SceneGpuResources;
// Ready resources, not ready (silent), or an error message.
using SceneGpuAssembly = std::variant<SceneGpuResources, SceneGpuNotReady, std::string>;

struct SceneGpuResources {
    std::array<std::optional<SceneGpuHistory>, kMaxSceneGpuHistories> histories;  // request order
    AnalysisEpoch epoch;
    std::optional<GlobalGpuResources> host_globals;  // present when the scene asked for them

    static SceneGpuAssembly assemble(const AnalysisEpoch& epoch, const SceneRequirements& requirements,
                                     const SceneWarmup& warmup, const GlobalGpuResources& host_globals,
                                     std::span<const GpuFeatureStreamBinding> streams);

    // Stop the program when the item is absent: the host guarantees what the scene declared.
    const GlobalGpuResources& globals() const;
    const SceneGpuHistory& history(feature::FeatureId feature) const;
};

// The renderer's log of assembly failures: a persistent failure is reported when it first appears
// and when its message changes, not every frame (the log rolls at 2 MiB and would lose its first,
// useful line). Resources that assemble end the episode; a not-ready frame does not.
class GpuAssemblyFailureLog {
public:
    // True when this failure should be logged now.
    bool should_log(const std::string& message);
    // Resources were assembled.
    void clear() { last_.reset(); }

private:
    std::optional<std::string> last_;
};

}  // namespace scene
