#pragma once
// Stereo short-time Fourier transform: keeps the newest N samples of each channel and, on
// request, returns the periodic-Hann-windowed forward transform of both.
#include <complex>
#include <cstdint>
#include <optional>
#include <span>
#include <vector>

#include "util/fft.hpp"

namespace stft {

// One snapshot of both channels: bins 0 .. N/2 - 1 (the Nyquist bin is not kept).
struct ComplexStftFrame {
    std::vector<std::complex<float>> left;
    std::vector<std::complex<float>> right;
    uint64_t sample_index = 0;  // the caller's count of samples pushed so far
    uint64_t size = 0;          // N
    uint64_t hop = 0;
    float sample_rate = 0.0f;
    // A channel whose transform would overflow 32-bit floats (samples near the float range) has
    // infinite bins above; `*_scaled` then holds its transform with the windowed samples times
    // 2^-exponent, finite, for statistics that do not depend on the level. Empty and 0 otherwise.
    std::vector<std::complex<float>> left_scaled;
    std::vector<std::complex<float>> right_scaled;
    int left_exponent = 0;
    int right_exponent = 0;
};

// The newest samples of one channel, oldest first, at most `capacity` of them. A fixed ring so
// that pushing never allocates.
class SampleQueue {
public:
    explicit SampleQueue(uint64_t capacity);
    void push(float x);
    void push(std::span<const float> samples);
    uint64_t len() const { return count_; }
    // The queued samples, oldest first, as two contiguous runs (the second empty unless the
    // queue wraps around the end of its ring).
    std::span<const float> older_run() const;
    std::span<const float> newer_run() const;

private:
    std::vector<float> ring_;
    uint64_t head_ = 0;  // position of the oldest sample
    uint64_t count_ = 0;
};

class StereoStftProcessor {
public:
    // Stops the program unless size is a power of two and hop is positive.
    StereoStftProcessor(uint64_t size, uint64_t hop);

    void push_sample(float left, float right);
    // The same as push_sample for each pair in turn (the shorter length counts).
    void push_samples(std::span<const float> left, std::span<const float> right);
    // Nothing before the first sample; otherwise the transform of the newest samples, aligned to
    // the end of the window (zeros in front while fewer than N have arrived).
    std::optional<ComplexStftFrame> snapshot(uint64_t sample_index, float sample_rate);
    // The same into a caller-owned frame whose buffers are reused, so that a caller taking one
    // frame per hop allocates nothing once they have grown; false (frame untouched) when
    // snapshot() would return nothing.
    bool snapshot_into(ComplexStftFrame& frame, uint64_t sample_index, float sample_rate);

    // w[n] = sin(pi n / N)^2, evaluated in 32-bit floats.
    std::span<const float> window() const { return window_; }
    uint64_t size() const { return size_; }
    uint64_t hop() const { return hop_; }

private:
    // The windowed samples times 2^-exponent, transformed into `bins`.
    void transform_channel(const SampleQueue& samples, int exponent, std::vector<std::complex<float>>& bins);
    // Both transforms of one channel: plain, and scaled down when the plain one would overflow.
    void transform_channel(const SampleQueue& samples, std::vector<std::complex<float>>& bins,
                           std::vector<std::complex<float>>& scaled, int& exponent);

    std::vector<float> window_;
    SampleQueue left_samples_;
    SampleQueue right_samples_;
    fft::ComplexF32 fft_;  // shared by both channels; its input buffer is the work area
    uint64_t size_;
    uint64_t hop_;
};

}  // namespace stft
