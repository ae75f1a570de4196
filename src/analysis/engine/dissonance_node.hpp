#pragma once
// Sensory dissonance node: each ear's strongest audible peaks of the hop, weighted by the per-bin
// audibility of the loudness model (the math is in dissonance.hpp). Keeps no state between hops.
namespace analysis::engine {

class AnalysisProcessor;
struct HopContext;

// Node `dissonance`: does nothing without an 8192-point frame, the Zwicker state, or the request.
void run_dissonance_node(AnalysisProcessor& p, HopContext& ctx);

}  // namespace analysis::engine
