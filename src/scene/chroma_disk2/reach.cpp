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

// The melodic current: a slot's comet draws within its tail's reach of the last stretch of its
// route and within its head's reach of its anchor (the program's own bounds). The tail's reach is a
// distance in the frame of arc length at the route's radius, the head's in the frame of arc length
// at the mean radius; both are turned into turns at the smallest radius each frame uses there.
void current_reach(const SceneUniforms& u, ReachBlock& reach) {
    const Vec4& shape = u.current_shape;
    const Vec4& form = u.current_form;
    const float tail = 1.01f * std::max(std::max(std::max(0.0085f * shape.y, 0.0001f) + 0.011f * std::fabs(form.y),
                                                 std::max(0.0190f * shape.y, 0.0001f)),
                                        std::max(std::max(0.0520f * shape.z, 0.0001f),
                                                 0.032f * std::fabs(shape.z) + std::max(0.040f * shape.z, 0.0001f))) +
                       0.00001f;
    const float h = std::fabs(shape.w);
    const float k = h * std::fabs(mix(0.55f, 1.45f, form.x));
    // Along the step: the longest of the head's bells; across it: the leaf's widest half width, or
    // the shadow's offset plus its width.
    const float along = 1.01f * (0.012f * h + std::max(0.085f * h, 0.0001f)) + 0.00001f;
    const float across = 0.034f * k + 0.087f * k * std::fabs(shape.z) + 0.0001f;
    const float head = along + across;
    const uint32_t count = slot_count(u.counts.w, kMaxTraces);
    for (uint32_t i = 1; i < count; ++i) {  // slot 0 has no predecessor and never draws
        const uint32_t bit = kSectorCurrentBit + i;
        const Vec4& cur = u.attack_glints[kGlintsPerTrace * i];
        const Vec4& prev = u.attack_glints[kGlintsPerTrace * (i - 1)];
        const float s0 = fract(prev.w / 144.0f);
        const float s1 = fract(cur.w / 144.0f);
        const float rho0 = std::hypot(prev.x, prev.y);
        const float rho1 = std::hypot(cur.x, cur.y);
        const float rho_mean = std::max(0.5f * (rho0 + rho1), 0.05f);
        const float forward = fract(s1 - s0 + 1.0f);
        const float rho_least = std::min(rho0, rho1);
        if (!(std::isfinite(forward) && std::isfinite(rho_mean) && std::isfinite(head) && std::isfinite(tail)) ||
            !(rho_least > 0.0f)) {
            set_all(reach, bit);
            continue;
        }
        // Within rounding of half a turn the program may take either way round.
        if (std::fabs(std::fabs(forward - 0.5f) - 0.0001f) < kSlack) {
            set_all(reach, bit);
            continue;
        }
        float delta = forward <= 0.5f ? forward : forward - 1.0f;
        if (std::fabs(forward - 0.5f) < 0.0001f) delta = 0.5f;
        // The tail is at most the last 55 % of the route.
        const float tail_turns = tail / (kTau * rho_least) + kSlack;
        const float tail_from = s0 + delta * 0.44f;
        const float tail_to = s0 + delta;
        mark(reach, std::min(tail_from, tail_to) - tail_turns, std::max(tail_from, tail_to) + tail_turns, bit);
        const float head_turns = head / (kTau * rho_mean) + kSlack;
        mark(reach, tail_to - head_turns, tail_to + head_turns, bit);
    }
}

}  // namespace

BloomBlock bloom_constants(const SceneUniforms& u) {
    BloomBlock out{};
    const float keep_pearl = 1.0f - clamp01(u.onset_profile_tuning.y);
    const float memory_gain = clamp01(u.onset_profile_tuning.x);
    for (std::size_t i = 0; i < kMaxBlooms; ++i) {
        const Vec4& bloom = u.onset_blooms[i];
        const Vec4& traits = u.onset_bloom_traits[i];
        const float brightness = clamp01(traits.x);
        const float density = smootherstep01(traits.y);
        const float age = clamp01(bloom.z);
        const float reach = std::max(bloom.x, 0.001f);
        const float seed = bloom.w;
        out.shape[i] = {reach * mix(0.82f, 1.10f, brightness),
                        mix(0.010f, 0.024f, smootherstep01(age)) * mix(1.12f, 0.82f, brightness), density,
                        std::clamp(traits.z, -1.0f, 1.0f)};
        const float c = 3.0f * (kTau * seed) + 4.0f * seed;
        out.carrier[i] = {std::cos(c), std::sin(c), 5.0f * (kTau * seed), memory_gain * clamp01(traits.w)};
        out.light[i] = {0.18f + 0.82f * density, mix(0.18f, 0.05f, density), mix(0.32f, 0.22f, density),
                        mix(0.30f, 0.20f, density)};
        out.pearl[i] = {mix(0.92f, 0.56f, brightness), mix(0.61f, 0.78f, brightness), mix(0.43f, 1.00f, brightness),
                        keep_pearl * (0.12f + 0.10f * density)};
    }
    return out;
}

ReachBlock layer_reach(const SceneUniforms& u) {
    ReachBlock reach{};
    brace_reach(u, reach);
    bloom_reach(u, reach);
    current_reach(u, reach);
    return reach;
}

}  // namespace scene::chroma_disk2
