/*
 * Models one pixel's linear colour by stacking layers in a fixed order: background, root core,
 * disk body, halo, skin ripple, traced currents, onset blooms, rim sparkle, a temperature tint and
 * finally braces composited on top. Model keeps references to the helix samples and the uniform
 * record, so both must outlive it. shade first turns the pixel into polar disk coordinates with
 * frame_at. It then samples the helix at the pixel's angle to get the drive values and the outer
 * radius r1, and hands r1, the angle and the colours it derived to the private layer functions.
 * Each layer reads only the uniforms and these values, so the layers can be reordered only where
 * their blending formulas commute.
 */
#pragma once
// An independent CPU model of the Chroma 2 fragment program, written from the layer formulas (not
// from the program text): one pixel's linear colour from the helix and the uniform record. The
// background grain is left out (it hashes sines of large arguments, which no two implementations
// round alike): where the air is on, the model gives the gradient and the air's pedestal only.
#include <algorithm>
#include <array>
#include <cmath>
#include <vector>

#include "scene/chroma_disk2/uniforms.hpp"

namespace chroma2_reference {

using scene::chroma_disk2::SceneUniforms;
using scene::chroma_disk2::Vec4;

// RGB triple whose operators work per channel, so V3 * V3 is a channel-wise product and not a dot
// product.
struct V3 {
    float r = 0.0f, g = 0.0f, b = 0.0f;
};
inline V3 operator+(V3 a, V3 b) { return {a.r + b.r, a.g + b.g, a.b + b.b}; }
inline V3 operator-(V3 a, V3 b) { return {a.r - b.r, a.g - b.g, a.b - b.b}; }
inline V3 operator*(V3 a, V3 b) { return {a.r * b.r, a.g * b.g, a.b * b.b}; }
inline V3 operator*(V3 a, float s) { return {a.r * s, a.g * s, a.b * s}; }
inline V3 operator/(V3 a, float s) { return {a.r / s, a.g / s, a.b / s}; }
inline V3 splat(float v) { return {v, v, v}; }
// Linear interpolation that extrapolates when t leaves [0, 1]; the V3 overload on the next line
// interpolates each channel with its own t.
inline V3 mix(V3 a, V3 b, float t) { return a + (b - a) * t; }
inline V3 mix(V3 a, V3 b, V3 t) { return a + (b - a) * t; }
inline V3 clamp01(V3 c) {
    return {std::clamp(c.r, 0.0f, 1.0f), std::clamp(c.g, 0.0f, 1.0f), std::clamp(c.b, 0.0f, 1.0f)};
}

// One full turn in radians; angles in the model are kept in turns and multiplied by kTau only when
// they enter sin, cos or arc length.
constexpr float kTau = 6.28318530718f;
constexpr float kPi = 3.14159265359f;

inline float mix(float a, float b, float t) { return a + (b - a) * t; }
// Uses floor, so negative inputs wrap upward, e.g. fract(-0.25) = 0.75.
inline float fract(float x) { return x - std::floor(x); }
inline float sq(float x) { return x * x; }
// Cubic Hermite easing between e0 and e1, e.g. smoothstep(0, 2, 1) = 0.5.
inline float smoothstep(float e0, float e1, float x) {
    const float t = std::clamp((x - e0) / (e1 - e0), 0.0f, 1.0f);
    return t * t * (3.0f - 2.0f * t);
}
// Quintic easing with zero first and second derivatives at 0 and 1; inputs outside [0, 1] are
// clamped, and 0.5 maps to 0.5.
inline float smootherstep01(float x) {
    const float t = std::clamp(x, 0.0f, 1.0f);
    return t * t * t * (t * (6.0f * t - 15.0f) + 10.0f);
}
// (1 - x²)² inside |x| < 1 and exactly zero outside, e.g. x = 0.5 gives 0.5625; used as a
// finite-support falloff throughout.
inline float compact_bell(float x) { return sq(std::max(1.0f - sq(x), 0.0f)); }
// Returns 0 for a non-positive base so pow never sees a negative or zero base with a fractional
// exponent.
inline float power(float x, float e) { return x <= 0.0f ? 0.0f : std::pow(x, e); }
// Scales the distance from Rec. 709 luma: s = 1 returns c unchanged, s = 0 gives grey, and s > 1
// pushes channels further apart and can leave [0, 1].
inline V3 saturate_color(V3 c, float s) {
    const float l = 0.2126f * c.r + 0.7152f * c.g + 0.0722f * c.b;
    return splat(l) + (c - splat(l)) * s;
}
// Six colour stops spaced 0.2 apart in t; t = 0.5 gives x = 2.5, i = 2, halfway between stops 2
// and 3. The min with 4 makes t = 1 land exactly on the last stop.
inline V3 spectral_palette(float t) {
    static constexpr V3 stops[6] = {{0.98f, 0.24f, 0.16f}, {1.00f, 0.59f, 0.12f}, {0.96f, 0.87f, 0.26f},
                                    {0.22f, 0.83f, 0.56f}, {0.12f, 0.63f, 0.97f}, {0.58f, 0.31f, 0.95f}};
    const float x = std::clamp(t, 0.0f, 1.0f) / 0.2f;
    const int i = std::min(int(std::floor(x)), 4);
    return mix(stops[i], stops[i + 1], x - float(i));
}
// Maps a helix position to palette t: flat at 0 up to 144, flat at 1 from 1152, and eased between,
// e.g. b = 648 gives (648 - 144) / 1008 = 0.5, which stays 0.5.
inline float unfolded_palette_t(float b) {
    if (b <= 144.0f) return 0.0f;
    if (b >= 1152.0f) return 1.0f;
    return smootherstep01((b - 144.0f) / 1008.0f);
}
inline V3 pitch_colour(float b) { return spectral_palette(unfolded_palette_t(b)); }

// The pixel's place in the disk frame: uv from the bottom-left, p, radius and angle in turns.
struct Frame {
    float u = 0, v = 0, px = 0, py = 0, radius = 0, angle = 0;
};
inline Frame frame_at(float width, float height, float x, float y) {
    Frame f;
    f.u = x / width;
    // Pixel y grows downward, so v is flipped to make +py point up.
    f.v = 1.0f - y / height;
    const float aspect = width / std::max(height, 1.0f);
    const float fit = std::max(1.0f, 1.0f / std::max(aspect, 0.001f));
    f.px = (f.u * 2.0f - 1.0f) * aspect * fit;
    f.py = (f.v * 2.0f - 1.0f) * fit;
    f.radius = std::hypot(f.px, f.py);
    // Subtracting a quarter turn puts angle 0 straight up, with angle growing counter-clockwise;
    // adding 1 before fract keeps it in [0, 1). The origin is given angle 0.
    f.angle = f.radius > 0.0f ? fract((std::atan2(f.py, f.px) - kPi / 2.0f) / kTau + 1.0f) : 0.0f;
    return f;
}

// Reads the helix as nine consecutive runs of 144 samples, indices 0..1295, so the vector must
// hold at least 1296 values.
class Model {
public:
    Model(const std::vector<float>& helix, const SceneUniforms& u, float width, float height)
        : h_(helix), u_(u), width_(width), height_(height) {}

