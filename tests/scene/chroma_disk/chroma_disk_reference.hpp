/*
 * Float C++ versions of the shader's helpers (mix, smoothstep, fract, the palette and a saturation
 * step) feed a Shader class that computes one colour per texture coordinate. Ring reads clamped
 * indices from a flat stereo array, and Params holds the uniform floats. sample_fold_signal picks
 * two neighbouring fold bins from the angle. The octave contributions read from the constant-Q
 * ring then set band widths, palette positions and halo energy. shade_uv composes background,
 * core, disk, halo and rim terms, shade_pixel maps pixel centres to it, and to_unorm8 quantises
 * the result.
 */
#pragma once
// The Chroma shader's formulas in C++, step for step as chroma_disk.wgsl computes them: the oracle
// the rendered pixels are compared with.
#include <algorithm>
#include <array>
#include <cmath>
#include <cstdint>
#include <span>

namespace chroma_reference {

struct Vec3 {
    float r = 0, g = 0, b = 0;
    Vec3 operator+(Vec3 o) const { return {r + o.r, g + o.g, b + o.b}; }
    Vec3 operator-(Vec3 o) const { return {r - o.r, g - o.g, b - o.b}; }
    Vec3 operator*(float k) const { return {r * k, g * k, b * k}; }
    Vec3 operator/(float k) const { return {r / k, g / k, b / k}; }
};

inline Vec3 mix(Vec3 a, Vec3 b, float t) { return a + (b - a) * t; }
inline float mix(float a, float b, float t) { return a + (b - a) * t; }
inline float clamp(float x, float lo, float hi) { return std::min(std::max(x, lo), hi); }
inline float smoothstep(float e0, float e1, float x) {
    const float t = clamp((x - e0) / (e1 - e0), 0.0f, 1.0f);
    return t * t * (3.0f - 2.0f * t);
}
// Always in [0,1), also for negatives: fract(-0.25) is 0.75.
inline float fract(float x) { return x - std::floor(x); }

// One ring as the shader sees it: the storage array and its uniform block.
struct Ring {
    std::span<const float> data;
    uint32_t frame_index = 0;
    uint32_t history_frames = 1;
    uint32_t freq_bins = 0;
    uint32_t channels = 2;

