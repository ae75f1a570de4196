#pragma once
// Sample-rate gates of the roughness and tonality models, and the critical-band formulas that the
// roughness gate and model share. Every place that offers, builds or sizes these features applies
// the same test first.
#include <cstdint>
#include <optional>

namespace analysis {

// Critical-band rate in Bark of a frequency in Hz (negative frequencies count as 0).
float critical_band_rate(float f_hz);
// Critical bandwidth in Hz around a frequency.
float critical_bandwidth(float f_hz);
// The frequency whose critical-band rate is z, by 40 halvings of [0, 24000].
float bark_to_hz(float z);

// Roughness (and annoyance) gate: 32 kHz to 192 kHz with the critical-band tests.
bool roughness_supports_input_rate(float rate);

// The tonality model's resampling ratio to 48 kHz (rate * up / down = 48000).
struct ResampleRatio {
    uint32_t up = 1;
    uint32_t down = 1;
};
// The reduced ratio when the rate passes the tonality gate (a whole rate, both terms at most 1000).
std::optional<ResampleRatio> tonality_resample_ratio(float rate);
bool tonality_supports_input_rate(float rate);

}  // namespace analysis
