/*
 * Computes a band's specific loudness from its RMS pressure as a linear term a0 rms / p0 times
 * eight correction factors, one per threshold level. The factors' pressures and exponents are
 * tabulated once in a function-local static. half_wave_loudness turns the energy of a block's
 * positive half-wave into that RMS.
 */
#include "analysis/tonality/core_.hpp"

#include <algorithm>
#include <cmath>
#include <numbers>

#include "util/panic.hpp"

namespace analysis::tonality::core_ {
namespace {

constexpr double kA0 = 0.0211964;
constexpr double kP0 = 2e-5;
constexpr double kAlpha = 1.5;
constexpr std::array<double, 8> kThresholdLevels{15, 25, 35, 45, 55, 65, 75, 85};
constexpr std::array<double, 9> kNu{1.0, 0.6602, 0.0864, 0.6384, 0.0328, 0.4068, 0.2082, 0.3994, 0.6434};

struct Nonlinearity {
    std::array<double, 8> pressure{};  // p0 10^(L_i / 20)
    std::array<double, 8> exponent{};  // (nu_i - nu_(i-1)) / alpha
    Nonlinearity() {
        for (size_t i = 0; i < 8; ++i) {
            // The threshold level L_i in dB converted to pascal: 15 dB gives about 1.125e-4 Pa.
            pressure[i] = kP0 * std::pow(10.0, kThresholdLevels[i] / 20.0);
            // Each exponent is the step between neighbouring nu values: the first is (0.6602 -
            // 1.0) / 1.5, about -0.2265.
            exponent[i] = (kNu[i + 1] - kNu[i]) / kAlpha;
        }
    }
};

const Nonlinearity& nonlinearity() {
    // Built on first call; C++ initialises a function-local static once, even when calls race.
    static const Nonlinearity n;
    return n;
}

}  // namespace

double specific_loudness(double rms) {
    const auto& nl = nonlinearity();
    double n = kA0 * (rms / kP0);
    // Each factor is near 1 while rms is far below its level's pressure, and bends the slope by
    // nu_(i+1) - nu_i once rms passes it.
    for (size_t i = 0; i < 8; ++i) n *= std::pow(1.0 + std::pow(rms / nl.pressure[i], kAlpha), nl.exponent[i]);
    return n;
}

double half_wave_loudness(double energy, size_t block_len) {
    // Doubling the energy counts the missing negative half-wave as equal to the positive one.
    const double rms = std::sqrt(2.0 * energy / static_cast<double>(block_len));
    // Silence needs no powers: the product of ones leaves a0 x 0.
    return rms == 0.0 ? 0.0 : specific_loudness(rms);
}


}  // namespace analysis::tonality::core_