    // Linear colour of the fragment at (x, y) pixels from the top-left corner (pixel centres at
    // half-integers).
    V3 shade(float x, float y) const {
        const Frame f = frame_at(width_, height_, x, y);
        const float radius = f.radius, a = f.angle;
        const Vec4& geom = u_.geom;

        // Angular sample.
        std::array<float, 9> drive{};
        float drive_sum = 0.0f, halo_energy = 0.0f;
        for (int o = 0; o < 9; ++o) {
            // Samples the same angle on each of the nine runs, (o + a)·144, capped at the last
            // sample.
            drive[o] = audio_drive(unfolded(std::min((float(o) + a) * 144.0f, 1295.0f)));
            drive_sum += drive[o];
            // Weights later runs more, by ((o + 1) / 9)²: run 8 counts fully and run 0 counts at
            // 1/81.
            halo_energy += drive[o] * sq(float(o + 1) / 9.0f);
        }
        // Fold geometry and contour.
        const float fb = a * 144.0f;
        // The modulo guards against a rounding up to 1.0, which would otherwise give bin 144.
        const int k0 = int(std::floor(fb)) % 144;
        const float frac = fract(fb);
        // Four neighbouring folded bins around the pixel, wrapping round the circle, so k0 = 0
        // borrows bin 143 as its left neighbour.
        const float e[4] = {fold((k0 + 143) % 144), fold(k0), fold((k0 + 1) % 144), fold((k0 + 2) % 144)};
        // Catmull-Rom spline through e[0..3], evaluated between e[1] (t = 0) and e[2] (t = 1); the
        // spline can overshoot below zero, hence the max.
        auto energy = [&](float t) {
            t = std::clamp(t, 0.0f, 1.0f);
            const float v = 0.5f * (2 * e[1] + (e[2] - e[0]) * t + (2 * e[0] - 5 * e[1] + 4 * e[2] - e[3]) * t * t +
                                    (3 * e[1] - e[0] - 3 * e[2] + e[3]) * t * t * t);
            return std::max(v, 0.0f);
        };
        const float total_drive = audio_drive(energy(frac));
        const float excursion = power(total_drive, 0.72f);
        // c runs from -1 to 1 across the bin. Raising |c| to an exponent above 1 pulls shaped
        // toward 0.5, e.g. exponent 2 and frac 0.75 give c = 0.5, then 0.25, then shaped = 0.625.
        // With style.x = 0 the exponent is 1 and shaped equals frac.
        const float c = 2.0f * frac - 1.0f;
        const float exponent = 1.0f + u_.style.x * 2.5f * excursion;
        const float sign = c > 0.0f ? 1.0f : (c < 0.0f ? -1.0f : 0.0f);
        const float shaped = 0.5f + 0.5f * sign * power(std::fabs(c), exponent);
        const float r0 = geom.x;
        const float base = std::max(geom.y, r0 + 0.02f);
        // The outer edge sits at least 0.02 beyond r0 and grows by up to 0.84 with drive, clamped
        // to at most 0.96.
        const float r1 = std::clamp(base + 0.84f * audio_drive(energy(shaped)), r0, 0.96f);

        // Masks.
        const float s = geom.z;
        // Both edges are feathered over ±s, so inner is 0 well inside r0 and 1 well outside it.
        const float outer = 1.0f - smoothstep(r1 - s, r1 + s, radius);
        const float inner = smoothstep(r0 - s, r0 + s, radius);
        const float disk_mask = outer * inner;
        const float core_mask = 1.0f - inner;
        // 0 at r0 and 1 at r1; the divisor floor avoids dividing by zero when the ring collapses.
        const float ring_t = std::clamp((radius - r0) / std::max(r1 - r0, 0.0001f), 0.0f, 1.0f);

        // Helical colour.
        V3 disk_colour{};
        // Splits the ring radially into nine consecutive bands, each sized by its run's share of
        // the total drive, e.g. equal drives give bands 1/9 wide. If every drive is zero, the disk
        // stays black.
        if (drive_sum > 0.0f) {
            float start = 0.0f, weight = 0.0f;
            V3 sum{};
            for (int o = 0; o < 9; ++o) {
                const float share = drive[o] / drive_sum;
                const float end = start + share;
                // Edge softness scales with the band's share and never drops below 0.012 in ring_t
                // units.
                const float soft = std::max(geom.w * share, 0.012f);
                const float mask = smoothstep(start - soft, start + soft, ring_t) *
                                   (1.0f - smoothstep(end - soft, end + soft, ring_t));
                // A band's colour weight runs from 0.1 at zero share to 1 at the full share.
                const float strength = mix(0.1f, 1.0f, std::sqrt(share));
                sum = sum + pitch_colour(std::min((float(o) + a) * 144.0f, 1295.0f)) * (mask * strength);
                weight += mask * strength;
                start = end;
            }
            if (weight > 0.0f) disk_colour = saturate_color(sum / weight, 1.9f);
        }

        // Root core.
        const float fusion = std::clamp(u_.root.y, 0.0f, 1.0f);
        const float presence = std::clamp(u_.root.w, 0.0f, 1.0f);
        const float gain = std::clamp(u_.root.z, 0.0f, 1.0f);
        const V3 root_colour = saturate_color(pitch_colour(u_.root.x), 1.9f);
        const V3 neutral = saturate_color(spectral_palette(0.0f), 0.30f) * 0.72f;
        // With gain 0 the core shows the neutral grey. Otherwise fusion moves it toward the root's
        // pitch colour, and gain scales how much of that shift appears.
        const V3 displayed_core = mix(neutral, mix(neutral, root_colour, fusion), gain);
        const float r0c = std::max(r0, 0.003f);
        // 1 inside 0.3·r0c and 0 beyond r0c, so the halo takes the core colour near the centre and
        // the disk colour outside; presence scales that takeover.
        const float core_blend = 1.0f - smoothstep(0.3f * r0c, r0c, radius);
        const V3 halo_colour = mix(disk_colour, displayed_core, core_blend * presence);

        // Rays.
        float boost = 0.0f;
        // At most four rays are read; counts.z is clamped to 0..4 before truncation.
        const int rays = int(std::min(std::max(u_.counts.z, 0.0f), 4.0f));
        for (int i = 0; i < rays; ++i) {
            const Vec4& ray = u_.rays[i];
            if (ray.y <= 0.0001f) continue;
            // Signed distance in bins between the pixel's angle and the ray, wrapped into ±72,
            // e.g. a ray at bin 10 and a pixel at bin 140 give 130, which wraps to -14.
            float d = a * 144.0f - fract(ray.x / 144.0f) * 144.0f;
            d -= 144.0f * std::round(d / 144.0f);
            // Gaussian falloff whose width is ray.z bins, at least 0.3.
            boost += ray.y * std::exp(-sq(d / std::max(ray.z, 0.3f)));
        }
        boost *= u_.fx.w;

        // Halo.
        const float halo_e = std::clamp(halo_energy * (1.0f + boost), 0.0f, 1.2f);
        const float ray_length = 0.05f + 0.35f * halo_e;
        // Equals 1 inside r1 and drops to 0.5 at one ray_length beyond it.
        const float ray = 1.0f / (1.0f + power(std::max(radius - r1, 0.0f) / ray_length, 1.5f));
        const float inner_gate = smoothstep(r0 - s, r0 + 3.0f * s, radius);
        const float ramp = mix(1.0f, smootherstep01(ring_t), std::clamp(u_.halo_shape.x, 0.0f, 1.0f));
        const float d[4] = {audio_drive(e[0]), audio_drive(e[1]), audio_drive(e[2]), audio_drive(e[3])};
        // Averages the drive of the three bins on each side and blends the two averages by the
        // pixel's position within the bin.
        const float support = mix((d[0] + d[1] + d[2]) / 3.0f, (d[1] + d[2] + d[3]) / 3.0f, frac);
        // halo_shape.y blends from the local drive toward the geometric mean of local drive and
        // neighbour support.
        const float halo_drive = mix(total_drive, std::sqrt(std::max(total_drive * support, 0.0f)),
                                     std::clamp(u_.halo_shape.y, 0.0f, 1.0f));
        const float halo = ray * halo_drive * u_.style.y * inner_gate * ramp * (1.0f + 0.5f * boost) *
                           (1.0f + 0.35f * u_.air.z);

        // Rim, glow, body.
        const float rim = std::exp(-sq((radius - r1) / std::max(2.2f * s, 0.006f))) * total_drive * 0.75f;
        const float glow = std::exp(-sq(radius / std::max(1.25f * r0c, 0.03f)) * 1.8f);
        const float body_light = 0.72f + 0.28f * power(1.0f - ring_t, 0.25f);
        // The disk body fades in as the summed drive rises from 0 to 0.003.
        const float body_presence = (0.32f + 0.68f * total_drive) * smootherstep01(drive_sum / 0.003f);
        // Zero wherever the core mask is effectively zero, which skips the glow term outside the
        // core.
        const float core_light = core_mask <= 0.0001f
                                     ? 0.0f
                                     : (0.32f + 0.68f * u_.style.w + 0.08f * glow) * (0.80f + 0.40f * fusion) *
                                           presence * gain;

        // Layers are added to the background in turn. The halo mostly carries halo_colour, and a
        // faint share of disk colour appears only inside the inner gate.
        V3 colour = background(radius);
        colour = colour + displayed_core * (core_mask * core_light);
        colour = colour + disk_colour * (disk_mask * body_light * body_presence);
        colour = colour + halo_colour * (halo * 0.42f);
        colour = colour + disk_colour * (halo * 0.42f * (1.0f - inner_gate) * 0.15f);
        colour = colour + displayed_core * (glow * 0.55f * presence * gain);

        float shade_amount = 0.0f;
        const V3 skin_light = skin(radius, a, r1, halo_colour, total_drive, shade_amount);
        // The skin first darkens its dark ridges by shade_amount and then adds its light.
        colour = colour * (1.0f - shade_amount) + skin_light;

        const Trace t = current(f.px, f.py, radius, a, disk_mask, disk_colour);
        // The current's shadow darkens by at most 8.5%, its outline screens toward a near-white
        // tint, and its body is mixed in with weight capped at 0.84 before a final screen.
        colour = colour * (1.0f - 0.085f * t.shadow);
        colour = colour + (splat(1.0f) - colour) * mix(t.colour, splat(1.0f), 0.06f) * (t.outline * 0.58f);
        colour = mix(colour, t.colour, std::clamp(0.82f * t.alpha, 0.0f, 0.84f));
        colour = colour + (splat(1.0f) - colour) * t.colour * (t.alpha * 0.22f);

        // px / radius is the cosine of the pixel's direction from the +x axis, so it is +1 on the
        // right and -1 on the left; blooms use it for side bias.
        colour = colour + blooms(radius, a, r1, halo_colour, f.px / std::max(radius, 0.0001f));
        colour = colour + splat(rim * 0.10f);

        // Negative air.w warms the image (red up, blue down) and positive air.w cools it; the two
        // factors never both differ from 1.
        const float temp = std::clamp(u_.air.w, -1.0f, 1.0f);
        const V3 tint = mix(splat(1.0f), V3{1.035f, 1.000f, 0.940f}, std::max(-temp, 0.0f)) *
                        mix(splat(1.0f), V3{0.940f, 1.000f, 1.055f}, std::max(temp, 0.0f));
        colour = clamp01(colour * tint);

        float alpha = 0.0f, matte = 0.0f;
        const V3 brace = clamp01(braces(radius, a, r1, alpha, matte) * tint);
        // The brace matte removes the underlay except where the brace's own alpha covers it, and
        // then the brace is screened over the result.
        const float knockout = std::clamp(matte * (1.0f - alpha), 0.0f, 1.0f);
        const V3 underlay = colour * (1.0f - knockout);
        return underlay + (splat(1.0f) - underlay) * brace * alpha;
    }

