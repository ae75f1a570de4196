/*
 * CPU versions of the disk's shading math: a six-stop spectral palette, the smootherstep ease, the
 * folded chroma block and the rim radius at an angle. The helix is read as kOctaves rows of
 * kFoldBins values, with octave o starting at offset o * kFoldBins. `fold_block` and `rim_radius`
 * return neutral results when the span holds fewer than kTotalBins values.
 */
#include "scene/chroma_disk2/shading.hpp"

#include <algorithm>
#include <array>
#include <cmath>

#include "scene/chroma_disk2/uniforms.hpp"

namespace scene::chroma_disk2 {
namespace {

constexpr std::array<Rgb, 6> kPalette{{
    {0.98f, 0.24f, 0.16f},
    {1.00f, 0.59f, 0.12f},
    {0.96f, 0.87f, 0.26f},
    {0.22f, 0.83f, 0.56f},
    {0.12f, 0.63f, 0.97f},
    {0.58f, 0.31f, 0.95f},
}};

float mix(float a, float b, float t) { return a + (b - a) * t; }
float fract(float x) { return x - std::floor(x); }

float catmull_rom_1d(float p0, float p1, float p2, float p3, float t) {
    t = std::clamp(t, 0.0f, 1.0f);
    const float t2 = t * t;
    const float t3 = t2 * t;
    // This is the Catmull-Rom segment from p1 (t = 0) to p2 (t = 1), with p0 and p3 setting the
    // end tangents. Clamping t keeps it from extrapolating.
    return 0.5f * (2.0f * p1 + (p2 - p0) * t + (2.0f * p0 - 5.0f * p1 + 4.0f * p2 - p3) * t2 +
                   (3.0f * p1 - p0 - 3.0f * p2 + p3) * t3);
}

// Raw chroma fold at fold bin k: the nine octaves summed.
float sample_fold_bin(std::span<const float> helix, int k) {
    float sum = 0.0f;
    const int last = static_cast<int>(helix.size()) - 1;
    for (int o = 0; o < static_cast<int>(kOctaves); ++o) {
        sum += helix[static_cast<std::size_t>(std::min(o * static_cast<int>(kFoldBins) + k, last))];
    }
    return sum;
}

int wrap_fold(int k) {
    const int n = static_cast<int>(kFoldBins);
    // C++ % keeps the dividend's sign, so the second step folds negative bins back into range:
    // with 144 bins, -1 gives 143.
    return ((k % n) + n) % n;
}

}  // namespace

float smootherstep01(float x) {
    const float t = std::clamp(x, 0.0f, 1.0f);
    // This is 6t^5 − 15t^4 + 10t^3 in Horner form, which is 0 and 1 at the ends with zero first
    // and second derivatives there.
    return t * t * t * (t * (6.0f * t - 15.0f) + 10.0f);
}

Rgb spectral_palette(float t) {
    const float x = std::clamp(t, 0.0f, 1.0f) * 5.0f;
    // Capping i at 4 makes t = 1 use the last segment with f = 1 instead of reading past kPalette.
    // For example, t = 0.5 gives x = 2.5, which blends stops 2 and 3 equally.
    const int i = std::min(static_cast<int>(std::floor(x)), 4);
    const float f = x - static_cast<float>(i);
    const Rgb& a = kPalette[static_cast<std::size_t>(i)];
    const Rgb& b = kPalette[static_cast<std::size_t>(i + 1)];
    return {mix(a.r, b.r, f), mix(a.g, b.g, f), mix(a.b, b.b, f)};
}

float unfolded_palette_t(float b) {
    if (b <= 144.0f) return 0.0f;
    if (b >= 1152.0f) return 1.0f;
    return smootherstep01((b - 144.0f) / 1008.0f);
}

float audio_drive(float raw, float gain) {
    // Maps raw·gain onto [0, 1) with 1 − e^(−raw·gain); a negative raw or gain counts as zero and
    // gives 0.
    return 1.0f - std::exp(-std::max(raw, 0.0f) * std::max(gain, 0.0f));
}

FoldBlock fold_block(std::span<const float> helix, float gain) {
    FoldBlock fold{};
    if (helix.size() < kTotalBins) return fold;
    auto lane = [](std::array<Vec4, kFoldVecs>& a, std::size_t k) -> float& {
        Vec4& v = a[k / 4];
        // Fold bin k lives in vector k / 4, lane k % 4, so bin 6 is `.z` of vector 1.
        return k % 4 == 0 ? v.x : k % 4 == 1 ? v.y : k % 4 == 2 ? v.z : v.w;
    };
    for (std::size_t k = 0; k < kFoldBins; ++k) {
        lane(fold.energy, k) = sample_fold_bin(helix, static_cast<int>(k));
        lane(fold.drive, k) = audio_drive(lane(fold.energy, k), gain);
        float magnitude = 0.0f;
        // Energy sums signed values and magnitude sums absolute ones, so the two differ only where
        // helix entries are negative.
        for (std::size_t o = 0; o < kOctaves; ++o) magnitude += std::fabs(helix[o * kFoldBins + k]);
        lane(fold.magnitude, k) = magnitude;
    }
    return fold;
}

float rim_radius(std::span<const float> helix, const RimParams& params, float turns) {
    const float r0 = params.inner_radius;
    const float base = std::max(params.base_radius, r0 + 0.02f);
    if (helix.size() < kTotalBins) return std::clamp(base, r0, 0.96f);

    // `turns` is a fraction of a revolution: 0.25 with 144 bins gives f = 36, so k0 = 36 and frac
    // = 0.
    const float f = turns * static_cast<float>(kFoldBins);
    const int k0 = wrap_fold(static_cast<int>(std::floor(f)));
    const float frac = fract(f);
    const float em1 = sample_fold_bin(helix, wrap_fold(k0 - 1));
    const float e0 = sample_fold_bin(helix, k0);
    const float e1 = sample_fold_bin(helix, wrap_fold(k0 + 1));
    const float e2 = sample_fold_bin(helix, wrap_fold(k0 + 2));
    auto energy = [&](float t) { return std::max(catmull_rom_1d(em1, e0, e1, e2, t), 0.0f); };

    const float total_drive = audio_drive(energy(frac), params.gain);
    const float excursion = std::pow(total_drive, 0.72f);
    // With zero drive the exponent is 1 and `shaped` equals frac. Louder drive raises the exponent
    // and pulls more positions toward frac = 0.5, the point midway between bins k0 and k0 + 1.
    const float c = 2.0f * frac - 1.0f;
    const float exponent = 1.0f + params.peak_narrowing * 2.5f * excursion;
    const float sign = c > 0.0f ? 1.0f : (c < 0.0f ? -1.0f : 0.0f);
    const float shaped = 0.5f + 0.5f * sign * std::pow(std::fabs(c), exponent);
    const float shaped_drive = audio_drive(energy(shaped), params.gain);
    // The radius is capped at 0.96 and never falls below inner_radius.
    return std::clamp(base + 0.84f * shaped_drive, r0, 0.96f);
}

}  // namespace scene::chroma_disk2
