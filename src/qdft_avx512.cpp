// AVX-512 kernel: 8 bins per step. Same operations, in the same order, as the one-bin step; like
// the AVX2 kernel it keeps a block's accumulators in registers over all pending samples.
#include <immintrin.h>

#include "qdft_simd.hpp"

namespace qdft::simd {
namespace {

// a = acc + delta, acc = a * rotation (complex product written out).
inline void rotate_accumulate(__m512d& acc_re, __m512d& acc_im, __m512d rot_re, __m512d rot_im, __m512d delta_re,
                              __m512d delta_im) {
    const __m512d a_re = _mm512_add_pd(acc_re, delta_re);
    const __m512d a_im = _mm512_add_pd(acc_im, delta_im);
    acc_re = _mm512_sub_pd(_mm512_mul_pd(a_re, rot_re), _mm512_mul_pd(a_im, rot_im));
    acc_im = _mm512_add_pd(_mm512_mul_pd(a_re, rot_im), _mm512_mul_pd(a_im, rot_re));
}

}  // namespace

size_t advance_avx512(const KernelView& k, const float* window, const double* samples, size_t sample_count) {
    size_t i = 0;
    for (; i + 8 <= k.count; i += 8) {
        const __m256i idx = _mm256_loadu_si256(reinterpret_cast<const __m256i*>(k.input_offsets + i));
        const __m512d r = _mm512_loadu_pd(k.inv_window_len + i);
        const __m512d phase_re = _mm512_loadu_pd(k.input_phase_re + i);
        const __m512d phase_im = _mm512_loadu_pd(k.input_phase_im + i);
        __m512d rot_re[3], rot_im[3], acc_re[3], acc_im[3];
        for (int j = 0; j < 3; ++j) {
            rot_re[j] = _mm512_loadu_pd(k.rotation_re[j] + i);
            rot_im[j] = _mm512_loadu_pd(k.rotation_im[j] + i);
            acc_re[j] = _mm512_loadu_pd(k.accumulator_re[j] + i);
            acc_im[j] = _mm512_loadu_pd(k.accumulator_im[j] + i);
        }
        for (size_t s = 0; s < sample_count; ++s) {
            const __m512d in = _mm512_set1_pd(samples[s]);
            // The all-ones zero-masked form widens the same way; it avoids GCC 12's false
            // uninitialised warning on the unmasked intrinsic.
            const __m512d out = _mm512_maskz_cvtps_pd(0xFF, _mm256_i32gather_ps(window + s, idx, 4));
            const __m512d in_r = _mm512_mul_pd(in, r);
            const __m512d delta_re = _mm512_sub_pd(_mm512_mul_pd(phase_re, in_r), _mm512_mul_pd(out, r));
            const __m512d delta_im = _mm512_mul_pd(phase_im, in_r);
            for (int j = 0; j < 3; ++j) rotate_accumulate(acc_re[j], acc_im[j], rot_re[j], rot_im[j], delta_re, delta_im);
        }
        for (int j = 0; j < 3; ++j) {
            _mm512_storeu_pd(k.accumulator_re[j] + i, acc_re[j]);
            _mm512_storeu_pd(k.accumulator_im[j] + i, acc_im[j]);
        }
    }
    return i;
}

}  // namespace qdft::simd
