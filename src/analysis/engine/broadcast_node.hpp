#pragma once
// Broadcast loudness (K-weighted momentary and short-term loudness): the processor's state of the
// family, its per-sample feed and its node.
#include <span>

#include "analysis/engine/broadcast.hpp"
#include "analysis/engine/options.hpp"

namespace analysis::engine {

class AnalysisProcessor;
struct HopContext;

// Construction, node-family step: the broadcast state, when the node is active.
void build_broadcast(AnalysisProcessor& p, const AnalysisOptions& options);
// A run of sample pairs (equal lengths), while `broadcast` exists: queue the samples for the node.
void feed_broadcast(AnalysisProcessor& p, std::span<const float> left, std::span<const float> right);
// Node `broadcast_loudness`: filters the queued samples of the hop, every hop, frames or not.
void run_broadcast_loudness_node(AnalysisProcessor& p, HopContext& ctx);

}  // namespace analysis::engine
