// Tonal-peak search: the strongest bin of the 16384-point power spectrum of a short real
// segment. Most of the spectrum lies far below its peak, so the search evaluates a coarse grid
// by FFT, bounds the bins in between and sums directly only the bins that may beat the best.
//
// Bound: with c the segment's centre, Y(w) = e^(i w c) X(w) has |Y| = |X|, Y'(w) = -i e^(i w c) B(w)
// (B the spectrum of (n - c) s_n) and |Y''| <= S2 = sum (n - c)^2 |s_n|, so Taylor's theorem gives
//   |X(w0 + t)| <= |X(w0) - i t B(w0)| + t^2 S2 / 2,
// and |X0 - i t B0|^2 = |X0|^2 + t^2 |B0|^2 - 2 t Im(X0 conj(B0)) is convex in t, so over a
// one-sided step it is largest at one of its ends.
#include <algorithm>
#include <bit>
#include <cmath>
#include <cstring>
#include <numbers>

#include "analysis/tonality/core_.hpp"
#include "util/panic.hpp"

namespace analysis::tonality::core_ {
namespace {

constexpr size_t kFine = kPeakDftLen;  // the grid searched: bins 0..8192 of 16384 points
constexpr size_t kMask = kFine - 1;
constexpr size_t kTopBin = kFine / 2;
// Spans with at most this many interior bins are summed bin by bin rather than bisected.
constexpr size_t kDirectBins = 3;
// Direct-sum work (terms of one complex sum) after which the full transform is cheaper.
constexpr size_t kSumBudget = 3 * kFine;
// Rounding allowance of the bounds, relative to sum |s_n|, which bounds every |X|.
constexpr double kMarginScale = 1e-9;

size_t plan_index(size_t n) {
    return static_cast<size_t>(std::countr_zero(n) - std::countr_zero(TonalPeakPlan::kMinCoarse));
}

// Strongest bin so far; equal powers keep the lower bin.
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

// A complex value as a pair of doubles; arithmetic is element by element, as two scalars.
typedef double Pair __attribute__((vector_size(16)));

Pair twiddle(const double* table, size_t idx) {
    Pair w;
    std::memcpy(&w, table + 2 * idx, sizeof w);
    return w;
}

double power_of(const SpectrumPoint& p) { return p.xr * p.xr + p.xi * p.xi; }

// |X0 - i t B0|^2, the square of X's first-order Taylor bound t away from the point (t signed),
// and its largest value for steps between 0 and t.
inline double linear_reach(const SpectrumPoint& p, double t) {
    const double x2 = power_of(p);
    const double b2 = p.br * p.br + p.bi * p.bi;
    const double im = p.xi * p.br - p.xr * p.bi;
    return x2 + t * t * b2 - 2.0 * t * im;
}

inline double reach(const SpectrumPoint& p, double t) { return std::max(power_of(p), linear_reach(p, t)); }

// Coarse size for a segment of `len` values: 2 to 4 values per segment value.
size_t coarse_size(size_t len) {
    return std::clamp(std::bit_ceil(2 * len), TonalPeakPlan::kMinCoarse, kFine);
}

struct Search {
    TonalPeakPlan& plan;
    size_t len;
    double curvature;  // S2
    double margin;
    BinPeak best;
    size_t budget = kSumBudget;

    // X at bin k by direct summation. The terms are summed in four interleaved lanes, (re, im)
    // side by side, so the additions do not wait on each other.
    double power_at(size_t k) {
        budget -= std::min(budget, len);
        const double* s = plan.segment.data();
        const double* w = plan.twiddles.data();
        Pair a0{}, a1{}, a2{}, a3{};
        size_t idx = 0, n = 0;
        for (; n + 4 <= len; n += 4) {
            a0 += s[n] * twiddle(w, idx);
            idx = (idx + k) & kMask;
            a1 += s[n + 1] * twiddle(w, idx);
            idx = (idx + k) & kMask;
            a2 += s[n + 2] * twiddle(w, idx);
            idx = (idx + k) & kMask;
            a3 += s[n + 3] * twiddle(w, idx);
            idx = (idx + k) & kMask;
        }
        for (; n < len; ++n) {
            a0 += s[n] * twiddle(w, idx);
            idx = (idx + k) & kMask;
        }
        const Pair x = (a0 + a1) + (a2 + a3);
        return x[0] * x[0] + x[1] * x[1];
    }