    // Each index is clamped to its last valid value, with a zero count treated as one. For
    // example, with history_frames 1 any frame_index gives row 0; with 144 bins and 2 channels,
    // channel 1 bin 3 gives 0*288 + 144 + 3 = 147.
    uint32_t offset(uint32_t channel, uint32_t bin) const {
        const uint32_t row = std::min(frame_index, std::max(history_frames, 1u) - 1u);
        const uint32_t c = std::min(channel, std::max(channels, 1u) - 1u);
        const uint32_t b = std::min(bin, std::max(freq_bins, 1u) - 1u);
        return row * (freq_bins * channels) + c * freq_bins + b;
    }
    // Indices past the data read as 0 instead of failing.
    float at(uint32_t i) const { return i < data.size() ? data[i] : 0.0f; }
    // Averages channels 0 and 1; with one channel, index 1 clamps to 0 and mono is that channel.
    float mono(uint32_t bin) const { return (at(offset(0, bin)) + at(offset(1, bin))) * 0.5f; }
};

// The 48-byte uniform block, as floats in field order.
struct Params {
    // Twelve 4-byte floats make up the 48-byte block, so the order here must match the block's
    // field order.
    float disk_gain, inner_radius, base_radius, octave_blend, peak_narrowing, spoke_concavity, edge_softness,
        glow_strength, bloom_strength, palette_curve, fold_average_drive, padding;
};

// Maps a level to [0,1) as 1 - exp(-raw*gain), with negative inputs clamped to 0; raw 0.01 at gain
// 100 gives 1 - e^-1, about 0.63.
inline float audio_drive(float raw, float gain) { return 1.0f - std::exp(-std::max(raw, 0.0f) * std::max(gain, 0.0f)); }

inline Vec3 spectral_palette(float t) {
    static constexpr std::array<Vec3, 6> stops{{{0.97f, 0.22f, 0.18f},
                                                {1.00f, 0.58f, 0.13f},
                                                {0.94f, 0.86f, 0.24f},
                                                {0.20f, 0.83f, 0.54f},
                                                {0.14f, 0.63f, 0.98f},
                                                {0.57f, 0.28f, 0.96f}}};
    // t scales onto the five gaps between six stops; i is capped at 4 so t = 1 gives i = 4 with
    // fraction 1, which is the last stop exactly. t = 0.5 gives 2.5, halfway between stops 2 and
    // 3.
    const float scaled = clamp(t, 0.0f, 1.0f) * 5.0f;
    const uint32_t i = std::min(static_cast<uint32_t>(std::floor(scaled)), 4u);
    return mix(stops[i], stops[i + 1], scaled - static_cast<float>(i));
}

inline Vec3 saturate_color(Vec3 c, float k) {
    // Rec. 709 luma weights; k above 1 scales each channel's distance from grey, which can leave
    // 0..1.
    const float luma = c.r * 0.2126f + c.g * 0.7152f + c.b * 0.0722f;
    const Vec3 l{luma, luma, luma};
    return l + (c - l) * k;
}

struct FoldSample {
    // Drives for the interpolated signal and for each of the two neighbouring fold bins, plus the
    // fraction between them.
    float total_drive, edge_frac, edge_drive0, edge_drive1;
    uint32_t bin0, bin1;
};

class Shader {
public:
    Shader(const Ring& cqt, const Ring& fold, const Params& params, float width, float height)
        : cqt_(cqt), fold_(fold), p_(params), width_(width), height_(height) {}

    // Never below 1, so divisions and modulo by the bin counts stay defined.
    uint32_t cqt_bins() const { return std::max(cqt_.freq_bins, 1u); }
    uint32_t fold_bins() const { return std::max(fold_.freq_bins, 1u); }

    float palette_curve_t(float t_in) const {
        const float t = clamp(t_in, 0.0f, 1.0f);
        const uint32_t b = cqt_bins(), f = fold_bins(), octaves = b / f;
        // With fewer than three octaves there is no middle to shape and t passes through
        // unchanged.
        if (b <= 1 || octaves <= 2) return t;
        // start is the last bin of the first octave and end the first bin of the last one; for
        // 1296 bins of 144 that is 143/1295 and 1152/1295, about 0.110 and 0.890.
        const float start = static_cast<float>(f - 1) / static_cast<float>(b - 1);
        const float end = static_cast<float>((octaves - 1) * f) / static_cast<float>(b - 1);
        if (t <= start) return 0.0f;
        if (t >= end) return 1.0f;
        const float m = (t - start) / std::max(end - start, 1e-6f);
        const float a = clamp(p_.palette_curve, 0.0f, 2.0f);
        const float s = m * m * (3.0f - 2.0f * m);
        // Curve 0..1 blends linear into smoothstep and 1..2 blends smoothstep into smootherstep.
        if (a <= 1.0f) return mix(m, s, a);
        const float s2 = m * m * m * (m * (6.0f * m - 15.0f) + 10.0f);
        return mix(s, s2, a - 1.0f);
    }

    FoldSample sample_fold_signal(float pos) const {
        const uint32_t f = fold_bins();
        // Bin centres sit at k + 0.5, and w wraps into [0, f). With f = 144 and pos 144.25, w is
        // 143.75, so bin0 is 143, bin1 wraps to 0, and edge_frac is 0.75.
        const float w = fract((pos - 0.5f) / static_cast<float>(f) + 1.0f) * static_cast<float>(f);
        FoldSample s{};
        s.bin0 = static_cast<uint32_t>(std::floor(w)) % f;
        s.bin1 = (s.bin0 + 1) % f;
        s.edge_frac = fract(w);
        const float r0 = fold_.mono(s.bin0), r1 = fold_.mono(s.bin1);
        s.total_drive = audio_drive(mix(r0, r1, s.edge_frac), p_.disk_gain);
        s.edge_drive0 = audio_drive(r0, p_.disk_gain);
        s.edge_drive1 = audio_drive(r1, p_.disk_gain);
        return s;
    }

