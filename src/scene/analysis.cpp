/*
 * Builds the per-frame scene view from a snapshot. It first chooses which clock, STFT or CQT,
 * gives the epoch, then fills only the optional views whose features were requested, each from the
 * newest frame of the matching ring history, and finally runs the checks in a fixed order so the
 * first failure decides the message. The views hold spans into the snapshot's shared arrays and
 * into the scope buffers, and the result keeps a pointer to the snapshot, so the snapshot must
 * outlive it.
 */
#include "scene/analysis.hpp"

#include <algorithm>
#include <cmath>

#include "util/panic.hpp"

namespace scene {

namespace {

using analysis::store::FeatureStoreSnapshot;
using analysis::store::RingHistory;
using analysis::store::SharedArray;
using feature::FeatureId;

// Features whose frames follow the STFT clock, and those that follow the CQT clock.
constexpr FeatureId kStftClock[] = {
    FeatureId::StftComplexStereo,      FeatureId::StftMagnitudeStereo,   FeatureId::StftPhaseStereo,
    FeatureId::StftPhaseDeltaStereo,   FeatureId::StftInstantaneousFrequencyStereo,
    FeatureId::StftStereoPhaseDiff,    FeatureId::HpcpStereo,            FeatureId::MelBandsStereo,
    FeatureId::OnsetEnvelopeStereo,    FeatureId::OnsetFluxSpectrumStereo, FeatureId::SpectralCentroidStereo,
    FeatureId::SpectralRolloffStereo,  FeatureId::SpectralFlatnessStereo, FeatureId::SpectralPeaksStereo,
    FeatureId::PartialTracksStereo,    FeatureId::TuningStereo,          FeatureId::DissonanceStereo,
    FeatureId::PitchSalienceStereo,    FeatureId::VibratoStereo,
};
constexpr FeatureId kCqtClock[] = {FeatureId::CqtComplexStereo, FeatureId::CqtMagnitudeStereo,
                                   FeatureId::CqtOctaveFoldStereo};
constexpr FeatureId kStftFamily[] = {
    FeatureId::StftMagnitudeStereo, FeatureId::StftComplexStereo, FeatureId::StftPhaseStereo,
    FeatureId::StftPhaseDeltaStereo, FeatureId::StftInstantaneousFrequencyStereo, FeatureId::StftStereoPhaseDiff,
    FeatureId::HpcpStereo, FeatureId::MelBandsStereo,
};

// Counts only a CPU history request, so a feature wanted only on the GPU gets no CPU view here.
bool requested(const feature::FeatureRequestSet& requests, FeatureId id) {
    return !requests.find(id).history.is_none();
}

// The clock rule counts a request when either need is set.
bool votes(const feature::FeatureRequestSet& requests, FeatureId id) {
    const auto r = requests.find(id);
    return !r.history.is_none() || !r.gpu_history.is_none();
}

// Takes the test as a plain function pointer so that both requested and votes fit the one helper.
bool any_of(const feature::FeatureRequestSet& requests, std::span<const FeatureId> ids, bool (*test)(const feature::FeatureRequestSet&, FeatureId)) {
    return std::any_of(ids.begin(), ids.end(), [&](FeatureId id) { return test(requests, id); });
}

template <class T>
std::span<const T> slice(const SharedArray<T>& array) {
    // A null shared array gives an empty span, which the size checks below then reject.
    if (!array) return {};
    return {array->data(), array->size()};
}

// Left and right payloads of the newest frame, empty when the history holds none.
template <class Frame>
auto newest_pair(const RingHistory<Frame>& history) {
    using T = typename std::remove_cvref_t<decltype(*history.newest().left)>::value_type;
    if (history.empty()) return std::pair<std::span<const T>, std::span<const T>>{};
    const auto& f = history.newest();
    return std::pair{slice(f.left), slice(f.right)};
}

bool all_finite(std::span<const float> values) {
    return std::all_of(values.begin(), values.end(), [](float v) { return std::isfinite(v); });
}

}  // namespace

util::Result<SceneAnalysis> SceneAnalysis::assemble(std::span<const float> scope_left, std::span<const float> scope_right,
                                                    const FeatureStoreSnapshot& snapshot,
                                                    const SceneRequirements& requirements) {
    const auto& req = requirements.requests;
    SceneAnalysis view(snapshot);

    // 1-2. The epoch, on the STFT clock unless only CQT features vote.
    uint64_t sample_index = snapshot.stft_frame_index;
    // STFT stays the default: CQT is used only when no STFT-clock feature votes and at least one
    // CQT-clock feature does. With no votes at all, the STFT index is kept.
    if (!any_of(req, kStftClock, votes) && any_of(req, kCqtClock, votes)) sample_index = snapshot.cqt_frame_index;
    view.epoch_ = AnalysisEpoch::at(sample_index, snapshot.hop, snapshot.sample_rate);

    // 3-4. The newest frame of every wanted family.
    if (requested(req, FeatureId::WaveformStereo)) {
        // Lengths may differ: with 512 left and 480 right samples, sample_count is 512.
        view.waveform_ = WaveformView{scope_left, scope_right, std::max(scope_left.size(), scope_right.size()),
                                      snapshot.sample_rate};
    }
    // kStftFamily is narrower than kStftClock, so a request for only spectral centroid leaves
    // stft_ absent while the epoch still uses the STFT clock. Any one family member fills every
    // STFT slice, so even an HPCP-only request needs all of these histories.
    if (any_of(req, kStftFamily, requested)) {
        StftView s;
        std::tie(s.magnitude_left, s.magnitude_right) = newest_pair(snapshot.stft_magnitude);
        std::tie(s.complex_left, s.complex_right) = newest_pair(snapshot.stft_complex);
        std::tie(s.phase_left, s.phase_right) = newest_pair(snapshot.stft_phase);
        std::tie(s.phase_delta_left, s.phase_delta_right) = newest_pair(snapshot.stft_phase_delta);
        std::tie(s.instantaneous_frequency_left, s.instantaneous_frequency_right) =
            newest_pair(snapshot.stft_instantaneous_frequency);
        // Stereo phase difference is one payload for both channels, not a left/right pair.
        if (!snapshot.stft_stereo_phase_diff.empty()) s.stereo_phase_diff = slice(snapshot.stft_stereo_phase_diff.newest().values);
        s.frame_index = snapshot.stft_frame_index;
        s.hop = snapshot.hop;
        s.sample_rate = snapshot.sample_rate;
        view.stft_ = s;
    }
    // The octave fold is on the CQT clock but gets its own view below, so it does not build cqt_.
    if (requested(req, FeatureId::CqtMagnitudeStereo) || requested(req, FeatureId::CqtComplexStereo)) {
        CqtView c;
        std::tie(c.magnitude_left, c.magnitude_right) = newest_pair(snapshot.cqt_magnitude);
        std::tie(c.complex_left, c.complex_right) = newest_pair(snapshot.cqt_complex);
        c.frame_index = snapshot.cqt_frame_index;
        c.hop = snapshot.hop;
        c.sample_rate = snapshot.sample_rate;
        view.cqt_ = c;
    }
    // The frame index is passed in because the octave fold follows the CQT clock while HPCP and
    // mel bands follow the STFT clock.
    auto bins = [](const RingHistory<analysis::store::StereoF32Frame>& history, uint64_t index) {
        StereoBinsView b;
        std::tie(b.left, b.right) = newest_pair(history);
        b.frame_index = index;
        return b;
    };
    if (requested(req, FeatureId::CqtOctaveFoldStereo)) view.octave_fold_ = bins(snapshot.cqt_octave_fold, snapshot.cqt_frame_index);
    if (requested(req, FeatureId::HpcpStereo)) view.hpcp_ = bins(snapshot.hpcp, snapshot.stft_frame_index);
    if (requested(req, FeatureId::MelBandsStereo)) view.mel_bands_ = bins(snapshot.mel_bands, snapshot.stft_frame_index);
    if (requested(req, FeatureId::OnsetEnvelopeStereo)) {
        OnsetView o;
        o.frame_index = snapshot.stft_frame_index;
        // With an empty history the values stay zero-initialised. Zero is finite, so the check
        // below passes.
        if (!snapshot.onset_envelope.empty()) {
            const auto& f = snapshot.onset_envelope.newest();
            o.values = {f.left, f.right, f.mid, f.left_flux_centroid_hz, f.right_flux_centroid_hz,
                        f.left_flux_spread, f.right_flux_spread};
        }
        view.onset_ = o;
    }
    if (requested(req, FeatureId::SpectralCentroidStereo) || requested(req, FeatureId::SpectralRolloffStereo) ||
        requested(req, FeatureId::SpectralFlatnessStereo)) {
        SpectralStatsView st;
        st.frame_index = snapshot.stft_frame_index;
        // Same rule as onset: an empty history leaves all six values zero, which passes
        // validation.
        if (!snapshot.spectral_stats.empty()) {
            const auto& f = snapshot.spectral_stats.newest();
            st.values = {f.left_centroid_hz, f.right_centroid_hz, f.left_rolloff_hz,
                         f.right_rolloff_hz, f.left_flatness,     f.right_flatness};
        }
        view.spectral_stats_ = st;
    }

    // 5. Validation, in a fixed order.
    if (snapshot.hop == 0) return util::fail("analysis hop size must be positive");
    // Written as !(x > 0) so that NaN, for which every comparison is false, is rejected too;
    // isfinite then rejects +infinity.
    if (!(snapshot.sample_rate > 0.0f) || !std::isfinite(snapshot.sample_rate)) {
        return util::fail("analysis sample rate must be positive and finite");
    }
    // Both channels must be non-empty, though their lengths need not match.
    if (view.waveform_ && (scope_left.empty() || scope_right.empty())) {
        return util::fail("waveform view must contain left/right samples");
    }
    if (const auto& s = view.stft_) {
        if (s->magnitude_left.empty()) return util::fail("STFT magnitude view must contain bins");
        const std::size_t n = s->magnitude_left.size();
        const std::size_t others[] = {s->magnitude_right.size(),
                                      s->complex_left.size(),
                                      s->complex_right.size(),
                                      s->phase_left.size(),
                                      s->phase_right.size(),
                                      s->phase_delta_left.size(),
                                      s->phase_delta_right.size(),
                                      s->instantaneous_frequency_left.size(),
                                      s->instantaneous_frequency_right.size(),
                                      s->stereo_phase_diff.size()};
        // Every slice, including stereo phase difference, must equal the left magnitude count. One
        // empty history among the family fails here, for example n = 1025 against a size of 0.
        if (std::any_of(std::begin(others), std::end(others), [n](std::size_t m) { return m != n; })) {
            return util::fail("STFT view slices must have consistent bin counts");
        }
    }
    if (const auto& c = view.cqt_) {
        if (c->magnitude_left.empty()) return util::fail("CQT magnitude view must contain bins");
        const std::size_t n = c->magnitude_left.size();
        if (c->magnitude_right.size() != n || c->complex_left.size() != n || c->complex_right.size() != n) {
            return util::fail("CQT view slices must have consistent bin counts");
        }
    }
    auto matched = [](const std::optional<StereoBinsView>& b) {
        // An absent view passes; a present one needs a non-empty left channel and a right channel
        // of the same size.
        return !b || (!b->left.empty() && b->right.size() == b->left.size());
    };
    if (!matched(view.octave_fold_)) return util::fail("octave-fold view must contain matching left/right bins");
    if (!matched(view.hpcp_)) return util::fail("HPCP view must contain matching left/right bins");
    if (!matched(view.mel_bands_)) return util::fail("mel-bands view must contain matching left/right bands");
    if (view.onset_ && !all_finite(view.onset_->values)) return util::fail("onset values must be finite");
    if (view.spectral_stats_ && !all_finite(view.spectral_stats_->values)) {
        return util::fail("spectral stats values must be finite");
    }
    // The view converts implicitly into a successful Result.
    return view;
}

const StereoBinsView& SceneAnalysis::octave_fold() const {
    // Callers that may lack the fold should test has_octave_fold() first, since this never returns
    // without it.
    if (!octave_fold_) util::panic("scene requested octave-fold view but host did not provide it");
    return *octave_fold_;
}

}  // namespace scene
