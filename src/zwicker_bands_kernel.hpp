#pragma once
// The low-band filter bank's sample step, written once and compiled per instruction set (include
// only from zwicker_bands.cpp and zwicker_bands_avx2.cpp: the anonymous namespace keeps each copy
// private to its unit). Every loop runs across the band lanes with the same operations in the
// same order per lane as the scalar recurrences, so any vector width gives identical bits.
#include "zwicker_bands.hpp"

namespace zwicker {

void push_low_bands_avx2(LowBandFilterBank& bank, float sample);

namespace {

// The vector helpers never cross a unit boundary, so the ABI note on 32-byte vectors is moot.
#pragma GCC diagnostic push
#pragma GCC diagnostic ignored "-Wpsabi"

// Four band lanes; element-wise operators, lowered to whatever vectors the unit is built for.
typedef double Lanes __attribute__((vector_size(32)));
constexpr size_t kWidth = 4;
static_assert(LowBandFilterBank::kLanes % kWidth == 0);

inline Lanes load(const double* p) {
    Lanes v;
    __builtin_memcpy(&v, p, sizeof v);
    return v;
}
inline void store(double* p, Lanes v) { __builtin_memcpy(p, &v, sizeof v); }

[[maybe_unused]] inline void push_low_bands(LowBandFilterBank& bank, float sample) {
    const double in = static_cast<double>(sample);
    auto& [e0, e1, e2] = bank.smooth_states;
    for (size_t c = 0; c < LowBandFilterBank::kLanes; c += kWidth) {
        Lanes x = Lanes{} + in;
        for (LowBandFilterBank::Section& s : bank.sections) {
            const Lanes y = load(&s.b0[c]) * x + load(&s.s1[c]);
            store(&s.s1[c], load(&s.b1[c]) * x - load(&s.a1[c]) * y + load(&s.s2[c]));
            store(&s.s2[c], load(&s.b2[c]) * x - load(&s.a2[c]) * y);
            x = y;
        }
        const Lanes k = load(&bank.smoothing[c]);
        const Lanes q = x * x;
        const Lanes n0 = k * load(&e0[c]) + (1.0 - k) * q;
        const Lanes n1 = k * load(&e1[c]) + (1.0 - k) * n0;
        const Lanes n2 = k * load(&e2[c]) + (1.0 - k) * n1;
        store(&e0[c], n0);
        store(&e1[c], n1);
        store(&e2[c], n2);
        store(&bank.accumulators[c], load(&bank.accumulators[c]) + n2);
    }
}

#pragma GCC diagnostic pop

}  // namespace
}  // namespace zwicker
