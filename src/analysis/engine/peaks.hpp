#pragma once
// Spectral peaks of one ear's 8192-point spectrum: local maxima between 50 and 5000 Hz with a
// parabolic and a phase-based frequency estimate, and the selection of the strongest peaks.
#include <complex>
#include <cstddef>
#include <cstdint>
#include <span>
#include <vector>

#include "analysis/store/frames.hpp"

namespace analysis::engine {

inline constexpr float kPeakMinHz = 50.0f;
inline constexpr float kPeakMaxHz = 5000.0f;
// Peaks published per ear, and candidates of the dissonance estimate.
inline constexpr std::size_t kStrongestPeaks = 64;

// Clears `peaks_out` and refills it with the local maxima of `bins` whose parabolic frequency lies
// in [50, 5000] Hz, in ascending bin order. `inst_freq` (per-bin instantaneous frequencies) and
// `previous` (the bins of the frame one hop earlier) are optional: pass an empty span when absent.
// Without either, the refined frequency is the bin frequency. Allocates nothing once the scratch and
// output lists have grown. A negative or NaN sample rate stops the program.
void fill_spectral_peaks(std::span<const std::complex<float>> bins, std::span<const float> inst_freq,
                         std::span<const std::complex<float>> previous, float sample_rate, uint64_t size,
                         uint64_t hop, std::vector<float>& power_scratch,
                         std::vector<store::SpectralPeak>& peaks_out);

// Reorders `peaks` by magnitude, largest first, in IEEE total order (a NaN with the sign bit clear
// before every number, one with it set after every number), and cuts the list to its first `count`.
// Peaks of equal magnitude end in no particular order.
void keep_strongest_peaks(std::vector<store::SpectralPeak>& peaks, std::size_t count);

// The 64 strongest peaks, largest magnitude first, as a new shared array (copied via `scratch`).
store::SharedArray<store::SpectralPeak> top_peaks(std::span<const store::SpectralPeak> peaks,
                                                  std::vector<store::SpectralPeak>& scratch);

// Fills `candidates` with the 64 strongest peaks whose refined frequency and magnitude are both
// positive (NaN fails either test), largest magnitude first.
void select_strongest_peaks(std::span<const store::SpectralPeak> peaks,
                            std::vector<store::SpectralPeak>& candidates);

}  // namespace analysis::engine
