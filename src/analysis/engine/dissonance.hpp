#pragma once
// Sensory dissonance of one ear from its strongest audible spectral peaks: the Plomp-Levelt
// roughness of every peak pair (Sethares' parameterisation), weighted by the smaller of the two
// peaks' loudness-like weights, sorted into interval classes, with the most dissonant pairs kept.
#include <cstddef>
#include <span>
#include <vector>

#include "analysis/store/frames.hpp"
#include "analysis/store/psychoacoustic_frames.hpp"

namespace analysis::engine {

inline constexpr std::size_t kMaxDyads = 16;
// At most 64 candidates make this many pairs.
inline constexpr std::size_t kMaxPeakPairs = 64 * 63 / 2;

// Plomp-Levelt roughness of two partials at lo < hi Hz: 0 at unison, at most about 0.1808.
float plomp_levelt_roughness(float lo, float hi);

// Equal-tempered interval class 0..11 of an interval in cents, octaves folded; a half goes up, so
// 50 cents is class 1 and 1150 cents class 0.
std::size_t interval_class(float cents);

// Audibility (0..1) of a frequency, interpolated linearly in a per-bin list of the 2048-point
// transform at `sample_rate`. Frequencies beyond the list take its last entry; an empty list or a
// rate that is not positive gives 0.
float interpolated_audibility(std::span<const float> audibility, float sample_rate, float frequency_hz);

// The dissonance of one ear. `candidates`, `weights` and `dyads` are scratch lists reused from call
// to call (`dyads` grows to kMaxPeakPairs); the result owns a new shared list of at most 16 dyads.
store::DissonanceChannel compute_dissonance_channel(std::span<const store::SpectralPeak> peaks,
                                                    std::span<const float> audibility, float sample_rate,
                                                    std::vector<store::SpectralPeak>& candidates,
                                                    std::vector<float>& weights, std::vector<store::Dyad>& dyads);

}  // namespace analysis::engine