    // The background without its grain: the gradient, the air's untinted pedestal, the breathing.
    V3 background(float radius) const {
        const V3 deep{0.008f, 0.010f, 0.028f}, dusk{0.020f, 0.022f, 0.060f};
        V3 bg = mix(deep, dusk, std::clamp(0.8f * radius, 0.0f, 1.0f)) +
                V3{0.018f, 0.030f, 0.055f} * std::exp(-2.5f * radius);
        // The pedestal is added only when air.x·air.y is positive; air.z then brightens the whole
        // background by 70% per unit.
        const float amp = std::clamp(u_.air.x, 0.0f, 1.0f) * u_.air.y;
        if (amp > 0.0001f) bg = bg + V3{0.014f, 0.018f, 0.026f} * amp;
        return bg * (1.0f + 0.7f * u_.air.z);
    }

private:
    // Saturating map of a raw value into [0, 1), e.g. raw 1 with style.z 1 gives 1 - e⁻¹ ≈ 0.632;
    // a non-positive gain gives 0.
    float audio_drive(float raw) const { return 1.0f - std::exp(-std::max(raw, 0.0f) * std::max(u_.style.z, 0.0f)); }
    // Linear interpolation along the helix, e.g. b = 10.25 gives 0.75·h[10] + 0.25·h[11]; at 1295
    // both indices point to the last sample.
    float unfolded(float b) const {
        b = std::clamp(b, 0.0f, 1295.0f);
        const int i0 = int(std::floor(b));
        const int i1 = std::min(i0 + 1, 1295);
        return mix(h_[i0], h_[i1], fract(b));
    }
    // Sums the nine samples that share bin k across the runs; for k in 0..143 the highest index is
    // 8·144 + 143 = 1295.
    float fold(int k) const {
        float sum = 0.0f;
        for (int o = 0; o < 9; ++o) sum += h_[std::min(o * 144 + k, 1295)];
        return sum;
    }

