#include "analysis/engine/modulation_node.hpp"

#include "analysis/engine/processor.hpp"

namespace analysis::engine {

void build_modulation(AnalysisProcessor&, const AnalysisOptions&) {}

void run_modulation_node(AnalysisProcessor&, HopContext&) {}

}  // namespace analysis::engine
