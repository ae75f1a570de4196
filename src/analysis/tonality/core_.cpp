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
            pressure[i] = kP0 * std::pow(10.0, kThresholdLevels[i] / 20.0);
            exponent[i] = (kNu[i + 1] - kNu[i]) / kAlpha;
        }
    }
};

const Nonlinearity& nonlinearity() {
    static const Nonlinearity n;
    return n;
}

}  // namespace

double specific_loudness(double rms) {
    const auto& nl = nonlinearity();
    double n = kA0 * (rms / kP0);
    for (size_t i = 0; i < 8; ++i) n *= std::pow(1.0 + std::pow(rms / nl.pressure[i], kAlpha), nl.exponent[i]);
    return n;
}

double rectified_block_loudness(std::span<const double> block) {
    double e = 0.0;
    for (double x : block) {
        if (x > 0.0) e += x * x;
    }
    return specific_loudness(std::sqrt(2.0 * e / static_cast<double>(block.size())));
}

AcfPlans::AcfPlans(size_t block_len)
    : block(block_len), forward(2 * block_len), inverse(2 * block_len), prefix(block_len + 1, 0.0) {}

void block_acf(AcfPlans& plans, std::span<const double> block, double scale, std::span<double> out) {
    const size_t b = plans.block;
    util::ensure(block.size() == b && out.size() <= b, "autocorrelation block of the wrong length");

    auto time = plans.forward.input();
    plans.prefix[0] = 0.0;
    for (size_t k = 0; k < b; ++k) {
        double r = std::max(block[k], 0.0);
        time[k] = r;
        plans.prefix[k + 1] = plans.prefix[k] + r * r;
    }
    std::fill(time.begin() + static_cast<std::ptrdiff_t>(b), time.end(), 0.0);

    plans.forward.execute();
    auto bins = plans.forward.output();
    auto power = plans.inverse.input();
    for (size_t k = 0; k < bins.size(); ++k) {
        double re = bins[k].real(), im = bins[k].imag();
        power[k] = {re * re + im * im, 0.0};
    }
    plans.inverse.execute();
    auto raw = plans.inverse.output();

    const double n = static_cast<double>(2 * b);
    const size_t limit = 3 * b / 4;
    const double total = plans.prefix[b];
    for (size_t k = 0; k < out.size(); ++k) {
        double acf = 0.0;
        if (k < limit) acf = (raw[k] / n) / (std::sqrt((total - plans.prefix[k]) * plans.prefix[b - k]) + 1e-12);
        out[k] = scale * acf;
    }
}

}  // namespace analysis::tonality::core_