    // Draws a rippled band just inside r1 and returns its additive light, writing the darkening
    // amount to shade. shade is zeroed first, so every early return leaves no darkening.
    V3 skin(float radius, float a, float r1, V3 rim_colour, float rim_drive, float& shade) const {
        shade = 0.0f;
        const float amount = std::clamp(u_.fx.x, 0.0f, 1.5f);
        if (amount <= 0.0001f) return {};
        // One pixel in frame units, since the shorter axis spans 2.
        const float pixel = 2.0f / std::max(std::min(width_, height_), 1.0f);
        const float line = std::max(0.85f * pixel, std::min(0.0028f, std::max(u_.geom.z, 0.002f) * 0.18f));
        const float inset = r1 - radius;
        const float clearance = std::max(0.018f, 4.0f * line);
        // Nothing is drawn outside r1 or within the clearance just inside it.
        if (inset <= clearance) return {};
        const float position = fract(a) * 144.0f;
        const int lower = int(std::floor(position)) % 144;
        const int upper = (lower + 1) % 144;
        // Blends the roughness lanes of the two neighbouring bins with quintic easing.
        const float profile = mix(std::max(u_.roughness_lane(lower), 0.0f),
                                  std::max(u_.roughness_lane(upper), 0.0f), smootherstep01(fract(position)));
        // Profiles below 0.015 give no ripple, and the shape is capped at 1.8.
        const float shape = std::min(power(profile, 0.55f), 1.8f) * smoothstep(0.015f, 0.10f, profile);
        const float local = std::min(amount * shape, 1.5f);
        if (local <= 0.0001f) return {};
        const float desired = 0.056f * std::sqrt(std::clamp(local / 1.5f, 0.0f, 1.0f));
        // The band is limited to the space between the clearance and r0, less two line widths.
        const float width = std::min(desired, std::max(r1 - u_.geom.x - clearance - 2.0f * line, 0.0f));
        // The band is suppressed when its width is 3 lines or less and reaches full strength at 6
        // lines.
        const float room = smootherstep01((width - 3.0f * line) / std::max(3.0f * line, 0.0001f));
        if (room <= 0.0001f || inset >= clearance + width) return {};
        // q runs 0..1 from the clearance edge inward across the band; the envelope fades its first
        // and last 10%.
        const float q = std::clamp((inset - clearance) / std::max(width, 0.0001f), 0.0f, 1.0f);
        const float envelope = smootherstep01(q / 0.10f) * smootherstep01((1.0f - q) / 0.10f);
        const float between = compact_bell(2.0f * q - 1.0f);
        const float echo = std::exp(-sq((q - 0.84f) / 0.075f)) * envelope;
        // Roughly one wave per 3.2 pixels across the band, clamped to 1.25–4.5 cycles.
        const float cycles = std::clamp(width / std::max(3.2f * pixel, 0.0001f), 1.25f, 4.5f);
        // Angle-dependent phase wobble so the ripple does not form perfect circles.
        const float phase = 0.38f * std::sin(kTau * 3.0f * a) + 0.16f * std::sin(kTau * 7.0f * a);
        const float wave = std::cos(kTau * cycles * q + phase);
        const float bright = sq(std::max(wave, 0.0f)) * between;
        const float dark = sq(std::max(-wave, 0.0f)) * between;
        const V3 pearl = mix(saturate_color(rim_colour, 0.68f), V3{0.92f, 0.95f, 1.0f}, 0.50f);
        // The skin fades out where the rim drive is below 0.12.
        const float gain = local * room * smootherstep01(std::clamp(rim_drive / 0.12f, 0.0f, 1.0f));
        shade = std::clamp(0.20f * gain * dark, 0.0f, 0.20f);
        return pearl * (gain * (0.32f * echo + 0.15f * bright));
    }

