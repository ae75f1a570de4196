#include "analysis/engine/pitch_node.hpp"

#include "analysis/engine/processor.hpp"

namespace analysis::engine {

void run_cqt_octave_fold_node(AnalysisProcessor&, HopContext&) {}

void run_hpcp_node(AnalysisProcessor&, HopContext&) {}

void run_tuning_node(AnalysisProcessor&, HopContext&) {}

void run_pitch_salience_node(AnalysisProcessor&, HopContext&) {}

}  // namespace analysis::engine
