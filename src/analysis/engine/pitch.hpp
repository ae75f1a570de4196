#pragma once
// Per-ear pitch features computed from one hop's spectral peaks or constant-Q magnitudes: the
// octave fold, the harmonic pitch-class profile (HPCP), the tuning estimate and the virtual-pitch
// salience curve with its candidates. Pure functions; the caller owns and reuses the buffers.
#include <cstddef>
#include <span>
#include <vector>

#include "analysis/store/frames.hpp"
#include "analysis/store/psychoacoustic_frames.hpp"

namespace analysis::engine {

inline constexpr std::size_t kMaxPitchCandidates = 8;

// All octaves of the constant-Q magnitudes summed onto 144 bins (bin 0 at A) and averaged over the
// complete octaves when there are at least two; values at most 1e-4 become 0. `out` ends with
// exactly 144 values.
void fill_cqt_octave_fold_from_cqt_magnitudes(std::span<const float> magnitudes, std::vector<float>& out);

// 36-bin pitch-class profile (bin 0 at C, three bins per semitone) of the peaks' parabolic
// frequencies and their first eight subharmonics, corrected by the peaks' common tuning offset, with
// the register up to 500 Hz and the one above normalised separately and then together. `out` ends
// with exactly 36 values.
void fill_hpcp_from_spectral_peaks(std::span<const store::SpectralPeak> peaks, std::vector<float>& out);

// Deviation of the peaks' refined frequencies from the equal-tempered grid at A4 = 440 Hz: a
// 36-bin cents histogram, the circular mean in cents and its strength.
store::TuningChannel compute_tuning_channel(std::span<const store::SpectralPeak> peaks);

// Harmonic summation of the peaks onto `pitch_axis` (Hz, ascending, on the constant-Q grid), up to
// eight candidate pitches with their harmonicity, and the curve's confidence. The scratch vectors
// are reused from call to call; the result owns new shared arrays.
store::PitchSalienceChannel compute_pitch_salience_channel(std::span<const store::SpectralPeak> peaks,
                                                           std::span<const float> pitch_axis,
                                                           std::vector<float>& salience_scratch,
                                                           std::vector<store::PitchCandidate>& candidate_scratch);

}  // namespace analysis::engine
