#pragma once
// Broadcast loudness (K-weighted momentary and short-term loudness): the processor's state of the
// family, its per-sample feed and its node.
#include "analysis/engine/options.hpp"

namespace analysis::engine {

class AnalysisProcessor;
struct HopContext;

// The processor's `broadcast` member; present exactly when the node is active.
struct BroadcastState {};

// Construction, node-family step: the broadcast state.
void build_broadcast(AnalysisProcessor& p, const AnalysisOptions& options);
// Per sample pair, while `broadcast` exists: queue the samples for the node.
void feed_broadcast(AnalysisProcessor& p, float l, float r);
// Node `broadcast_loudness`.
void run_broadcast_loudness_node(AnalysisProcessor& p, HopContext& ctx);

}  // namespace analysis::engine
