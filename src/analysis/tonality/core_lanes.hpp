#pragma once
// The loops of CoreKernels, written once over a lane type `V` so that every width performs one
// element's operations in the same order: steps of V::kWidth elements, then the rest one at a
// time through the same expressions. Include only from a translation unit that defines `V` in an
// anonymous namespace (each instantiation stays private to the unit built for its instruction
// set). `V` provides kWidth, D (double, or a GCC vector of doubles: arithmetic element by
// element, a double operand standing for all lanes) and zero, load, store, load_reversed
// (p[W-1], ..., p[0]), load_pairs (deinterleave), store_pairs (interleave), iota (x, x + 1, ...),
// sqrt, abs, and below_mask (bit l set where lane l of (a < b ? b : a) is below the floor).
#include <bit>
#include <cmath>
#include <cstddef>

#include "analysis/tonality/core_kernels.hpp"

namespace analysis::tonality::core_::lanes {
namespace {

struct One {
    static constexpr size_t kWidth = 1;
    using D = double;
    static D zero() { return 0.0; }
    static D load(const double* p) { return *p; }
    static void store(double* p, D v) { *p = v; }
    static D load_reversed(const double* p) { return *p; }
    static void load_pairs(const double* p, D& a, D& b) {
        a = p[0];
        b = p[1];
    }
    static void store_pairs(double* p, D a, D b) {
        p[0] = a;
        p[1] = b;
    }
    static D iota(double x) { return x; }
    static D sqrt(D v) { return std::sqrt(v); }
    static D abs(D v) { return std::fabs(v); }
    static unsigned below_mask(D a, D b, double floor) { return (a < b ? b : a) < floor ? 1u : 0u; }
};

// One expression per kernel, for a vector of elements and for one element alike.
template <class T>
inline T squared_magnitude(T re, T im) {
    return re * re + im * im;
}

template <class V>
inline void split_spectrum(const double* bins, size_t count, double* re, double* im, double* power) {
    using D = typename V::D;
    size_t f = 0;
    for (; f + V::kWidth <= count; f += V::kWidth) {
        D r, i;
        V::load_pairs(bins + 2 * f, r, i);
        V::store(re + f, r);
        V::store(im + f, i);
        V::store(power + f, squared_magnitude(r, i));
    }
    for (; f < count; ++f) {
        re[f] = bins[2 * f];
        im[f] = bins[2 * f + 1];
        power[f] = squared_magnitude(bins[2 * f], bins[2 * f + 1]);
    }
}

template <class V>
inline void power_sum(const double* const* p, size_t count, double* out) {
    size_t f = 0;
    for (; f + V::kWidth <= count; f += V::kWidth) {
        V::store_pairs(out + 2 * f, ((V::load(p[0] + f) + V::load(p[1] + f)) + V::load(p[2] + f)) + V::load(p[3] + f),
                       V::zero());
    }
    for (; f < count; ++f) One::store_pairs(out + 2 * f, ((p[0][f] + p[1][f]) + p[2][f]) + p[3][f], 0.0);
}

// The conjugate products of chunk pairs (i, i + d), summed from zero in increasing i.
template <class W>
inline void cross_step(const double* const* re, const double* const* im, size_t d, size_t f, double* out) {
    using D = typename W::D;
    D sr = W::zero(), si = W::zero();
    for (size_t i = 0; i + d < 4; ++i) {
        const D ar = W::load(re[i] + f), ai = W::load(im[i] + f);
        const D br = W::load(re[i + d] + f), bi = W::load(im[i + d] + f);
        sr += ar * br + ai * bi;
        si += ar * bi - ai * br;
    }
    W::store_pairs(out + 2 * f, sr, si);
}

template <class V>
inline void cross_sum(const double* const* re, const double* const* im, size_t d, size_t count, double* out) {
    size_t f = 0;
    for (; f + V::kWidth <= count; f += V::kWidth) cross_step<V>(re, im, d, f, out);
    for (; f < count; ++f) cross_step<One>(re, im, d, f, out);
}

template <class V>
inline void add(const double* a, const double* b, size_t count, double* out) {
    size_t k = 0;
    for (; k + V::kWidth <= count; k += V::kWidth) V::store(out + k, V::load(a + k) + V::load(b + k));
    for (; k < count; ++k) out[k] = a[k] + b[k];
}

template <class V>
inline void add_offset(const double* p, double offset, size_t count, double* out) {
    size_t k = 0;
    for (; k + V::kWidth <= count; k += V::kWidth) V::store(out + k, offset + V::load(p + k));
    for (; k < count; ++k) out[k] = offset + p[k];
}

// Lag k with late = prefix[k] and early = prefix[block - k].
template <class W>
inline void normalise_step(const LagTerms& t, size_t k, double* out) {
    using D = typename W::D;
    const D late = t.total - W::load(t.prefix + k);
    const D early = W::load_reversed(t.prefix + (t.block - k - (W::kWidth - 1)));
    W::store(out + k, t.scale * ((W::load(t.raw + k) / t.n) / (W::sqrt(late * early) + 1e-12)));
}

template <class V>
inline void normalise_lags(const LagTerms& t, size_t from, size_t to, double* out) {
    size_t k = from;
    for (; k + V::kWidth <= to; k += V::kWidth) normalise_step<V>(t, k, out);
    for (; k < to; ++k) normalise_step<One>(t, k, out);
}

template <class V>
inline void add_divided(const double* x, double divisor, size_t count, double* acc) {
    size_t k = 0;
    for (; k + V::kWidth <= count; k += V::kWidth) V::store(acc + k, V::load(acc + k) + V::load(x + k) / divisor);
    for (; k < count; ++k) acc[k] += x[k] / divisor;
}

template <class V>
inline void mean_of_three(const double* a, const double* b, const double* c, size_t count, double* out) {
    size_t k = 0;
    for (; k + V::kWidth <= count; k += V::kWidth) {
        V::store(out + k, (V::load(a + k) + V::load(b + k) + V::load(c + k)) / 3.0);
    }
    for (; k < count; ++k) out[k] = (a[k] + b[k] + c[k]) / 3.0;
}

// Four values n..n+3 of the segment set-up, lanes 0..3 of the sums; Q holds four lanes (or is
// One, for a tail value in lane 0).
template <class Q>
inline void centre_step(const double* seg, size_t n, double mean, double centre, double* segment, double* weighted,
                        typename Q::D& abs_lanes, typename Q::D& curvature_lanes) {
    using D = typename Q::D;
    const D offset = Q::iota(static_cast<double>(n)) - centre;
    const D s = Q::load(seg + n) - mean;
    const D w = offset * s;
    Q::store(segment + n, s);
    Q::store(weighted + n, w);
    abs_lanes += Q::abs(s);
    curvature_lanes += Q::abs(w * offset);
}

// Q has four lanes.
template <class Q>
inline void centre_segment(const double* seg, size_t len, double mean, size_t centre, double* segment,
                           double* weighted, double* abs_lanes, double* curvature_lanes) {
    static_assert(Q::kWidth == 4, "the bound sums run in four lanes");
    const double c = static_cast<double>(centre);
    typename Q::D abs4 = Q::load(abs_lanes), curvature4 = Q::load(curvature_lanes);
    size_t n = 0;
    for (; n + 4 <= len; n += 4) centre_step<Q>(seg, n, mean, c, segment, weighted, abs4, curvature4);
    Q::store(abs_lanes, abs4);
    Q::store(curvature_lanes, curvature4);
    for (; n < len; ++n) centre_step<One>(seg, n, mean, c, segment, weighted, abs_lanes[0], curvature_lanes[0]);
}

// The same with the four lanes as separate values.
inline void centre_segment_one(const double* seg, size_t len, double mean, size_t centre, double* segment,
                               double* weighted, double* abs_lanes, double* curvature_lanes) {
    const double c = static_cast<double>(centre);
    size_t n = 0;
    for (; n + 4 <= len; n += 4) {
        for (size_t l = 0; l < 4; ++l) {
            centre_step<One>(seg, n + l, mean, c, segment, weighted, abs_lanes[l], curvature_lanes[l]);
        }
    }
    for (; n < len; ++n) centre_step<One>(seg, n, mean, c, segment, weighted, abs_lanes[0], curvature_lanes[0]);
}

// Distances d..d+W-1, with up = segment[c + d..] and down = segment[c - d..] reversed.
template <class W>
inline void fold_step(typename W::D up, typename W::D down, size_t d, double* f, double* g) {
    using D = typename W::D;
    const D dd = W::iota(static_cast<double>(d));
    W::store_pairs(f + 2 * d, up + down, up - down);
    W::store_pairs(g + 2 * d, dd * (up - down), dd * (up + down));
}

template <class V>
inline void fold_segment(const double* segment, size_t len, size_t centre, double* f, double* g) {
    size_t d = 1;
    // Whole steps while both sides lie inside the segment.
    for (; d + V::kWidth - 1 <= centre && centre + d + V::kWidth - 1 < len; d += V::kWidth) {
        fold_step<V>(V::load(segment + centre + d), V::load_reversed(segment + (centre - d - (V::kWidth - 1))), d, f, g);
    }
    for (; centre + d < len; ++d) fold_step<One>(segment[centre + d], d <= centre ? segment[centre - d] : 0.0, d, f, g);
}

template <class W>
inline void coarse_step(const double* x, const double* b, size_t m, double tt, double* x2, double* quick) {
    using D = typename W::D;
    D xr, xi, br, bi;
    W::load_pairs(x + 2 * m, xr, xi);
    W::load_pairs(b + 2 * m, br, bi);
    const D power = squared_magnitude(xr, xi);
    W::store(x2 + m, power);
    W::store(quick + m, 2.0 * (power + tt * squared_magnitude(br, bi)));
}

template <class V>
inline void coarse_bounds(const double* x, const double* b, size_t count, double tt, double* x2, double* quick) {
    size_t m = 0;
    for (; m + V::kWidth <= count; m += V::kWidth) coarse_step<V>(x, b, m, tt, x2, quick);
    for (; m < count; ++m) coarse_step<One>(x, b, m, tt, x2, quick);
}

template <class V>
inline size_t next_reaching(const double* quick, size_t from, size_t end, double floor) {
    constexpr unsigned all = (1u << V::kWidth) - 1;
    size_t m = from;
    for (; m + V::kWidth <= end; m += V::kWidth) {
        const unsigned below = V::below_mask(V::load(quick + m), V::load(quick + m + 1), floor);
        if (below != all) return m + static_cast<size_t>(std::countr_one(below));
    }
    for (; m < end; ++m) {
        if (!One::below_mask(quick[m], quick[m + 1], floor)) return m;
    }
    return end;
}

// The table of one lane type; `Q` is the four-lane type of the segment set-up (One: separate
// values).
template <class V, class Q>
inline CoreKernels make_table(util::SimdPath path) {
    CoreKernels k{};
    k.path = path;
    k.split_spectrum = split_spectrum<V>;
    k.power_sum = power_sum<V>;
    k.cross_sum = cross_sum<V>;
    k.add = add<V>;
    k.add_offset = add_offset<V>;
    k.normalise_lags = normalise_lags<V>;
    k.add_divided = add_divided<V>;
    k.mean_of_three = mean_of_three<V>;
    if constexpr (Q::kWidth == 4) {
        k.centre_segment = centre_segment<Q>;
    } else {
        k.centre_segment = centre_segment_one;
    }
    k.fold_segment = fold_segment<V>;
    k.coarse_bounds = coarse_bounds<V>;
    k.next_reaching = next_reaching<V>;
    return k;
}

}  // namespace
}  // namespace analysis::tonality::core_::lanes
