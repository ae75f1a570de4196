// Colour and brightness of every Chroma 2 shading layer against an independent CPU model of the
// layer formulas (shading_reference.hpp), pixel by pixel on a 16-bit float target.
//
// Each case draws one frame with a layer on and names the same frame with that layer off; the
// pixels where the model says the layer changes the picture are the layer's region. Checks, in
// 8-bit sRGB steps (the unit a viewer sees):
// - every pixel lies within 1.5 steps of the model's range over the pixel's footprint (the model
//   is evaluated at the centre and a third of a pixel to each side, so a steep edge is no error);
// - over the region the mean signed error of each channel stays under 0.35 steps:
//   a weight or colour off by a few per cent moves a whole region by more than that;
// - the region is large enough that the case really shows its layer.
// The background grain is not modelled; it has its own statistical test at the end.
#include <gtest/gtest.h>

#include <cctype>
#include <cstdio>
#include <cstring>
#include <functional>
#include <string>

#include "render_harness.hpp"
#include "shading_reference.hpp"

namespace {

using namespace chroma2_test;
namespace ref = chroma2_reference;

float half_to_float(uint16_t h) {
    const uint32_t sign = uint32_t(h & 0x8000u) << 16;
    const uint32_t exponent = (h >> 10) & 0x1Fu;
    const uint32_t mantissa = h & 0x3FFu;
    float magnitude;
    if (exponent == 0) {
        magnitude = std::ldexp(float(mantissa), -24);
    } else if (exponent == 31) {
        magnitude = mantissa ? NAN : INFINITY;
    } else {
        magnitude = std::ldexp(float(mantissa | 0x400u), int(exponent) - 25);
    }
    return sign ? -magnitude : magnitude;
}

float sq_sum(std::initializer_list<float> values) {
    float sum = 0.0f;
    for (float v : values) sum += v * v;
    return sum;
}

float steps(float linear) { return linear_to_srgb8(linear); }  // linear colour to 8-bit sRGB units

// For looking at a case: the float frame as an 8-bit PNG (when AURALITH_TEST_PNG_DIR is set).
void save_half_png(const std::vector<uint16_t>& halves, uint32_t width, uint32_t height, std::string name) {
    for (char& ch : name) {
        if (!std::isalnum(static_cast<unsigned char>(ch))) ch = '_';
    }
    Image image{width, height, std::vector<uint8_t>(halves.size())};
    for (size_t i = 0; i < halves.size(); ++i) {
        image.rgba[i] = i % 4 == 3 ? 255 : uint8_t(std::lround(steps(half_to_float(halves[i]))));
    }
    save_png(image, name);
}

// The disk's material: smooth angular swells in every octave from 1 to 7, louder in the even
// ones, so the helical bands, the contour and the high-octave halo all vary around the turn.
Helix swelling_helix() {
    Helix h = silent_helix();
    for (int o = 1; o < 8; ++o) {
        for (int k = 0; k < 144; ++k) {
            const float phase = 6.28318530718f * float(k) / 144.0f * float(o % 3 + 1) + float(o);
            h[o * 144 + k] = (o % 2 == 0 ? 0.16f : 0.08f) * (1.0f + std::sin(phase));
        }
    }
    return h;
}

// A steady disk without halo or core, the ground most layers are drawn on.
SceneUniforms plain_disk() {
    SceneUniforms u = resting_uniforms();
    u.style.x = 1.0f;
    return u;
}

struct Frame {
    Helix helix;
    SceneUniforms u;
};

struct Case {
    std::string name;
    Frame on, off;
    uint32_t width = 256, height = 256;
    size_t min_region = 2000;  // pixels the layer must change
};

std::vector<Case> cases() {
    const Helix disk = swelling_helix();
    std::vector<Case> out;
    auto add = [&](std::string name, const SceneUniforms& off, const std::function<void(SceneUniforms&)>& layer,
                   uint32_t w = 256, uint32_t h = 256, size_t min_region = 2000) {
        SceneUniforms on = off;
        layer(on);
        out.push_back({std::move(name), {disk, on}, {disk, off}, w, h, min_region});
    };

    SceneUniforms no_halo = plain_disk();
    no_halo.style.y = 0.0f;
    // Body light, helical colour and the rim highlight, against silence.
    out.push_back({"disk body and rim", {disk, no_halo}, {silent_helix(), no_halo}, 320, 180, 3000});
    add("halo with emission ramp and spike softening", no_halo, [](SceneUniforms& u) { u.style.y = 1.8f; });
    add("plain halo, breathing out", no_halo, [](SceneUniforms& u) {
        u.style.y = 2.4f;
        u.halo_shape = {0.0f, 0.0f, 0.0f, 0.0f};
        u.air.z = -0.5f;  // breathing out: background and halo dim by their own factors
    }, 320, 180);
    SceneUniforms halo = plain_disk();
    halo.style.y = 1.2f;
    halo.halo_shape = {0.5f, 0.3f, 0.0f, 0.0f};
    add("pitch rays", halo, [](SceneUniforms& u) {
        u.counts.z = 3.0f;
        u.fx.w = 1.5f;
        u.rays[0] = {4 * 144 + 20.0f, 1.0f, 3.0f, 0.0f};
        u.rays[1] = {6 * 144 + 70.0f, 0.6f, 6.0f, 0.0f};
        u.rays[2] = {2 * 144 + 115.0f, 0.8f, 0.2f, 0.0f};  // width floored at 0.3 bins
    });
    add("root core and inner glow", halo, [](SceneUniforms& u) {
        u.root = {700.0f, 0.6f, 0.8f, 0.9f};
        u.style.w = 0.4f;
    });
    add("roughness skin", no_halo, [](SceneUniforms& u) {
        u.fx.x = 1.2f;
        for (size_t k = 0; k < 144; ++k) u.roughness_lane(k) = 0.2f + 1.6f * float((k / 9) % 4) / 3.0f;
    }, 384, 384);
    add("interval braces and anchors", halo, [](SceneUniforms& u) {
        u.counts.x = 3.0f;
        u.fx.y = 1.4f;
        u.dyads[0] = {3 * 144 + 6.0f, 6 * 144 + 40.0f, 1.0f, 0.1f};
        u.dyads[1] = {5 * 144 + 60.0f, 2 * 144 + 100.0f, 0.7f, 0.8f};
        u.dyads[2] = {7 * 144 + 118.0f, 7 * 144 + 140.0f, 0.5f, 0.4f};
    }, 384, 384);
    add("bloom pearls", halo, [](SceneUniforms& u) {
        u.counts.y = 2.0f;
        u.fx.z = 1.2f;
        u.onset_blooms[0] = {0.35f, 0.9f, 0.3f, 0.37f};
        u.onset_bloom_traits[0] = {0.15f, 0.3f, 0.4f, 1.0f};
        u.onset_blooms[1] = {0.25f, 0.7f, 0.6f, 0.81f};
        u.onset_bloom_traits[1] = {0.9f, 0.8f, -0.5f, 1.0f};
        u.onset_profile_tuning = {0.0f, 0.0f, 0.0f, 0.0f};  // no retained spectrum: pearl styling
    }, 240, 320);  // portrait: the disk spans the width
    add("bloom retained profile", halo, [](SceneUniforms& u) {
        u.counts.y = 2.0f;
        u.fx.z = 1.2f;
        u.onset_blooms[0] = {0.35f, 0.9f, 0.3f, 0.37f};
        u.onset_bloom_traits[0] = {0.4f, 0.5f, 0.0f, 1.0f};
        u.onset_blooms[1] = {0.3f, 0.8f, 0.5f, 0.62f};
        u.onset_bloom_traits[1] = {0.7f, 0.2f, 0.3f, 0.6f};
        for (int i = 0; i < 2; ++i) {
            for (int k = 0; k < 144; ++k) {
                // Densities from 0 to 2.5 around the turn, each angle with its own colour.
                const float density = 2.5f * std::max(0.0f, std::sin(6.28318530718f * (k + 31 * i) / 72.0f));
                const float r = 0.2f + 0.7f * float(k % 48) / 48.0f, g = 0.9f - 0.6f * float(k % 36) / 36.0f;
                u.onset_profiles[i * 144 + k] = {r * density, g * density, 0.5f * density, density};
            }
        }
        u.onset_profile_tuning = {0.85f, 0.4f, 0.0f, 0.0f};
    });
    add("melodic current", no_halo, [](SceneUniforms& u) {
        u.counts.w = 3.0f;
        u.onset_profile_tuning.z = 1.15f;
        u.attack_traces[0] = {1.0f, 0.4f, -1.0f, -1.0f};
        u.attack_traces[1] = {0.9f, 0.2f, 0.6f, 0.35f};
        u.attack_traces[2] = {1.0f, 0.05f, 0.3f, 0.25f};
        u.attack_glints[0] = glint_at(3 * 144 + 20.0f, 0.42f);
        u.attack_glints[3] = glint_at(4 * 144 + 50.0f, 0.5f);
        u.attack_glints[6] = glint_at(5 * 144 + 75.0f, 0.46f);
        u.current_shape = {0.3f, 2.2f, 1.5f, 1.8f};
        u.current_material.w = 0.5f;
    }, 384, 384);
    add("colour temperature, cool", halo, [](SceneUniforms& u) { u.air.w = 0.7f; });
    add("colour temperature, warm", halo, [](SceneUniforms& u) { u.air.w = -0.9f; });
    return out;
}

struct Stats {
    float worst = 0.0f;          // largest distance outside the footprint's range, any pixel
    uint32_t worst_x = 0, worst_y = 0;
    size_t region = 0;           // pixels the layer changes by 3 steps or more
    double bias[3] = {0, 0, 0};  // mean signed error over them, per channel
};

Stats compare(const Case& c, const std::vector<uint16_t>& halves) {
    const ref::Model on(c.on.helix, c.on.u, float(c.width), float(c.height));
    const ref::Model off(c.off.helix, c.off.u, float(c.width), float(c.height));
    Stats s;
    double sums[3] = {0, 0, 0};
    constexpr float kSide = 1.0f / 3.0f;
    for (uint32_t y = 0; y < c.height; ++y) {
        for (uint32_t x = 0; x < c.width; ++x) {
            const float cx = float(x) + 0.5f, cy = float(y) + 0.5f;
            const ref::V3 centre = on.shade(cx, cy);
            const ref::V3 around[4] = {on.shade(cx - kSide, cy), on.shade(cx + kSide, cy), on.shade(cx, cy - kSide),
                                       on.shade(cx, cy + kSide)};
            const ref::V3 without = off.shade(cx, cy);
            bool changed = false;
            float got[3], want[3];
            for (int ch = 0; ch < 3; ++ch) {
                auto pick = [ch](const ref::V3& v) { return ch == 0 ? v.r : ch == 1 ? v.g : v.b; };
                float lo = steps(pick(centre)), hi = lo;
                for (const ref::V3& v : around) {
                    lo = std::min(lo, steps(pick(v)));
                    hi = std::max(hi, steps(pick(v)));
                }
                got[ch] = steps(half_to_float(halves[(size_t(y) * c.width + x) * 4 + ch]));
                want[ch] = steps(pick(centre));
                const float outside = std::max({lo - got[ch], got[ch] - hi, 0.0f});
                if (!(outside <= s.worst)) {
                    s.worst = std::isnan(outside) ? INFINITY : outside;
                    s.worst_x = x;
                    s.worst_y = y;
                }
                changed = changed || std::fabs(want[ch] - steps(pick(without))) >= 3.0f;
            }
            if (changed) {
                ++s.region;
                for (int ch = 0; ch < 3; ++ch) sums[ch] += got[ch] - want[ch];
            }
        }
    }
    for (int ch = 0; ch < 3; ++ch) s.bias[ch] = s.region ? sums[ch] / double(s.region) : 0.0;
    return s;
}

TEST(Chroma2LayerColour, EveryLayerMatchesItsFormulas) {
    Chroma2Renderer renderer(WGPUTextureFormat_RGBA16Float);
    for (const Case& c : cases()) {
        SCOPED_TRACE(c.name);
        const auto halves = renderer.render_half(c.on.helix, c.on.u, c.width, c.height);
        save_half_png(halves, c.width, c.height, "layer_colour_" + c.name);
        const Stats s = compare(c, halves);
        EXPECT_LE(s.worst, 1.5f) << "at pixel " << s.worst_x << "," << s.worst_y;
        EXPECT_GE(s.region, c.min_region);
        for (int ch = 0; ch < 3; ++ch) EXPECT_LE(std::fabs(s.bias[ch]), 0.35) << "channel " << ch;
        char summary[96];
        std::snprintf(summary, sizeof summary, "worst %.3f region %zu bias %+.3f %+.3f %+.3f", s.worst, s.region,
                      s.bias[0], s.bias[1], s.bias[2]);
        RecordProperty(c.name, summary);
    }
}

// The grain is hashed per cell, so it is checked through what every pixel shares: with the model's
// gradient and pedestal taken away, what is left in each channel is one zero-mean speckle value
// times that channel's grain colour and tint. So the channels are exact multiples of each other,
// their mean is the pedestal's error, and their spread follows the register weights (independent
// uniform speckles of variance 1/12 each).
TEST(Chroma2LayerColour, AirPedestalGrainColourAndTint) {
    Chroma2Renderer renderer(WGPUTextureFormat_RGBA16Float);
    constexpr uint32_t kWidth = 480, kHeight = 270;
    struct Case {
        const char* name;
        float strength, pulse, tilt;
        Vec4 bands;
    };
    const Case air_cases[] = {
        {"film grain, no tilt", 0.8f, 0.0f, 0.0f, {0.0f, 1.0f, 0.0f, 0.0f}},
        {"film grain, warm", 0.8f, 0.0f, -1.0f, {0.0f, 1.0f, 0.0f, 0.0f}},
        {"film grain, cool, breathing", 0.8f, 0.25f, 1.0f, {0.0f, 1.0f, 0.0f, 0.0f}},
        {"dust, slightly warm", 0.8f, -0.2f, -0.4f, {0.0f, 0.0f, 1.0f, 0.0f}},
        {"coarse mottle, cool", 1.0f, 0.0f, 0.6f, {1.0f, 0.0f, 0.0f, 0.0f}},
        {"all registers", 0.5f, 0.0f, 0.0f, {0.2f, 0.3f, 0.5f, 0.0f}},
    };
    // Strengths are low enough that the darkest speckle stays above black: the final clamp would
    // otherwise cut the red channel first and bend every ratio.
    for (const Case& c : air_cases) {
        SCOPED_TRACE(c.name);
        SceneUniforms u = resting_uniforms();
        u.air = {1.0f, c.strength, c.pulse, 0.0f};
        u.air_bands = c.bands;
        u.air_texture = {c.tilt, 0.0f, 0.0f, 0.0f};
        const Helix silence = silent_helix();
        const auto halves = renderer.render_half(silence, u, kWidth, kHeight);
        const ref::Model model(silence, u, float(kWidth), float(kHeight));

        // Sums for the mean, the spread and the fit of red and blue against green.
        double n = 0, sum[3] = {}, sum_gg = 0, sum_cg[3] = {};
        for (uint32_t y = 0; y < kHeight; ++y) {
            for (uint32_t x = 0; x < kWidth; ++x) {
                const ref::Frame f = ref::frame_at(float(kWidth), float(kHeight), x + 0.5f, y + 0.5f);
                const ref::V3 base = model.background(f.radius);
                const size_t i = (size_t(y) * kWidth + x) * 4;
                const double grain[3] = {half_to_float(halves[i]) - base.r, half_to_float(halves[i + 1]) - base.g,
                                         half_to_float(halves[i + 2]) - base.b};
                ++n;
                for (int ch = 0; ch < 3; ++ch) {
                    sum[ch] += grain[ch];
                    sum_cg[ch] += grain[ch] * grain[1];
                }
                sum_gg += grain[1] * grain[1];
            }
        }
        // Expected: colour (0.050, 0.055, 0.070) times the tint, times strength and breathing.
        const float tilt = std::clamp(c.tilt, -1.0f, 1.0f);
        const ref::V3 tint = ref::mix(ref::splat(1.0f), ref::V3{1.16f, 1.00f, 0.82f}, std::max(-tilt, 0.0f)) *
                             ref::mix(ref::splat(1.0f), ref::V3{0.84f, 0.96f, 1.18f}, std::max(tilt, 0.0f));
        const ref::V3 colour = ref::V3{0.050f, 0.055f, 0.070f} * tint * (c.strength * (1.0f + 0.7f * c.pulse));
        const float shares = c.bands.x + c.bands.y + c.bands.z;
        const float w[3] = {c.bands.x / shares, c.bands.y / shares, c.bands.z / shares};
        const float norm = std::sqrt(w[0] * w[0] + w[1] * w[1] + w[2] * w[2]);
        const float spread = std::sqrt(sq_sum({w[0] * 0.85f, w[1], w[2] * 1.15f})) / norm / std::sqrt(12.0f);

        // Channel ratios, exact up to the target's rounding.
        EXPECT_NEAR(sum_cg[0] / sum_gg, colour.r / colour.g, 0.003 * colour.r / colour.g);
        EXPECT_NEAR(sum_cg[2] / sum_gg, colour.b / colour.g, 0.003 * colour.b / colour.g);
        // No offset left: the pedestal is what the model says. The speckles' own mean is off by
        // about spread / sqrt(cells); the coarsest field present sets the number of cells.
        const float cell = c.bands.x > 0.0f ? 7.0f : c.bands.y > 0.0f ? 2.5f : 1.6f;
        const double cells = double(kWidth) * kHeight / (cell * cell);
        for (int ch = 0; ch < 3; ++ch) {
            const float channel_colour = ch == 0 ? colour.r : ch == 1 ? colour.g : colour.b;
            EXPECT_NEAR(sum[ch] / n, 0.0, 4.0 * channel_colour * spread / std::sqrt(cells)) << "channel " << ch;
        }
        // The spread of the green channel.
        const double mean_g = sum[1] / n;
        const double deviation = std::sqrt(sum_gg / n - mean_g * mean_g);
        EXPECT_NEAR(deviation / (colour.g * spread), 1.0, 0.04);
    }
}

}  // namespace
