#include "analysis/engine/dissonance_node.hpp"

#include "analysis/engine/dissonance.hpp"
#include "analysis/engine/processor.hpp"

namespace analysis::engine {

void run_dissonance_node(AnalysisProcessor& p, HopContext& ctx) {
    if (ctx.stft == nullptr || !p.zwicker || !p.outputs.emit_dissonance) return;
    const stft::ComplexStftFrame& f = *ctx.stft;
    FeatureState& s = p.state;
    // The main channels' per-bin audibility, which the excitation node fills on its detailed calls
    // (all of them while this node is active); zeros before the first.
    auto left = compute_dissonance_channel(p.views.peaks.left, p.zwicker->left.audibility, p.sample_rate,
                                           s.dissonance_candidates, s.dissonance_weights, s.dissonance_dyads);
    auto right = compute_dissonance_channel(p.views.peaks.right, p.zwicker->right.audibility, p.sample_rate,
                                            s.dissonance_candidates, s.dissonance_weights, s.dissonance_dyads);
    p.snapshot.dissonance = store::DissonanceFrame{std::move(left), std::move(right),
                                                   store::block_timing(f.sample_index, f.size, f.hop, f.sample_rate)};
    ctx.emitted = true;
}

}  // namespace analysis::engine
