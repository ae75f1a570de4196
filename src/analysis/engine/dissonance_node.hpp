#pragma once
// Sensory dissonance node.
namespace analysis::engine {

class AnalysisProcessor;
struct HopContext;

void run_dissonance_node(AnalysisProcessor& p, HopContext& ctx);

}  // namespace analysis::engine
