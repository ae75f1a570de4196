#include "analysis/engine/partials_node.hpp"

#include "analysis/engine/processor.hpp"

namespace analysis::engine {

void build_partials(AnalysisProcessor&, const AnalysisOptions&) {}

void run_spectral_peaks_node(AnalysisProcessor&, HopContext&) {}

void run_partial_tracks_node(AnalysisProcessor&, HopContext&) {}

void run_vibrato_node(AnalysisProcessor&, HopContext&) {}

}  // namespace analysis::engine
