// AVX2 kernel: 4 bins per step.
#include <immintrin.h>

#include "qdft_kernel.hpp"

namespace qdft::simd {
namespace {

struct Avx2 {
    static constexpr size_t kWidth = 4;
    using Doubles = __m256d;
    using Offsets = __m128i;
    static Doubles load(const double* p) { return _mm256_loadu_pd(p); }
    static void store(double* p, Doubles v) { _mm256_storeu_pd(p, v); }
    static Offsets load_offsets(const int32_t* p) { return _mm_loadu_si128(reinterpret_cast<const __m128i*>(p)); }
    static Doubles broadcast(double x) { return _mm256_set1_pd(x); }
    static Doubles add(Doubles a, Doubles b) { return _mm256_add_pd(a, b); }
    static Doubles sub(Doubles a, Doubles b) { return _mm256_sub_pd(a, b); }
    static Doubles mul(Doubles a, Doubles b) { return _mm256_mul_pd(a, b); }
    static Doubles gather_widen(const float* base, Offsets idx) { return _mm256_cvtps_pd(_mm_i32gather_ps(base, idx, 4)); }
};

}  // namespace

size_t advance_avx2(const KernelView& k, const float* window, const double* samples, size_t sample_count) {
    return advance_blocks<Avx2>(k, window, samples, sample_count);
}

}  // namespace qdft::simd
