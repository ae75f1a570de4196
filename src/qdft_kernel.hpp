#pragma once
// The vector step of the QDFT, written once over a small set of vector operations `V`, so that
// every vector width performs the one-bin step's operations in the same order. A block of bins
// keeps its accumulators in registers over all queued samples: the constants and accumulators
// travel through the cache once per block of samples, not once per sample.
//
// Include only from a kernel translation unit, with `V` defined in an anonymous namespace there
// (so each instantiation is private to the unit built for its instruction set). `V` provides:
// kWidth (bins per step), Doubles, Offsets, load, store, load_offsets, broadcast, add, sub, mul,
// and gather_widen (the 32-bit samples at window[offsets], widened to 64 bits).
#include <algorithm>
#include <cstddef>

#include "qdft_simd.hpp"

namespace qdft::simd {

// Bins read their leaving samples from runs spread over the whole ring (one run per bin, most in
// lines of their own), which no hardware prefetcher follows: the runs of the blocks a few steps
// ahead are requested while the current block computes.
inline constexpr size_t kPrefetchBlocksAhead = 4;

inline void prefetch_runs(const KernelView& k, size_t first, size_t last, const float* window, size_t sample_count) {
    for (size_t b = first; b < last; ++b) {
        const float* run = window + k.input_offsets[b];
        for (size_t s = 0; s < sample_count; s += 16) __builtin_prefetch(run + s);
        __builtin_prefetch(run + sample_count - 1);
    }
}

template <class V>
inline size_t advance_blocks(const KernelView& k, const float* window, const double* samples, size_t sample_count) {
    using D = typename V::Doubles;
    if (sample_count == 0) return k.count - k.count % V::kWidth;
    const size_t ahead = kPrefetchBlocksAhead * V::kWidth;
    prefetch_runs(k, 0, std::min(ahead, k.count), window, sample_count);
    size_t i = 0;
    for (; i + V::kWidth <= k.count; i += V::kWidth) {
        if (i + ahead < k.count) {
            prefetch_runs(k, i + ahead, std::min(i + ahead + V::kWidth, k.count), window, sample_count);
        }
        const typename V::Offsets idx = V::load_offsets(k.input_offsets + i);
        const D r = V::load(k.inv_window_len + i);
        const D phase_re = V::load(k.input_phase_re + i);
        const D phase_im = V::load(k.input_phase_im + i);
        D rot_re[3], rot_im[3], acc_re[3], acc_im[3];
        for (int j = 0; j < 3; ++j) {
            rot_re[j] = V::load(k.rotation_re[j] + i);
            rot_im[j] = V::load(k.rotation_im[j] + i);
            acc_re[j] = V::load(k.accumulator_re[j] + i);
            acc_im[j] = V::load(k.accumulator_im[j] + i);
        }
        for (size_t s = 0; s < sample_count; ++s) {
            const D in = V::broadcast(samples[s]);
            const D out = V::gather_widen(window + s, idx);
            const D in_r = V::mul(in, r);
            const D delta_re = V::sub(V::mul(phase_re, in_r), V::mul(out, r));
            const D delta_im = V::mul(phase_im, in_r);
            for (int j = 0; j < 3; ++j) {
                // a = acc + delta, acc = a * rotation (complex product written out).
                const D a_re = V::add(acc_re[j], delta_re);
                const D a_im = V::add(acc_im[j], delta_im);
                acc_re[j] = V::sub(V::mul(a_re, rot_re[j]), V::mul(a_im, rot_im[j]));
                acc_im[j] = V::add(V::mul(a_re, rot_im[j]), V::mul(a_im, rot_re[j]));
            }
        }
        for (int j = 0; j < 3; ++j) {
            V::store(k.accumulator_re[j] + i, acc_re[j]);
            V::store(k.accumulator_im[j] + i, acc_im[j]);
        }
    }
    return i;
}

}  // namespace qdft::simd