    // X and B at bin k by direct summation, in two lanes each.
    SpectrumPoint point_at(size_t k) {
        budget -= std::min(budget, 2 * len);
        const double* s = plan.segment.data();
        const double* v = plan.weighted.data();
        const double* w = plan.twiddles.data();
        Pair x0{}, x1{}, b0{}, b1{};
        size_t idx = 0, n = 0;
        for (; n + 2 <= len; n += 2) {
            const Pair w0 = twiddle(w, idx);
            idx = (idx + k) & kMask;
            const Pair w1 = twiddle(w, idx);
            idx = (idx + k) & kMask;
            x0 += s[n] * w0;
            b0 += v[n] * w0;
            x1 += s[n + 1] * w1;
            b1 += v[n + 1] * w1;
        }
        if (n < len) {
            const Pair w0 = twiddle(w, idx);
            x0 += s[n] * w0;
            b0 += v[n] * w0;
        }
        const Pair x = x0 + x1, b = b0 + b1;
        return {k, x[0], x[1], b[0], b[1]};
    }

    // Whether a bin strictly inside the span may reach the best power: every such bin lies
    // within half the span of one of its ends.
    bool may_exceed(const BinSpan& span) const {
        const double t = std::numbers::pi * static_cast<double>(span.hi.bin - span.lo.bin) / static_cast<double>(kFine);
        const double r = std::max(reach(span.lo, t), reach(span.hi, -t));
        const double bound = std::sqrt(r) + 0.5 * t * t * curvature + margin;
        return bound * bound >= best.power;
    }

    // Bound on |X| at a bin t (radians, signed) from an evaluated point.
    double bound_at(const SpectrumPoint& p, double t) const {
        return std::sqrt(std::max(linear_reach(p, t), 0.0)) + 0.5 * t * t * curvature + margin;
    }

    // Sums the interior bins of a short span that the bounds from its two ends do not rule out.
    bool sum_bins(const BinSpan& span) {
        const double radians = 2.0 * std::numbers::pi / static_cast<double>(kFine);
        for (size_t k = span.lo.bin + 1; k < span.hi.bin; ++k) {
            const double from_lo = bound_at(span.lo, radians * static_cast<double>(k - span.lo.bin));
            const double from_hi = bound_at(span.hi, -radians * static_cast<double>(span.hi.bin - k));
            const double bound = std::min(from_lo, from_hi);
            if (bound * bound < best.power) continue;
            if (budget < len) return false;
            best.take(power_at(k), k);
        }
        return true;
    }

