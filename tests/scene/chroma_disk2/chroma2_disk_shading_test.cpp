// Disk, core, halo and composition of the Chroma 2 program, rendered on the headless device and
// checked against the formulas computed here and against the scene's own CPU rim contour.
#include <gtest/gtest.h>

#include <string>

#include "render_harness.hpp"
#include "scene/chroma_disk2/shading.hpp"

namespace {

using namespace chroma2_test;
namespace c2 = scene::chroma_disk2;

struct Size {
    uint32_t width, height;
};
constexpr Size kSizes[] = {{192, 192}, {320, 180}, {180, 320}};

float turn_distance(float a, float b) {
    const float d = std::fabs(a - b);
    return std::min(d, 1.0f - d);
}

TEST(Chroma2DiskShading, SilenceWithoutPresenceIsTheBackgroundAlone) {
    Chroma2Renderer renderer;
    for (const float pulse : {0.0f, 0.25f, -0.4f}) {
        SceneUniforms u = resting_uniforms();
        u.root = {1224.0f, 1.0f, 1.0f, 0.0f};  // a violet root, fully fused, but no presence
        u.air.z = pulse;
        u.style.w = 0.7f;
        for (const Size size : kSizes) {
            SCOPED_TRACE(std::to_string(size.width) + "x" + std::to_string(size.height) + " pulse " +
                         std::to_string(pulse));
            const Image image = renderer.render(silent_helix(), u, size.width, size.height);
            float worst = 0.0f;
            for (uint32_t y = 0; y < size.height; ++y) {
                for (uint32_t x = 0; x < size.width; ++x) {
                    const DiskPoint d = disk_point(size.width, size.height, float(x), float(y));
                    worst = std::max(worst, srgb_distance(image, x, y, background_gradient(d.radius, pulse)));
                }
            }
            EXPECT_LE(worst, 2.0f);
        }
    }
}

// Centre colour of the core from the composition's formulas: background, core light and glow.
Rgb3 centre_colour(Rgb3 core, float fold_drive, float fusion, float radius) {
    const float r0c = 0.265f;
    const float glow = std::exp(-std::pow(radius / std::max(1.25f * r0c, 0.03f), 2.0f) * 1.8f);
    const float light = (0.32f + 0.68f * fold_drive + 0.08f * glow) * (0.80f + 0.40f * fusion);
    const Rgb3 bg = background_gradient(radius, 0.0f);
    const float k = light + 0.55f * glow;
    return {bg.r + core.r * k, bg.g + core.g * k, bg.b + core.b * k};
}

Rgb3 saturated(c2::Rgb c, float s) {
    const float l = 0.2126f * c.r + 0.7152f * c.g + 0.0722f * c.b;
    return {l + (c.r - l) * s, l + (c.g - l) * s, l + (c.b - l) * s};
}

TEST(Chroma2DiskShading, PresenceWithoutFusionPaintsTheNeutralCore) {
    Chroma2Renderer renderer;
    const Rgb3 n0 = saturated(c2::spectral_palette(0.0f), 0.30f);
    const Rgb3 neutral{n0.r * 0.72f, n0.g * 0.72f, n0.b * 0.72f};
    SceneUniforms u = resting_uniforms();
    u.root = {1224.0f, 0.0f, 1.0f, 1.0f};
    u.style.w = 0.5f;
    const Image image = renderer.render(silent_helix(), u, 192, 192);
    // Every pixel well inside the core.
    for (uint32_t y = 70; y < 122; ++y) {
        for (uint32_t x = 70; x < 122; ++x) {
            const DiskPoint d = disk_point(192, 192, float(x), float(y));
            if (d.radius > 0.2f) continue;
            ASSERT_LE(srgb_distance(image, x, y, centre_colour(neutral, 0.5f, 0.0f, d.radius)), 2.0f)
                << x << "," << y;
        }
    }

    // Gain 0 keeps any root hue out: the same picture as no presence at all, a fused violet root
    // notwithstanding.
    u.root = {1224.0f, 1.0f, 0.0f, 1.0f};
    const Image gain_off = renderer.render(silent_helix(), u, 192, 192);
    u.root.w = 0.0f;
    const Image absent = renderer.render(silent_helix(), u, 192, 192);
    EXPECT_EQ(gain_off.rgba, absent.rgba);

    // A fused violet root with gain 1 turns the centre violet.
    u.root = {1224.0f, 1.0f, 1.0f, 1.0f};
    u.style.w = 0.0f;
    const Image violet = renderer.render(silent_helix(), u, 192, 192);
    EXPECT_EQ(violet.at(96, 96, 2), 255);
    EXPECT_LT(violet.at(96, 96, 0), 250);
    EXPECT_GT(violet.at(96, 96, 0), violet.at(96, 96, 1) + 60);
}

TEST(Chroma2DiskShading, FusedRootCoreFollowsTheCpuPalette) {
    Chroma2Renderer renderer;
    SceneUniforms u = resting_uniforms();
    for (const float root : {0.0f, 144.0f, 300.0f, 500.0f, 648.0f, 800.0f, 1000.0f, 1152.0f, 1295.0f}) {
        SCOPED_TRACE("root " + std::to_string(root));
        u.root = {root, 1.0f, 1.0f, 1.0f};
        const Rgb3 core = saturated(c2::spectral_palette(c2::unfolded_palette_t(root)), 1.9f);
        const Image image = renderer.render(silent_helix(), u, 192, 192);
        float worst = 0.0f;
        for (uint32_t y = 70; y < 122; ++y) {
            for (uint32_t x = 70; x < 122; ++x) {
                const DiskPoint d = disk_point(192, 192, float(x), float(y));
                if (d.radius > 0.2f) continue;
                worst = std::max(worst, srgb_distance(image, x, y, centre_colour(core, 0.0f, 1.0f, d.radius)));
            }
        }
        EXPECT_LE(worst, 2.0f);
    }
}

TEST(Chroma2DiskShading, OnePeakAtFoldBinZeroLightsOnlyTwelveOClock) {
    Chroma2Renderer renderer;
    const SceneUniforms u = resting_uniforms();
    Helix peak = silent_helix();
    peak[3 * 144 + 0] = 3.0f;
    for (const Size size : kSizes) {
        SCOPED_TRACE(std::to_string(size.width) + "x" + std::to_string(size.height));
        const Image quiet = renderer.render(silent_helix(), u, size.width, size.height);
        const Image lit = renderer.render(peak, u, size.width, size.height);
        int changed_near = 0;
        for (uint32_t y = 0; y < size.height; ++y) {
            for (uint32_t x = 0; x < size.width; ++x) {
                const DiskPoint d = disk_point(size.width, size.height, float(x), float(y));
                int diff = 0;
                for (int c = 0; c < 3; ++c) diff = std::max(diff, std::abs(lit.at(x, y, c) - quiet.at(x, y, c)));
                if (turn_distance(d.turns, 0.0f) > 2.5f / 144.0f) {
                    ASSERT_EQ(diff, 0) << "pixel " << x << "," << y << " at " << d.turns << " turns";
                } else if (d.radius > 0.3f && d.radius < 0.9f && diff > 20) {
                    ++changed_near;
                }
            }
        }
        EXPECT_GT(changed_near, 10);
    }
}

// Octaves of opposite sign cancel in the fold, so the contour rests at the base radius, but the
// positive one still drives its octave band: the body shows between the inner radius and the rim.
TEST(Chroma2DiskShading, OctavesThatCancelInTheFoldStillColourTheBody) {
    Chroma2Renderer renderer;
    SceneUniforms u = resting_uniforms();
    u.style.y = 0.0f;  // no halo over the body
    Helix helix = silent_helix();
    for (int k = 60; k <= 84; ++k) {  // around 6 o'clock
        helix[3 * 144 + k] = 3.0f;
        helix[5 * 144 + k] = -3.0f;
    }
    const Image quiet = renderer.render(silent_helix(), u, 192, 192);
    const Image lit = renderer.render(helix, u, 192, 192);
    // Straight below the centre at radius 0.32, between the inner radius 0.265 and the base 0.38.
    const uint32_t x = 96, y = 96 + 31;
    int diff = 0;
    for (int c = 0; c < 3; ++c) diff = std::max(diff, std::abs(lit.at(x, y, c) - quiet.at(x, y, c)));
    EXPECT_GT(diff, 20);
    // Beyond the resting rim nothing is lit: the fold is zero, so neither rim nor halo rises.
    const uint32_t outside = 96 + 43;  // radius 0.45
    for (int c = 0; c < 3; ++c) EXPECT_EQ(lit.at(x, outside, c), quiet.at(x, outside, c)) << c;
}

TEST(Chroma2DiskShading, LowestOctaveIsRedAndTopOctaveViolet) {
    Chroma2Renderer renderer;
    SceneUniforms u = resting_uniforms();
    u.style.y = 0.0f;  // no halo over the body
    struct Case {
        int octave;
        bool red;
    };
    for (const Case c : {Case{0, true}, Case{8, false}}) {
        Helix helix = silent_helix();
        for (int k = 60; k <= 84; ++k) helix[c.octave * 144 + k] = 3.0f;  // around 6 o'clock
        const Image image = renderer.render(helix, u, 192, 192);
        // Inside the disk at 6 o'clock: straight below the centre, radius 0.5.
        const uint32_t x = 96, y = 96 + 48;
        const int r = image.at(x, y, 0), g = image.at(x, y, 1), b = image.at(x, y, 2);
        SCOPED_TRACE("octave " + std::to_string(c.octave) + ": " + std::to_string(r) + "," +
                     std::to_string(g) + "," + std::to_string(b));
        if (c.red) {
            EXPECT_GT(r, 150);
            EXPECT_GT(r, 2 * g);
            EXPECT_GT(r, 2 * b);
        } else {
            EXPECT_GT(b, 150);
            EXPECT_GT(b, r);
            EXPECT_GT(r, g);
        }
    }
}

// Radius, in pixels from the centre, where the disk body ends along the direction `turns`.
float edge_along(const Image& image, float turns, float expected_px) {
    const float angle = turns * 6.28318530718f + 3.14159265359f / 2.0f;
    const float cx = image.width / 2.0f, cy = image.height / 2.0f;
    auto lum = [&](float d) {
        const float x = cx + d * std::cos(angle) - 0.5f;
        const float y = cy - d * std::sin(angle) - 0.5f;
        const auto xi = uint32_t(std::clamp(std::lround(x), 0L, long(image.width) - 1));
        const auto yi = uint32_t(std::clamp(std::lround(y), 0L, long(image.height) - 1));
        return pixel_luminance(image, xi, yi);
    };
    const float inside = lum(expected_px - 6.0f);
    const float outside = lum(expected_px + 6.0f);
    const float half = 0.5f * (inside + outside);
    for (float d = expected_px - 6.0f; d <= expected_px + 6.0f; d += 0.25f) {
        if (lum(d) < half) return d;
    }
    return -1.0f;
}

TEST(Chroma2DiskShading, RimFoundInTheImageMatchesTheCpuContour) {
    Chroma2Renderer renderer;
    SceneUniforms u = resting_uniforms();
    u.geom.z = 0.002f;  // a sharp edge
    u.style.y = 0.0f;   // no halo
    Helix helix = silent_helix();
    for (int k = 0; k < 144; ++k) helix[3 * 144 + k] = 0.8f;
    for (const auto& [bin, value] : {std::pair{36, 3.0f}, {84, 1.5f}, {120, 2.0f}, {121, 2.2f}, {5, 0.9f}}) {
        helix[4 * 144 + bin] = value;
    }
    for (const float narrowing : {2.8f, 0.0f})
    for (const Size size : kSizes) {
        u.style.x = narrowing;
        const c2::RimParams params{u.geom.x, u.geom.y, u.style.x, u.style.z};
        SCOPED_TRACE(std::to_string(size.width) + "x" + std::to_string(size.height) + " narrowing " +
                     std::to_string(narrowing));
        const Image image = renderer.render(helix, u, size.width, size.height);
        save_png(image, "rim_" + std::to_string(size.width) + "x" + std::to_string(size.height));
        // The unit circle spans the smaller dimension, portrait or landscape.
        const float scale = std::min(size.width, size.height) / 2.0f;
        int checked = 0;
        float worst = 0.0f;
        for (int i = 0; i < 96; ++i) {
            const float turns = (i + 0.37f) / 96.0f;
            const float r1 = c2::rim_radius(helix, params, turns);
            // Pixel centres sit up to a pixel off the ray: skip flanks where the contour moves
            // faster than that along the arc.
            const float arc = 0.75f / (6.28318530718f * r1 * scale);
            const float slope = std::max(std::fabs(c2::rim_radius(helix, params, turns + arc) - r1),
                                         std::fabs(c2::rim_radius(helix, params, turns - arc) - r1));
            if (slope * scale > 0.3f) continue;
            ++checked;
            const float found = edge_along(image, turns, r1 * scale);
            EXPECT_NEAR(found, r1 * scale, 1.5f) << "at " << turns << " turns, r1 " << r1;
            worst = std::max(worst, std::fabs(found - r1 * scale));
        }
        EXPECT_GT(checked, 60);
        RecordProperty("worst_rim_error_px_" + std::to_string(size.width) + "x" + std::to_string(size.height) +
                           "_narrowing_" + std::to_string(int(narrowing * 10)),
                       std::to_string(worst));
    }
}

TEST(Chroma2DiskShading, TheHaloTailReachesTheCornersOfAWideWindow) {
    Chroma2Renderer renderer;
    Helix helix = silent_helix();
    for (int k = 0; k < 144; ++k) helix[7 * 144 + k] = 2.0f;  // high octaves: a long tail
    const Image image = renderer.render(helix, resting_uniforms(), 320, 180);
    for (const auto& [x, y] : {std::pair{0u, 0u}, {319u, 0u}, {0u, 179u}, {319u, 179u}}) {
        const DiskPoint d = disk_point(320, 180, float(x), float(y));
        EXPECT_GT(d.radius, 2.0f);
        EXPECT_GT(srgb_distance(image, x, y, background_gradient(d.radius, 0.0f)), 3.0f) << x << "," << y;
    }
}

TEST(Chroma2DiskShading, TemperatureScalesRedAndBlueAndZeroIsExact) {
    Chroma2Renderer renderer;
    SceneUniforms u = resting_uniforms();
    u.root = {600.0f, 0.7f, 1.0f, 1.0f};
    u.counts.x = 1.0f;
    u.fx.y = 1.0f;
    u.dyads[0] = {3 * 144 + 10.0f, 3 * 144 + 50.0f, 1.0f, 0.3f};
    Helix helix = silent_helix();
    for (int k = 0; k < 144; ++k) helix[4 * 144 + k] = 0.4f + 0.3f * float(k % 12 == 0);

    u.air.w = 0.0f;
    const Image neutral = renderer.render(helix, u, 192, 192);
    // The same frame from a program without the tint step at all.
    std::string untinted = c2::shader_source();
    const std::string tint_line = "let tint = temperature_tint(u.air.w);";
    ASSERT_NE(untinted.find(tint_line), std::string::npos);
    untinted.replace(untinted.find(tint_line), tint_line.size(), "let tint = vec3<f32>(1.0);");
    Chroma2Renderer plain(WGPUTextureFormat_RGBA8UnormSrgb, untinted);
    EXPECT_EQ(plain.render(helix, u, 192, 192).rgba, neutral.rgba);

    // Without braces (they are tinted on their own) each channel scales by its factor.
    u.counts.x = 0.0f;
    const Image base = renderer.render(helix, u, 192, 192);
    struct Case {
        float shift, red, blue;
    };
    for (const Case c : {Case{1.0f, 0.940f, 1.055f}, Case{-1.0f, 1.035f, 0.940f}}) {
        u.air.w = c.shift;
        const Image tinted = renderer.render(helix, u, 192, 192);
        double sums[3][2] = {};
        for (uint32_t y = 0; y < 192; ++y) {
            for (uint32_t x = 0; x < 192; ++x) {
                for (int ch = 0; ch < 3; ++ch) {
                    const float before = srgb_to_linear(base.at(x, y, ch));
                    if (before < 0.05f || before > 0.8f) continue;
                    sums[ch][0] += before;
                    sums[ch][1] += srgb_to_linear(tinted.at(x, y, ch));
                }
            }
        }
        SCOPED_TRACE("shift " + std::to_string(c.shift));
        ASSERT_GT(sums[0][0], 10.0);
        ASSERT_GT(sums[2][0], 10.0);
        EXPECT_NEAR(sums[0][1] / sums[0][0], c.red, 0.004);
        EXPECT_NEAR(sums[1][1] / sums[1][0], 1.0, 0.004);
        EXPECT_NEAR(sums[2][1] / sums[2][0], c.blue, 0.004);
    }
}

}  // namespace
