/*
 * Builds the modulation state and runs its node: each hop with a short-transform frame feeds the
 * Zwicker state into the modulation analysis. When that analysis yields channels, their
 * fluctuation goes to the annoyance inputs. If modulation output is requested, a modulation frame
 * also goes to the snapshot.
 */
#include "analysis/engine/modulation_node.hpp"

#include "analysis/engine/processor.hpp"

namespace analysis::engine {

void build_modulation(AnalysisProcessor& p, const AnalysisOptions&) {
    if (p.outputs.emit_modulation || p.outputs.annoyance_active) p.modulation.emplace(p.sample_rate, p.hop);
}

void run_modulation_node(AnalysisProcessor& p, HopContext& ctx) {
    if (ctx.short_stft == nullptr || !p.zwicker || !p.modulation) return;
    std::optional<ModulationChannels> channels = modulation_hop(*p.modulation, *p.zwicker);
    if (!channels) return;
    // Stored before the emit check, so annoyance receives the fluctuation even when no modulation
    // frame is requested.
    p.annoyance_inputs.left_fluctuation_vacil = channels->left.fluctuation;
    p.annoyance_inputs.right_fluctuation_vacil = channels->right.fluctuation;
    if (!p.outputs.emit_modulation) return;
    const stft::ComplexStftFrame& frame = *ctx.short_stft;
    p.snapshot.modulation = store::ModulationFrame{
        .modulation_axis_hz = p.modulation->modulation_axis,
        .band_centres_bark = p.modulation->band_axis,
        .left = std::move(channels->left),
        .right = std::move(channels->right),
        .timing = store::block_timing(frame.sample_index, kModulationHistory * frame.hop, frame.hop, frame.sample_rate),
    };
    ctx.emitted = true;
}

}  // namespace analysis::engine
