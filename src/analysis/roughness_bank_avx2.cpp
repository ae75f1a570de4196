// AVX2 form of the envelope bank's sample step: six groups of eight lanes, the same operations in
// the same order as the scalar step (no fused multiply-add), so both give identical bits.
#include <immintrin.h>

#include "analysis/roughness.hpp"

namespace analysis::roughness {

// Advances every lane's resonator cascade and low-pass chain by one input sample x. The filter
// state moves on every call, and store only decides whether the clipped envelopes also enter the
// ring.
void EnvelopeBank::process_sample_avx2(bool store, float x) {
    const __m256 vx = _mm256_set1_ps(x);
    const __m256 b0 = _mm256_set1_ps(lowpass_coeffs.b0);
    const __m256 b1 = _mm256_set1_ps(lowpass_coeffs.b1);
    const __m256 b2 = _mm256_set1_ps(lowpass_coeffs.b2);
    const __m256 a1 = _mm256_set1_ps(lowpass_coeffs.a1);
    const __m256 a2 = _mm256_set1_ps(lowpass_coeffs.a2);
    // Holds one envelope per lane. It is 32-byte aligned and g steps by eight floats, so the
    // aligned store into out + g stays valid.
    alignas(32) float out[kLanes];
    for (size_t g = 0; g < kLanes; g += 8) {
        const __m256 pr = _mm256_loadu_ps(pole_re + g);
        const __m256 pi = _mm256_loadu_ps(pole_im + g);
        // Stage 0 is driven by the real sample x with no imaginary input; each later stage is
        // driven by the complex output just computed by the stage before it.
        __m256 prev_re = vx;
        __m256 prev_im = _mm256_setzero_ps();
        for (size_t s = 0; s < kStages; ++s) {
            __m256 yr = _mm256_loadu_ps(stage_re[s] + g);
            __m256 yi = _mm256_loadu_ps(stage_im[s] + g);
            // New state = pole x old state + input: a complex multiply written out as (pr yr - pi
            // yi) + i (pr yi + pi yr).
            __m256 nr = _mm256_add_ps(_mm256_sub_ps(_mm256_mul_ps(pr, yr), _mm256_mul_ps(pi, yi)), prev_re);
            __m256 ni = _mm256_add_ps(_mm256_mul_ps(pr, yi), _mm256_mul_ps(pi, yr));
            // Stage 0 has no imaginary input, so nothing is added there; adding a zero could turn
            // a -0 into +0.
            if (s > 0) ni = _mm256_add_ps(ni, prev_im);
            _mm256_storeu_ps(stage_re[s] + g, nr);
            _mm256_storeu_ps(stage_im[s] + g, ni);
            prev_re = nr;
            prev_im = ni;
        }
        const __m256 gn = _mm256_loadu_ps(gain + g);
        __m256 a = _mm256_mul_ps(gn, prev_re);
        __m256 b = _mm256_mul_ps(gn, prev_im);
        // Envelope = |gain x last stage output| = sqrt(a^2 + b^2).
        __m256 v = _mm256_sqrt_ps(_mm256_add_ps(_mm256_mul_ps(a, a), _mm256_mul_ps(b, b)));
        for (auto& section : lowpass_state) {
            __m256 in1 = _mm256_loadu_ps(section[0] + g);
            __m256 in2 = _mm256_loadu_ps(section[1] + g);
            __m256 out1 = _mm256_loadu_ps(section[2] + g);
            __m256 out2 = _mm256_loadu_ps(section[3] + g);
            // Direct-form biquad: slots 0 and 1 hold the last two inputs and slots 2 and 3 the
            // last two outputs. Each section's output feeds the next section.
            __m256 q = _mm256_add_ps(_mm256_mul_ps(b0, v), _mm256_mul_ps(b1, in1));
            q = _mm256_add_ps(q, _mm256_mul_ps(b2, in2));
            q = _mm256_sub_ps(q, _mm256_mul_ps(a1, out1));
            q = _mm256_sub_ps(q, _mm256_mul_ps(a2, out2));
            _mm256_storeu_ps(section[1] + g, in1);
            _mm256_storeu_ps(section[0] + g, v);
            _mm256_storeu_ps(section[3] + g, out1);
            _mm256_storeu_ps(section[2] + g, q);
            v = q;
        }
        // max(v, 0) returns 0 for NaN and for either zero, as the scalar form does.
        _mm256_store_ps(out + g, _mm256_max_ps(v, _mm256_setzero_ps()));
    }
    if (!store) return;
    // The ring is channel-major with window_len floats per channel, so channel ch at write_pos
    // sits at ch x window_len + write_pos.
    float* ring = envelope_ring.data() + write_pos;
    for (size_t ch = 0; ch < kChannels; ++ch) ring[ch * window_len] = out[ch];
    write_pos = write_pos + 1 == window_len ? 0 : write_pos + 1;
}

}  // namespace analysis::roughness
