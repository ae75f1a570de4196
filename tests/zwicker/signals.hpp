#pragma once
// Test signals for the loudness model: sines and the one-sided power spectrum of a 2048-point
// periodic-Hann frame, scaled as the engine scales it (bins add up to the window-weighted mean
// square).
#include <cmath>
#include <cstddef>
#include <numbers>
#include <span>
#include <vector>

#include "util/fft.hpp"

namespace zwicker_test {

inline std::vector<float> sine(double amplitude, double frequency_hz, double sample_rate, size_t n,
                               size_t first_sample = 0) {
    std::vector<float> out(n);
    for (size_t i = 0; i < n; ++i) {
        double t = static_cast<double>(first_sample + i) / sample_rate;
        out[i] = static_cast<float>(amplitude * std::sin(2.0 * std::numbers::pi * frequency_hz * t));
    }
    return out;
}

// Peak amplitude of a sine at level_db SPL under a full-scale-sine anchor.
inline double sine_amplitude(double level_db, double full_scale_db = 96.0) {
    return std::pow(10.0, (level_db - full_scale_db) / 20.0);
}

inline std::vector<float> hann_power_spectrum(std::span<const float> frame) {
    constexpr size_t n = 2048;
    fft::RealForwardF64 plan(n);
    double energy = 0.0;
    for (size_t i = 0; i < n; ++i) {
        float s = std::sin(static_cast<float>(i) * std::numbers::pi_v<float> / static_cast<float>(n));
        double w = static_cast<double>(s * s);
        energy += w * w;
        plan.input()[i] = w * static_cast<double>(frame[i]);
    }
    plan.execute();
    const double d = 1.0 / (static_cast<double>(n) * energy);
    std::vector<float> power(n / 2);
    for (size_t k = 0; k < n / 2; ++k) {
        double m = std::norm(plan.output()[k]) * d;
        power[k] = static_cast<float>(k == 0 ? m : 2.0 * m);
    }
    return power;
}

}  // namespace zwicker_test
