// Tonal-peak search: the strongest bin of the 16384-point power spectrum of a short real
// segment. Most of the spectrum lies far below its peak, so the search evaluates a coarse grid
// by FFT, bounds the bins in between and sums directly only the bins that may beat the best.
//
// Bound: with c the segment's centre, Y(w) = e^(i w c) X(w) = sum s_n e^(-i w (n - c)) has
// |Y| = |X|, Y'(w) = -i e^(i w c) B(w) and |Y''| <= S2 = sum (n - c)^2 |s_n|, so Taylor's theorem
// gives
//   |X(w0 + t)| <= |Y(w0) + t Y'(w0)| + t^2 S2 / 2,
// and |Y0 + t Y0'|^2 = |X0|^2 + t^2 |B0|^2 - 2 t Im(X0 conj(B0)) is convex in t, so over a
// one-sided step it is largest at one of its ends.
#include <algorithm>
#include <bit>
#include <cmath>
#include <cstring>
#include <numbers>

#include "analysis/tonality/core_.hpp"
#include "util/panic.hpp"
#include "util/simd.hpp"

namespace analysis::tonality::core_ {
namespace {

constexpr size_t kFine = kPeakDftLen;  // the grid searched: bins 0..8192 of 16384 points
constexpr size_t kMask = kFine - 1;
constexpr size_t kTopBin = kFine / 2;
// Spans with at most this many interior bins are summed bin by bin rather than bisected.
constexpr size_t kDirectBins = 3;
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

// Two doubles; arithmetic is element by element, each lane as one scalar.
typedef double Pair __attribute__((vector_size(16)));

Pair load_pair(const double* at) {
    Pair p;
    std::memcpy(&p, at, sizeof p);
    return p;
}

// |Y0 + t Y0'|^2 t away from the point (t signed), and its largest value for steps between 0
// and t.
inline double linear_reach(const SpectrumPoint& p, double t) { return p.power + t * t * p.slope - 2.0 * t * p.cross; }

inline double reach(const SpectrumPoint& p, double t) { return std::max(p.power, linear_reach(p, t)); }

// Coarse size for a segment of `len` values: 1.5 to 3 values per segment value, fine enough for
// the bounds to rule out most spans, coarse enough to keep the transforms small.
size_t coarse_size(size_t len) {
    return std::clamp(std::bit_ceil(len + (len + 1) / 2), TonalPeakPlan::kMinCoarse, kFine);
}

struct Search {
    TonalPeakPlan& plan;
    const double* segment;  // s_n
    size_t len;
    size_t centre;     // c
    size_t reach_up;   // largest d with c + d in the segment
    double curvature;  // S2
    double margin;
    BinPeak best;
    size_t budget;

    // Y at bin k by direct summation over the folded pairs: with e^(-i w d) = (cos, -sin), the
    // terms at c + d and c - d give (sum cos, -difference sin), one product of pairs. Two
    // interleaved sums keep the additions independent.
    Pair centred_at(size_t k) {
        budget -= std::min(budget, len);
        const double* f = plan.folded.data();
        const double* w = plan.twiddles.data();
        Pair a0 = {segment[centre], 0.0}, a1{};
        size_t idx = k & kMask, d = 1;
        for (; d + 2 <= reach_up + 1; d += 2) {
            a0 += load_pair(f + 2 * d) * load_pair(w + 2 * idx);
            idx = (idx + k) & kMask;
            a1 += load_pair(f + 2 * d + 2) * load_pair(w + 2 * idx);
            idx = (idx + k) & kMask;
        }
        if (d <= reach_up) a0 += load_pair(f + 2 * d) * load_pair(w + 2 * idx);
        return a0 + a1;
    }

    double power_at(size_t k) {
        const Pair y = centred_at(k);
        return y[0] * y[0] + y[1] * y[1];
    }

