#pragma once
// The tonality band groups' inner loops, one table per vector path. Every path performs each
// element's operations in the same order as the one-element loop (no reassociation, no fused
// multiply-add), so all paths give the same bits; a path only changes how many elements a step
// handles. Spectra are FFTW's interleaved (re, im) pairs.
#include <cstddef>

#include "util/simd.hpp"

namespace analysis::tonality::core_ {

// What the normalisation of lag k reads: out[k] = scale (raw[k] / n) /
// (sqrt((total - prefix[k]) prefix[block - k]) + 1e-12), raw the autocorrelation times n (as the
// unnormalised inverse transforms of n points leave it).
struct LagTerms {
    const double* raw;
    const double* prefix;
    size_t block;
    double total;
    double n;
    double scale;
};

struct CoreKernels {
    util::SimdPath path;

    // re[f], im[f] and power[f] = re^2 + im^2 of `count` interleaved bins.
    void (*split_spectrum)(const double* bins, size_t count, double* re, double* im, double* power);
    // out[f] = (((p0 + p1) + p2) + p3, 0) as interleaved bins.
    void (*power_sum)(const double* const* power, size_t count, double* out);
    // out[f] = sum over i < 4 - d of conj(C_i) C_(i+d), from 0 in increasing i, as interleaved
    // bins; 1 <= d <= 3.
    void (*cross_sum)(const double* const* re, const double* const* im, size_t d, size_t count, double* out);
    // out[k] = a[k] + b[k].
    void (*add)(const double* a, const double* b, size_t count, double* out);
    // out[k] = offset + p[k].
    void (*add_offset)(const double* p, double offset, size_t count, double* out);
    // Lags [from, to) of the block normalisation.
    void (*normalise_lags)(const LagTerms& terms, size_t from, size_t to, double* out);
    // acc[k] += x[k] / divisor.
    void (*add_divided)(const double* x, double divisor, size_t count, double* acc);
    // out[k] = (a[k] + b[k] + c[k]) / 3.
    void (*mean_of_three)(const double* a, const double* b, const double* c, size_t count, double* out);

    // Tonal-peak search set-up of a segment with its mean and integer centre c:
    // segment[n] = seg[n] - mean, weighted[n] = (n - c) segment[n], and the four-lane sums
    // (lane n mod 4) of |segment[n]| and |weighted[n] (n - c)| added to abs_lanes and
    // curvature_lanes; a tail of fewer than four values goes to lane 0.
    void (*centre_segment)(const double* seg, size_t len, double mean, size_t centre, double* segment, double* weighted,
                           double* abs_lanes, double* curvature_lanes);
    // For d = 1..len - 1 - c, with up = segment[c + d] and down = segment[c - d] (0 past the
    // start): f[2d..] = (up + down, up - down), g[2d..] = (d (up - down), d (up + down)).
    void (*fold_segment)(const double* segment, size_t len, size_t centre, double* f, double* g);
    // Coarse bins m < count of X and B (interleaved): x2[m] = |X|^2 and
    // quick[m] = 2 (x2[m] + tt |B|^2).
    void (*coarse_bounds)(const double* x, const double* b, size_t count, double tt, double* x2, double* quick);
    // The first m in [from, end) where std::max(quick[m], quick[m + 1]) < floor is false (the
    // coarse spans that may reach the floor), or end; reads quick[from..end].
    size_t (*next_reaching)(const double* quick, size_t from, size_t end, double floor);
};

// The table of a path (Scalar for a path this processor lacks).
const CoreKernels& core_kernels(util::SimdPath path);

// Tables built for each instruction set, in their own translation units (the vector ones only in
// builds with the x86-64 kernels).
const CoreKernels& core_kernels_scalar();
const CoreKernels& core_kernels_avx2();
const CoreKernels& core_kernels_avx512();

}  // namespace analysis::tonality::core_