    // Shortest signed turn from from to to, in (-0.5, 0.5], e.g. 0.9 to 0.1 gives 0.2 and 0.1 to
    // 0.9 gives -0.2; an exact half turn returns +0.5.
    static float turn_delta(float from, float to) {
        const float forward = fract(to - from + 1.0f);
        if (std::fabs(forward - 0.5f) < 0.0001f) return 0.5f;
        return forward <= 0.5f ? forward : forward - 1.0f;
    }

    // Straight (not premultiplied) colour, plus three coverages in [0, 1).
    struct Trace {
        V3 colour{};
        float alpha = 0, outline = 0, shadow = 0;
    };
    // Draws each consecutive pair of trace points, i - 1 to i, as a ribbon ending in a leaf-shaped
    // head at point i; point 0 only starts the first segment. Glints are read at stride 3: x and y
    // give a radius through their hypot, z is a strength and w a helix position.
    Trace current(float px, float py, float radius, float a, float disk_mask, V3 disk_colour) const {
        Trace layer;
        const int count = int(std::min(std::max(u_.counts.w, 0.0f), 8.0f));
        const float g = std::max(u_.onset_profile_tuning.z, 0.0f);
        if (count == 0 || g <= 0.0001f || disk_mask <= 0.0001f) return layer;
        const Vec4 &shape = u_.current_shape, &form = u_.current_form, &motion = u_.current_motion,
                   &tint = u_.current_color, &material = u_.current_material;
        const V3 white = splat(1.0f);
        V3 sum{};
        float colour_depth = 0, body_depth = 0, aura_depth = 0, shadow_depth = 0;
        // Runs over at most eight points, since count is clamped to 0..8.
        for (int i = 1; i < count; ++i) {
            const Vec4& trace = u_.attack_traces[i];
            const Vec4& cur = u_.attack_glints[3 * i];
            if (std::max(trace.x, 0.0f) <= 0.0001f || std::max(cur.z, 0.0f) <= 0.0001f) continue;
            if (trace.z < 0.0f || trace.w < 0.0f) continue;
            const Vec4& prev_trace = u_.attack_traces[i - 1];
            const Vec4& prev = u_.attack_glints[3 * (i - 1)];
            if (!(prev_trace.x > 0.0001f && prev.z > 0.0001f)) continue;
            const float s0 = fract(prev.w / 144.0f), s1 = fract(cur.w / 144.0f);
            const float delta = turn_delta(s0, s1);
            const float rho0 = std::hypot(prev.x, prev.y), rho1 = std::hypot(cur.x, cur.y);
            const float rho_m = std::max(0.5f * (rho0 + rho1), 0.05f);
            // The segment lies in an unrolled frame: x is arc length at the mean radius (held to
            // at least 0.05) and y is the radial change.
            const float vx = kTau * rho_m * delta, vy = rho1 - rho0;
            const float len = std::hypot(vx, vy);
            if (len <= 0.0001f) continue;
            // Age measured in motion.x units; the envelope fades in over motion.y and fades out
            // over motion.w starting at motion.z.
            const float phase = trace.w / std::max(motion.x, 0.0001f);
            const float envelope = smootherstep01(phase / std::max(motion.y, 0.0001f)) *
                                   (1.0f - smootherstep01((phase - motion.z) / std::max(motion.w, 0.0001f)));
            if (envelope <= 0.0001f) continue;

            // Only the last fraction f of the segment, at most 0.55, is drawn as a tail, e.g. len
            // 0.2 with shape.x 0.05 gives f = 0.25, covering sigma 0.75..1.
            const float f = std::min(0.55f, shape.x / len);
            const float sigma0 = 1.0f - f;
            const float qx = kTau * rho_m * turn_delta(s0, a), qy = radius - rho0;
            // Projects the pixel onto the segment and clamps it into the drawn tail.
            const float sigma = std::clamp((qx * vx + qy * vy) / (len * len), sigma0, 1.0f);
            const float route_turn = s0 + delta * sigma;
            const float route_radius = mix(rho0, rho1, sigma);
            // The offset is re-measured from the route point at that point's own radius, and then
            // split into lateral and along-route parts using the left normal n.
            const float ox = kTau * route_radius * turn_delta(route_turn, a), oy = radius - route_radius;
            const float dx = vx / len, dy = vy / len;
            const float nx = -dy, ny = dx;
            const float lateral = ox * nx + oy * ny, longitudinal = ox * dx + oy * dy;
            const float distance = std::hypot(ox, oy);
            // 0 at the tail start and 1 at the head; it tapers the ribbon and scales the weave.
            const float tail_shape = smootherstep01(std::clamp((sigma - sigma0) / std::max(f, 0.0001f), 0.0f, 1.0f));

            // Offsets two strands on either side of the centreline by a sine along the route that
            // shifts with age.
            const float weave = 0.011f * form.y *
                                std::sin(kTau * (form.z * sigma - 0.30f * form.w * phase + fract(cur.w / 144.0f))) *
                                tail_shape;
            const float strand_r = std::max(0.0085f * shape.y, 0.0001f);
            const float strand_a = compact_bell(std::hypot(lateral - weave, longitudinal) / strand_r);
            const float strand_b = compact_bell(std::hypot(lateral + weave, longitudinal) / strand_r);
            const float ribbon_body = compact_bell(distance / std::max(0.0190f * shape.y, 0.0001f));
            const float ribbon_aura = compact_bell(distance / std::max(0.0520f * shape.z, 0.0001f));
            const float ribbon_shadow =
                compact_bell(std::hypot(lateral + 0.032f * shape.z, longitudinal) / std::max(0.040f * shape.z, 0.0001f));

            // Offset from the head, the segment's end point, in the same unrolled frame.
            const float hx = qx - vx, hy = qy - vy;
            const float along = hx * dx + hy * dy, across = hx * nx + hy * ny;
            const float hs = shape.w;
            // form.x widens the head from 0.55 to 1.45 times shape.w.
            const float k = hs * mix(0.55f, 1.45f, form.x);
            auto div = [](float v) { return std::max(v, 0.0001f); };
            const float longb = compact_bell((along + 0.012f * hs) / div(0.060f * hs));
            const float half_width = mix(0.010f, 0.034f, longb) * k;
            const float leaf = longb * compact_bell(across / div(half_width));
            const float spine =
                compact_bell((along + 0.008f * hs) / div(0.067f * hs)) * compact_bell(across / div(0.0080f * k));
            const float head_aura = compact_bell((along + 0.010f * hs) / div(0.085f * hs)) *
                                    compact_bell(across / div(0.058f * k * shape.z));
            const float head_shadow = compact_bell((along + 0.010f * hs) / div(0.078f * hs)) *
                                      compact_bell((across + 0.044f * k * shape.z) / div(0.043f * k * shape.z));

            // Product of both points' trace and glint strengths; material.w lowers the exponent
            // from 1 to 0.25, lifting weak evidence.
            const float evidence =
                power(std::max(prev_trace.x * trace.x * prev.z * cur.z, 0.0f), mix(1.0f, 0.25f, material.w));
            const float floor_r = std::clamp(1.0f - 0.35f * material.z, 0.25f, 1.0f);
            // trace.z raises the weight from a floor set by material.z, never below 0.25, up to 1.
            const float recurrence = mix(floor_r, 1.0f, std::sqrt(std::clamp(trace.z, 0.0f, 1.0f)));
            const float w = evidence * recurrence * envelope * disk_mask;

            const float sweep = tint.z, spectral = tint.x, sat = tint.y, pearl = tint.w;
            const V3 current_c = pitch_colour(cur.w);
            // sweep decides how far colours are drawn from the previous point's pitch rather than
            // the current one.
            const V3 previous_c = pitch_colour(mix(cur.w, prev.w, sweep));
            const V3 interpolated = pitch_colour(mix(cur.w, mix(prev.w, cur.w, sigma), sweep));
            const V3 route_c = saturate_color(interpolated, 1.0f + 0.24f * sat);
            const V3 strand_a_c = saturate_color(mix(previous_c, interpolated, sigma), 1.0f + 0.28f * sat);
            const V3 strand_b_c = saturate_color(mix(interpolated, current_c, sigma), 1.0f + 0.28f * sat);
            const V3 woven_route = mix(mix(disk_colour, route_c, 0.78f * spectral), white, 0.04f * pearl);
            const V3 woven_a = mix(mix(disk_colour, strand_a_c, 0.84f * spectral), white, 0.10f * pearl);
            const V3 woven_b = mix(mix(disk_colour, strand_b_c, 0.84f * spectral), white, 0.10f * pearl);
            const V3 head_base = saturate_color(mix(disk_colour, current_c, spectral), 1.0f + 0.30f * sat * spectral);
            const V3 head_c = mix(head_base, white, 0.26f * pearl);
            const V3 highlight = mix(head_base, white, 0.42f * pearl);

            const float taper = mix(0.10f, 1.0f, tail_shape);
            const float ribbon_w = w * ribbon_body * taper * 0.34f;
            const float a_w = w * strand_a * taper * 0.72f;
            const float b_w = w * strand_b * taper * 0.72f;
            const float leaf_w = w * leaf * 1.14f;
            const float spine_w = w * spine * 0.28f;
            const float aura_w = material.x * w * (ribbon_aura * std::sqrt(tail_shape) * 0.72f + head_aura * 1.05f);
            const float coloured_aura = 0.24f * aura_w;
            // Each part's colour is summed with its weight; only 24% of the aura adds colour,
            // while all of it drives the outline.
            sum = sum + woven_route * (ribbon_w + coloured_aura) + woven_a * a_w + woven_b * b_w + head_c * leaf_w +
                  highlight * spine_w;
            colour_depth += ribbon_w + a_w + b_w + leaf_w + spine_w + coloured_aura;
            body_depth += ribbon_w + a_w + b_w + leaf_w + spine_w;
            aura_depth += aura_w;
            shadow_depth +=
                material.y * w * (ribbon_shadow * std::sqrt(tail_shape) * 0.42f + head_shadow * 0.60f);
        }
        if (colour_depth > 0.000001f) layer.colour = clamp01(sum / colour_depth);
        // Depths add up across segments, and 1 - exp(-k·g·depth) makes overlaps saturate instead
        // of exceeding 1, e.g. g = 1 and a body depth of 0.2 give alpha ≈ 0.51.
        layer.alpha = 1.0f - std::exp(-3.60f * g * body_depth);
        layer.outline = 1.0f - std::exp(-2.45f * g * aura_depth);
        layer.shadow = 1.0f - std::exp(-1.35f * g * shadow_depth);
        return layer;
    }

