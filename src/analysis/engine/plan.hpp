#pragma once
// The 21 analysis nodes, their prerequisites and the plan that turns feature requests into the
// list of nodes the engine builds and runs, in evaluation order.
#include <array>
#include <cstddef>
#include <cstdint>
#include <optional>
#include <span>
#include <string_view>
#include <vector>

#include "feature.hpp"

namespace analysis::engine {

// The number is the evaluation order, the index of the node's timing counters and of its plan flag.
// What each node needs, runs and publishes is in the node table (node_table.hpp), which checks
// that every prerequisite has a smaller number than its node.
enum class AnalysisNodeId : uint8_t {
    StftViews = 0,
    Onset,
    CqtViews,
    CqtOctaveFold,
    SpectralPeaks,
    Hpcp,
    Tuning,
    PitchSalience,
    MelBands,
    SpectralStats,
    BroadcastLoudness,
    ShortPower,
    Excitation,
    Loudness,
    Dissonance,
    TonalityHms,
    Modulation,
    Roughness,
    PartialTracks,
    Annoyance,
    Vibrato,
};

inline constexpr std::size_t kNodeCount = 21;

// Every node in ascending order.
inline constexpr std::array<AnalysisNodeId, kNodeCount> kAllNodes = [] {
    std::array<AnalysisNodeId, kNodeCount> all{};
    for (std::size_t i = 0; i < kNodeCount; ++i) all[i] = static_cast<AnalysisNodeId>(i);
    return all;
}();

constexpr std::size_t index(AnalysisNodeId id) { return static_cast<std::size_t>(id); }

// Text form shown by the health metrics: "stft_views", "onset", ...
std::string_view name(AnalysisNodeId id);

// Direct prerequisites in marking order.
std::span<const AnalysisNodeId> prerequisites(AnalysisNodeId id);

// The node that produces a feature; none for the waveform, which is read from the sample rings.
std::optional<AnalysisNodeId> node_for_feature(feature::FeatureId id);

// The node a request activates, if any: a history need, or a GPU need for any feature but the onset
// flux spectrum; roughness and annoyance only when the rate passes the roughness gate.
std::optional<AnalysisNodeId> activated_node(const feature::FeatureRequest& request, bool roughness_rate_supported);

class AnalysisPlan {
public:
    // Marks the node and, recursively, its prerequisites.
    void mark_active(AnalysisNodeId id);
    bool is_active(AnalysisNodeId id) const { return active_[index(id)]; }
    // Active nodes in ascending order.
    std::vector<AnalysisNodeId> compile() const;

    // Applies the activation rule to every request of the set, in set order.
    void activate_requests(const feature::FeatureRequestSet& requests, bool roughness_rate_supported);

private:
    std::array<bool, kNodeCount> active_{};
};

// The compiled node list for a request set at a sample rate (the roughness gate evaluated here).
std::vector<AnalysisNodeId> compile_plan(const feature::FeatureRequestSet& requests, float sample_rate);

}  // namespace analysis::engine
