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

constexpr size_t kPackedLen = kPeakDftLen / 2;  // 8192 complex points hold the 16384 real ones

// |X[k]|^2 of the real spectrum X[k] = E + W O with E = (A + B) / 2, O = (A - B) / 2i,
// A = Z[k] = (ar, ai), B = conj(Z[8192 - k]) with Z[8192 - k] = (zr, zi), twiddle W = W^k.
inline double unpacked_power(double ar, double ai, double zr, double zi, double wr, double wi) {
    const double br = zr, bi = -zi;
    const double er = 0.5 * (ar + br), ei = 0.5 * (ai + bi);
    const double orr = 0.5 * (ai - bi), oi = -0.5 * (ar - br);
    const double xr = er + (wr * orr - wi * oi);
    const double xi = ei + (wr * oi + wi * orr);
    return xr * xr + xi * xi;
}

// Strongest bin so far; equal powers keep the lower bin, NaN never wins.
struct BinPeak {
    double power = -1.0;
    size_t bin = 0;

    void take(double p, size_t k) {
        if (p > power || (p == power && k < bin)) {
            power = p;
            bin = k;
        }
    }
};

// One transform of a pair, real and imaginary parts apart.
struct Row {
    double* re;
    double* im;
};

// Multiplies the n values of `x` by the phasors `p` (or by their conjugates).
void rotate(std::complex<double>* x, const std::complex<double>* p, size_t n, bool conjugate) {
    const double s = conjugate ? -1.0 : 1.0;
    for (size_t i = 0; i < n; ++i) {
        const double xr = x[i].real(), xi = x[i].imag();
        const double pr = p[i].real(), pi = s * p[i].imag();
        x[i] = {xr * pr - xi * pi, xr * pi + xi * pr};
    }
}

// Runs the transform of the first `pairs` values of `input` (zeros after them) into `out`.
void transform_row(fft::ComplexF64& fftp, const std::complex<double>* input, size_t pairs, Row out) {
    auto in = fftp.input();
    std::copy(input, input + pairs, in.begin());
    fftp.execute();
    const auto res = fftp.output();
    for (size_t m = 0; m < res.size(); ++m) {
        out.re[m] = res[m].real();
        out.im[m] = res[m].imag();
    }
}

