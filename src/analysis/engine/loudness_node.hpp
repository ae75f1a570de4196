#pragma once
// Short-time power, excitation and loudness: the Zwicker state and the loudness statistics of the
// processor, the low-band filter-bank feed and hop roll, and the three nodes.
#include "analysis/engine/options.hpp"

namespace analysis::engine {

class AnalysisProcessor;
struct HopContext;

// The processor's `zwicker` member; present exactly when `excitation` is active.
struct ZwickerState {};
// The processor's `loudness_stats` member (the N5/N95 windows of both ears).
struct LoudnessStatsState {};

// Construction, node-family step: the Zwicker state, then the loudness statistics.
void build_loudness(AnalysisProcessor& p, const AnalysisOptions& options);
// Per sample pair, while `zwicker` exists: the low-band filter banks.
void feed_low_bands(AnalysisProcessor& p, float l, float r);
// First thing at every hop boundary (before the cancel check), while `zwicker` exists.
void roll_low_band_hop(AnalysisProcessor& p);

void run_short_power_node(AnalysisProcessor& p, HopContext& ctx);
void run_excitation_node(AnalysisProcessor& p, HopContext& ctx);
void run_loudness_node(AnalysisProcessor& p, HopContext& ctx);

}  // namespace analysis::engine