    // Draws up to eight plumes rising outward from r1 and returns their summed additive light,
    // scaled by fx.z.
    V3 blooms(float radius, float a, float r1, V3 rim_colour, float horizontal) const {
        const int count = int(std::min(std::max(u_.counts.y, 0.0f), 8.0f));
        if (count == 0 || u_.fx.z <= 0.0001f) return {};
        V3 sum{};
        for (int i = 0; i < count; ++i) {
            const Vec4& bloom = u_.onset_blooms[i];
            const Vec4& traits = u_.onset_bloom_traits[i];
            if (bloom.y <= 0.0001f) continue;
            const float b = std::clamp(traits.x, 0.0f, 1.0f);
            const float rho = smootherstep01(traits.y);
            const float bias = std::clamp(traits.z, -1.0f, 1.0f);
            const float age = std::clamp(bloom.z, 0.0f, 1.0f);
            const float reach = std::max(bloom.x, 0.001f) * mix(0.82f, 1.10f, b);
            const float w = mix(0.010f, 0.024f, smootherstep01(age)) * mix(1.12f, 0.82f, b);
            // The bias lengthens a plume on one side, e.g. bias 1 gives ×1.28 on the right and
            // ×0.72 on the left.
            const float lateral = 1.0f + 0.28f * bias * std::clamp(horizontal, -1.0f, 1.0f);
            // Cheap early skip; shape never exceeds 1, so reach·lateral bounds every plume.
            if (radius < r1 - 2.0f * w || radius > r1 + reach * lateral) continue;
            const float outside = radius - r1;
            const float seed = bloom.w;
            const float phi = kTau * (a + seed);
            const float slow = std::sin(3.0f * phi + 4.0f * seed);
            const float coarse = 0.5f + 0.5f * slow;
            const float fine = 0.5f + 0.5f * std::sin(5.0f * phi + 1.10f * slow);
            const float caustic = smootherstep01(mix(coarse, fine, 0.18f + 0.82f * rho));
            const float shape = mix(0.72f + 0.28f * coarse, 0.58f + 0.42f * caustic, rho);
            const float reach_here = reach * lateral * shape;
            if (outside > reach_here) continue;
            const float t = std::clamp(outside / std::max(reach_here, 0.001f), 0.0f, 1.0f);
            const float tail = 1.0f - t;
            // The plume switches on across ±w around r1 and decays outward as tail², moving toward
            // tail³ as rho grows.
            const float plume = mix(tail * tail, tail * tail * tail, 0.55f * rho) * smoothstep(-w, w, outside);
            const float flash = compact_bell(outside / w);
            const float wisp_centre = mix(0.32f, 0.22f, rho) + 0.06f * slow;
            const float wisp = compact_bell((t - wisp_centre) / mix(0.30f, 0.20f, rho)) * caustic;
            const float floor_l = mix(0.18f, 0.05f, rho);
            const float light = flash * (0.55f + 0.45f * caustic) + plume * (floor_l + (1.0f - floor_l) * caustic) +
                                wisp * mix(0.10f, 0.20f, rho);
            const V3 pearl = mix(V3{0.92f, 0.61f, 0.43f}, V3{0.56f, 0.78f, 1.00f}, b);
            V3 inherited = rim_colour;
            float gain = 1.0f;
            // When both memory factors are positive, colour and gain come from this bloom's
            // 144-entry profile at the pixel's angle.
            const float memory = std::clamp(u_.onset_profile_tuning.x, 0.0f, 1.0f) * std::clamp(traits.w, 0.0f, 1.0f);
            if (memory > 0.0001f) {
                const float position = fract(a + 1.0f) * 144.0f;
                const int lower = int(std::floor(position)) % 144;
                const int upper = (lower + 1) % 144;
                const Vec4& lo = u_.onset_profiles[i * 144 + lower];
                const Vec4& hi = u_.onset_profiles[i * 144 + upper];
                const float ft = fract(position);
                const V3 rgb = mix(V3{lo.x, lo.y, lo.z}, V3{hi.x, hi.y, hi.z}, ft);
                const float dens = std::max(mix(lo.w, hi.w, ft), 0.0f);
                // Density response saturates, e.g. density 1 gives 1 and density 0.5 gives about
                // 0.667.
                const float response = 2.0f * dens / (1.0f + dens);
                // Dividing by density turns the stored density-weighted colour back into a mean
                // colour.
                const V3 retained = rgb / std::max(dens, 0.00001f);
                inherited = mix(rim_colour, retained, memory * smootherstep01(std::min(response, 1.0f)));
                gain = mix(1.0f, std::max(response, 0.18f), memory);
            }
            const float pearl_mix =
                (1.0f - std::clamp(u_.onset_profile_tuning.y, 0.0f, 1.0f)) * (0.12f + 0.52f * t + 0.10f * rho);
            const V3 colour = mix(saturate_color(inherited, 1.25f), pearl, pearl_mix);
            sum = sum + colour * (bloom.y * light * lateral * gain);
        }
        return sum * (u_.fx.z * 0.90f);
    }

