#include <cmath>
#include <numbers>

#include "analysis/roughness.hpp"

namespace analysis::roughness {
namespace {

constexpr float kTwoPi = 2.0f * std::numbers::pi_v<float>;

// One complex stage of one lane: y = p y + prev. The multiplies and adds are kept separate and in
// this order; the AVX2 step repeats it exactly. The first stage's input is real (prev_im absent).
inline void stage_update(float pr, float pi, float& yr, float& yi, float prev_re, const float* prev_im) {
    float nr = pr * yr - pi * yi + prev_re;
    float ni = pr * yi + pi * yr;
    if (prev_im != nullptr) ni = ni + *prev_im;
    yr = nr;
    yi = ni;
}

}  // namespace

// Stage by stage over all lanes, so that the compiler can vectorise each loop; every lane still
// sees the same operations in the same order.
void EnvelopeBank::process_sample_scalar(bool store, float x) {
    for (size_t lane = 0; lane < kLanes; ++lane) {
        stage_update(pole_re[lane], pole_im[lane], stage_re[0][lane], stage_im[0][lane], x, nullptr);
    }
    for (size_t s = 1; s < kStages; ++s) {
        for (size_t lane = 0; lane < kLanes; ++lane) {
            stage_update(pole_re[lane], pole_im[lane], stage_re[s][lane], stage_im[s][lane], stage_re[s - 1][lane],
                         &stage_im[s - 1][lane]);
        }
    }
    float v[kLanes];
    for (size_t lane = 0; lane < kLanes; ++lane) {
        float a = gain[lane] * stage_re[kStages - 1][lane];
        float b = gain[lane] * stage_im[kStages - 1][lane];
        v[lane] = std::sqrt(a * a + b * b);
    }
    const LowpassCoeffs c = lowpass_coeffs;
    for (auto& section : lowpass_state) {
        for (size_t lane = 0; lane < kLanes; ++lane) {
            float q = c.b0 * v[lane] + c.b1 * section[0][lane] + c.b2 * section[1][lane] - c.a1 * section[2][lane] -
                      c.a2 * section[3][lane];
            section[1][lane] = section[0][lane];
            section[0][lane] = v[lane];
            section[3][lane] = section[2][lane];
            section[2][lane] = q;
            v[lane] = q;
        }
    }
    if (!store) return;
    float* ring = envelope_ring.data() + write_pos;
    for (size_t ch = 0; ch < kChannels; ++ch) ring[ch * window_len] = v[ch] > 0.0f ? v[ch] : 0.0f;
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
        stage_update(pole_re, pole_im, re[0], im[0], x, nullptr);
        for (size_t s = 1; s < kStages; ++s) stage_update(pole_re, pole_im, re[s], im[s], re[s - 1], &im[s - 1]);
        if (n > tail_start) {
            float mag = std::sqrt(re[kStages - 1] * re[kStages - 1] + im[kStages - 1] * im[kStages - 1]);
            if (mag > peak) peak = mag;  // a NaN magnitude leaves the peak unchanged
        }
    }
    return peak;
}

}  // namespace analysis::roughness
