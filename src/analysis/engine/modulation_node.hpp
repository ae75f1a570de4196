#pragma once
// Modulation spectrum: the processor's modulation state and its node.
#include "analysis/engine/options.hpp"

namespace analysis::engine {

class AnalysisProcessor;
struct HopContext;

// The processor's `modulation` member.
struct ModulationState {};

// Construction, node-family step: the modulation state.
void build_modulation(AnalysisProcessor& p, const AnalysisOptions& options);
// Node `modulation`.
void run_modulation_node(AnalysisProcessor& p, HopContext& ctx);

}  // namespace analysis::engine
