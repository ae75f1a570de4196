/*
 * Turns feature requests into the ordered list of nodes to run. A compile-time table maps each
 * feature to the node that publishes it. A request activates that node when it has a history need,
 * or a GPU need on any feature other than the onset flux spectrum, provided the roughness gate
 * allows the node. Marking a node marks its prerequisites recursively. Compiling walks the node
 * ids in ascending order, which is the evaluation order, so prerequisites come before the nodes
 * that need them.
 */
#include "analysis/engine/plan.hpp"

#include "analysis/engine/node_table.hpp"
#include "analysis/rate_gates.hpp"

namespace analysis::engine {

namespace {

using feature::FeatureId;

// Indexed by FeatureId, from the table; the waveform has no node.
constexpr std::array<std::optional<AnalysisNodeId>, feature::kFeatureCount> kNodeOfFeature = [] {
    // A feature listed by several outputs ends up with the last node in table order; a feature
    // that no output lists stays nullopt.
    std::array<std::optional<AnalysisNodeId>, feature::kFeatureCount> map{};
    for (const auto& n : node_table::kNodes) {
        for (const auto& output : n.outputs) {
            for (const auto& p : output.features) map[static_cast<std::size_t>(p.feature)] = n.id;
        }
    }
    return map;
}();

}  // namespace

std::string_view name(AnalysisNodeId id) {
    // An id beyond the table yields "unknown_node" instead of indexing past the end.
    return index(id) < node_table::kNodes.size() ? node_table::kNodes[index(id)].name : std::string_view{"unknown_node"};
}

std::span<const AnalysisNodeId> prerequisites(AnalysisNodeId id) { return node_table::node(id).prerequisites.view(); }

std::optional<AnalysisNodeId> node_for_feature(FeatureId id) {
    const auto i = static_cast<std::size_t>(id);
    // Ids beyond the feature count yield no node rather than reading past the array.
    return i < kNodeOfFeature.size() ? kNodeOfFeature[i] : std::nullopt;
}

std::optional<AnalysisNodeId> activated_node(const feature::FeatureRequest& request, bool roughness_rate_supported) {
    const bool wanted = !request.history.is_none() ||
                        (!request.gpu_history.is_none() && request.feature != FeatureId::OnsetFluxSpectrumStereo);
    if (!wanted) return std::nullopt;
    const auto node = node_for_feature(request.feature);
    // A gated node is dropped here, per request, so a request never marks it directly.
    if (node && !roughness_rate_supported && node_table::node(*node).behind_roughness_gate) return std::nullopt;
    return node;
}

void AnalysisPlan::mark_active(AnalysisNodeId id) {
    // An already-active node stops the recursion, so nodes shared as prerequisites are walked only
    // once.
    if (active_[index(id)]) return;
    active_[index(id)] = true;
    for (const auto prerequisite : prerequisites(id)) mark_active(prerequisite);
}

std::vector<AnalysisNodeId> AnalysisPlan::compile() const {
    std::vector<AnalysisNodeId> list;
    list.reserve(8);
    // The output depends only on which flags are set, not on the order of requests or of marking.
    for (const auto id : kAllNodes) {
        if (active_[index(id)]) list.push_back(id);
    }
    return list;
}

void AnalysisPlan::activate_requests(const feature::FeatureRequestSet& requests, bool roughness_rate_supported) {
    for (const auto& request : requests) {
        if (const auto node = activated_node(request, roughness_rate_supported)) mark_active(*node);
    }
}

std::vector<AnalysisNodeId> compile_plan(const feature::FeatureRequestSet& requests, float sample_rate) {
    AnalysisPlan plan;
    plan.activate_requests(requests, roughness_supports_input_rate(sample_rate));
    return plan.compile();
}

}  // namespace analysis::engine
