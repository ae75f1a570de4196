/*
 * Connects broadcast loudness to the processor: feed_broadcast queues samples during a hop, and
 * the node filters the whole queue and empties it every hop, writing the frame only when the
 * output is emitted.
 */
#include "analysis/engine/broadcast_node.hpp"

#include "analysis/engine/processor.hpp"

namespace analysis::engine {

void build_broadcast(AnalysisProcessor& p, const AnalysisOptions&) {
    if (p.outputs.broadcast_loudness_active) p.broadcast.emplace(p.sample_rate);
}

void feed_broadcast(AnalysisProcessor& p, std::span<const float> left, std::span<const float> right) {
    p.broadcast_pending_left.insert(p.broadcast_pending_left.end(), left.begin(), left.end());
    p.broadcast_pending_right.insert(p.broadcast_pending_right.end(), right.begin(), right.end());
}

void run_broadcast_loudness_node(AnalysisProcessor& p, HopContext& ctx) {
    if (!p.broadcast) return;
    filter_broadcast_samples(*p.broadcast, p.broadcast_pending_left, p.broadcast_pending_right);
    p.broadcast_pending_left.clear();
    p.broadcast_pending_right.clear();
    // Filtering happens first so filter and block state stay continuous across hops that publish
    // nothing.
    if (!p.outputs.emit_broadcast_loudness) return;
    p.snapshot.broadcast_loudness = broadcast_loudness_frame(*p.broadcast, p.samples_seen, p.hop, p.sample_rate);
    ctx.emitted = true;
}

}  // namespace analysis::engine
