// AVX2 table of the band groups' loops: four doubles per step, the same operations in the same
// order as the one-element loops (correctly rounded division and square root, no fused
// multiply-add), so every table gives the same bits.
#include <immintrin.h>

#include "analysis/tonality/core_lanes.hpp"

namespace analysis::tonality::core_ {
namespace {

struct Quad {
    static constexpr size_t kWidth = 4;
    using D = __m256d;
    static D zero() { return _mm256_setzero_pd(); }
    static D load(const double* p) { return _mm256_loadu_pd(p); }
    static void store(double* p, D v) { _mm256_storeu_pd(p, v); }
    static D load_reversed(const double* p) { return _mm256_permute4x64_pd(load(p), 0x1B); }
    // (a0 b0 a1 b1) (a2 b2 a3 b3) <-> (a0 a1 a2 a3), (b0 b1 b2 b3).
    static void load_pairs(const double* p, D& a, D& b) {
        const D lo = load(p), hi = load(p + 4);
        a = _mm256_permute4x64_pd(_mm256_unpacklo_pd(lo, hi), 0xD8);
        b = _mm256_permute4x64_pd(_mm256_unpackhi_pd(lo, hi), 0xD8);
    }
    static void store_pairs(double* p, D a, D b) {
        const D lo = _mm256_unpacklo_pd(a, b), hi = _mm256_unpackhi_pd(a, b);
        store(p, _mm256_permute2f128_pd(lo, hi, 0x20));
        store(p + 4, _mm256_permute2f128_pd(lo, hi, 0x31));
    }
    static D iota(double x) { return _mm256_setr_pd(x, x + 1.0, x + 2.0, x + 3.0); }
    static D sqrt(D v) { return _mm256_sqrt_pd(v); }
    static D abs(D v) { return _mm256_andnot_pd(_mm256_set1_pd(-0.0), v); }
    static unsigned below_mask(D a, D b, double floor) {
        const D larger = _mm256_blendv_pd(a, b, _mm256_cmp_pd(a, b, _CMP_LT_OQ));
        return static_cast<unsigned>(_mm256_movemask_pd(_mm256_cmp_pd(larger, _mm256_set1_pd(floor), _CMP_LT_OQ)));
    }
};

}  // namespace

const CoreKernels& core_kernels_avx2() {
    static const CoreKernels table = lanes::make_table<Quad, Quad>(util::SimdPath::Avx2);
    return table;
}

}  // namespace analysis::tonality::core_
