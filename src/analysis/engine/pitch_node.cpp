/*
 * Runs the four per-ear pitch nodes of a hop. Each returns at once when the hop lacks the spectrum
 * it needs. Otherwise it fills both ears' buffers, and when its output flag is set it writes the
 * result into the snapshot and marks the hop as emitted. The octave fold and HPCP refresh their
 * views even when nothing is published, while tuning and salience are computed only when
 * requested. The HPCP, tuning and salience nodes read the per-ear peak lists, which the
 * SpectralPeaks node fills earlier in evaluation order.
 */
#include "analysis/engine/pitch_node.hpp"

#include "analysis/engine/pitch.hpp"
#include "analysis/engine/processor.hpp"

namespace analysis::engine {

namespace {

// Timing of the hop's 8192-point frame, taken from its start sample, size, hop and sample rate;
// the tuning and salience frames both use it.
store::BlockTiming frame_timing(const stft::ComplexStftFrame& f) {
    return store::block_timing(f.sample_index, f.size, f.hop, f.sample_rate);
}

}  // namespace

void run_cqt_octave_fold_node(AnalysisProcessor& p, HopContext& ctx) {
    // Without a constant-Q spectrum this hop, the fold views keep the values of the last hop that
    // had one.
    if (ctx.cqt == nullptr) return;
    StereoF32Buffer& fold = p.views.cqt_octave_fold;
    fill_cqt_octave_fold_from_cqt_magnitudes(p.views.cqt_magnitude.left, fold.left);
    fill_cqt_octave_fold_from_cqt_magnitudes(p.views.cqt_magnitude.right, fold.right);

    // The fold views have been refreshed by this point whether or not the fold is published.
    if (!p.outputs.emit_cqt_octave_fold) return;
    AnalysisSnapshot& s = p.snapshot;
    ctx.stamp_cqt = true;
    s.cqt_octave_fold_left = store::share_copy(fold.left);
    s.cqt_octave_fold_right = store::share_copy(fold.right);
    ctx.emitted = true;
}

void run_hpcp_node(AnalysisProcessor& p, HopContext& ctx) {
    // Without an 8192-point frame this hop, the HPCP views keep their previous values.
    if (ctx.stft == nullptr) return;
    StereoF32Buffer& hpcp = p.views.hpcp;
    fill_hpcp_from_spectral_peaks(p.views.peaks.left, hpcp.left);
    fill_hpcp_from_spectral_peaks(p.views.peaks.right, hpcp.right);

    if (!p.outputs.emit_hpcp) return;
    AnalysisSnapshot& s = p.snapshot;
    ctx.stamp_stft = true;
    s.hpcp_left = store::share_copy(hpcp.left);
    s.hpcp_right = store::share_copy(hpcp.right);
    ctx.emitted = true;
}

void run_tuning_node(AnalysisProcessor& p, HopContext& ctx) {
    // Unlike the fold and HPCP, tuning is not computed at all unless it is requested.
    if (ctx.stft == nullptr || !p.outputs.emit_tuning) return;
    p.snapshot.tuning = store::TuningFrame{frame_timing(*ctx.stft), compute_tuning_channel(p.views.peaks.left),
                                           compute_tuning_channel(p.views.peaks.right)};
    ctx.emitted = true;
}

void run_pitch_salience_node(AnalysisProcessor& p, HopContext& ctx) {
    if (ctx.stft == nullptr || !p.outputs.emit_pitch_salience) return;
    FeatureState& s = p.state;
    // Holds the axis handle so that the published frame carries the same axis the curves were
    // computed on.
    const store::SharedF32 axis = s.pitch_axis;
    store::PitchSalienceChannel left;
    store::PitchSalienceChannel right;
    // Each ear uses its own scratch pair, with index 0 for the left ear and 1 for the right, so
    // the two closures write to no common buffer.
    both_ears(
        p.hop_tasks.get(),
        [&] {
            left = compute_pitch_salience_channel(p.views.peaks.left, *axis, s.salience_curve_scratch[0],
                                                  s.salience_candidate_scratch[0]);
        },
        [&] {
            right = compute_pitch_salience_channel(p.views.peaks.right, *axis, s.salience_curve_scratch[1],
                                                   s.salience_candidate_scratch[1]);
        });
    p.snapshot.pitch_salience =
        store::PitchSalienceFrame{axis, std::move(left), std::move(right), frame_timing(*ctx.stft)};
    ctx.emitted = true;
}

}  // namespace analysis::engine
