/*
 * Builds a snapshot for an engine that has heard nothing yet, from the sample rate alone. Each
 * array channel gets its own zero-filled array from its own call. STFT channels are sized by the
 * STFT bin count and constant-Q channels by the CQT count. The octave fold, pitch-class and mel
 * channels each use their own store constant. The rate is stored exactly as given, so a zero or
 * negative rate passes through.
 */
#include "analysis/engine/snapshot.hpp"

namespace analysis::engine {

AnalysisSnapshot AnalysisSnapshot::silent(float sample_rate) {
    using store::zero_complex_frame;
    using store::zero_f32_frame;
    // Default construction leaves the onset and spectral scalars and both frame indices at 0, and
    // every optional frame empty.
    AnalysisSnapshot s;
    s.stft_complex_left = zero_complex_frame(store::kStftBins);
    s.stft_complex_right = zero_complex_frame(store::kStftBins);
    s.stft_magnitude_left = zero_f32_frame(store::kStftBins);
    s.stft_magnitude_right = zero_f32_frame(store::kStftBins);
    s.stft_phase_left = zero_f32_frame(store::kStftBins);
    s.stft_phase_right = zero_f32_frame(store::kStftBins);
    s.stft_phase_delta_left = zero_f32_frame(store::kStftBins);
    s.stft_phase_delta_right = zero_f32_frame(store::kStftBins);
    s.stft_instantaneous_frequency_left = zero_f32_frame(store::kStftBins);
    s.stft_instantaneous_frequency_right = zero_f32_frame(store::kStftBins);
    s.stft_stereo_phase_diff = zero_f32_frame(store::kStftBins);
    s.cqt_complex_left = zero_complex_frame(store::kCqtBins);
    s.cqt_complex_right = zero_complex_frame(store::kCqtBins);
    s.cqt_magnitude_left = zero_f32_frame(store::kCqtBins);
    s.cqt_magnitude_right = zero_f32_frame(store::kCqtBins);
    s.cqt_octave_fold_left = zero_f32_frame(store::kOctaveFoldBins);
    s.cqt_octave_fold_right = zero_f32_frame(store::kOctaveFoldBins);
    s.hpcp_left = zero_f32_frame(store::kHpcpBins);
    s.hpcp_right = zero_f32_frame(store::kHpcpBins);
    s.mel_bands_left = zero_f32_frame(store::kMelBands);
    s.mel_bands_right = zero_f32_frame(store::kMelBands);
    s.hop = 512;
    s.sample_rate = sample_rate;
    return s;
}

}  // namespace analysis::engine
