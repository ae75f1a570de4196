// AVX2 kernel: 4 bins per step. Same operations, in the same order, as the one-bin step. The
// block of bins keeps its accumulators in registers over all pending samples, so the constants
// and accumulators travel through the cache once per block of samples, not once per sample.
#include <immintrin.h>

#include "qdft_simd.hpp"

namespace qdft::simd {
namespace {

// a = acc + delta, acc = a * rotation (complex product written out).
inline void rotate_accumulate(__m256d& acc_re, __m256d& acc_im, __m256d rot_re, __m256d rot_im, __m256d delta_re,
                              __m256d delta_im) {
    const __m256d a_re = _mm256_add_pd(acc_re, delta_re);
    const __m256d a_im = _mm256_add_pd(acc_im, delta_im);
    acc_re = _mm256_sub_pd(_mm256_mul_pd(a_re, rot_re), _mm256_mul_pd(a_im, rot_im));
    acc_im = _mm256_add_pd(_mm256_mul_pd(a_re, rot_im), _mm256_mul_pd(a_im, rot_re));
}

}  // namespace

size_t advance_avx2(const KernelView& k, const float* window, const double* samples, size_t sample_count) {
    size_t i = 0;
    for (; i + 4 <= k.count; i += 4) {
        const __m128i idx = _mm_loadu_si128(reinterpret_cast<const __m128i*>(k.input_offsets + i));
        const __m256d r = _mm256_loadu_pd(k.inv_window_len + i);
        const __m256d phase_re = _mm256_loadu_pd(k.input_phase_re + i);
        const __m256d phase_im = _mm256_loadu_pd(k.input_phase_im + i);
        __m256d rot_re[3], rot_im[3], acc_re[3], acc_im[3];
        for (int j = 0; j < 3; ++j) {
            rot_re[j] = _mm256_loadu_pd(k.rotation_re[j] + i);
            rot_im[j] = _mm256_loadu_pd(k.rotation_im[j] + i);
            acc_re[j] = _mm256_loadu_pd(k.accumulator_re[j] + i);
            acc_im[j] = _mm256_loadu_pd(k.accumulator_im[j] + i);
        }
        for (size_t s = 0; s < sample_count; ++s) {
            const __m256d in = _mm256_broadcast_sd(samples + s);
            const __m256d out = _mm256_cvtps_pd(_mm_i32gather_ps(window + s, idx, 4));
            const __m256d in_r = _mm256_mul_pd(in, r);
            const __m256d delta_re = _mm256_sub_pd(_mm256_mul_pd(phase_re, in_r), _mm256_mul_pd(out, r));
            const __m256d delta_im = _mm256_mul_pd(phase_im, in_r);
            for (int j = 0; j < 3; ++j) rotate_accumulate(acc_re[j], acc_im[j], rot_re[j], rot_im[j], delta_re, delta_im);
        }
        for (int j = 0; j < 3; ++j) {
            _mm256_storeu_pd(k.accumulator_re[j] + i, acc_re[j]);
            _mm256_storeu_pd(k.accumulator_im[j] + i, acc_im[j]);
        }
    }
    return i;
}

}  // namespace qdft::simd
