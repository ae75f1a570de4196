#pragma once
// STFT and constant-Q view nodes: magnitudes, phases, phase deltas, instantaneous frequencies, the
// inter-ear phase difference and the display magnitudes.
#include <complex>
#include <cstdint>
#include <span>
#include <vector>

namespace analysis::engine {

class AnalysisProcessor;
struct HopContext;

// 32-bit pi and 2 pi of the phase arithmetic.
inline constexpr float kPi = 3.1415927f;
inline constexpr float kTwoPi = 6.2831855f;
// A bin at or below this power has no usable phase.
inline constexpr float kMinPhasePower = 9.999999e-9f;

// x wrapped to [-pi, pi).
float wrap_phase(float x);

// Per bin: the deviation of the phase advance since the previous frame from the advance of the
// bin's centre frequency, and the frequency estimate it gives; bins without a usable phase in
// either frame get 0 and the bin frequency. Stops the program on a negative or NaN sample rate.
void fill_phase_delta_and_instantaneous_frequency(std::span<const std::complex<float>> current,
                                                  std::span<const std::complex<float>> previous,
                                                  std::span<const float> phase,
                                                  std::span<const float> previous_phase, float sample_rate,
                                                  uint64_t size, uint64_t hop, std::vector<float>& phase_delta_out,
                                                  std::vector<float>& inst_freq_out);

// Replaces the values by their centred three-point moving average (two points at the ends).
void smooth_in_place(std::span<float> values, std::vector<float>& scratch);

// Node `stft_views`.
void run_stft_view_node(AnalysisProcessor& p, HopContext& ctx);
// Node `cqt_views`.
void run_cqt_view_node(AnalysisProcessor& p, HopContext& ctx);

}  // namespace analysis::engine
