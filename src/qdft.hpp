#pragma once
// Sliding quality-factor DFT: every bin has its own window length, inversely proportional to its
// centre frequency, and is advanced by a constant-cost recurrence per input sample. Three kernels
// per bin (DFT bins Q-1, Q, Q+1 of the bin's window length) let a two-term cosine window be
// applied in the frequency domain. All windows end at the newest sample.
//
// Every path (bin records one at a time, AVX2, AVX-512) performs the same IEEE operations in the
// same order per bin, so their accumulators are bit-identical.
//
// Samples reach the bins in blocks: push_sample stores the sample in the ring and queues it, and
// the queue is applied when it is full or when the spectrum is read. A block of bins then runs
// through every queued sample while its accumulators stay in registers, which halves the cost
// per sample against one pass over all bins per sample; the result is the same, bit for bit,
// because each bin still sees its samples one at a time, in order.
#include <array>
#include <complex>
#include <cstdint>
#include <optional>
#include <span>
#include <vector>

#include "util/aligned.hpp"

namespace qdft {

// Samples queued before the bins are advanced; the ring keeps this many samples beyond the
// longest window so that every queued sample still finds the sample that leaves each bin.
inline constexpr uint64_t kPendingBlock = 64;

struct QdftBin {
    std::complex<double> input_phase;                     // (cos, sin)(-2 pi Q)
    std::array<std::complex<double>, 3> kernel_rotations;  // (cos, sin)(2 pi (Q + d) / N), d = -1, 0, +1
    std::array<std::complex<double>, 3> accumulators;
    double quality = 0.0;
    uint64_t window_len = 1;
    uint64_t input_offset = 0;  // ring position of the window's first sample
    double inv_window_len = 1.0;
};

// Structure-of-arrays copy of the bins for the vector paths; one element per bin in every array.
struct WindowedNewestKernel {
    util::AlignedVector<int32_t> input_offsets;
    util::AlignedVector<double> inv_window_len;
    util::AlignedVector<double> input_phase_re;
    util::AlignedVector<double> input_phase_im;
    std::array<util::AlignedVector<double>, 3> kernel_rotation_re;
    std::array<util::AlignedVector<double>, 3> kernel_rotation_im;
    std::array<util::AlignedVector<double>, 3> accumulator_re;
    std::array<util::AlignedVector<double>, 3> accumulator_im;
    bool use_avx512 = false;
    bool use_avx2 = false;

    // Advance every bin by `samples` (oldest first, widened to 64 bits). `window` is the ring run
    // as of the first of them: window[offset_k + j] is the sample leaving bin k at sample j.
    // Call only on a processor with the instruction set.
    void update_avx2(std::span<const float> window, std::span<const double> samples);
    void update_avx512(std::span<const float> window, std::span<const double> samples);
    void zero_accumulators();
};

struct WindowCoefficients {
    float a0 = 0.5f;
    float a1 = -0.5f;
};

struct QdftParams {
    double sample_rate = 48000.0;
    double min_frequency = 27.5;
    double bins_per_octave = 144.0;
    uint64_t bin_count = 1296;
    WindowCoefficients window;
};

class Qdft {
public:
    // Allocates everything the transform needs; the vector kernel is chosen here, once.
    explicit Qdft(const QdftParams& params);

    void push_sample(float sample);
    // The same as push_sample for each sample in turn.
    void push_samples(std::span<const float> samples);
    // Applies the queued samples: afterwards every accumulator is up to date with the newest sample.
    void apply_pending();
    // X_k = a0 acc_0 + (a1 / 2) (acc_-1 + acc_+1), rounded to 32-bit floats; out has one slot per
    // bin. Applies the queued samples first.
    void windowed_spectrum(std::span<std::complex<float>> out);
    // Back to the state after construction; constants are kept.
    void reset_state();

    // The accumulators in these are current only after apply_pending().
    std::span<const QdftBin> bins() const { return bins_; }
    const std::optional<WindowedNewestKernel>& newest_kernel() const { return newest_kernel_; }
    uint64_t ring_len() const { return ring_len_; }
    uint64_t pending_count() const { return pending_count_; }
    uint64_t write_pos() const { return write_pos_; }
    WindowCoefficients window() const { return window_; }
    bool windows_end_at_newest() const { return windows_end_at_newest_; }

private:
    void update_bins(std::span<const float> window, std::span<const double> samples);

    std::vector<QdftBin> bins_;
    std::vector<float> ring_;  // 2M samples; each stored twice, M apart
    std::optional<WindowedNewestKernel> newest_kernel_;
    uint64_t ring_len_ = 0;  // M = N_0 + kPendingBlock
    uint64_t write_pos_ = 0;
    std::array<double, kPendingBlock> pending_{};
    uint64_t pending_count_ = 0;
    WindowCoefficients window_;
    bool windows_end_at_newest_ = false;
};

}  // namespace qdft
