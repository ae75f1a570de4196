#include "analysis/engine/loudness_node.hpp"

#include "analysis/engine/processor.hpp"

namespace analysis::engine {

void build_loudness(AnalysisProcessor&, const AnalysisOptions&) {}

void feed_low_bands(AnalysisProcessor&, float, float) {}

void roll_low_band_hop(AnalysisProcessor&) {}

void run_short_power_node(AnalysisProcessor&, HopContext&) {}

void run_excitation_node(AnalysisProcessor&, HopContext&) {}

void run_loudness_node(AnalysisProcessor&, HopContext&) {}

}  // namespace analysis::engine
