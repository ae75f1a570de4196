#pragma once
// The engine's output record: the newest result of every feature channel. The engine owns one live
// snapshot and hands out copies; a copy shares every payload array (reference counts only), and a
// node replaces a member with a new array instead of writing into one a copy may hold.
#include <cstdint>
#include <optional>

#include "analysis/store/frames.hpp"
#include "analysis/store/psychoacoustic_frames.hpp"

namespace analysis::engine {

struct AnalysisSnapshot {
    store::SharedComplex stft_complex_left;
    store::SharedComplex stft_complex_right;
    store::SharedF32 stft_magnitude_left;
    store::SharedF32 stft_magnitude_right;
    store::SharedF32 stft_phase_left;
    store::SharedF32 stft_phase_right;
    store::SharedF32 stft_phase_delta_left;
    store::SharedF32 stft_phase_delta_right;
    store::SharedF32 stft_instantaneous_frequency_left;
    store::SharedF32 stft_instantaneous_frequency_right;
    store::SharedF32 stft_stereo_phase_diff;
    store::SharedComplex cqt_complex_left;
    store::SharedComplex cqt_complex_right;
    store::SharedF32 cqt_magnitude_left;
    store::SharedF32 cqt_magnitude_right;
    store::SharedF32 cqt_octave_fold_left;
    store::SharedF32 cqt_octave_fold_right;
    store::SharedF32 hpcp_left;
    store::SharedF32 hpcp_right;
    store::SharedF32 mel_bands_left;
    store::SharedF32 mel_bands_right;

    uint64_t hop = 512;               // hop of the newest STFT or CQT frame
    uint64_t stft_frame_index = 0;    // absolute sample position of the newest STFT-based output
    uint64_t cqt_frame_index = 0;     // the same for the newest CQT-based output
    float sample_rate = 0.0f;

    float onset_left = 0.0f;
    float onset_right = 0.0f;
    float onset_mid = 0.0f;
    float spectral_centroid_left = 0.0f;
    float spectral_centroid_right = 0.0f;
    float spectral_rolloff_left = 0.0f;
    float spectral_rolloff_right = 0.0f;
    float spectral_flatness_left = 0.0f;
    float spectral_flatness_right = 0.0f;

    // Absent until the producing node has produced one.
    std::optional<store::StereoOnsetFrame> onset;
    std::optional<store::StereoOnsetFluxFrame> onset_flux;
    std::optional<store::BroadcastLoudnessFrame> broadcast_loudness;
    std::optional<store::StereoPeakListFrame> spectral_peaks;
    std::optional<store::PartialTracksFrame> partial_tracks;
    std::optional<store::ShortTimePowerFrame> short_time_power;
    std::optional<store::ExcitationFrame> excitation;
    std::optional<store::LoudnessFrame> loudness;
    std::optional<store::TuningFrame> tuning;
    std::optional<store::DissonanceFrame> dissonance;
    std::optional<store::PitchSalienceFrame> pitch_salience;
    std::optional<store::TonalityHmsFrame> tonality_hms;
    std::optional<store::ModulationFrame> modulation;
    std::optional<store::RoughnessFrame> roughness;
    std::optional<store::AnnoyanceFrame> annoyance;
    std::optional<store::VibratoFrame> vibrato;

    // Every array channel a separate zero array of full length, hop 512, indices 0, no frames.
    static AnalysisSnapshot silent(float sample_rate);

    // Member-wise copy: plain values copied, every payload array shared.
    AnalysisSnapshot clone() const { return *this; }
};

}  // namespace analysis::engine

namespace analysis {
// The engine's snapshot is also known by its short name.
using engine::AnalysisSnapshot;
}  // namespace analysis
