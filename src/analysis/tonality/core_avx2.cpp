// AVX2 forms of the block autocorrelation's steps: the chunk cross spectra four bins at a time,
// and the normalisation four lags per step, the same operations in the same order as the
// baseline forms (correctly rounded division and square root, no fused multiply-add), so both
// give the same bits.
#include <immintrin.h>

#include "analysis/tonality/core_.hpp"
#include "analysis/tonality/core_acf_kernel.hpp"

namespace analysis::tonality::core_ {

void normalise_lags_avx2(const LagTerms& t, size_t from, size_t to, double* out) {
    const __m256d total = _mm256_set1_pd(t.total);
    const __m256d n = _mm256_set1_pd(t.n);
    const __m256d scale = _mm256_set1_pd(t.scale);
    const __m256d guard = _mm256_set1_pd(1e-12);
    size_t k = from;
    for (; k + 4 <= to; k += 4) {
        const __m256d raw = _mm256_loadu_pd(t.raw + k);
        const __m256d late = _mm256_sub_pd(total, _mm256_loadu_pd(t.prefix + k));
        // prefix[block - k - j] for j = 0..3: the four values below block - k, reversed.
        const __m256d early = _mm256_permute4x64_pd(_mm256_loadu_pd(t.prefix + (t.block - k - 3)), 0x1B);
        const __m256d root = _mm256_sqrt_pd(_mm256_mul_pd(late, early));
        const __m256d acf = _mm256_div_pd(_mm256_div_pd(raw, n), _mm256_add_pd(root, guard));
        _mm256_storeu_pd(out + k, _mm256_mul_pd(scale, acf));
    }
    normalise_lags(t, k, to, out);
}

void cross_spectra_avx2(AcfPlans& plans, BlockChunks& chunks, size_t distances) {
    kernel::cross_spectra(plans, chunks, distances);
}

}  // namespace analysis::tonality::core_
