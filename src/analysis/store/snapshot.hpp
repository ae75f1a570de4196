#pragma once
// The feature store as readers see it: one bounded history per feature, in FeatureId order, and
// where in the stream the snapshot stands. Published once behind a shared pointer and then only
// read; a copy copies frame headers and shares every payload array.
#include <cstdint>
#include <string_view>

#include "analysis/store/frames.hpp"
#include "analysis/store/psychoacoustic_frames.hpp"
#include "analysis/store/ring_history.hpp"
#include "feature.hpp"

namespace analysis::store {

// Presentation value of a store that has seen no analysis options.
inline constexpr uint8_t kNoPresentation = 255;

struct FeatureStoreSnapshot {
    RingHistory<StereoComplexFrame> stft_complex;
    RingHistory<StereoF32Frame> stft_magnitude;
    RingHistory<StereoF32Frame> stft_phase;
    RingHistory<StereoF32Frame> stft_phase_delta;
    RingHistory<StereoF32Frame> stft_instantaneous_frequency;
    RingHistory<MonoF32Frame> stft_stereo_phase_diff;
    RingHistory<StereoComplexFrame> cqt_complex;
    RingHistory<StereoF32Frame> cqt_magnitude;
    RingHistory<StereoF32Frame> cqt_octave_fold;
    RingHistory<StereoF32Frame> hpcp;
    RingHistory<StereoF32Frame> mel_bands;
    RingHistory<StereoOnsetFrame> onset_envelope;
    RingHistory<StereoOnsetFluxFrame> onset_flux_spectrum;
    RingHistory<SpectralStatsFrame> spectral_stats;  // centroid, rolloff and flatness
    RingHistory<BroadcastLoudnessFrame> broadcast_loudness;
    RingHistory<StereoPeakListFrame> spectral_peaks;
    RingHistory<PartialTracksFrame> partial_tracks;
    RingHistory<ShortTimePowerFrame> short_time_power;
    RingHistory<ExcitationFrame> excitation;
    RingHistory<LoudnessFrame> loudness;
    RingHistory<TuningFrame> tuning;
    RingHistory<DissonanceFrame> dissonance;
    RingHistory<PitchSalienceFrame> pitch_salience;
    RingHistory<TonalityHmsFrame> tonality_hms;
    RingHistory<ModulationFrame> modulation;
    RingHistory<RoughnessFrame> roughness;
    RingHistory<AnnoyanceFrame> annoyance;
    RingHistory<VibratoFrame> vibrato;

    uint64_t generation = 0;       // analyzer run that published it; 0 in the silent store
    uint64_t hop = 512;            // hop of the newest STFT or CQT frame
    uint64_t stft_frame_index = 0;
    uint64_t cqt_frame_index = 0;
    float sample_rate = 0.0f;
    uint8_t presentation = kNoPresentation;

    // Whether a feature's history may hold frames at a rate: roughness and annoyance need the
    // roughness rate gate, tonality the tonality rate gate.
    static bool history_allowed(feature::FeatureId id, bool roughness_rate_ok, bool tonality_rate_ok);

    // The store before any analysis: every history the rate allows holds one frame of zeros with the
    // right dimensions, so readers never tell a missing feature from an idle analyzer.
    static FeatureStoreSnapshot silent(float sample_rate);

    // Pushes one silent frame into every enabled history, built from this snapshot's tail fields.
    void seed_silent_frames();

    // Calls f(feature, name, history) for the 28 histories in order; `feature` is the history's
    // first FeatureId (SpectralCentroidStereo for the shared spectral-statistics history).
    template <class F>
    void for_each_history(F&& f) { visit_histories(*this, f); }
    template <class F>
    void for_each_history(F&& f) const { visit_histories(*this, f); }

private:
    template <class Self, class F>
    static void visit_histories(Self& s, F& f) {
        using feature::FeatureId;
        f(FeatureId::StftComplexStereo, std::string_view{"stft_complex"}, s.stft_complex);
        f(FeatureId::StftMagnitudeStereo, std::string_view{"stft_magnitude"}, s.stft_magnitude);
        f(FeatureId::StftPhaseStereo, std::string_view{"stft_phase"}, s.stft_phase);
        f(FeatureId::StftPhaseDeltaStereo, std::string_view{"stft_phase_delta"}, s.stft_phase_delta);
        f(FeatureId::StftInstantaneousFrequencyStereo, std::string_view{"stft_instantaneous_frequency"}, s.stft_instantaneous_frequency);
        f(FeatureId::StftStereoPhaseDiff, std::string_view{"stft_stereo_phase_diff"}, s.stft_stereo_phase_diff);
        f(FeatureId::CqtComplexStereo, std::string_view{"cqt_complex"}, s.cqt_complex);
        f(FeatureId::CqtMagnitudeStereo, std::string_view{"cqt_magnitude"}, s.cqt_magnitude);
        f(FeatureId::CqtOctaveFoldStereo, std::string_view{"cqt_octave_fold"}, s.cqt_octave_fold);
        f(FeatureId::HpcpStereo, std::string_view{"hpcp"}, s.hpcp);
        f(FeatureId::MelBandsStereo, std::string_view{"mel_bands"}, s.mel_bands);
        f(FeatureId::OnsetEnvelopeStereo, std::string_view{"onset_envelope"}, s.onset_envelope);
        f(FeatureId::OnsetFluxSpectrumStereo, std::string_view{"onset_flux_spectrum"}, s.onset_flux_spectrum);
        f(FeatureId::SpectralCentroidStereo, std::string_view{"spectral_stats"}, s.spectral_stats);
        f(FeatureId::BroadcastLoudness, std::string_view{"broadcast_loudness"}, s.broadcast_loudness);
        f(FeatureId::SpectralPeaksStereo, std::string_view{"spectral_peaks"}, s.spectral_peaks);
        f(FeatureId::PartialTracksStereo, std::string_view{"partial_tracks"}, s.partial_tracks);
        f(FeatureId::ShortTimePowerStereo, std::string_view{"short_time_power"}, s.short_time_power);
        f(FeatureId::ExcitationStereo, std::string_view{"excitation"}, s.excitation);
        f(FeatureId::LoudnessStereo, std::string_view{"loudness"}, s.loudness);
        f(FeatureId::TuningStereo, std::string_view{"tuning"}, s.tuning);
        f(FeatureId::DissonanceStereo, std::string_view{"dissonance"}, s.dissonance);
        f(FeatureId::PitchSalienceStereo, std::string_view{"pitch_salience"}, s.pitch_salience);
        f(FeatureId::TonalityHmsStereo, std::string_view{"tonality_hms"}, s.tonality_hms);
        f(FeatureId::ModulationStereo, std::string_view{"modulation"}, s.modulation);
        f(FeatureId::RoughnessStereo, std::string_view{"roughness"}, s.roughness);
        f(FeatureId::AnnoyanceStereo, std::string_view{"annoyance"}, s.annoyance);
        f(FeatureId::VibratoStereo, std::string_view{"vibrato"}, s.vibrato);
    }
};

}  // namespace analysis::store
