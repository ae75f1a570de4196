#pragma once
// Numerical kernels of the tonality band groups: the hearing-model loudness of a rectified
// block, the normalised autocorrelation of a block, and the tonal-component estimate from the
// spectrum of an autocorrelation segment.
#include <array>
#include <complex>
#include <cstddef>
#include <cstdint>
#include <span>
#include <vector>

#include "util/fft.hpp"

namespace analysis::tonality::core_ {

// Specific loudness (sone per band) of a band signal with the given RMS in pascal.
double specific_loudness(double rms);

// Loudness of a block from its positive half-wave: rms = sqrt(2 E / B) of the rectified values.
double rectified_block_loudness(std::span<const double> block);

// Loudness from the energy E of a block's positive half-wave.
double half_wave_loudness(double energy, size_t block_len);

// FFT plans and buffers for the autocorrelation of blocks of one length B. The transforms are
// as long as a linear autocorrelation up to the largest lag needed requires (at least
// B + lags - 1 values, a length the FFT handles fast), not necessarily 2B.
struct AcfPlans {
    size_t block;
    size_t length;  // transform length
    fft::RealForwardF64 forward;
    fft::RealInverseF64 inverse;
    std::vector<double> prefix;  // prefix energies of the rectified block, B + 1 values
    bool wide;                   // normalise four lags at a time (AVX2), chosen at construction

    // Exact lags are 0..lag_count-1 (at most B).
    AcfPlans(size_t block_len, size_t lag_count);
    explicit AcfPlans(size_t block_len) : AcfPlans(block_len, block_len) {}
};

// Transform length for blocks of B values and lags below lag_count.
size_t acf_length(size_t block_len, size_t lag_count);

// Loads the positive half-wave of a block into the plans (transform input and prefix energies)
// and returns the energy E of its positive values (values that are not numbers left out).
double load_block(AcfPlans& plans, std::span<const double> block);

// Normalised autocorrelation of the loaded block, times `scale`, at lag 0 and at lags
// first..last (other entries of `out` are left alone). Each lag is divided by the geometric mean
// of the energies of the two overlapping parts, so a non-silent block gives `scale` at lag 0.
// Lags from 3B/4 on are 0. A zero scale on a finite block gives zeros without transforms.
void loaded_block_acf(AcfPlans& plans, double scale, size_t first, size_t last, std::span<double> out);

// What the normalisation of lag k reads: out[k] = scale (raw[k] / n) /
// (sqrt((total - prefix[k]) prefix[block - k]) + 1e-12), raw the unnormalised circular
// autocorrelation from a transform of length n.
struct LagTerms {
    const double* raw;
    const double* prefix;
    size_t block;
    double total;
    double n;
    double scale;
};

// Lags [from, to) (below 3B/4), one at a time or four at a time; both give the same bits.
void normalise_lags(const LagTerms& terms, size_t from, size_t to, double* out);
void normalise_lags_avx2(const LagTerms& terms, size_t from, size_t to, double* out);

// load_block and loaded_block_acf for lags 0..out.size()-1.
void block_acf(AcfPlans& plans, std::span<const double> block, double scale, std::span<double> out);

// Largest real DFT the tonal-peak search evaluates: bins 0..8192 of 16384 points.
inline constexpr size_t kPeakDftLen = 16384;

struct TonalPeak {
    double tonal_loudness = 0.0;
    uint64_t peak_bin = 0;        // 0..8192, in steps of 48000 / 16384 Hz
    double peak_magnitude = 0.0;  // |X| at the peak bin
};

// What the bounds need of one evaluated bin of the 16384-point grid, with X the spectrum of the
// segment s_n and B the spectrum of (n - c) s_n (c its centre), which is X's slope up to a
// phase: |X|^2, |B|^2 and Im(X conj(B)), none of which depends on the phase reference.
struct SpectrumPoint {
    size_t bin = 0;
    double power = 0.0;
    double slope = 0.0;
    double cross = 0.0;
};

// Bins strictly between two evaluated bins that may still hold the peak.
struct BinSpan {
    SpectrumPoint lo, hi;
    double reach = 0.0;  // bound on |X|^2 before the curvature term, for ordering
};

// Plans, tables and scratch of the tonal-peak search. The spectrum is evaluated on a coarse
// grid (a real FFT of 1.5 to 3 times the segment length), and the bins in between are bounded
// from X and B at their neighbours; only spans whose bound reaches the strongest bin found so
// far are refined, by bisection with direct sums. A search that needs too many direct sums
// falls back to the full 16384-point transform.
struct TonalPeakPlan {
    static constexpr size_t kMinCoarse = 128;

    // Direct-sum work (segment values visited) after which a search falls back to the full
    // transform, which is then cheaper; tests lower it to reach the fallback.
    size_t sum_budget = 3 * kPeakDftLen;

    // Sizes 128 .. 16384 (doubling) for the segment s_n and 128 .. 8192 for (n - c) s_n; the
    // segments are written straight into their inputs.
    std::vector<fft::RealForwardF64> spectrum_plans;
    std::vector<fft::RealForwardF64> slope_plans;
    std::vector<size_t> written;                      // per size: values at the front of the inputs, zeros after
    std::vector<double> twiddles;                     // e^(-i 2 pi k / 16384), k < 16384, (re, im) pairs
    std::vector<double> weighted;                     // (n - c) s_n when the full transform needs no slopes
    // For d = 1.., the terms at c + d and c - d together (s_n = 0 outside the segment):
    // (s_(c+d) + s_(c-d), s_(c+d) - s_(c-d)) and d times (difference, sum), pairs side by side.
    std::vector<double> folded;
    std::vector<double> folded_weighted;
    std::vector<double> coarse_power;                 // |X|^2 at the coarse bins
    std::vector<double> coarse_quick;                 // 2 (|X|^2 + t^2 |B|^2): a quick bound on the reach
    std::vector<BinSpan> candidates;                  // coarse spans that survive the first bound
    std::vector<BinSpan> stack;                       // bisection of one candidate

    TonalPeakPlan();
};

// Tonal loudness of the strongest periodic component of acf[lo..=hi]: the mean-removed segment's
// 16384-point power spectrum is searched for its largest bin (lowest on ties, 0 for all zeros);
// the result is min(acf[0], 4 sqrt(peak power) / L).
TonalPeak tonal_loudness_estimate(std::span<const double> acf, size_t min_lag, size_t max_lag,
                                  TonalPeakPlan& plan);

}  // namespace analysis::tonality::core_
