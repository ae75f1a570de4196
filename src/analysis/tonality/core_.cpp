#include "analysis/tonality/core_.hpp"

#include <algorithm>
#include <bit>
#include <cmath>
#include <numbers>

#include "util/panic.hpp"
#include "util/simd.hpp"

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

double half_wave_loudness(double energy, size_t block_len) {
    const double rms = std::sqrt(2.0 * energy / static_cast<double>(block_len));
    // Silence needs no powers: the product of ones leaves a0 x 0.
    return rms == 0.0 ? 0.0 : specific_loudness(rms);
}

double rectified_block_loudness(std::span<const double> block) {
    double e = 0.0;
    for (double x : block) e += x > 0.0 ? x * x : 0.0;
    return half_wave_loudness(e, block.size());
}

size_t acf_length(size_t block_len, size_t lag_count) {
    util::ensure(lag_count >= 1 && lag_count <= block_len, "autocorrelation lags outside the block");
    const size_t need = block_len + lag_count - 1;
    // Powers of two, and 3, 25 and 45 times powers of two: lengths FFTW transforms fast.
    size_t best = std::bit_ceil(need);
    for (size_t odd : {3u, 25u, 45u}) {
        size_t n = odd;
        while (n < need) n *= 2;
        best = std::min(best, n);
    }
    return best;
}

AcfPlans::AcfPlans(size_t block_len, size_t lag_count)
    : block(block_len), length(acf_length(block_len, lag_count)), forward(length), inverse(length),
      prefix(block_len + 1, 0.0), wide(util::best_simd_path() != util::SimdPath::Scalar && util::cpu_has_avx2()) {}

void normalise_lags(const LagTerms& t, size_t from, size_t to, double* out) {
    for (size_t k = from; k < to; ++k) {
        out[k] = t.scale * ((t.raw[k] / t.n) / (std::sqrt((t.total - t.prefix[k]) * t.prefix[t.block - k]) + 1e-12));
    }
}

double load_block(AcfPlans& plans, std::span<const double> block) {
    const size_t b = plans.block;
    util::ensure(block.size() == b, "autocorrelation block of the wrong length");
    double* time = plans.forward.input().data();
    const double* x = block.data();
    // Written without branches (a NaN stays a NaN) so that the loop vectorises.
    // The padding after the block stays zero from allocation on: only the block is ever written
    // and the forward transform leaves its input alone.
    for (size_t k = 0; k < b; ++k) time[k] = x[k] < 0.0 ? 0.0 : x[k];
    double* prefix = plans.prefix.data();
    double running = 0.0;
    prefix[0] = 0.0;
    for (size_t k = 0; k < b; ++k) {
        running += time[k] * time[k];
        prefix[k + 1] = running;
    }
    // The positive values' energy is the last prefix energy, unless a NaN spoilt that sum.
    if (!std::isnan(running)) return running;
    double energy = 0.0;
    for (size_t k = 0; k < b; ++k) energy += x[k] > 0.0 ? x[k] * x[k] : 0.0;
    return energy;
}

void loaded_block_acf(AcfPlans& plans, double scale, size_t first, size_t last, std::span<double> out) {
    const size_t b = plans.block;
    util::ensure(first <= last && last < out.size() && out.size() <= b &&
                     last <= plans.length - b,
                 "autocorrelation lags outside the block");
    const size_t limit = 3 * b / 4;
    const double total = plans.prefix[b];
    if (scale == 0.0 && std::isfinite(total)) {
        out[0] = 0.0;
        std::fill(out.begin() + static_cast<std::ptrdiff_t>(first), out.begin() + static_cast<std::ptrdiff_t>(last + 1), 0.0);
        return;
    }

    plans.forward.execute();
    auto bins = plans.forward.output();
    auto power = plans.inverse.input();
    for (size_t k = 0; k < bins.size(); ++k) {
        const double re = bins[k].real(), im = bins[k].imag();
        power[k] = {re * re + im * im, 0.0};
    }
    plans.inverse.execute();
    const double* raw = plans.inverse.output().data();
    const double* prefix = plans.prefix.data();
    const double n = static_cast<double>(plans.length);

    const LagTerms terms{raw, prefix, b, total, n, scale};
    // Lags [from, to) below 3B/4.
    auto lags = [&](size_t from, size_t to) {
        if (from < std::min(to, limit)) {
            if (plans.wide) {
                normalise_lags_avx2(terms, from, std::min(to, limit), out.data());
            } else {
                normalise_lags(terms, from, std::min(to, limit), out.data());
            }
        }
        for (size_t k = std::max(from, limit); k < to; ++k) out[k] = scale * 0.0;
    };
    lags(0, 1);
    lags(first, last + 1);
}

void block_acf(AcfPlans& plans, std::span<const double> block, double scale, std::span<double> out) {
    load_block(plans, block);
    if (!out.empty()) loaded_block_acf(plans, scale, 0, out.size() - 1, out);
}

}  // namespace analysis::tonality::core_
