#pragma once
// Spectral peaks, partial tracks and vibrato: the processor's trackers and analyzers and the three
// nodes. The full per-ear peak lists stay in the engine for the nodes that build on them.
#include "analysis/engine/options.hpp"
#include "analysis/partials.hpp"
#include "analysis/vibrato.hpp"

namespace analysis::engine {

class AnalysisProcessor;
struct HopContext;

// The processor's `partials` member: a tracker per ear, present while partial tracks are wanted or
// the vibrato node runs.
struct PartialTrackerPair {
    partials::PartialTracker left;
    partials::PartialTracker right;
};
// The processor's `vibrato` member: an analyzer per ear, present while the vibrato node runs.
struct VibratoAnalyzerPair {
    vibrato::VibratoAnalyzer left;
    vibrato::VibratoAnalyzer right;
};

// Construction, node-family step: the partial trackers, then the vibrato analyzers.
void build_partials(AnalysisProcessor& p, const AnalysisOptions& options);

// Node `spectral_peaks`: both ears' full peak lists, always; the 64 strongest published when asked.
void run_spectral_peaks_node(AnalysisProcessor& p, HopContext& ctx);
// Node `partial_tracks`: every peak of each ear to its tracker; the tracks published when asked.
void run_partial_tracks_node(AnalysisProcessor& p, HopContext& ctx);
// Node `vibrato`: each ear's current tracks to its analyzer, every hop the node runs.
void run_vibrato_node(AnalysisProcessor& p, HopContext& ctx);

}  // namespace analysis::engine
