#pragma once
// Entry points of the vector kernels, each in its own translation unit built for its instruction
// set. They see only plain pointers, so no inline library code is compiled with wider
// instructions than the processor that runs the shared copy might have.
#include <cstddef>
#include <cstdint>

namespace qdft::simd {

struct KernelView {
    size_t count = 0;
    const int32_t* input_offsets = nullptr;
    const double* inv_window_len = nullptr;
    const double* input_phase_re = nullptr;
    const double* input_phase_im = nullptr;
    const double* rotation_re[3] = {};
    const double* rotation_im[3] = {};
    double* accumulator_re[3] = {};
    double* accumulator_im[3] = {};
};

// Advance the bins in whole blocks (4 bins for AVX2, 8 for AVX-512) by `sample_count` samples,
// oldest first; returns how many bins were done. `window` is the ring run of the oldest of
// these samples (its [offset] is the sample leaving each bin then); sample j reads window + j.
size_t advance_avx2(const KernelView& k, const float* window, const double* samples, size_t sample_count);
size_t advance_avx512(const KernelView& k, const float* window, const double* samples, size_t sample_count);

}  // namespace qdft::simd
