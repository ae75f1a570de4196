// AVX-512 table of the band groups' loops: eight doubles per step (the bound sums of the peak
// search keep their four lanes), the same operations in the same order as the one-element loops,
// so every table gives the same bits.
#include <immintrin.h>

#include "analysis/tonality/core_lanes.hpp"

namespace analysis::tonality::core_ {
namespace {

// The all-ones zero-masked forms of the permutation and the square root are the plain ones;
// they avoid GCC 12's false uninitialised warning on the unmasked intrinsics.
struct Octo {
    static constexpr size_t kWidth = 8;
    using D = __m512d;
    static D zero() { return _mm512_setzero_pd(); }
    static D load(const double* p) { return _mm512_loadu_pd(p); }
    static void store(double* p, D v) { _mm512_storeu_pd(p, v); }
    static D load_reversed(const double* p) {
        return _mm512_maskz_permutexvar_pd(0xFF, _mm512_setr_epi64(7, 6, 5, 4, 3, 2, 1, 0), load(p));
    }
    static void load_pairs(const double* p, D& a, D& b) {
        const D lo = load(p), hi = load(p + 8);
        a = _mm512_permutex2var_pd(lo, _mm512_setr_epi64(0, 2, 4, 6, 8, 10, 12, 14), hi);
        b = _mm512_permutex2var_pd(lo, _mm512_setr_epi64(1, 3, 5, 7, 9, 11, 13, 15), hi);
    }
    static void store_pairs(double* p, D a, D b) {
        store(p, _mm512_permutex2var_pd(a, _mm512_setr_epi64(0, 8, 1, 9, 2, 10, 3, 11), b));
        store(p + 8, _mm512_permutex2var_pd(a, _mm512_setr_epi64(4, 12, 5, 13, 6, 14, 7, 15), b));
    }
    static D iota(double x) {
        return _mm512_setr_pd(x, x + 1.0, x + 2.0, x + 3.0, x + 4.0, x + 5.0, x + 6.0, x + 7.0);
    }
    static D sqrt(D v) { return _mm512_maskz_sqrt_pd(0xFF, v); }
    static D abs(D v) { return _mm512_abs_pd(v); }
    static unsigned below_mask(D a, D b, double floor) {
        const D larger = _mm512_mask_blend_pd(_mm512_cmp_pd_mask(a, b, _CMP_LT_OQ), a, b);
        return _mm512_cmp_pd_mask(larger, _mm512_set1_pd(floor), _CMP_LT_OQ);
    }
};

// Four lanes for the bound sums, whose lanes are fixed at four.
struct Quad {
    static constexpr size_t kWidth = 4;
    using D = __m256d;
    static D load(const double* p) { return _mm256_loadu_pd(p); }
    static void store(double* p, D v) { _mm256_storeu_pd(p, v); }
    static D iota(double x) { return _mm256_setr_pd(x, x + 1.0, x + 2.0, x + 3.0); }
    static D abs(D v) { return _mm256_andnot_pd(_mm256_set1_pd(-0.0), v); }
};

}  // namespace

const CoreKernels& core_kernels_avx512() {
    static const CoreKernels table = lanes::make_table<Octo, Quad>(util::SimdPath::Avx512);
    return table;
}

}  // namespace analysis::tonality::core_