    // Y and Y' at bin k by direct summation, in two interleaved sums each. The terms at c + d
    // and c - d give Y' = -i d ((s_(c+d) - s_(c-d)) cos - i (s_(c+d) + s_(c-d)) sin), so the
    // product of d (difference, sum) with (cos, -sin) holds (re Y', -im Y') swapped.
    SpectrumPoint point_at(size_t k) {
        budget -= std::min(budget, 2 * len);
        const double* f = plan.folded.data();
        const double* g = plan.folded_weighted.data();
        const double* w = plan.twiddles.data();
        Pair y0 = {segment[centre], 0.0}, y1{}, dy0{}, dy1{};
        size_t idx = k & kMask, d = 1;
        for (; d + 2 <= reach_up + 1; d += 2) {
            const Pair tw0 = load_pair(w + 2 * idx);
            idx = (idx + k) & kMask;
            const Pair tw1 = load_pair(w + 2 * idx);
            idx = (idx + k) & kMask;
            y0 += load_pair(f + 2 * d) * tw0;
            dy0 += load_pair(g + 2 * d) * tw0;
            y1 += load_pair(f + 2 * d + 2) * tw1;
            dy1 += load_pair(g + 2 * d + 2) * tw1;
        }
        if (d <= reach_up) {
            const Pair tw0 = load_pair(w + 2 * idx);
            y0 += load_pair(f + 2 * d) * tw0;
            dy0 += load_pair(g + 2 * d) * tw0;
        }
        const Pair y = y0 + y1, dy = dy0 + dy1;
        const double yr = y[0], yi = y[1], dr = dy[1], di = -dy[0];
        // |B| = |Y'| and Im(X conj(B)) = -Re(Y conj(Y')).
        return {k, yr * yr + yi * yi, dr * dr + di * di, -(yr * dr + yi * di)};
    }

    // Bound on |X| at a bin t (radians, signed) from an evaluated point.
    double bound_at(const SpectrumPoint& p, double t) const {
        return std::sqrt(std::max(linear_reach(p, t), 0.0)) + 0.5 * t * t * curvature + margin;
    }

