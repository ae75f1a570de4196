#pragma once
// The low-band filter bank's sample step, written once and compiled per instruction set (include
// only from zwicker_bands.cpp and zwicker_bands_avx2.cpp: the anonymous namespace keeps each copy
// private to its unit). Every loop runs across the band lanes with the same operations in the
// same order per lane as the scalar recurrences, so any vector width gives identical bits.
#include "zwicker_bands.hpp"

namespace zwicker {

void push_low_bands_avx2(LowBandFilterBank& bank, float sample);
void push_low_bands_block_avx2(LowBandFilterBank& bank, const float* samples, size_t count);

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

// The same steps for a run of samples, one group of lanes at a time: the group's states and
// coefficients stay in registers over the whole run instead of going through memory per sample.
[[maybe_unused]] inline void push_low_bands_block(LowBandFilterBank& bank, const float* samples, size_t count) {
    auto& [e0, e1, e2] = bank.smooth_states;
    for (size_t c = 0; c < LowBandFilterBank::kLanes; c += kWidth) {
        Lanes b0[3], b1[3], b2[3], a1[3], a2[3], s1[3], s2[3];
        for (size_t j = 0; j < 3; ++j) {
            const LowBandFilterBank::Section& s = bank.sections[j];
            b0[j] = load(&s.b0[c]);
            b1[j] = load(&s.b1[c]);
            b2[j] = load(&s.b2[c]);
            a1[j] = load(&s.a1[c]);
            a2[j] = load(&s.a2[c]);
            s1[j] = load(&s.s1[c]);
            s2[j] = load(&s.s2[c]);
        }
        const Lanes k = load(&bank.smoothing[c]);
        Lanes m0 = load(&e0[c]);
        Lanes m1 = load(&e1[c]);
        Lanes m2 = load(&e2[c]);
        Lanes acc = load(&bank.accumulators[c]);
        for (size_t t = 0; t < count; ++t) {
            Lanes x = Lanes{} + static_cast<double>(samples[t]);
            for (size_t j = 0; j < 3; ++j) {
                const Lanes y = b0[j] * x + s1[j];
                s1[j] = b1[j] * x - a1[j] * y + s2[j];
                s2[j] = b2[j] * x - a2[j] * y;
                x = y;
            }
            const Lanes q = x * x;
            m0 = k * m0 + (1.0 - k) * q;
            m1 = k * m1 + (1.0 - k) * m0;
            m2 = k * m2 + (1.0 - k) * m1;
            acc = acc + m2;
        }
        for (size_t j = 0; j < 3; ++j) {
            store(&bank.sections[j].s1[c], s1[j]);
            store(&bank.sections[j].s2[c], s2[j]);
        }
        store(&e0[c], m0);
        store(&e1[c], m1);
        store(&e2[c], m2);
        store(&bank.accumulators[c], acc);
    }
}

#pragma GCC diagnostic pop

}  // namespace
}  // namespace zwicker
