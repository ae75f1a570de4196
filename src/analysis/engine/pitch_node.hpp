#pragma once
// Pitch-class, tuning, octave-fold and pitch-salience nodes: each ear's features of the hop from its
// constant-Q magnitudes or its full spectral-peak list (the math is in pitch.hpp).
namespace analysis::engine {

class AnalysisProcessor;
struct HopContext;

// Node `cqt_octave_fold`, in hops with constant-Q spectra.
void run_cqt_octave_fold_node(AnalysisProcessor& p, HopContext& ctx);
// Node `hpcp`, in hops with an 8192-point frame.
void run_hpcp_node(AnalysisProcessor& p, HopContext& ctx);
// Node `tuning`, in hops with an 8192-point frame while the tuning is wanted.
void run_tuning_node(AnalysisProcessor& p, HopContext& ctx);
// Node `pitch_salience`, in hops with an 8192-point frame while the salience is wanted.
void run_pitch_salience_node(AnalysisProcessor& p, HopContext& ctx);

}  // namespace analysis::engine
