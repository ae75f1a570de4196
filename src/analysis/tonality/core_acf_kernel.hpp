#pragma once
// The summed chunk spectra of a block's autocorrelation, written once and compiled both for the
// baseline instruction set and for AVX2, where the compiler widens the per-bin loops to four
// bins; every bin's arithmetic is the same scalar sequence either way, so both give the same
// bits. Include only from core_acf.cpp and core_avx2.cpp: the functions are private to each.
#include <complex>
#include <cstddef>

#include "analysis/tonality/core_.hpp"

namespace analysis::tonality::core_ {

// The cross spectra of distances 0..distances-1 into the AVX2 unit's copy of the kernel.
void cross_spectra_avx2(AcfPlans& plans, BlockChunks& chunks, size_t distances);

namespace kernel {
namespace {

// The summed power spectra of the block's chunks (distance 0) into the first inverse
// transform's input; each chunk's power is kept from its transform.
inline void power_spectrum(AcfPlans& plans, BlockChunks& chunks) {
    const double* p[4];
    for (size_t i = 0; i < 4; ++i) p[i] = chunks.chunk(i).power.data();
    std::complex<double>* out = plans.inverses[0].input().data();
    const size_t bins = plans.chunk + 1;
    for (size_t f = 0; f < bins; ++f) out[f] = {((p[0][f] + p[1][f]) + p[2][f]) + p[3][f], 0.0};
}

// The summed cross-spectra sum_i conj(C_i) C_(i+d) of chunk distance d > 0 into the input of
// its inverse transform.
template <size_t d>
inline void cross_spectrum(AcfPlans& plans, BlockChunks& chunks) {
    const double* re[4];
    const double* im[4];
    for (size_t i = 0; i < 4; ++i) {
        re[i] = chunks.chunk(i).spectrum_re.data();
        im[i] = chunks.chunk(i).spectrum_im.data();
    }
    std::complex<double>* out = plans.inverses[d].input().data();
    const size_t bins = plans.chunk + 1;
    for (size_t f = 0; f < bins; ++f) {
        double sr = 0.0, si = 0.0;
        for (size_t i = 0; i + d < 4; ++i) {
            sr += re[i][f] * re[i + d][f] + im[i][f] * im[i + d][f];
            si += re[i][f] * im[i + d][f] - im[i][f] * re[i + d][f];
        }
        out[f] = {sr, si};
    }
}

// Distances 0..distances-1 (2 to 4).
inline void cross_spectra(AcfPlans& plans, BlockChunks& chunks, size_t distances) {
    power_spectrum(plans, chunks);
    cross_spectrum<1>(plans, chunks);
    if (distances > 2) cross_spectrum<2>(plans, chunks);
    if (distances > 3) cross_spectrum<3>(plans, chunks);
}

}  // namespace
}  // namespace kernel
}  // namespace analysis::tonality::core_
