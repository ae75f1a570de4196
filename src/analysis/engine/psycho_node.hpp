#pragma once
// Roughness, tonality and annoyance: the processor's model pairs (run per ear through the
// ear-split worker), their per-sample feeds and cancellation step, and the three nodes.
#include "analysis/engine/options.hpp"

namespace analysis::engine {

class AnalysisProcessor;
struct HopContext;

// The processor's `roughness` member (a model per ear).
struct RoughnessPair {};
// The processor's `tonality` member (a model per ear and the queues of unpaired readings).
struct TonalityPair {};

// Construction, node-family step: the roughness models, the tonality models, the ear-split worker.
void build_psycho(AnalysisProcessor& p, const AnalysisOptions& options);
// Per sample pair, while `roughness` exists.
void feed_roughness(AnalysisProcessor& p, float l, float r);
// Per sample pair, while `tonality` exists.
void feed_tonality(AnalysisProcessor& p, float l, float r);
// When the hop loop abandons a block; the loop empties the pending lists afterwards.
void cancel_tonality(AnalysisProcessor& p);

void run_roughness_node(AnalysisProcessor& p, HopContext& ctx);
void run_tonality_hms_node(AnalysisProcessor& p, HopContext& ctx);
// Node `annoyance`.
void run_annoyance_node(AnalysisProcessor& p, HopContext& ctx);

}  // namespace analysis::engine
