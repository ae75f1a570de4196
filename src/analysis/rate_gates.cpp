/*
 * Converts between Hz and Bark, using closed-form fits and a bisection inverse, and decides which
 * input rates the roughness and tonality models accept. The roughness gate checks that the top
 * channel's band fits below Nyquist and that the decimated rate still covers modulations up to 645
 * Hz. The tonality gate reduces 48000 / rate with Euclid's algorithm.
 */
#include "analysis/rate_gates.hpp"

#include <cmath>

namespace analysis {

float critical_band_rate(float f_hz) {
    float f = std::fmax(f_hz, 0.0f);
    float r = f / 7500.0f;
    return 13.0f * std::atan(0.00076f * f) + 3.5f * std::atan(r * r);
}

float critical_bandwidth(float f_hz) {
    float k = f_hz / 1000.0f;
    return 25.0f + 75.0f * std::pow(1.0f + 1.4f * (k * k), 0.69f);
}

float bark_to_hz(float z) {
    float lo = 0.0f;
    float hi = 24000.0f;
    for (int i = 0; i < 40; ++i) {
        float m = (lo + hi) * 0.5f;
        if (critical_band_rate(m) < z) {
            lo = m;
        } else {
            hi = m;
        }
    }
    return (lo + hi) * 0.5f;
}

bool roughness_supports_input_rate(float rate) {
    if (!std::isfinite(rate) || rate < 32000.0f || rate > 192000.0f) return false;
    float f = bark_to_hz(23.5f);
    if (f + critical_bandwidth(f) * 0.5f > rate * 0.5f) return false;
    auto d = static_cast<uint32_t>(std::floor(rate / 1500.0f));  // in range: rate <= 192000
    if (d < 1) d = 1;
    return (rate / static_cast<float>(d)) * 0.5f >= 645.0f;
}

std::optional<ResampleRatio> tonality_resample_ratio(float rate) {
    double r = static_cast<double>(rate);
    if (!std::isfinite(r) || r <= 0.0 || r > 4294967295.0 || std::floor(r) != r) return std::nullopt;
    uint64_t a = static_cast<uint64_t>(r);
    uint64_t b = 48000;
    uint64_t x = a, y = b;
    while (y != 0) {
        uint64_t t = x % y;
        x = y;
        y = t;
    }
    // With the rate 44100 the gcd is 300, which gives up = 160 and down = 147.
    uint64_t up = b / x;
    uint64_t down = a / x;
    if (up > 1000 || down > 1000) return std::nullopt;
    return ResampleRatio{static_cast<uint32_t>(up), static_cast<uint32_t>(down)};
}

bool tonality_supports_input_rate(float rate) { return tonality_resample_ratio(rate).has_value(); }

}  // namespace analysis
