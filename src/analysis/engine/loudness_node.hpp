#pragma once
// Short-time power, excitation and loudness: the Zwicker state and the loudness statistics of the
// processor, the low-band filter-bank feed and hop roll, and the three nodes.
#include <span>

#include "analysis/engine/loudness.hpp"
#include "analysis/engine/options.hpp"

namespace analysis::engine {

class AnalysisProcessor;
struct HopContext;

// Construction, node-family step: the Zwicker state (when `excitation` is active), then the
// loudness statistics (when loudness is wanted or annoyance is active).
void build_loudness(AnalysisProcessor& p, const AnalysisOptions& options);
// A run of sample pairs (equal lengths, no hop boundary inside), while `zwicker` exists: the
// low-band filter banks.
void feed_low_bands(AnalysisProcessor& p, std::span<const float> left, std::span<const float> right);
// First thing at every hop boundary (before the cancel check), while `zwicker` exists.
void roll_low_band_hop(AnalysisProcessor& p);

// Each does nothing in a hop without a short-transform frame.
void run_short_power_node(AnalysisProcessor& p, HopContext& ctx);
void run_excitation_node(AnalysisProcessor& p, HopContext& ctx);
void run_loudness_node(AnalysisProcessor& p, HopContext& ctx);

}  // namespace analysis::engine
