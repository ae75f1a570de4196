#include "analysis/engine/psycho_node.hpp"

#include "analysis/engine/processor.hpp"

namespace analysis::engine {

void build_psycho(AnalysisProcessor&, const AnalysisOptions&) {}

void feed_roughness(AnalysisProcessor&, float, float) {}

void feed_tonality(AnalysisProcessor&, float, float) {}

void cancel_tonality(AnalysisProcessor& p) {
    // Samples that never reach the left model still count, so later reading times stay aligned.
    p.tonality_sample_offset += p.tonality_pending_left.size();
}

void run_roughness_node(AnalysisProcessor&, HopContext&) {}

void run_tonality_hms_node(AnalysisProcessor&, HopContext&) {}

void run_annoyance_node(AnalysisProcessor&, HopContext&) {}

}  // namespace analysis::engine
