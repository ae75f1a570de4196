#pragma once
// Spectral peaks, partial tracks and vibrato: the processor's trackers and analyzers and the three
// nodes.
#include "analysis/engine/options.hpp"

namespace analysis::engine {

class AnalysisProcessor;
struct HopContext;

// The processor's `partials` member (a tracker per ear).
struct PartialTrackerPair {};
// The processor's `vibrato` member (an analyzer per ear).
struct VibratoAnalyzerPair {};

// Construction, node-family step: the partial trackers, then the vibrato analyzers.
void build_partials(AnalysisProcessor& p, const AnalysisOptions& options);

void run_spectral_peaks_node(AnalysisProcessor& p, HopContext& ctx);
void run_partial_tracks_node(AnalysisProcessor& p, HopContext& ctx);
// Node `vibrato`.
void run_vibrato_node(AnalysisProcessor& p, HopContext& ctx);

}  // namespace analysis::engine