    float lowest_octave_terminal_cap(const FoldSample& s, uint32_t octave) const {
        // Non-zero only for octave 0 while crossing the seam from the last fold bin back to bin 0.
        // There it fades in constant-Q bin 0 as edge_frac rises, so the lowest note still shows.
        if (octave != 0 || s.bin0 != fold_bins() - 1 || s.bin1 != 0) return 0.0f;
        return audio_drive(cqt_.mono(0) * smoothstep(0.0f, 1.0f, s.edge_frac), p_.disk_gain);
    }

    // Octave 2 at bin0 5 with 144 fold bins gives constant-Q bin 293.
    uint32_t stack_lo(uint32_t octave, const FoldSample& s) const { return octave * fold_bins() + s.bin0; }

    float contribution(const FoldSample& s, uint32_t octave) const {
        const uint32_t lo = stack_lo(octave, s);
        // At the seam lo + 1 is the next octave's first bin; for the top octave's last bin the
        // clamp keeps hi equal to lo.
        const uint32_t hi = std::min(lo + 1, cqt_bins() - 1);
        const float base = audio_drive(std::max(mix(cqt_.mono(lo), cqt_.mono(hi), s.edge_frac), 0.0f), p_.disk_gain);
        const float cap = lowest_octave_terminal_cap(s, octave);
        // base + cap*(1 - base) joins the two drives and stays within [0,1] while both are in
        // [0,1].
        return base + cap * (1.0f - base);
    }

    Vec3 stacked_color(const FoldSample& s, float radial_t) const {
        const uint32_t octaves = cqt_.freq_bins / fold_bins();
        if (octaves == 0) return {};
        float sum = 0.0f;
        // A first pass sums the contributions so each octave's share of the radius can be taken in
        // the second pass.
        for (uint32_t o = 0; o < octaves; ++o) sum += contribution(s, o);
        if (sum <= 1e-6f) return {};
        const uint32_t b = cqt_.freq_bins;
        const float blend = p_.octave_blend;
        float start = 0.0f, weight = 0.0f;
        Vec3 color;
        for (uint32_t o = 0; o < octaves; ++o) {
            const float share = contribution(s, o) / sum;
            const float end = start + share;
            const float soft_max = std::max(share * 0.18f, 0.03f);
            // octave_blend 0 gives edges 0.004 wide and 1 gives soft_max; above 1 the width grows
            // linearly. Blend 2 with share 0.5 gives 0.09 + 0.09 = 0.18.
            const float softness = mix(0.004f, soft_max, std::min(blend, 1.0f)) + std::max(blend - 1.0f, 0.0f) * soft_max;
            // Bands run from the inner radius outward in octave order, each as wide as its share.
            const float band = smoothstep(start - softness, start + softness, radial_t) *
                               (1.0f - smoothstep(end - softness, end + softness, radial_t));
            float position = 0.0f;
            if (b > 1) {
                position = palette_curve_t(std::min(static_cast<float>(stack_lo(o, s)) + s.edge_frac,
                                                    static_cast<float>(b - 1)) /
                                           static_cast<float>(b - 1));
            }
            // sqrt favours larger shares, while 0.35 keeps small octaves visible.
            const float w = band * mix(0.35f, 1.0f, std::sqrt(share));
            color = color + spectral_palette(position) * w;
            weight += w;
            start = end;
        }
        // No band covers radial_t, so it falls back to the palette's first stop.
        if (weight <= 1e-6f) return spectral_palette(0.0f);
        return color / weight;
    }

