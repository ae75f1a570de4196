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

#include "analysis/tonality/core_kernels.hpp"
#include "util/fft.hpp"

namespace analysis::tonality::core_ {

// Specific loudness (sone per band) of a band signal with the given RMS in pascal.
double specific_loudness(double rms);

// Loudness of a block of B values from the energy E of its positive half-wave:
// rms = sqrt(2 E / B).
double half_wave_loudness(double energy, size_t block_len);

// Autocorrelations of the band groups' blocks. A block is four chunks of H values (a group's
// hop is a quarter block) and each block adds one chunk. The autocorrelation at lag k sums, over
// the block's chunk pairs (i, i + d), their cross-correlation at lag k - d H; summing the pairs
// of one distance d in frequency leaves one inverse transform of 2H points per distance, and
// each chunk is transformed once for the four blocks that hold it.

// One chunk of a band's current block.
struct ChunkState {
    std::vector<double> spectrum_re, spectrum_im;  // H + 1 bins of the rectified chunk at 2H points
    std::vector<double> power;                     // their squared magnitudes
    std::vector<double> prefix;                    // H + 1 prefix energies of the rectified chunk
    double energy = 0.0;                         // energy of its positive values (NaN left out)
    bool transformed = true;                     // whether `spectrum` is up to date
};

// The four chunks of one band's current block; starting a block replaces the oldest.
struct BlockChunks {
    std::array<ChunkState, 4> chunks;
    size_t newest = 3;

    // Four chunks of zeros: the blocks before a stream's start.
    explicit BlockChunks(size_t chunk_len);
    // The i-th chunk of the block, oldest first.
    ChunkState& chunk(size_t i) { return chunks[(newest + 1 + i) % 4]; }
};

// Transforms and scratch for the blocks of one chunk length, shared by a group's bands.
struct AcfPlans {
    size_t chunk;                                     // H
    fft::RealForwardF64 forward;                      // 2H points: a rectified chunk, zero-padded
    std::vector<fft::RealInverseF64> inverses;        // per distance d, 2H points: summed cross-spectra
    std::vector<double> raw;                          // the block's autocorrelation (times 2H), 3H lags
    std::vector<double> prefix;                       // the block's prefix energies, 4H + 1 values
    const CoreKernels* kernels;                       // of the vector path chosen at construction

    explicit AcfPlans(size_t chunk_len);
};

// Starts a band's next block with its newest chunk (H values), dropping the oldest, and returns
// the energy E of the block's positive values. The chunk is transformed only when a block that
// holds it needs its autocorrelation.
double push_chunk(AcfPlans& plans, BlockChunks& chunks, std::span<const double> chunk);

// Normalised autocorrelation of the band's current block, times `scale`, at lag 0 and at lags
// first..last (other entries of `out` are left alone); `block` holds the block's 4H values (the
// chunks pushed). Each lag is divided by the geometric mean of the energies of the two
// overlapping parts, so a non-silent block gives `scale` at lag 0. Lags from 3B/4 on are 0.
// A zero scale on a finite block gives zeros without transforms.
void block_acf(AcfPlans& plans, BlockChunks& chunks, std::span<const double> block, double scale, size_t first,
               size_t last, std::span<double> out);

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
    const CoreKernels* kernels;                       // of the vector path chosen at construction

    TonalPeakPlan();
};

// Tonal loudness of the strongest periodic component of acf[lo..=hi]: the mean-removed segment's
// 16384-point power spectrum is searched for its largest bin (lowest on ties, 0 for all zeros);
// the result is min(acf[0], 4 sqrt(peak power) / L).
TonalPeak tonal_loudness_estimate(std::span<const double> acf, size_t min_lag, size_t max_lag,
                                  TonalPeakPlan& plan);

}  // namespace analysis::tonality::core_
