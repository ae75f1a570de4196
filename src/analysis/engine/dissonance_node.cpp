#include "analysis/engine/dissonance_node.hpp"

#include <span>

#include "analysis/engine/dissonance.hpp"
#include "analysis/engine/processor.hpp"

namespace analysis::engine {

namespace {

enum class Ear { Left, Right };

// SEAM: the audibility list of the Zwicker state's main channel of an ear (`zwicker->left` /
// `zwicker->right`, `.audibility`), which the excitation node fills on its detailed calls. The
// state does not carry its channels yet; until it does every ear reads an empty list, which weighs
// every peak 0, as before the first detailed excitation call.
std::span<const float> main_audibility(const ZwickerState&, Ear) { return {}; }

}  // namespace

void run_dissonance_node(AnalysisProcessor& p, HopContext& ctx) {
    if (ctx.stft == nullptr || !p.zwicker || !p.outputs.emit_dissonance) return;
    const stft::ComplexStftFrame& f = *ctx.stft;
    FeatureState& s = p.state;
    auto left = compute_dissonance_channel(p.views.peaks.left, main_audibility(*p.zwicker, Ear::Left), p.sample_rate,
                                           s.dissonance_candidates, s.dissonance_weights, s.dissonance_dyads);
    auto right = compute_dissonance_channel(p.views.peaks.right, main_audibility(*p.zwicker, Ear::Right), p.sample_rate,
                                            s.dissonance_candidates, s.dissonance_weights, s.dissonance_dyads);
    p.snapshot.dissonance = store::DissonanceFrame{std::move(left), std::move(right),
                                                   store::block_timing(f.sample_index, f.size, f.hop, f.sample_rate)};
    ctx.emitted = true;
}

}  // namespace analysis::engine