    float weighted_halo_energy(const FoldSample& s) const {
        const uint32_t octaves = cqt_.freq_bins / fold_bins();
        if (octaves == 0) return s.total_drive;
        float sum = 0.0f, weights = 0.0f;
        for (uint32_t o = 0; o < octaves; ++o) {
            // Weights ((o+1)/octaves)^2 favour higher octaves; with 9 octaves the top weighs 1 and
            // the bottom 1/81.
            const float k = static_cast<float>(o + 1) / static_cast<float>(octaves);
            sum += contribution(s, o) * k * k;
            weights += k * k;
        }
        return weights <= 1e-6f ? s.total_drive : sum / weights;
    }

    static Vec3 background_color(float px, float py, float radius) {
        // Depends only on position: the vignette falls from 1 at radius 0.35 to 0 at 1.30.
        const float v = 1.0f - smoothstep(0.35f, 1.30f, radius);
        const Vec3 horizon = mix(Vec3{0.012f, 0.016f, 0.040f}, Vec3{0.030f, 0.018f, 0.082f},
                                 clamp(radius * 0.7f + 0.12f, 0.0f, 1.0f));
        const Vec3 wash = Vec3{0.020f, 0.034f, 0.058f} * (0.38f * v * v);
        const Vec3 sheen = Vec3{0.015f, 0.018f, 0.030f} * std::exp(-(px * px + py * py) * 2.4f);
        return horizon + wash + sheen;
    }

