#pragma once
// Constant-Q transform: 1296 bins, 144 per octave upward from 27.5 Hz, each kept up to date after
// every sample by the sliding QDFT with a periodic Hann window applied in the frequency domain.
#include <complex>
#include <cstdint>
#include <span>
#include <vector>

#include "qdft.hpp"

namespace cqt {

inline constexpr double kMinFrequency = 27.5;
inline constexpr double kBinsPerOctave = 144.0;
inline constexpr uint64_t kBinCount = 1296;

class CqtProcessor {
public:
    // All memory of the transform is allocated here (about 2.9 MB of sample ring at 48 kHz).
    explicit CqtProcessor(float sample_rate);

    void push_sample(float sample) { qdft_.push_sample(sample); }
    void push_samples(std::span<const float> samples) { qdft_.push_samples(samples); }
    // The windowed spectrum, bin 0 first; valid until the processor is next changed.
    std::span<const std::complex<float>> complex_spectrum();
    void reset_state();

    // The bin table: bins()[0].window_len is the longest window, N_0.
    std::span<const qdft::QdftBin> bins() const { return qdft_.bins(); }
    const qdft::Qdft& qdft() const { return qdft_; }

private:
    qdft::Qdft qdft_;
    std::vector<std::complex<float>> spectrum_;
};

struct StereoCqtProcessor {
    CqtProcessor left;
    CqtProcessor right;

    explicit StereoCqtProcessor(float sample_rate) : left(sample_rate), right(sample_rate) {}
    // Both channels back to their state after construction, without reallocating.
    void reset_state() {
        left.reset_state();
        right.reset_state();
    }
};

}  // namespace cqt
