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

// FFT plans and buffers for the autocorrelation of blocks of one length B (transforms of 2B).
struct AcfPlans {
    size_t block;
    fft::RealForwardF64 forward;
    fft::RealInverseF64 inverse;
    std::vector<double> prefix;  // prefix energies of the rectified block, B + 1 values

    explicit AcfPlans(size_t block_len);
};

// Normalised autocorrelation of the rectified block, times `scale`, for lags 0..out.size()-1.
// Each lag is divided by the geometric mean of the energies of the two overlapping parts, so a
// non-silent block gives `scale` at lag 0. Lags from 3B/4 on are 0.
void block_acf(AcfPlans& plans, std::span<const double> block, double scale, std::span<double> out);

// Largest real DFT the tonal-peak search evaluates: bins 0..8192 of 16384 points.
inline constexpr size_t kPeakDftLen = 16384;

struct TonalPeak {
    double tonal_loudness = 0.0;
    uint64_t peak_bin = 0;        // 0..8192, in steps of 48000 / 16384 Hz
    double peak_magnitude = 0.0;  // |X| at the peak bin
};

// Plans and tables for the 16384-point spectrum of a short real segment without a 16384-point
// transform: the segment is packed in complex pairs and transformed by the smallest plan e that
// holds them, once per fine-bin offset j / h (h = 8192 / e) after a phase shift, and the real
// spectrum is unpacked from the transforms.
struct TonalPeakPlan {
    static constexpr std::array<size_t, 6> kSizes{256, 512, 1024, 2048, 4096, 8192};

    std::vector<fft::ComplexF64> plans;                                // one per size in kSizes
    std::vector<std::complex<double>> shift_phasors;                   // e^(-i 2 pi k / 8192), k = 0..4095
    std::vector<std::complex<double>> unpack_twiddles;                 // e^(-i 2 pi k / 16384), k = 0..4096
    std::vector<std::vector<double>> bin_twiddle_re, bin_twiddle_im;   // per size e: e^(-i pi m / e), m < e
    std::vector<std::complex<double>> shifted_up, shifted_down;        // inputs of transforms j and h - j
    std::array<std::vector<double>, 2> row_re, row_im;                 // the two transforms of a pair
    std::vector<double> row_power;                                     // bin powers of one transform

    TonalPeakPlan();
};

// Tonal loudness of the strongest periodic component of acf[lo..=hi]: the mean-removed segment's
// 16384-point power spectrum is searched for its largest bin (lowest on ties, 0 for all zeros);
// the result is min(acf[0], 4 sqrt(peak power) / L).
TonalPeak tonal_loudness_estimate(std::span<const double> acf, size_t min_lag, size_t max_lag,
                                  TonalPeakPlan& plan);

}  // namespace analysis::tonality::core_