    // Colour at texture coordinate (u, v), v = 1 at the top; not yet limited to 0..1.
    Vec3 shade_uv(float u, float v) const {
        // A ring that declares no bins or no channels yields black.
        if (cqt_.freq_bins == 0 || fold_.freq_bins == 0 || cqt_.channels == 0 || fold_.channels == 0) return {};
        const float inner = p_.inner_radius, soft = p_.edge_softness;
        const float aspect = width_ / std::max(height_, 1.0f);
        // x is scaled by the aspect ratio so the disk stays round; y runs from -1 at the bottom to
        // 1 at the top.
        const float px = (u * 2.0f - 1.0f) * aspect, py = v * 2.0f - 1.0f;
        const float radius = std::sqrt(px * px + py * py);
        const float angle = std::atan2(py, px);
        // Zero at the top of the disk, rising counter-clockwise and wrapping into [0,1).
        const float angle_t = fract((angle - 0.5f * 3.14159265359f) / 6.28318530718f + 1.0f);
        // The +0.5 cancels the one in sample_fold_signal, so fold bin k lies exactly at k/f of a
        // turn.
        const FoldSample s = sample_fold_signal(angle_t * static_cast<float>(fold_bins()) + 0.5f);

        const float m = std::max(p_.base_radius, inner + 0.02f);
        // Each neighbouring bin's spoke length grows by up to 0.84 with its drive, kept between
        // just outside the inner radius and 0.97.
        const float er0 = clamp(m + 0.84f * s.edge_drive0, inner + 0.01f, 0.97f);
        const float er1 = clamp(m + 0.84f * s.edge_drive1, inner + 0.01f, 0.97f);
        const float e = std::pow(s.total_drive, 0.72f);
        const float narrowing = p_.peak_narrowing * e, concavity = p_.spoke_concavity * e;
        const float c = 2.0f * s.edge_frac - 1.0f;
        const float sign = c > 0 ? 1.0f : (c < 0 ? -1.0f : 0.0f);
        // With no narrowing shaped equals edge_frac. A larger exponent holds shaped near 0.5 over
        // most of the gap and jumps to each bin's radius close to the bin, so peaks get narrower.
        const float shaped = 0.5f + 0.5f * sign * std::pow(std::fabs(c), 1.0f + 2.5f * narrowing);
        const float outer = mix(er0, er1, shaped);
        const float valley = 1.0f - std::pow(std::fabs(c), 1.0f + 1.2f * concavity);
        // valley is 1 midway between the bins and 0 at them; dip pulls the rim inward there in
        // proportion to the shorter spoke's reach beyond m.
        const float dip = std::max(std::min(er0, er1) - m, 0.0f) * valley * 0.22f * concavity;
        const float rim_radius = clamp(outer - dip, inner + 0.01f, 0.97f);
        const float radial_t = clamp((radius - inner) / std::max(rim_radius - inner, 1e-4f), 0.0f, 1.0f);

        const float outer_mask = 1.0f - smoothstep(rim_radius - soft, rim_radius + soft, radius);
        const float inner_mask = smoothstep(inner - soft, inner + soft, radius);
        const float disk_mask = outer_mask * inner_mask, core_mask = 1.0f - inner_mask;
        const Vec3 disk_color = saturate_color(stacked_color(s, radial_t), 2.0f);
        const Vec3 core_color = saturate_color(spectral_palette(0.0f), 2.0f);

        const float h = clamp(weighted_halo_energy(s), 0.0f, 1.0f);
        const float d = std::max(radius - rim_radius, 0.0f);
        const float ray_length = std::max(5.0f * soft, 0.05f) + 0.22f * std::pow(h, 0.85f);
        // 1 at the rim, halving at a distance of ray_length beyond it.
        const float ray = 1.0f / (1.0f + std::pow(d / std::max(ray_length, 0.001f), 1.6f));
        const float inner_gate = smoothstep(inner - soft, inner + 3.0f * soft, radius);
        const float halo = ray * s.total_drive * inner_gate * p_.glow_strength;
        const float q = (radius - rim_radius) / std::max(2.2f * soft, 0.006f);
        // A Gaussian ring centred on the rim, with a width of about 2.2 edge softness.
        const float rim = std::exp(-(q * q)) * s.total_drive * p_.bloom_strength;

        const float core_radius = std::max(inner, 0.02f);
        // 1 within 0.45 of the core radius, where the halo takes the core's colour.
        const float centre_blend = 1.0f - smoothstep(0.45f * core_radius, core_radius, radius);
        const float a = p_.fold_average_drive;
        const float gx = radius / std::max(1.25f * core_radius, 0.03f);
        const float centre_bloom = std::exp(-(gx * gx) * 1.8f) * (0.22f + 0.78f * a);
        const float body_light = 0.72f + 0.28f * std::pow(1.0f - radial_t, 0.25f);
        const float core_light = 0.36f + 0.64f * a + 0.08f * centre_bloom;
        const Vec3 halo_color = mix(disk_color, core_color, centre_blend);

        return background_color(px, py, radius) + core_color * (core_mask * core_light) +
               disk_color * (disk_mask * body_light * (0.32f + 0.68f * s.total_drive)) + halo_color * (halo * 0.42f) +
               core_color * (centre_bloom * 0.55f) + Vec3{1, 1, 1} * (rim * 0.16f);
    }

    // The pixel (x, y) of the target, y = 0 the top row, sampled at its centre.
    Vec3 shade_pixel(uint32_t x, uint32_t y) const {
        // Rows flip because v is 1 at the top; row 0 of a 100-row target samples v = 0.995.
        return shade_uv((static_cast<float>(x) + 0.5f) / width_, 1.0f - (static_cast<float>(y) + 0.5f) / height_);
    }

private:
    Ring cqt_, fold_;
    Params p_;
    float width_, height_;
};

// A colour as an 8-bit unorm target stores it.
inline std::array<uint8_t, 3> to_unorm8(Vec3 c) {
    // Clamps, then rounds to nearest: 0.5 gives 127.5, which rounds to 128.
    auto q = [](float x) { return static_cast<uint8_t>(std::lround(clamp(x, 0.0f, 1.0f) * 255.0f)); };
    return {q(c.r), q(c.g), q(c.b)};
}

}  // namespace chroma_reference
