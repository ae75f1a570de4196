#pragma once
// Reference signals of the roughness and tonality units, at levels under the default anchor (a
// full-scale sine is 96 dB SPL).
#include <cmath>
#include <cstddef>
#include <numbers>
#include <vector>

namespace psycho_test {

inline constexpr double kAnchorDb = 96.0;

// A 1 kHz sine whose level is `db_spl`.
inline std::vector<float> tone(double rate, std::size_t n, double db_spl) {
    const double amp = std::pow(10.0, (db_spl - kAnchorDb) / 20.0);
    std::vector<float> x(n);
    for (std::size_t i = 0; i < n; ++i) {
        x[i] = static_cast<float>(amp * std::sin(2.0 * std::numbers::pi * 1000.0 * static_cast<double>(i) / rate));
    }
    return x;
}

// A 1 kHz tone fully amplitude-modulated at 70 Hz whose overall (RMS) level is `db_spl`: the
// signal that defines 1 asper at 60 dB.
inline std::vector<float> am_tone(double rate, std::size_t n, double db_spl) {
    const double rms = std::pow(10.0, (db_spl - kAnchorDb) / 20.0) / std::sqrt(2.0);
    const double carrier = rms * std::sqrt(2.0) / std::sqrt(1.5);
    std::vector<float> x(n);
    for (std::size_t i = 0; i < n; ++i) {
        const double t = static_cast<double>(i) / rate;
        x[i] = static_cast<float>(carrier * (1.0 + std::cos(2.0 * std::numbers::pi * 70.0 * t)) *
                                  std::sin(2.0 * std::numbers::pi * 1000.0 * t));
    }
    return x;
}

}  // namespace psycho_test
