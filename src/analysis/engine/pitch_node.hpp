#pragma once
// Pitch-class, tuning, octave-fold and pitch-salience nodes.
namespace analysis::engine {

class AnalysisProcessor;
struct HopContext;

void run_cqt_octave_fold_node(AnalysisProcessor& p, HopContext& ctx);
void run_hpcp_node(AnalysisProcessor& p, HopContext& ctx);
void run_tuning_node(AnalysisProcessor& p, HopContext& ctx);
void run_pitch_salience_node(AnalysisProcessor& p, HopContext& ctx);

}  // namespace analysis::engine
