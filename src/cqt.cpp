/*
 * Wraps a sliding QDFT set up with the constant-Q bin layout and keeps one buffer that receives
 * the windowed spectrum on request.
 */
#include "cqt.hpp"

#include <algorithm>

namespace cqt {

CqtProcessor::CqtProcessor(float sample_rate)
    : qdft_(qdft::QdftParams{.sample_rate = static_cast<double>(sample_rate),
                             .min_frequency = kMinFrequency,
                             .bins_per_octave = kBinsPerOctave,
                             .bin_count = kBinCount,
                             .window = {.a0 = 0.5f, .a1 = -0.5f}}),
      spectrum_(kBinCount) {}

// The window is applied again on each call, overwriting the buffer that the returned span views.
std::span<const std::complex<float>> CqtProcessor::complex_spectrum() {
    qdft_.windowed_spectrum(spectrum_);
    return spectrum_;
}

void CqtProcessor::reset_state() {
    qdft_.reset_state();
    std::fill(spectrum_.begin(), spectrum_.end(), std::complex<float>{});
}

}  // namespace cqt
