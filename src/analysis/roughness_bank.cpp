#include <cmath>
#include <numbers>

#include "analysis/roughness.hpp"

namespace analysis::roughness {
namespace {

constexpr float kTwoPi = 2.0f * std::numbers::pi_v<float>;

// One sample through a lane's five complex stages: y_s = p y_s + y_(s-1), with y_0 = x (real).
// The multiplies and adds are kept separate and in this order; the AVX2 step repeats it exactly.
inline void cascade_step(float pr, float pi, float* re, float* im, size_t stride, float x) {
    float prev_re = x;
    float prev_im = 0.0f;
    for (size_t s = 0; s < kStages; ++s) {
        float yr = re[s * stride];
        float yi = im[s * stride];
        float nr = pr * yr - pi * yi + prev_re;
        float ni = pr * yi + pi * yr;
        if (s > 0) ni = ni + prev_im;
        re[s * stride] = nr;
        im[s * stride] = ni;
        prev_re = nr;
        prev_im = ni;
    }
}

}  // namespace

void EnvelopeBank::process_sample_scalar(bool store, float x) {
    const LowpassCoeffs c = lowpass_coeffs;
    float out[kLanes];
    for (size_t lane = 0; lane < kLanes; ++lane) {
        cascade_step(pole_re[lane], pole_im[lane], &stage_re[0][lane], &stage_im[0][lane], kLanes, x);
        float a = gain[lane] * stage_re[kStages - 1][lane];
        float b = gain[lane] * stage_im[kStages - 1][lane];
        float v = std::sqrt(a * a + b * b);
        for (auto& section : lowpass_state) {
            float q = c.b0 * v + c.b1 * section[0][lane] + c.b2 * section[1][lane] - c.a1 * section[2][lane] -
                      c.a2 * section[3][lane];
            section[1][lane] = section[0][lane];
            section[0][lane] = v;
            section[3][lane] = section[2][lane];
            section[2][lane] = q;
            v = q;
        }
        out[lane] = v;
    }
    if (!store) return;
    float* ring = envelope_ring.data() + write_pos;
    for (size_t ch = 0; ch < kChannels; ++ch) ring[ch * window_len] = out[ch] > 0.0f ? out[ch] : 0.0f;
    write_pos = write_pos + 1 == window_len ? 0 : write_pos + 1;
}

float measure_cascade_peak(float pole_re, float pole_im, float f_hz, float rate) {
    const size_t m = static_cast<size_t>(std::floor(0.25f * rate));
    const size_t tail_start = m - m / 4;
    float re[kStages] = {};
    float im[kStages] = {};
    float peak = 0.0f;
    for (size_t n = 0; n < m; ++n) {
        float x = std::sin(static_cast<float>(n) / rate * kTwoPi * f_hz);
        cascade_step(pole_re, pole_im, re, im, 1, x);
        if (n > tail_start) {
            float mag = std::sqrt(re[kStages - 1] * re[kStages - 1] + im[kStages - 1] * im[kStages - 1]);
            if (mag > peak) peak = mag;  // a NaN magnitude leaves the peak unchanged
        }
    }
    return peak;
}

}  // namespace analysis::roughness