    // Whether a bin strictly inside the span may reach the best power: every such bin lies
    // within half the span of one of its ends.
    bool may_exceed(const BinSpan& span) const {
        const double t = std::numbers::pi * static_cast<double>(span.hi.bin - span.lo.bin) / static_cast<double>(kFine);
        const double r = std::max(reach(span.lo, t), reach(span.hi, -t));
        const double bound = std::sqrt(r) + 0.5 * t * t * curvature + margin;
        return bound * bound >= best.power;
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
            best.take(mid.power, mid.bin);
            plan.stack.push_back({mid, span.hi, 0.0});
            plan.stack.push_back({span.lo, mid, 0.0});
        }
        return true;
    }
};

// A transform input holds the last segment written to it at its front and zeros after it, so
// a new segment only needs the tail of a longer predecessor cleared.
void claim_input(TonalPeakPlan& plan, size_t which, size_t len) {
    size_t& written = plan.written[which];
    if (written > len) {
        std::fill(plan.spectrum_plans[which].input().begin() + static_cast<std::ptrdiff_t>(len),
                  plan.spectrum_plans[which].input().begin() + static_cast<std::ptrdiff_t>(written), 0.0);
        if (which < plan.slope_plans.size()) {
            std::fill(plan.slope_plans[which].input().begin() + static_cast<std::ptrdiff_t>(len),
                      plan.slope_plans[which].input().begin() + static_cast<std::ptrdiff_t>(written), 0.0);
        }
    }
    written = len;
}

// Every bin from the full 16384-point transform.
BinPeak full_search(TonalPeakPlan& plan, const double* segment, size_t len) {
    const size_t which = plan.spectrum_plans.size() - 1;
    auto& p = plan.spectrum_plans[which];
    if (segment != p.input().data()) {
        claim_input(plan, which, len);
        std::copy(segment, segment + len, p.input().begin());
    }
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
// The segment and its weighted copy are already in the inputs of the plans of size nc.
BinPeak bounded_search(TonalPeakPlan& plan, size_t nc, size_t len, size_t centre, double curvature, double abs_sum) {
    auto& xs = plan.spectrum_plans[plan_index(nc)];
    const double* segment = xs.input().data();
    if (nc == kFine) return full_search(plan, segment, len);
    auto& bs = plan.slope_plans[plan_index(nc)];
    xs.execute();
    bs.execute();
    const auto x = xs.output();
    const auto b = bs.output();
    const size_t step = kFine / nc, half = nc / 2;
    auto coarse = [&](size_t m) {
        const double xr = x[m].real(), xi = x[m].imag(), br = b[m].real(), bi = b[m].imag();
        return SpectrumPoint{m * step, xr * xr + xi * xi, br * br + bi * bi, xi * br - xr * bi};
    };

    Search search{plan, segment, len, centre, len - 1 - centre, curvature, kMarginScale * abs_sum, BinPeak{}, plan.sum_budget};
    const double t = std::numbers::pi * static_cast<double>(step) / static_cast<double>(kFine);  // half a step
    double* x2 = plan.coarse_power.data();
    double* quick = plan.coarse_quick.data();
    plan.kernels->coarse_bounds(reinterpret_cast<const double*>(x.data()), reinterpret_cast<const double*>(b.data()),
                                half + 1, t * t, x2, quick);
    // Strongest coarse bin, lowest on ties: the maximum over four independent lanes, then its
    // first occurrence.
    double lane[4] = {-1.0, -1.0, -1.0, -1.0};
    size_t m = 0;
    for (; m + 4 <= half + 1; m += 4) {
        for (size_t l = 0; l < 4; ++l) lane[l] = std::max(lane[l], x2[m + l]);
    }
    for (; m <= half; ++m) lane[0] = std::max(lane[0], x2[m]);
    const double top = std::max(std::max(lane[0], lane[1]), std::max(lane[2], lane[3]));
    for (m = 0; x2[m] != top; ++m) {
    }
    search.best.power = top;
    search.best.bin = m * step;

    // Spans whose bound reaches the best coarse bin, strongest first. 2 (|X|^2 + t^2 |B|^2)
    // bounds the reach of both ends cheaply; the exact reach decides the rest.
    const double floor = std::sqrt(search.best.power) - (0.5 * t * t * curvature + search.margin);
    const double floor2 = floor > 0.0 ? floor * floor : 0.0;
    const size_t min_cost = step - 1 <= kDirectBins ? len : 2 * len;
    plan.candidates.clear();
    for (m = plan.kernels->next_reaching(quick, 0, half, floor2); m < half;
         m = plan.kernels->next_reaching(quick, m + 1, half, floor2)) {
        const SpectrumPoint lo = coarse(m), hi = coarse(m + 1);
        const double r = std::max(reach(lo, t), reach(hi, -t));
        if (r < floor2) continue;
        if ((plan.candidates.size() + 1) * min_cost > plan.sum_budget) return full_search(plan, segment, len);
        plan.candidates.push_back({lo, hi, r});
    }
    std::sort(plan.candidates.begin(), plan.candidates.end(), [](const BinSpan& a, const BinSpan& b) {
        return a.reach > b.reach || (a.reach == b.reach && a.lo.bin < b.lo.bin);
    });
    for (const BinSpan& span : plan.candidates) {
        if (!search.refine(span)) return full_search(plan, segment, len);
    }
    return search.best;
}

}  // namespace

TonalPeakPlan::TonalPeakPlan()
    : twiddles(2 * kFine), weighted(kFine), folded(kFine + 2), folded_weighted(kFine + 2),
      coarse_power(kFine / 2 + 1), coarse_quick(kFine / 2 + 1), kernels(&core_kernels(util::best_simd_path())) {
    for (size_t n = kMinCoarse; n <= kFine; n *= 2) {
        spectrum_plans.emplace_back(n);
        if (n < kFine) slope_plans.emplace_back(n);
    }
    written.assign(spectrum_plans.size(), 0);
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

    // The segment goes straight into the input of its coarse transform, its weighted copy into
    // the slope transform's (or scratch when the full transform needs no slopes). An integer
    // centre lets the direct sums fold the terms at c + d and c - d together.
    const size_t nc = coarse_size(len);
    const size_t which = plan_index(nc);
    claim_input(plan, which, len);
    double* segment = plan.spectrum_plans[which].input().data();
    double* weighted = which < plan.slope_plans.size() ? plan.slope_plans[which].input().data() : plan.weighted.data();
    const size_t centre = (len - 1) / 2;
    // Sums that only scale the bounds, in four lanes.
    double abs_lanes[4] = {}, curvature_lanes[4] = {};
    plan.kernels->centre_segment(seg.data(), len, mean, centre, segment, weighted, abs_lanes, curvature_lanes);
    const double abs_sum = (abs_lanes[0] + abs_lanes[1]) + (abs_lanes[2] + abs_lanes[3]);
    const double curvature = (curvature_lanes[0] + curvature_lanes[1]) + (curvature_lanes[2] + curvature_lanes[3]);
    plan.kernels->fold_segment(segment, len, centre, plan.folded.data(), plan.folded_weighted.data());

    TonalPeak peak;
    // A segment of zeros (or one holding a NaN or an infinity) has no peak: bin 0, magnitude 0.
    if (abs_sum > 0.0 && std::isfinite(abs_sum)) {
        const BinPeak best = bounded_search(plan, nc, len, centre, curvature, abs_sum);
        if (best.power > 0.0) {
            peak.peak_bin = best.bin;
            peak.peak_magnitude = std::sqrt(best.power);
        }
    }
    peak.tonal_loudness = std::min(acf[0], 4.0 * peak.peak_magnitude / static_cast<double>(len));
    return peak;
}

}  // namespace analysis::tonality::core_
