/*
 * Wires the Zwicker loudness family into the processor's hop loop. build_loudness creates the
 * optional Zwicker state and sone statistics, and feed_low_bands and roll_low_band_hop drive the
 * low-band filter banks during and at the end of each hop. The three nodes then chain through
 * shared state: the power node fills p.views.short_time_power, the excitation node hands those
 * buffers to the Zwicker analysis, and the loudness node reads the resulting sone values, so
 * within a hop they must run in that order.
 */
#include "analysis/engine/loudness_node.hpp"

#include <algorithm>

#include "analysis/engine/processor.hpp"

namespace analysis::engine {

void build_loudness(AnalysisProcessor& p, const AnalysisOptions& options) {
    if (p.outputs.excitation_active) p.zwicker.emplace(p.sample_rate, p.hop, options);
    // The statistics can exist without the Zwicker state, but only run_loudness_node feeds them,
    // and it returns early when the Zwicker state is absent.
    if (p.outputs.emit_loudness || p.outputs.annoyance_active) {
        p.loudness_stats.emplace(sone_window_capacity(p.sample_rate, p.hop));
    }
}

void feed_low_bands(AnalysisProcessor& p, std::span<const float> left, std::span<const float> right) {
    // The optional is dereferenced unchecked, so callers must only call this while zwicker exists,
    // as the header requires.
    p.zwicker->left_bank.push_block(left);
    p.zwicker->right_bank.push_block(right);
}

void roll_low_band_hop(AnalysisProcessor& p) {
    p.zwicker->left_bank.finish_hop();
    p.zwicker->right_bank.finish_hop();
}

void run_short_power_node(AnalysisProcessor& p, HopContext& ctx) {
    if (ctx.short_stft == nullptr) return;
    const stft::ComplexStftFrame& frame = *ctx.short_stft;
    StereoF32Buffer& power = p.views.short_time_power;
    // Computed in every hop with a frame, even when short-time power is not emitted, because the
    // excitation node reads these buffers.
    one_sided_power(frame.left, frame.size, p.transforms.short_window_power, power.left);
    one_sided_power(frame.right, frame.size, p.transforms.short_window_power, power.right);
    if (!p.outputs.emit_short_time_power) return;
    p.snapshot.short_time_power = store::ShortTimePowerFrame{
        .left = store::share_copy(power.left),
        .right = store::share_copy(power.right),
        .timing = short_transform_timing(frame),
        .bin_width_hz = frame.sample_rate / static_cast<float>(std::max<uint64_t>(frame.size, 1)),
    };
    ctx.emitted = true;
}

void run_excitation_node(AnalysisProcessor& p, HopContext& ctx) {
    if (ctx.short_stft == nullptr || !p.zwicker) return;
    const StereoF32Buffer& power = p.views.short_time_power;
    // The modulation pair is only analysed when a modulation state exists to consume it.
    analyze_zwicker_hop(*p.zwicker, power.left, power.right, p.outputs.excitation_detail, p.modulation.has_value());
    if (!p.outputs.emit_excitation) return;
    p.snapshot.excitation = excitation_frame(*p.zwicker, short_transform_timing(*ctx.short_stft));
    ctx.emitted = true;
}

void run_loudness_node(AnalysisProcessor& p, HopContext& ctx) {
    if (ctx.short_stft == nullptr || !p.zwicker) return;
    const ZwickerState& z = *p.zwicker;
    // Fed in every hop with a frame, so N5 is current for annoyance even when loudness is not wanted.
    SonePercentileWindow::Reading left;
    SonePercentileWindow::Reading right;
    if (p.loudness_stats) {
        left = p.loudness_stats->left.push_and_read(z.left.loudness_sone);
        right = p.loudness_stats->right.push_and_read(z.right.loudness_sone);
    }
    // Without statistics both readings stay at their zero defaults, so annoyance then sees an N5
    // of 0.
    p.annoyance_inputs.left_n5_sone = left.n5;
    p.annoyance_inputs.right_n5_sone = right.n5;
    if (!p.outputs.emit_loudness) return;
    p.snapshot.loudness = loudness_frame(z, short_transform_timing(*ctx.short_stft), left, right);
    ctx.emitted = true;
}

}  // namespace analysis::engine
