#include "analysis/engine/dissonance_node.hpp"

#include "analysis/engine/processor.hpp"

namespace analysis::engine {

void run_dissonance_node(AnalysisProcessor&, HopContext&) {}

}  // namespace analysis::engine
