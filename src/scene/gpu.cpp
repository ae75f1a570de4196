/*
 * Collects the GPU history bind group for each feature the active scene requests, from the
 * renderer's registered streams. For each stream it checks that the warm-up depth is met and that
 * the stream's epoch matches the CPU epoch. assemble returns the resources, a not-ready marker, or
 * an error message. globals and history then answer the scene's lookups and panic when something
 * was not provided. GpuAssemblyFailureLog lets a caller skip logging a failure message that
 * repeats the previous one.
 */
#include "scene/gpu.hpp"

#include "util/panic.hpp"

namespace scene {

namespace {

using feature::FeatureId;

// This is the number of valid rows a stream needs before it counts as ready. Features not listed
// here, and warm-ups of 0, need one row.
uint64_t required_depth(FeatureId feature, const SceneWarmup& warmup) {
    uint64_t depth = 0;
    switch (feature) {
        case FeatureId::StftMagnitudeStereo: depth = warmup.stft_frames; break;
        case FeatureId::CqtMagnitudeStereo: depth = warmup.cqt_frames; break;
        case FeatureId::CqtOctaveFoldStereo: depth = warmup.fold_frames; break;
        default: break;
    }
    return depth == 0 ? 1 : depth;
}

}  // namespace

SceneGpuAssembly SceneGpuResources::assemble(const AnalysisEpoch& epoch, const SceneRequirements& requirements,
                                             const SceneWarmup& warmup, const GlobalGpuResources& host_globals,
                                             std::span<const GpuFeatureStreamBinding> streams) {
    SceneGpuResources resources;
    if (requirements.needs_global_resources != 0) resources.host_globals = host_globals;
    std::size_t used = 0;
    for (const auto& request : requirements.requests) {
        // Requests without a GPU history take no slot.
        if (request.gpu_history.is_none()) continue;
        const GpuFeatureStreamBinding* stream = nullptr;
        // The first registered stream for the feature is used.
        for (const auto& s : streams) {
            if (s.feature == request.feature) {
                stream = &s;
                break;
            }
        }
        const std::string name(feature::name(request.feature));
        if (!stream) {
            return "GPU feature " + name + " was requested by the active scene but no renderer stream is registered";
        }
        // A stream still warming up is not an error. For example, cqt_frames = 8 with 5 valid rows
        // returns not-ready. This check runs before the epoch comparison, so an early stream never
        // reports divergence.
        if (!stream->last_upload || stream->valid_rows < required_depth(request.feature, warmup)) {
            return SceneGpuNotReady{};
        }
        if (!(*stream->last_upload == epoch)) {
            return "CPU and GPU feature epochs diverged for " + name + " (cpu=" + debug_text(epoch) +
                   ", gpu=" + debug_text(*stream->last_upload) + ")";
        }
        // The history slots have a fixed capacity; one more request panics instead of being
        // dropped.
        if (used == kMaxSceneGpuHistories) util::panic("active scene requested more GPU histories than the renderer supports");
        resources.histories[used++] = SceneGpuHistory{request.feature, stream->bind_group, *stream->last_upload};
    }
    resources.epoch = epoch;
    return resources;
}

const GlobalGpuResources& SceneGpuResources::globals() const {
    if (!host_globals) util::panic("scene requested global GPU resources but host did not provide them");
    return *host_globals;
}

const SceneGpuHistory& SceneGpuResources::history(FeatureId feature) const {
    for (const auto& h : histories) {
        // Empty history slots are skipped; the first slot holding the feature is returned.
        if (h && h->feature == feature) return *h;
    }
    util::panic("scene requested " + std::string(feature::name(feature)) + " GPU resources but host did not provide them");
}

bool GpuAssemblyFailureLog::should_log(const std::string& message) {
    // Only consecutive duplicates are suppressed: the messages A, A, B, A log A, B, A.
    if (last_ && *last_ == message) return false;
    last_ = message;
    return true;
}

}  // namespace scene
