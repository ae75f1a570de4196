#pragma once
// Modulation spectrum: the processor's modulation state and its node.
#include "analysis/engine/modulation.hpp"
#include "analysis/engine/options.hpp"

namespace analysis::engine {

class AnalysisProcessor;
struct HopContext;

// Construction, node-family step: the modulation state, when modulation is wanted or annoyance
// is active (a GPU-only request runs the node without state, and the node then does nothing).
void build_modulation(AnalysisProcessor& p, const AnalysisOptions& options);
// Node `modulation`: pushes every hop with a short-transform frame; computes, refreshes the
// fluctuation inputs of annoyance and writes its frame every fourth such hop.
void run_modulation_node(AnalysisProcessor& p, HopContext& ctx);

}  // namespace analysis::engine