// Strongest of the n bins k = (first + i) h + j, i < n, with A = a[first + i] and
// B's source Z[8192 - k] = b[-i].
void unpack_row(TonalPeakPlan& plan, size_t which, Row a, const double* b_re, const double* b_im, size_t j,
                size_t first, size_t n, BinPeak& best) {
    const size_t h = kPackedLen / TonalPeakPlan::kSizes[which];
    const double wjr = plan.unpack_twiddles[j].real(), wji = plan.unpack_twiddles[j].imag();
    const double* vr = plan.bin_twiddle_re[which].data() + first;
    const double* vi = plan.bin_twiddle_im[which].data() + first;
    const double* ar = a.re + first;
    const double* ai = a.im + first;
    double* power = plan.row_power.data();
    for (size_t i = 0; i < n; ++i) {
        const double wr = wjr * vr[i] - wji * vi[i];
        const double wi = wjr * vi[i] + wji * vr[i];
        power[i] = unpacked_power(ar[i], ai[i], *(b_re - i), *(b_im - i), wr, wi);
    }
    // Row maximum over four interleaved lanes, then its first bin.
    double lane[4] = {-1.0, -1.0, -1.0, -1.0};
    size_t i = 0;
    for (; i + 4 <= n; i += 4) {
        for (size_t l = 0; l < 4; ++l) lane[l] = power[i + l] > lane[l] ? power[i + l] : lane[l];
    }
    for (; i < n; ++i) lane[0] = power[i] > lane[0] ? power[i] : lane[0];
    double top = lane[0];
    for (size_t l = 1; l < 4; ++l) top = lane[l] > top ? lane[l] : top;
    if (!(top >= best.power)) return;
    for (i = 0; i < n; ++i) {
        if (power[i] == top) {
            best.take(top, (first + i) * h + j);
            return;
        }
    }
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

TonalPeakPlan::TonalPeakPlan()
    : shift_phasors(kPackedLen / 2), unpack_twiddles(kPackedLen / 2 + 1), shifted_up(kPackedLen),
      shifted_down(kPackedLen),
      row_re{std::vector<double>(kPackedLen), std::vector<double>(kPackedLen)},
      row_im{std::vector<double>(kPackedLen), std::vector<double>(kPackedLen)}, row_power(kPackedLen) {
    plans.reserve(kSizes.size());
    for (size_t n : kSizes) plans.emplace_back(n, fft::Direction::Forward);
    for (size_t k = 0; k < shift_phasors.size(); ++k) {
        double ph = -2.0 * std::numbers::pi * static_cast<double>(k) / static_cast<double>(kPackedLen);
        shift_phasors[k] = {std::cos(ph), std::sin(ph)};
    }
    for (size_t k = 0; k < unpack_twiddles.size(); ++k) {
        double ph = -2.0 * std::numbers::pi * static_cast<double>(k) / static_cast<double>(kPeakDftLen);
        unpack_twiddles[k] = {std::cos(ph), std::sin(ph)};
    }
    // W^(m h) = e^(-i pi m / e) for the bins of one transform of size e.
    for (size_t e : kSizes) {
        std::vector<double> re(e), im(e);
        for (size_t m = 0; m < e; ++m) {
            double ph = -std::numbers::pi * static_cast<double>(m) / static_cast<double>(e);
            re[m] = std::cos(ph);
            im[m] = std::sin(ph);
        }
        bin_twiddle_re.push_back(std::move(re));
        bin_twiddle_im.push_back(std::move(im));
    }
}

TonalPeak tonal_loudness_estimate(std::span<const double> acf, size_t min_lag, size_t max_lag, TonalPeakPlan& plan) {
    util::ensure(min_lag <= max_lag && max_lag < acf.size() && max_lag - min_lag < kPeakDftLen,
                 "tonal peak segment outside the autocorrelation");
    const size_t len = max_lag - min_lag + 1;
    const auto seg = acf.subspan(min_lag, len);

    double mean = 0.0;
    for (double v : seg) mean += v;
    mean /= static_cast<double>(len);

    const size_t pairs = (len + 1) / 2;
    size_t which = 0;
    while (TonalPeakPlan::kSizes[which] < pairs) ++which;
    const size_t e = TonalPeakPlan::kSizes[which];
    const size_t h = kPackedLen / e;
    auto& fftp = plan.plans[which];

    // Transform j samples the packed spectrum Z at bins m h + j: its input is the packed segment
    // (even samples as real parts, odd ones as imaginary parts) times e^(-i 2 pi n j / 8192).
    // X[k] needs Z[k] and Z[8192 - k], which for k = m h + j lies in transform h - j (bin
    // e - 1 - m), or in transform 0 itself (bin (e - m) mod e) when j = 0; so the transforms run
    // in pairs (j, h - j), their inputs stepped by one shift phasor per pair (up for j, down for
    // h - j), and both rows are unpacked while they are at hand.
    auto* up = plan.shifted_up.data();
    auto* down = plan.shifted_down.data();
    const auto* shift = plan.shift_phasors.data();
    for (size_t n = 0; n < pairs; ++n) {
        const double re = seg[2 * n] - mean;
        const double im = 2 * n + 1 < len ? seg[2 * n + 1] - mean : 0.0;
        up[n] = {re, im};
        // Times e^(-i 2 pi n h / 8192): the shift phasor of index n h, negated above 4096.
        const size_t idx = n * h;
        const auto& ph = shift[idx & (kPackedLen / 2 - 1)];
        const double sign = idx < kPackedLen / 2 ? 1.0 : -1.0;
        const double sr = sign * ph.real(), si = sign * ph.imag();
        down[n] = {re * sr - im * si, re * si + im * sr};
    }
    auto in = fftp.input();
    std::fill(in.begin() + static_cast<std::ptrdiff_t>(pairs), in.end(), std::complex<double>{});

    BinPeak best;
    const Row a{plan.row_re[0].data(), plan.row_im[0].data()};
    const Row b{plan.row_re[1].data(), plan.row_im[1].data()};
    for (size_t j = 0; j <= h / 2; ++j) {
        const size_t jp = (h - j) & (h - 1);
        if (j > 0) {
            rotate(up, shift, pairs, false);
            rotate(down, shift, pairs, true);
        }
        transform_row(fftp, up, pairs, a);
        if (jp != j) transform_row(fftp, down, pairs, b);
        if (j == 0) {
            best.take(unpacked_power(a.re[0], a.im[0], a.re[0], a.im[0], 1.0, 0.0), 0);
            // Bin 8192 (24 kHz): W^8192 = -1.
            best.take(unpacked_power(a.re[0], a.im[0], a.re[0], a.im[0], -1.0, 0.0), kPackedLen);
            unpack_row(plan, which, a, a.re + e - 1, a.im + e - 1, 0, 1, e - 1, best);
        } else if (jp == j) {
            unpack_row(plan, which, a, a.re + e - 1, a.im + e - 1, j, 0, e, best);
        } else {
            unpack_row(plan, which, a, b.re + e - 1, b.im + e - 1, j, 0, e, best);
            unpack_row(plan, which, b, a.re + e - 1, a.im + e - 1, jp, 0, e, best);
        }
    }
    const double best_power = best.power > 0.0 ? best.power : 0.0;
    const size_t best_bin = best.power > 0.0 ? best.bin : 0;

    TonalPeak peak;
    peak.peak_bin = best_bin;
    peak.peak_magnitude = best_power > 0.0 ? std::sqrt(best_power) : 0.0;
    peak.tonal_loudness = std::min(acf[0], 4.0 * peak.peak_magnitude / static_cast<double>(len));
    return peak;
}

}  // namespace analysis::tonality::core_
