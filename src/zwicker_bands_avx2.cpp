// AVX2 build of the low-band filter bank's sample step: three vectors of four band lanes.
#include "zwicker_bands_kernel.hpp"

namespace zwicker {

void push_low_bands_avx2(LowBandFilterBank& bank, float sample) { push_low_bands(bank, sample); }
void push_low_bands_block_avx2(LowBandFilterBank& bank, const float* samples, size_t count) {
    push_low_bands_block(bank, samples, count);
}

}  // namespace zwicker