    // Unsigned shortest distance between two angles in [0, 1), e.g. 0.95 and 0.05 are 0.1 apart.
    static float turn_distance(float x, float y) {
        const float d = std::fabs(x - y);
        return std::min(d, 1.0f - d);
    }

    // Each dyad draws an arch just outside r1 from one angle to another, with dots at both ends
    // and a wider matte around them. Alpha and matte are returned through references, and the
    // colour is an alpha-weighted straight average.
    V3 braces(float radius, float a, float r1, float& alpha_out, float& matte_out) const {
        const int count = int(std::min(std::max(u_.counts.x, 0.0f), 16.0f));
        float raw_matte = 0.0f, weight_sum = 0.0f;
        V3 sum{};
        for (int i = 0; i < count; ++i) {
            const Vec4& dyad = u_.dyads[i];
            if (dyad.z <= 0.0001f) continue;
            const float a0 = fract(dyad.x / 144.0f), a1 = fract(dyad.y / 144.0f);
            const float forward = fract(a1 - a0 + 1.0f);
            float delta = forward <= 0.5f ? forward : forward - 1.0f;
            // Spans within 0.015 of a half turn snap to +0.5 so the arch direction stays fixed.
            if (std::fabs(forward - 0.5f) < 0.015f) delta = 0.5f;
            const float span = std::fabs(delta);
            if (span < 0.001f) continue;
            // Signed progress from a0 in the arch's direction, so s falls in 0..1 exactly on the
            // arch's angular range.
            const float du = delta >= 0.0f ? fract(a - a0 + 1.0f) : -fract(a0 - a + 1.0f);
            const float s = du / delta;
            const bool on_route = s >= 0.0f && s <= 1.0f;
            const float t = std::clamp(dyad.w, 0.0f, 1.0f);
            const float thickness = mix(0.011f, 0.0045f, t);
            // Converts a turn distance into frame distance at r1, held to a radius of at least
            // 0.05.
            const float tangent = kTau * std::max(r1, 0.05f);
            const float aw = 1.45f * thickness, mw = 1.75f * aw;
            const float e0 = turn_distance(a, a0), e1 = turn_distance(a, a1);
            const float dr = std::fabs(radius - r1);
            // The dot radius aw and the matte radius mw = 1.75·aw are tested against both the
            // radial and the angular offset.
            const bool na0 = dr < aw && e0 < aw / tangent, na1 = dr < aw && e1 < aw / tangent;
            const bool nm0 = dr < mw && e0 < mw / tangent, nm1 = dr < mw && e1 < mw / tangent;
            if (!on_route && !na0 && !na1 && !nm0 && !nm1) continue;
            const V3 c0 = pitch_colour(dyad.x), c1 = pitch_colour(dyad.y);
            float alpha = 0.0f;
            V3 premul{};
            if (on_route) {
                const float sc = std::clamp(s, 0.0f, 1.0f);
                // The arch peaks at mid-span, with a bulge that grows with span and shrinks as w
                // rises.
                const float arch = sq(std::sin(kPi * sc));
                const float bulge = (0.012f + 0.10f * span) * mix(1.0f, 0.62f, t);
                const float peak = 0.45f * thickness + bulge;
                // Lowers the arch so its peak stays under 0.985, e.g. r1 0.96 and peak 0.05 give
                // lift 0.5.
                const float lift = std::min(1.0f, std::max(0.985f - r1, 0.0f) / std::max(peak, 0.0001f));
                const float r_arc = r1 + (0.45f * thickness + bulge * arch) * lift;
                const float core = std::exp(-sq((radius - r_arc) / thickness));
                alpha = core;
                premul = mix(c0, c1, sc) * core;
            }
            // Two-dimensional counterpart of compact_bell over normalised radial and tangential
            // offsets.
            auto bump = [](float rho, float tang) { return sq(std::max(1.0f - rho * rho - tang * tang, 0.0f)); };
            if (na0 || na1) {
                const float rho = (radius - r1) / aw;
                const float al0 = na0 ? std::clamp(0.85f * bump(rho, e0 * tangent / aw), 0.0f, 1.0f) : 0.0f;
                const float al1 = na1 ? std::clamp(0.85f * bump(rho, e1 * tangent / aw), 0.0f, 1.0f) : 0.0f;
                // Union of the two end dots, then composited over the arch.
                const float al = 1.0f - (1.0f - al0) * (1.0f - al1);
                const V3 anchor = al0 + al1 > 0.0f ? (c0 * al0 + c1 * al1) / std::max(al0 + al1, 0.000001f) : V3{};
                premul = anchor * (0.75f * al) + premul * (1.0f - al);
                alpha = al + alpha * (1.0f - al);
            }
            float matte = 0.0f;
            if (nm0 || nm1) {
                const float rho = (radius - r1) / mw;
                const float m0 = nm0 ? bump(rho, e0 * tangent / mw) : 0.0f;
                const float m1 = nm1 ? bump(rho, e1 * tangent / mw) : 0.0f;
                matte = 1.0f - (1.0f - m0) * (1.0f - m1);
            }
            const float w = std::max(dyad.z, 0.0f);
            raw_matte += matte * w;
            if (alpha > 0.000001f) {
                // Unpremultiplies and reweights by alpha·dyad strength, so strong arches dominate
                // where dyads overlap.
                sum = sum + (premul / alpha) * (alpha * w);
                weight_sum += alpha * w;
            }
        }
        const float g = std::max(u_.fx.y, 0.0f);
        // The matte grows with the square of fx.y, and the alpha grows linearly with it.
        matte_out = 1.0f - std::exp(-5.0f * g * g * raw_matte);
        alpha_out = 0.0f;
        if (weight_sum > 0.000001f) {
            alpha_out = 1.0f - std::exp(-g * weight_sum);
            return sum / weight_sum;
        }
        return {};
    }

    const std::vector<float>& h_;
    const SceneUniforms& u_;
    float width_, height_;
};

}  // namespace chroma2_reference
