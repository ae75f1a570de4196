#include "analysis/engine/broadcast_node.hpp"

#include "analysis/engine/processor.hpp"

namespace analysis::engine {

void build_broadcast(AnalysisProcessor&, const AnalysisOptions&) {}

void feed_broadcast(AnalysisProcessor&, float, float) {}

void run_broadcast_loudness_node(AnalysisProcessor&, HopContext&) {}

}  // namespace analysis::engine
