// AVX-512 kernel: 8 bins per step.
#include <immintrin.h>

#include "qdft_kernel.hpp"

namespace qdft::simd {
namespace {

struct Avx512 {
    static constexpr size_t kWidth = 8;
    using Doubles = __m512d;
    using Offsets = __m256i;
    static Doubles load(const double* p) { return _mm512_loadu_pd(p); }
    static void store(double* p, Doubles v) { _mm512_storeu_pd(p, v); }
    static Offsets load_offsets(const int32_t* p) { return _mm256_loadu_si256(reinterpret_cast<const __m256i*>(p)); }
    static Doubles broadcast(double x) { return _mm512_set1_pd(x); }
    static Doubles add(Doubles a, Doubles b) { return _mm512_add_pd(a, b); }
    static Doubles sub(Doubles a, Doubles b) { return _mm512_sub_pd(a, b); }
    static Doubles mul(Doubles a, Doubles b) { return _mm512_mul_pd(a, b); }
    // The all-ones zero-masked widening is the plain one; it avoids GCC 12's false uninitialised
    // warning on the unmasked intrinsic.
    static Doubles gather_widen(const float* base, Offsets idx) {
        return _mm512_maskz_cvtps_pd(0xFF, _mm256_i32gather_ps(base, idx, 4));
    }
};

}  // namespace

size_t advance_avx512(const KernelView& k, const float* window, const double* samples, size_t sample_count) {
    return advance_blocks<Avx512>(k, window, samples, sample_count);
}

}  // namespace qdft::simd
