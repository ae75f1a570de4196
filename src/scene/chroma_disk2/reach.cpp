#include "scene/chroma_disk2/reach.hpp"

#include <algorithm>
#include <cmath>

namespace scene::chroma_disk2 {
namespace {

constexpr float kTau = 6.28318530718f;
constexpr int kSectors = static_cast<int>(kFoldBins);
// Bounds are widened by this much, so float rounding that differs between here and the program
// never turns a pixel away that a slot reaches.
constexpr float kSlack = 1e-3f;

float fract(float x) { return x - std::floor(x); }
float mix(float a, float b, float t) { return a + (b - a) * t; }
float clamp01(float x) { return std::clamp(x, 0.0f, 1.0f); }

float smootherstep01(float x) {
    const float t = clamp01(x);
    return t * t * t * (t * (6.0f * t - 15.0f) + 10.0f);
}

// The program's slot count: the uniform as a float, clamped; a NaN counts every slot.
uint32_t slot_count(float count, uint32_t most) {
    if (std::isnan(count)) return most;
    return static_cast<uint32_t>(std::clamp(count, 0.0f, static_cast<float>(most)));
}

void set_all(ReachBlock& reach, uint32_t bit) {
    for (auto& v : reach.sectors)
        for (uint32_t& lane : v) lane |= 1u << bit;
}

// Marks the sectors that meet the turns [lo, hi] (unwrapped, lo <= hi), one more on each side.
void mark(ReachBlock& reach, float lo, float hi, uint32_t bit) {
    if (!(std::isfinite(lo) && std::isfinite(hi)) || !(hi - lo < 1.0f)) {
        set_all(reach, bit);
        return;
    }
    const int first = static_cast<int>(std::floor(lo * kSectors)) - 1;
    const int last = static_cast<int>(std::floor(hi * kSectors)) + 1;
    for (int k = first; k <= last; ++k) {
        const int sector = ((k % kSectors) + kSectors) % kSectors;
        reach.sectors[static_cast<std::size_t>(sector / 4)][static_cast<std::size_t>(sector % 4)] |= 1u << bit;
    }
}

// The smallest rim radius of the frame, which sets how far in turns an anchor reaches along the
// rim; the program floors it at 0.05 there. The rim never lies inside the inner radius.
float smallest_rim(const SceneUniforms& u) {
    const float r0 = u.geom.x;
    if (!std::isfinite(r0)) return 0.05f;
    return std::max(std::min(r0, 0.96f), 0.05f);
}

// Braces: a slot draws along its route between its two chroma angles and at the anchor and matte
// footprints around both ends, within a band about the rim.
void brace_reach(const SceneUniforms& u, ReachBlock& reach) {
    const float tangent = kTau * smallest_rim(u);
    float outward = -1.0f;
    float inward = -1.0f;
    const uint32_t count = slot_count(u.counts.x, kMaxDyads);
    for (uint32_t i = 0; i < count; ++i) {
        const Vec4& dyad = u.dyads[i];
        if (dyad.z <= 0.0001f) continue;  // as the program skips it (a NaN is not skipped)
        const uint32_t bit = kSectorBraceBit + i;
        const float tension = clamp01(dyad.w);
        const float thickness = mix(0.011f, 0.0045f, tension);
        const float matte_width = 1.75f * 1.45f * thickness;
        const float a0 = fract(dyad.x / 144.0f);
        const float a1 = fract(dyad.y / 144.0f);
        const float forward = fract(a1 - a0 + 1.0f);
        if (!std::isfinite(thickness) || !std::isfinite(forward)) {
            set_all(reach, bit);
            outward = inward = INFINITY;
            continue;
        }
        // Near a tritone either route may be taken where the two sides round differently.
        const bool either_route = std::fabs(std::fabs(forward - 0.5f) - 0.015f) < kSlack;
        float delta = forward <= 0.5f ? forward : forward - 1.0f;
        if (std::fabs(forward - 0.5f) < 0.015f) delta = 0.5f;
        const float span = either_route ? 0.5f : std::fabs(delta);
        const float bulge = (0.012f + 0.10f * span) * mix(1.0f, 0.62f, tension);
        outward = std::max(outward, std::max(0.45f * thickness + bulge + 5.0f * thickness, matte_width));
        inward = std::max(inward, std::max(5.0f * thickness, matte_width));
        if (either_route) {
            set_all(reach, bit);
            continue;
        }
        const float margin = matte_width / tangent + kSlack;
        mark(reach, std::min(a0, a0 + delta) - margin, std::max(a0, a0 + delta) + margin, bit);
    }
    reach.radial.x = outward < 0.0f ? -1.0f : outward * (1.0f + kSlack) + kSlack;
    reach.radial.y = inward < 0.0f ? -1.0f : inward * (1.0f + kSlack) + kSlack;
}

// Blooms: every slot lights a band from 2w inside the rim to its corona's reach outside it.
void bloom_reach(const SceneUniforms& u, ReachBlock& reach) {
    float outward = -1.0f;
    float inward = -1.0f;
    const uint32_t count = u.fx.z <= 0.0001f ? 0 : slot_count(u.counts.y, kMaxBlooms);
    for (uint32_t i = 0; i < count; ++i) {
        const Vec4& bloom = u.onset_blooms[i];
        if (bloom.y <= 0.0001f) continue;
        const Vec4& traits = u.onset_bloom_traits[i];
        const float brightness = clamp01(traits.x);
        const float bias = std::clamp(traits.z, -1.0f, 1.0f);
        const float reach_here = std::max(bloom.x, 0.001f) * mix(0.82f, 1.10f, brightness);
        const float width = mix(0.010f, 0.024f, smootherstep01(bloom.z)) * mix(1.12f, 0.82f, brightness);
        const float out = reach_here * (1.0f + 0.28f * std::fabs(bias));
        if (!std::isfinite(out) || !std::isfinite(width)) {
            outward = inward = INFINITY;
            continue;
        }
        outward = std::max(outward, out);
        inward = std::max(inward, 2.0f * width);
    }
    reach.radial.z = outward < 0.0f ? -1.0f : outward * (1.0f + kSlack) + kSlack;
    reach.radial.w = inward < 0.0f ? -1.0f : inward * (1.0f + kSlack) + kSlack;
}

}  // namespace

ReachBlock layer_reach(const SceneUniforms& u) {
    ReachBlock reach{};
    brace_reach(u, reach);
    bloom_reach(u, reach);
    return reach;
}

}  // namespace scene::chroma_disk2
