/*
 * Runs the spectral-peak, partial-track and vibrato nodes on the long transform. spectral_peaks
 * fills each ear's full peak list into the views, running both ears through both_ears, and
 * publishes only the strongest peaks when asked. partial_tracks feeds those full lists to the
 * per-ear trackers. vibrato reads the trackers' current tracks into the per-ear analyzers.
 * vibrato_tracks is one scratch buffer that both track-reading nodes refill for each ear in turn.
 */
#include "analysis/engine/partials_node.hpp"

#include <limits>
#include <span>

#include "analysis/engine/peaks.hpp"
#include "analysis/engine/processor.hpp"

namespace analysis::engine {

namespace {

// The previous hop's bins of one ear, when that hop came right before this frame and matches it in
// length; otherwise none, and the peaks fall back to the bin frequency.
std::span<const std::complex<float>> contiguous_previous(const PreviousStftFrame& previous,
                                                          const std::vector<std::complex<float>>& previous_bins,
                                                          const stft::ComplexStftFrame& frame,
                                                          const std::vector<std::complex<float>>& bins) {
    // The overflow test comes first, so sample_index + hop cannot wrap. For example, a previous
    // frame at 4096 with a hop of 1024 follows only a frame at 5120.
    const bool follows = previous.sample_index <= std::numeric_limits<uint64_t>::max() - frame.hop &&
                         previous.sample_index + frame.hop == frame.sample_index;
    // A gap, a repeated frame or a change in length returns an empty span, which makes
    // fill_spectral_peaks skip the phase-advance estimate.
    if (!follows || previous_bins.size() != bins.size()) return {};
    return previous_bins;
}

}  // namespace

// Trackers exist whenever tracks are emitted or vibrato is active, because the vibrato node reads
// them; analyzers exist only for vibrato. The shared track buffer gets capacity for kMaxTracks up
// front.
void build_partials(AnalysisProcessor& p, const AnalysisOptions&) {
    if (p.outputs.emit_partial_tracks || p.outputs.vibrato_active) {
        p.partials.emplace(PartialTrackerPair{partials::PartialTracker(p.sample_rate),
                                              partials::PartialTracker(p.sample_rate)});
    }
    if (p.outputs.vibrato_active) {
        p.vibrato.emplace(VibratoAnalyzerPair{vibrato::VibratoAnalyzer(p.hop, p.sample_rate),
                                              vibrato::VibratoAnalyzer(p.hop, p.sample_rate)});
    }
    p.vibrato_tracks.reserve(partials::kMaxTracks);
}

void run_spectral_peaks_node(AnalysisProcessor& p, HopContext& ctx) {
    if (ctx.stft == nullptr) return;
    const stft::ComplexStftFrame& f = *ctx.stft;
    const PreviousStftFrame& previous = p.state.previous;
    // The instantaneous frequencies exist for this frame only when the view node computed them.
    const auto& inst = p.views.stft.instantaneous_frequency;
    // Without the view output the span passed below is empty, so peaks use the phase advance or
    // the bin centre instead.
    const bool with_inst = p.outputs.emit_stft_views;

    const bool emit = p.outputs.emit_spectral_peaks;
    store::SharedArray<store::SpectralPeak> left;
    store::SharedArray<store::SpectralPeak> right;
    // The two tasks touch disjoint data: scratch slots [0] and [1], separate peak views and
    // separate result arrays. That lets both_ears run them side by side.
    both_ears(
        p.hop_tasks.get(),
        [&] {
            fill_spectral_peaks(f.left, with_inst ? std::span<const float>(inst.left) : std::span<const float>(),
                                contiguous_previous(previous, previous.left, f, f.left), f.sample_rate, f.size, f.hop,
                                p.state.peak_power_scratch[0], p.views.peaks.left);
            // top_peaks works on a scratch copy, so the full list in the views keeps every peak
            // for the nodes that read it.
            if (emit) left = top_peaks(p.views.peaks.left, p.state.peak_selection_scratch[0]);
        },
        [&] {
            fill_spectral_peaks(f.right, with_inst ? std::span<const float>(inst.right) : std::span<const float>(),
                                contiguous_previous(previous, previous.right, f, f.right), f.sample_rate, f.size,
                                f.hop, p.state.peak_power_scratch[1], p.views.peaks.right);
            if (emit) right = top_peaks(p.views.peaks.right, p.state.peak_selection_scratch[1]);
        });

    if (!emit) return;
    p.snapshot.spectral_peaks = store::StereoPeakListFrame{
        std::move(left), std::move(right), store::block_timing(f.sample_index, f.size, f.hop, f.sample_rate)};
    ctx.emitted = true;
}

void run_partial_tracks_node(AnalysisProcessor& p, HopContext& ctx) {
    // Without trackers, meaning neither tracks nor vibrato are wanted, the node does nothing.
    if (ctx.stft == nullptr || !p.partials) return;
    const stft::ComplexStftFrame& f = *ctx.stft;
    // Every peak, not only the published strongest ones.
    p.partials->left.push_hop(p.views.peaks.left);
    p.partials->right.push_hop(p.views.peaks.right);

    if (!p.outputs.emit_partial_tracks) return;
    // The shared buffer is filled for the left ear and copied out before the right ear overwrites
    // it, so these steps must stay in this order.
    partials::fill_partial_tracks(p.partials->left, p.vibrato_tracks);
    auto left = store::share_copy(p.vibrato_tracks);
    partials::fill_partial_tracks(p.partials->right, p.vibrato_tracks);
    auto right = store::share_copy(p.vibrato_tracks);
    p.snapshot.partial_tracks = store::PartialTracksFrame{
        std::move(left), std::move(right), store::block_timing(f.sample_index, f.size, f.hop, f.sample_rate)};
    ctx.emitted = true;
}

void run_vibrato_node(AnalysisProcessor& p, HopContext& ctx) {
    if (ctx.stft == nullptr || !p.partials || !p.vibrato) return;
    const stft::ComplexStftFrame& f = *ctx.stft;
    // Fed every hop the node runs, requested or not, so the pitch histories have no gaps.
    partials::fill_partial_tracks(p.partials->left, p.vibrato_tracks);
    const auto left = p.vibrato->left.push_hop(p.vibrato_tracks);
    partials::fill_partial_tracks(p.partials->right, p.vibrato_tracks);
    const auto right = p.vibrato->right.push_hop(p.vibrato_tracks);

    if (!p.outputs.emit_vibrato) return;
    // The estimate describes the analyzer's whole pitch history of 256 hops.
    const uint64_t window = vibrato::kHistoryLength * f.hop;
    p.snapshot.vibrato = store::VibratoFrame{left, right, store::block_timing(f.sample_index, window, f.hop, f.sample_rate)};
    ctx.emitted = true;
}

}  // namespace analysis::engine
