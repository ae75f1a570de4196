/*
 * Sizes the store's histories from the merged feature requests and, on each publish, appends the
 * frames that are new in the engine's snapshot. STFT, CQT and the STFT-derived features are pushed
 * only when their frame index has changed since the previous publish. Timed features are pushed by
 * push_if_new only when their position differs from the history's newest frame. with_generation
 * must build the publisher first: it sets the capacities, the rate gates and the silent seed
 * frames that publish then appends after. A history of capacity 0 receives nothing.
 */
#include "analysis/store/publisher.hpp"

#include <algorithm>
#include <type_traits>

#include "analysis/rate_gates.hpp"

namespace analysis::store {

namespace {

using feature::FeatureId;
using feature::HistoryNeed;

// The history and GPU needs of one feature merged, the history need taken as the existing one.
HistoryNeed combined_need(const feature::FeatureRequestSet& requests, FeatureId id) {
    const auto request = requests.find(id);
    return feature::merge_needs(request.history, request.gpu_history);
}

// Number of frames kept by the history of id, from frames_kept of its merged need.
uint64_t history_capacity(const feature::FeatureRequestSet& requests, FeatureId id) {
    switch (id) {
        case FeatureId::SpectralCentroidStereo: {
            // One history carries the three spectral statistics.
            auto need = combined_need(requests, FeatureId::SpectralCentroidStereo);
            need = feature::merge_needs(need, combined_need(requests, FeatureId::SpectralRolloffStereo));
            need = feature::merge_needs(need, combined_need(requests, FeatureId::SpectralFlatnessStereo));
            return feature::frames_kept(need);
        }
        case FeatureId::OnsetFluxSpectrumStereo:
            // No GPU ring exists for the flux spectrum; only the store's own need counts.
            return feature::frames_kept(requests.find(id).history);
        default: return feature::frames_kept(combined_need(requests, id));
    }
}

// Pushes `member` unless the history is off, it is absent, or the history's newest frame already
// has its position (a member the engine did not refresh this hop).
template <class Frame>
void push_if_new(RingHistory<Frame>& history, const std::optional<Frame>& member) {
    if (history.capacity() == 0 || !member) return;
    // An empty history takes the frame without a position check, since newest() needs at least one
    // frame.
    if (!history.empty() && history.newest().timing.position == member->timing.position) return;
    history.push(*member);
}

// Builds one of the Stereo*Frame records from two shared arrays, sharing rather than copying them.
template <class Frame, class Array>
Frame stereo_frame(const Array& left, const Array& right, uint64_t frame_index, uint64_t hop, float sr) {
    Frame f;
    f.left = left;
    f.right = right;
    f.frame_index = frame_index;
    f.hop = hop;
    f.sample_rate = sr;
    return f;
}

}  // namespace

FeatureStorePublisher FeatureStorePublisher::with_generation(const feature::FeatureRequestSet& requests,
                                                             uint64_t generation, uint8_t presentation,
                                                             float sample_rate) {
    // Roughness and tonality histories are allowed only at supported input rates. history_allowed
    // receives both gates for each id, and a disallowed history gets capacity 0.
    const bool roughness_ok = roughness_supports_input_rate(sample_rate);
    const bool tonality_ok = tonality_supports_input_rate(sample_rate);

    FeatureStorePublisher publisher;
    auto& s = publisher.snapshot_;
    s.for_each_history([&](FeatureId id, std::string_view, auto& history) {
        const uint64_t capacity = FeatureStoreSnapshot::history_allowed(id, roughness_ok, tonality_ok)
                                      ? history_capacity(requests, id)
                                      : 0;
        // Each history is replaced by a fresh ring of its own type and capacity, which reserves
        // storage for every frame up front.
        history = std::remove_cvref_t<decltype(history)>(capacity);
    });
    s.generation = generation;
    // These indices hold until the first publish. Because publish compares against them, a first
    // snapshot with frame index 0 pushes no STFT or CQT frames and leaves the silent seed frames
    // in place.
    s.hop = 512;
    s.stft_frame_index = 0;
    s.cqt_frame_index = 0;
    s.sample_rate = sample_rate;
    s.presentation = presentation;
    publisher.generation_ = generation;
    s.seed_silent_frames();
    return publisher;
}

FeatureStoreSnapshot FeatureStorePublisher::publish(const engine::AnalysisSnapshot& analysis) {
    auto& s = snapshot_;
    // The indices from the previous publish decide which frame-indexed features are new this time.
    const uint64_t previous_stft = s.stft_frame_index;
    const uint64_t previous_cqt = s.cqt_frame_index;

    // The generation comes from the publisher, never from the engine's snapshot.
    s.generation = generation_;
    s.sample_rate = analysis.sample_rate;
    s.hop = analysis.hop;
    s.stft_frame_index = analysis.stft_frame_index;
    s.cqt_frame_index = analysis.cqt_frame_index;
    const uint64_t S = s.stft_frame_index;
    const uint64_t C = s.cqt_frame_index;
    const uint64_t H = s.hop;
    const float R = s.sample_rate;
    const bool new_stft = S != previous_stft;
    const bool new_cqt = C != previous_cqt;

    // Stamps the new frame with its index, hop and rate. The capacity check skips building a frame
    // that an off history would drop anyway.
    auto push_stereo = [&](auto& history, const auto& left, const auto& right, uint64_t index) {
        using Frame = typename std::remove_cvref_t<decltype(history)>::value_type;
        if (history.capacity() != 0) history.push(stereo_frame<Frame>(left, right, index, H, R));
    };

    if (new_stft) {
        push_stereo(s.stft_complex, analysis.stft_complex_left, analysis.stft_complex_right, S);
        push_stereo(s.stft_magnitude, analysis.stft_magnitude_left, analysis.stft_magnitude_right, S);
        push_stereo(s.stft_phase, analysis.stft_phase_left, analysis.stft_phase_right, S);
        push_stereo(s.stft_phase_delta, analysis.stft_phase_delta_left, analysis.stft_phase_delta_right, S);
        push_stereo(s.stft_instantaneous_frequency, analysis.stft_instantaneous_frequency_left,
                    analysis.stft_instantaneous_frequency_right, S);
        if (s.stft_stereo_phase_diff.capacity() != 0) {
            s.stft_stereo_phase_diff.push(MonoF32Frame{analysis.stft_stereo_phase_diff, S, H, R});
        }
    }
    // CQT frames follow their own index, which can stay unchanged while STFT frames advance, and
    // the reverse.
    if (new_cqt) {
        push_stereo(s.cqt_complex, analysis.cqt_complex_left, analysis.cqt_complex_right, C);
        push_stereo(s.cqt_magnitude, analysis.cqt_magnitude_left, analysis.cqt_magnitude_right, C);
        push_stereo(s.cqt_octave_fold, analysis.cqt_octave_fold_left, analysis.cqt_octave_fold_right, C);
    }
    if (new_stft) {
        push_stereo(s.hpcp, analysis.hpcp_left, analysis.hpcp_right, S);
        push_stereo(s.mel_bands, analysis.mel_bands_left, analysis.mel_bands_right, S);
        if (s.onset_envelope.capacity() != 0) {
            // The engine's full onset frame is used only when it was computed for this STFT frame.
            // Otherwise the flux centroid and spread fields stay 0.
            if (analysis.onset && analysis.onset->frame_index == S) {
                s.onset_envelope.push(*analysis.onset);
            } else {
                // A stale or absent onset frame: the plain values stand for this STFT frame.
                StereoOnsetFrame f;
                f.frame_index = S;
                f.hop = H;
                f.sample_rate = R;
                f.left = analysis.onset_left;
                f.right = analysis.onset_right;
                f.mid = analysis.onset_mid;
                s.onset_envelope.push(f);
            }
        }
        if (s.onset_flux_spectrum.capacity() != 0) {
            // Flux frames are matched by timing position against S. Otherwise two zeroed 4096-bin
            // spectra are pushed, timed as an 8192-point window at S: latency 4096 and warm_up
            // min(S / 8192, 1).
            if (analysis.onset_flux && analysis.onset_flux->timing.position == S) {
                s.onset_flux_spectrum.push(*analysis.onset_flux);
            } else {
                s.onset_flux_spectrum.push(StereoOnsetFluxFrame{zero_f32_frame(kStftBins), zero_f32_frame(kStftBins),
                                                                block_timing(S, 8192, H, R), 8192});
            }
        }
        if (s.spectral_stats.capacity() != 0) {
            // The values are positional and follow SpectralStatsFrame's member order (index, hop,
            // rate, then centroid, rolloff and flatness pairs), so reordering the struct would
            // shuffle them.
            s.spectral_stats.push(SpectralStatsFrame{S, H, R, analysis.spectral_centroid_left,
                                                     analysis.spectral_centroid_right, analysis.spectral_rolloff_left,
                                                     analysis.spectral_rolloff_right, analysis.spectral_flatness_left,
                                                     analysis.spectral_flatness_right});
        }
    }

    // Timed features are pushed whenever their position is new, whether or not new_stft or new_cqt
    // holds.
    push_if_new(s.short_time_power, analysis.short_time_power);
    push_if_new(s.spectral_peaks, analysis.spectral_peaks);
    push_if_new(s.partial_tracks, analysis.partial_tracks);
    push_if_new(s.excitation, analysis.excitation);
    push_if_new(s.loudness, analysis.loudness);
    push_if_new(s.tuning, analysis.tuning);
    push_if_new(s.dissonance, analysis.dissonance);
    push_if_new(s.pitch_salience, analysis.pitch_salience);
    push_if_new(s.tonality_hms, analysis.tonality_hms);
    push_if_new(s.modulation, analysis.modulation);
    push_if_new(s.roughness, analysis.roughness);
    push_if_new(s.annoyance, analysis.annoyance);
    push_if_new(s.vibrato, analysis.vibrato);
    push_if_new(s.broadcast_loudness, analysis.broadcast_loudness);

    // Returns a copy of the working snapshot: histories and frame headers are copied and payload
    // arrays shared, so later pushes to the working histories leave the returned copy unchanged.
    return s;
}

}  // namespace analysis::store