    // Searches the interior of one span; false when the direct sums ran over the budget.
    bool refine(const BinSpan& first) {
        plan.stack.clear();
        plan.stack.push_back(first);
        while (!plan.stack.empty()) {
            const BinSpan span = plan.stack.back();
            plan.stack.pop_back();
            if (!may_exceed(span)) continue;
            const size_t lo = span.lo.bin, hi = span.hi.bin;
            if (hi - lo - 1 <= kDirectBins) {
                if (!sum_bins(span)) return false;
                continue;
            }
            if (budget < 2 * len) return false;
            const SpectrumPoint mid = point_at((lo + hi) / 2);
            best.take(power_of(mid), mid.bin);
            plan.stack.push_back({mid, span.hi, 0.0});
            plan.stack.push_back({span.lo, mid, 0.0});
        }
        return true;
    }
};

// Fills the first `len` values of a plan's input from `from` and zeroes the rest.
void load(fft::RealForwardF64& p, const std::vector<double>& from, size_t len) {
    auto in = p.input();
    std::copy(from.begin(), from.begin() + static_cast<std::ptrdiff_t>(len), in.begin());
    std::fill(in.begin() + static_cast<std::ptrdiff_t>(len), in.end(), 0.0);
}

// Every bin from the full 16384-point transform.
BinPeak full_search(TonalPeakPlan& plan, size_t len) {
    auto& p = plan.spectrum_plans.back();
    load(p, plan.segment, len);
    p.execute();
    const auto out = p.output();
    BinPeak best;
    for (size_t k = 0; k <= kTopBin; ++k) {
        const double pw = out[k].real() * out[k].real() + out[k].imag() * out[k].imag();
        if (pw > best.power) {
            best.power = pw;
            best.bin = k;
        }
    }
    return best;
}

// Coarse grid, bounds and refinement; the full transform when the bounds prune too little.
BinPeak bounded_search(TonalPeakPlan& plan, size_t len, double curvature, double abs_sum) {
    const size_t nc = coarse_size(len);
    if (nc == kFine) return full_search(plan, len);
    auto& xs = plan.spectrum_plans[plan_index(nc)];
    auto& bs = plan.slope_plans[plan_index(nc)];
    load(xs, plan.segment, len);
    load(bs, plan.weighted, len);
    xs.execute();
    bs.execute();
    const auto x = xs.output();
    const auto b = bs.output();
    const size_t step = kFine / nc, half = nc / 2;
    auto coarse = [&](size_t m) {
        return SpectrumPoint{m * step, x[m].real(), x[m].imag(), b[m].real(), b[m].imag()};
    };

    Search search{plan, len, curvature, kMarginScale * abs_sum, BinPeak{}};
    const double t = std::numbers::pi * static_cast<double>(step) / static_cast<double>(kFine);  // half a step
    double* x2 = plan.coarse_power.data();
    double* quick = plan.coarse_quick.data();
    for (size_t m = 0; m <= half; ++m) {
        const double xr = x[m].real(), xi = x[m].imag(), br = b[m].real(), bi = b[m].imag();
        x2[m] = xr * xr + xi * xi;
        quick[m] = 2.0 * (x2[m] + t * t * (br * br + bi * bi));
    }
    for (size_t m = 0; m <= half; ++m) {
        if (x2[m] > search.best.power) {
            search.best.power = x2[m];
            search.best.bin = m * step;
        }
    }

    // Spans whose bound reaches the best coarse bin, strongest first. 2 (|X|^2 + t^2 |B|^2)
    // bounds the reach of both ends cheaply; the exact reach decides the rest.
    const double floor = std::sqrt(search.best.power) - (0.5 * t * t * curvature + search.margin);
    const double floor2 = floor > 0.0 ? floor * floor : 0.0;
    const size_t min_cost = step - 1 <= kDirectBins ? len : 2 * len;
    plan.candidates.clear();
    for (size_t m = 0; m < half; ++m) {
        if (quick[m] < floor2 && quick[m + 1] < floor2) continue;
        const SpectrumPoint lo = coarse(m), hi = coarse(m + 1);
        const double r = std::max(reach(lo, t), reach(hi, -t));
        if (r < floor2) continue;
        if ((plan.candidates.size() + 1) * min_cost > kSumBudget) return full_search(plan, len);
        plan.candidates.push_back({lo, hi, r});
    }
    std::sort(plan.candidates.begin(), plan.candidates.end(), [](const BinSpan& a, const BinSpan& b) {
        return a.reach > b.reach || (a.reach == b.reach && a.lo.bin < b.lo.bin);
    });
    for (const BinSpan& span : plan.candidates) {
        if (!search.refine(span)) return full_search(plan, len);
    }
    return search.best;
}

}  // namespace

TonalPeakPlan::TonalPeakPlan()
    : twiddles(2 * kFine), segment(kFine), weighted(kFine), coarse_power(kFine / 2 + 1), coarse_quick(kFine / 2 + 1) {
    for (size_t n = kMinCoarse; n <= kFine; n *= 2) {
        spectrum_plans.emplace_back(n);
        if (n < kFine) slope_plans.emplace_back(n);
    }
    for (size_t k = 0; k < kFine; ++k) {
        const double ph = -2.0 * std::numbers::pi * static_cast<double>(k) / static_cast<double>(kFine);
        twiddles[2 * k] = std::cos(ph);
        twiddles[2 * k + 1] = std::sin(ph);
    }
    candidates.reserve(kFine / 2);
    stack.reserve(64);
}

TonalPeak tonal_loudness_estimate(std::span<const double> acf, size_t min_lag, size_t max_lag, TonalPeakPlan& plan) {
    util::ensure(min_lag <= max_lag && max_lag < acf.size() && max_lag - min_lag < kPeakDftLen,
                 "tonal peak segment outside the autocorrelation");
    const size_t len = max_lag - min_lag + 1;
    const auto seg = acf.subspan(min_lag, len);

    double mean = 0.0;
    for (double v : seg) mean += v;
    mean /= static_cast<double>(len);

    const double centre = 0.5 * static_cast<double>(len - 1);
    double abs_sum = 0.0, curvature = 0.0;
    for (size_t n = 0; n < len; ++n) {
        const double s = seg[n] - mean;
        const double d = static_cast<double>(n) - centre;
        plan.segment[n] = s;
        plan.weighted[n] = d * s;
        abs_sum += std::abs(s);
        curvature += d * d * std::abs(s);
    }

    TonalPeak peak;
    // A segment of zeros (or one holding a NaN or an infinity) has no peak: bin 0, magnitude 0.
    if (abs_sum > 0.0 && std::isfinite(abs_sum)) {
        const BinPeak best = bounded_search(plan, len, curvature, abs_sum);
        if (best.power > 0.0) {
            peak.peak_bin = best.bin;
            peak.peak_magnitude = std::sqrt(best.power);
        }
    }
    peak.tonal_loudness = std::min(acf[0], 4.0 * peak.peak_magnitude / static_cast<double>(len));
    return peak;
}

}  // namespace analysis::tonality::core_
