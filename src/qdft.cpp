/*
 * Computes a constant-Q sliding DFT. Each bin keeps three complex accumulators, at its centre and
 * one step either side, fed from a doubled ring buffer whose windows are always contiguous in
 * memory. Samples are queued in blocks of kPendingBlock and applied together. A scalar per-bin
 * loop applies them; when every window ends at the newest sample and the CPU has AVX2, a
 * structure-of-arrays kernel does instead, with AVX2 or AVX-512 and a scalar tail.
 * windowed_spectrum flushes the queue and blends the three accumulators of each bin with the
 * window's a0 and a1.
 */
#include "qdft.hpp"

#include <algorithm>
#include <cmath>
#include <limits>
#include <numbers>

#include "qdft_simd.hpp"
#include "util/numeric.hpp"
#include "util/panic.hpp"
#include "util/simd.hpp"

namespace qdft {
namespace {

struct Delta {
    double re;
    double im;
};

// The one-bin step. The vector kernels repeat exactly these operations in this order.
inline Delta bin_delta(double in, double out, double r, double phase_re, double phase_im) {
    // Adds the entering sample turned by the bin's input phase and removes the leaving sample,
    // both scaled by 1/N: the delta is r times (in times phase minus out).
    const double in_r = in * r;
    return {phase_re * in_r - out * r, phase_im * in_r};
}

inline void rotate_accumulate(double& acc_re, double& acc_im, Delta d, double rot_re, double rot_im) {
    const double a_re = acc_re + d.re;
    const double a_im = acc_im + d.im;
    // The delta is added before rotating. The three accumulators share one delta but each rotates
    // by its own angle.
    acc_re = a_re * rot_re - a_im * rot_im;
    acc_im = a_re * rot_im + a_im * rot_re;
}

// std::complex guarantees this layout; it lets the step update the parts in place.
inline double* parts(std::complex<double>& c) { return reinterpret_cast<double*>(&c); }

simd::KernelView view_of(WindowedNewestKernel& k) {
    simd::KernelView v;
    // The view holds raw pointers into the kernel's vectors, so it must not outlive them or be
    // used after they resize.
    v.count = k.input_offsets.size();
    v.input_offsets = k.input_offsets.data();
    v.inv_window_len = k.inv_window_len.data();
    v.input_phase_re = k.input_phase_re.data();
    v.input_phase_im = k.input_phase_im.data();
    for (int j = 0; j < 3; ++j) {
        v.rotation_re[j] = k.kernel_rotation_re[j].data();
        v.rotation_im[j] = k.kernel_rotation_im[j].data();
        v.accumulator_re[j] = k.accumulator_re[j].data();
        v.accumulator_im[j] = k.accumulator_im[j].data();
    }
    return v;
}

// Bins the vector loop left over, one at a time.
void advance_rest(const simd::KernelView& k, size_t first, std::span<const float> window,
                  std::span<const double> samples) {
    for (size_t i = first; i < k.count; ++i) {
        const int32_t offset = k.input_offsets[i];
        // Panics rather than read past the window when a bin's offset plus the block length runs
        // beyond its end.
        if (offset < 0 || static_cast<size_t>(offset) + samples.size() > window.size()) {
            util::panic("QDFT input offset outside the sample window");
        }
        for (size_t s = 0; s < samples.size(); ++s) {
            const double out = window[static_cast<size_t>(offset) + s];
            const Delta d = bin_delta(samples[s], out, k.inv_window_len[i], k.input_phase_re[i], k.input_phase_im[i]);
            for (int j = 0; j < 3; ++j) {
                rotate_accumulate(k.accumulator_re[j][i], k.accumulator_im[j][i], d, k.rotation_re[j][i],
                                  k.rotation_im[j][i]);
            }
        }
    }
}

WindowedNewestKernel build_kernel(std::span<const QdftBin> bins, util::SimdPath path) {
    const size_t n = bins.size();
    WindowedNewestKernel k;
    k.input_offsets.resize(n);
    k.inv_window_len.resize(n);
    k.input_phase_re.resize(n);
    k.input_phase_im.resize(n);
    for (int j = 0; j < 3; ++j) {
        k.kernel_rotation_re[j].resize(n);
        k.kernel_rotation_im[j].resize(n);
        k.accumulator_re[j].assign(n, 0.0);
        k.accumulator_im[j].assign(n, 0.0);
    }
    for (size_t i = 0; i < n; ++i) {
        const QdftBin& b = bins[i];
        // Offsets are stored as int32 to match the SIMD index width, so any larger offset panics.
        if (b.input_offset > static_cast<uint64_t>(std::numeric_limits<int32_t>::max())) {
            util::panic("QDFT input offsets must fit the SIMD index width");
        }
        k.input_offsets[i] = static_cast<int32_t>(b.input_offset);
        k.inv_window_len[i] = b.inv_window_len;
        k.input_phase_re[i] = b.input_phase.real();
        k.input_phase_im[i] = b.input_phase.imag();
        for (int j = 0; j < 3; ++j) {
            k.kernel_rotation_re[j][i] = b.kernel_rotations[j].real();
            k.kernel_rotation_im[j][i] = b.kernel_rotations[j].imag();
        }
    }
    k.use_avx512 = path == util::SimdPath::Avx512 && util::cpu_has_avx2();
    k.use_avx2 = true;
    return k;
}

}  // namespace

void WindowedNewestKernel::update_avx2(std::span<const float> window, std::span<const double> samples) {
    const simd::KernelView v = view_of(*this);
    size_t done = 0;
    // Without x86 kernels, done stays 0 and every bin takes the scalar loop. Otherwise the vector
    // kernel reports how many bins it finished, and the scalar loop starts at that bin.
    if constexpr (util::kX86Kernels) done = simd::advance_avx2(v, window.data(), samples.data(), samples.size());
    advance_rest(v, done, window, samples);
}

void WindowedNewestKernel::update_avx512(std::span<const float> window, std::span<const double> samples) {
    const simd::KernelView v = view_of(*this);
    size_t done = 0;
    if constexpr (util::kX86Kernels) done = simd::advance_avx512(v, window.data(), samples.data(), samples.size());
    advance_rest(v, done, window, samples);
}

void WindowedNewestKernel::zero_accumulators() {
    for (int j = 0; j < 3; ++j) {
        std::fill(accumulator_re[j].begin(), accumulator_re[j].end(), 0.0);
        std::fill(accumulator_im[j].begin(), accumulator_im[j].end(), 0.0);
    }
}

Qdft::Qdft(const QdftParams& params) : bins_(params.bin_count), window_(params.window) {
    const double sr = params.sample_rate;
    // alpha is the relative gap between neighbouring bins, and quality works out to 1/alpha. For
    // example, 1 bin per octave gives alpha 1 and quality 1, so a 1000 Hz bin at 48000 Hz gets a
    // window of ceil(48000 / 1000) = 48 samples.
    const double alpha = std::exp2(1.0 / params.bins_per_octave) - 1.0;
    const double two_pi = 2.0 * std::numbers::pi;

    // Window lengths before the clamp to 1: the offsets are measured from them.
    std::vector<uint64_t> raw_len(bins_.size());
    for (size_t k = 0; k < bins_.size(); ++k) {
        QdftBin& b = bins_[k];
        const double f = std::exp2(static_cast<double>(k) / params.bins_per_octave) * params.min_frequency;
        b.quality = f / (f * alpha);
        raw_len[k] = util::saturating_cast<uint64_t>(std::ceil((b.quality * sr) / f));
        b.window_len = std::max<uint64_t>(raw_len[k], 1);
        b.inv_window_len = 1.0 / static_cast<double>(b.window_len);
    }
    // With positive bins_per_octave, bin 0 has the lowest frequency and so the longest window; an
    // empty bank gives 0.
    const uint64_t longest = bins_.empty() ? 0 : bins_[0].window_len;

    windows_end_at_newest_ = true;
    for (size_t k = 0; k < bins_.size(); ++k) {
        QdftBin& b = bins_[k];
        // Places each window to end where the longest one ends: for example, longest 96 and raw
        // length 48 give offset 48.
        b.input_offset = longest > raw_len[k] ? longest - raw_len[k] : 0;
        b.input_phase = {std::cos(-two_pi * b.quality), std::sin(-two_pi * b.quality)};
        const double n = static_cast<double>(b.window_len);
        for (int j = 0; j < 3; ++j) {
            // The three rotations sit at quality - 1, quality and quality + 1 cycles per window:
            // the centre bin and the two neighbours that windowed_spectrum blends.
            const double angle = (b.quality + static_cast<double>(j - 1)) * two_pi / n;
            b.kernel_rotations[j] = {std::cos(angle), std::sin(angle)};
        }
        // A window clamped up to 1, or one longer than bin 0's, no longer ends at the newest
        // sample, which rules out the kernel.
        if (b.input_offset + b.window_len != longest) windows_end_at_newest_ = false;
    }

    const util::SimdPath path = util::best_simd_path();
    // Built only when every window ends at the newest sample, a vector path exists and the CPU has
    // AVX2; otherwise update_bins handles every block.
    if (windows_end_at_newest_ && path != util::SimdPath::Scalar && util::cpu_has_avx2()) {
        newest_kernel_ = build_kernel(bins_, path);
    }

    // The ring holds the longest window plus one block. It is doubled, so a run of ring_len_
    // samples from any write position lies contiguous.
    ring_len_ = longest + kPendingBlock;
    ring_.assign(2 * ring_len_, 0.0f);
}

void Qdft::push_sample(float sample) {
    ring_[write_pos_] = sample;
    // Every sample is written into both halves, ring_len_ apart, so windows never wrap.
    ring_[write_pos_ + ring_len_] = sample;
    write_pos_ = write_pos_ + 1 == ring_len_ ? 0 : write_pos_ + 1;
    pending_[pending_count_++] = static_cast<double>(sample);
    // A full queue is applied at once, so pending_ never overflows.
    if (pending_count_ == kPendingBlock) apply_pending();
}

void Qdft::push_samples(std::span<const float> samples) {
    for (const float x : samples) push_sample(x);
}

void Qdft::apply_pending() {
    if (pending_count_ == 0) return;
    // The newest M samples start at write_pos; the oldest queued sample is the newest of its own
    // window, whose leaving samples start kPendingBlock - pending_count_ further in.
    const uint64_t longest = ring_len_ - kPendingBlock;
    // Worked case: with a full block, the window starts at write_pos_, the oldest sample held, and
    // spans all ring_len_ samples.
    const std::span<const float> window =
        std::span<const float>(ring_).subspan(write_pos_ + kPendingBlock - pending_count_, longest + pending_count_);
    const std::span<const double> samples(pending_.data(), pending_count_);
    if (newest_kernel_) {
        if (newest_kernel_->use_avx512) {
            newest_kernel_->update_avx512(window, samples);
        } else {
            newest_kernel_->update_avx2(window, samples);
        }
    } else {
        update_bins(window, samples);
    }
    // Cleared only after the update, which reads pending_ through samples.
    pending_count_ = 0;
}

void Qdft::update_bins(std::span<const float> window, std::span<const double> samples) {
    // Each bin's leaving samples lie far from the previous bin's: fetch a few bins ahead.
    constexpr size_t kAhead = 4;
    for (size_t k = 0; k < bins_.size(); ++k) {
        // Skipped for an empty block, where run + size - 1 would point before the run.
        if (k + kAhead < bins_.size() && !samples.empty()) {
            const float* run = window.data() + bins_[k + kAhead].input_offset;
            __builtin_prefetch(run);
            __builtin_prefetch(run + samples.size() - 1);
        }
        QdftBin& b = bins_[k];
        const double r = b.inv_window_len;
        const double phase_re = b.input_phase.real();
        const double phase_im = b.input_phase.imag();
        for (size_t s = 0; s < samples.size(); ++s) {
            const Delta d = bin_delta(samples[s], static_cast<double>(window[b.input_offset + s]), r, phase_re, phase_im);
            for (int j = 0; j < 3; ++j) {
                double* acc = parts(b.accumulators[j]);
                rotate_accumulate(acc[0], acc[1], d, b.kernel_rotations[j].real(), b.kernel_rotations[j].imag());
            }
        }
    }
}

void Qdft::windowed_spectrum(std::span<std::complex<float>> out) {
    apply_pending();
    const double a0 = window_.a0;
    const double half_a1 = window_.a1 / 2.0f;
    // Writes only as many entries as both out and the bins allow; any extra entries of out keep
    // their values.
    const size_t n = std::min(out.size(), bins_.size());
    for (size_t k = 0; k < n; ++k) {
        double re[3], im[3];
        for (int j = 0; j < 3; ++j) {
            if (newest_kernel_) {
                re[j] = newest_kernel_->accumulator_re[j][k];
                im[j] = newest_kernel_->accumulator_im[j][k];
            } else {
                re[j] = bins_[k].accumulators[j].real();
                im[j] = bins_[k].accumulators[j].imag();
            }
        }
        // a0 times the centre plus a1/2 times the sum of both neighbours. For example, a0 0.5, a1
        // 0.5 and real parts 2, 4, 6 give 0.5·4 + 0.25·8 = 4.
        out[k] = {static_cast<float>(a0 * re[1] + half_a1 * (re[0] + re[2])),
                  static_cast<float>(a0 * im[1] + half_a1 * (im[0] + im[2]))};
    }
}

void Qdft::reset_state() {
    // Clears both halves of the ring and whichever accumulators are in use. The bins' lengths,
    // offsets and rotations stay as built.
    std::fill(ring_.begin(), ring_.end(), 0.0f);
    write_pos_ = 0;
    pending_count_ = 0;
    if (newest_kernel_) newest_kernel_->zero_accumulators();
    for (QdftBin& b : bins_) b.accumulators = {};
}

}  // namespace qdft
