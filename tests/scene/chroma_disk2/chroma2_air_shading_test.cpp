// Background air and grain of the Chroma 2 program: the gradient and breathing, the still and the
// twinkling grain, the residue's register as grain size, and the grain clock's wrap. The grain is
// hashed from large sine arguments, so it is checked by statistics, never pixel by pixel.
#include <gtest/gtest.h>

#include <string>

#include "render_harness.hpp"

namespace {

using namespace chroma2_test;

SceneUniforms airy(float strength, float twinkle, Vec4 bands) {
    SceneUniforms u = resting_uniforms();
    u.air = {1.0f, strength, 0.0f, 0.0f};
    u.air_bands = bands;
    u.air_texture = {0.0f, 0.0f, twinkle, 0.0f};
    return u;
}

TEST(Chroma2AirShading, NoAirIsTheGradientTimesTheBreathing) {
    Chroma2Renderer renderer;
    struct Case {
        float noisiness, strength, pulse;
    };
    for (const Case c : {Case{1.0f, 0.0f, 0.3f}, Case{0.0f, 2.0f, -0.5f}, Case{0.0f, 0.0f, 0.0f}}) {
        SceneUniforms u = airy(c.strength, 1.0f, {0.2f, 0.3f, 0.5f, 5.5f});
        u.air.x = c.noisiness;
        u.air.z = c.pulse;
        const Image image = renderer.render(silent_helix(), u, 320, 180);
        float worst = 0.0f;
        for (uint32_t y = 0; y < 180; ++y) {
            for (uint32_t x = 0; x < 320; ++x) {
                const DiskPoint d = disk_point(320, 180, float(x), float(y));
                worst = std::max(worst, srgb_distance(image, x, y, background_gradient(d.radius, c.pulse)));
            }
        }
        EXPECT_LE(worst, 1.0f) << "noisiness " << c.noisiness << " strength " << c.strength;
    }
}

TEST(Chroma2AirShading, WithoutTwinkleTheGrainIgnoresTheClock) {
    Chroma2Renderer renderer;
    const Image a = renderer.render(silent_helix(), airy(1.0f, 0.0f, {0.3f, 0.3f, 0.4f, 3.2f}), 192, 192);
    const Image b = renderer.render(silent_helix(), airy(1.0f, 0.0f, {0.3f, 0.3f, 0.4f, 700.9f}), 192, 192);
    EXPECT_EQ(a.rgba, b.rgba);
    // With twinkle the same clocks give another field: the comparison can see a change.
    const Image c = renderer.render(silent_helix(), airy(1.0f, 1.0f, {0.3f, 0.3f, 0.4f, 3.2f}), 192, 192);
    const Image d = renderer.render(silent_helix(), airy(1.0f, 1.0f, {0.3f, 0.3f, 0.4f, 700.9f}), 192, 192);
    EXPECT_NE(c.rgba, d.rgba);
}

// The grain alone: each pixel's luminance less the gradient's (with the air's pedestal) outside
// the disk, where nothing else is drawn.
struct Grain {
    std::vector<float> values;  // NaN where the pixel is not background
    uint32_t width, height;
    float at(uint32_t x, uint32_t y) const { return values[size_t(y) * width + x]; }
};

Grain grain_of(const Image& image, float strength) {
    Grain g{std::vector<float>(size_t(image.width) * image.height, NAN), image.width, image.height};
    for (uint32_t y = 0; y < image.height; ++y) {
        for (uint32_t x = 0; x < image.width; ++x) {
            const DiskPoint d = disk_point(image.width, image.height, float(x), float(y));
            if (d.radius < 1.05f) continue;
            const Rgb3 bg = background_gradient(d.radius, 0.0f);
            const float pedestal = 0.2126f * 0.014f + 0.7152f * 0.018f + 0.0722f * 0.026f;
            const float base = 0.2126f * bg.r + 0.7152f * bg.g + 0.0722f * bg.b + strength * pedestal;
            g.values[size_t(y) * image.width + x] = pixel_luminance(image, x, y) - base;
        }
    }
    return g;
}

// Correlation of horizontally neighbouring grain values: near 1 for cells much wider than a
// pixel, near 0 for cells of about a pixel.
double neighbour_correlation(const Grain& g, uint32_t lag) {
    double sx = 0, sy = 0, sxx = 0, syy = 0, sxy = 0;
    int n = 0;
    for (uint32_t y = 0; y < g.height; ++y) {
        for (uint32_t x = 0; x + lag < g.width; ++x) {
            const float a = g.at(x, y), b = g.at(x + lag, y);
            if (std::isnan(a) || std::isnan(b)) continue;
            sx += a;
            sy += b;
            sxx += a * a;
            syy += b * b;
            sxy += a * b;
            ++n;
        }
    }
    const double cov = sxy / n - (sx / n) * (sy / n);
    const double va = sxx / n - (sx / n) * (sx / n);
    const double vb = syy / n - (sy / n) * (sy / n);
    return cov / std::sqrt(va * vb);
}

double grain_deviation(const Grain& g) {
    double s = 0, ss = 0;
    int n = 0;
    for (float v : g.values) {
        if (std::isnan(v)) continue;
        s += v;
        ss += double(v) * v;
        ++n;
    }
    return std::sqrt(ss / n - (s / n) * (s / n));
}

TEST(Chroma2AirShading, TheResidueRegisterSetsTheGrainSize) {
    Chroma2Renderer renderer;
    const float strength = 4.0f;
    struct Case {
        const char* name;
        Vec4 bands;
    };
    const Case cases[] = {{"low", {1.0f, 0.0f, 0.0f, 0.0f}},
                          {"mid", {0.0f, 1.0f, 0.0f, 0.0f}},
                          {"none", {0.0f, 0.0f, 0.0f, 0.0f}},
                          {"high", {0.0f, 0.0f, 1.0f, 0.0f}}};
    double correlation[4], deviation[4];
    for (int i = 0; i < 4; ++i) {
        const Image image = renderer.render(silent_helix(), airy(strength, 0.0f, cases[i].bands), 320, 180);
        save_png(image, std::string("air_") + cases[i].name);
        const Grain g = grain_of(image, strength);
        correlation[i] = neighbour_correlation(g, 1);
        deviation[i] = grain_deviation(g);
        SCOPED_TRACE(cases[i].name);
        EXPECT_GT(deviation[i], 0.002);
    }
    // Coarse 7-pixel mottle, 2.5-pixel film grain, 1.6-pixel dust: neighbours agree less and less.
    EXPECT_GT(correlation[0], 0.7);
    EXPECT_GT(correlation[0], correlation[1] + 0.15);
    EXPECT_GT(correlation[1], correlation[3] + 0.1);
    EXPECT_LT(correlation[3], 0.45);
    // A residue without measurable mass keeps the film grain.
    EXPECT_NEAR(correlation[2], correlation[1], 1e-9);
    EXPECT_NEAR(deviation[2], deviation[1], 1e-9);
    // The per-field gains: coarse reads at 0.85 of the film grain, dust at 1.15 of it.
    EXPECT_NEAR(deviation[0] / deviation[1], 0.85, 0.12);
    EXPECT_NEAR(deviation[3] / deviation[1], 1.15, 0.12);
}

// Mean absolute difference between two frames, in 8-bit steps.
double mean_step(const Image& a, const Image& b) {
    double sum = 0;
    for (size_t i = 0; i < a.rgba.size(); ++i) sum += std::abs(int(a.rgba[i]) - int(b.rgba[i]));
    return sum / double(a.rgba.size());
}

TEST(Chroma2AirShading, TheGrainClockWrapIsNoJump) {
    Chroma2Renderer renderer;
    auto frame = [&](float clock) {
        return renderer.render(silent_helix(), airy(4.0f, 1.0f, {0.2f, 0.5f, 0.3f, clock}), 192, 192);
    };
    const double across_wrap = mean_step(frame(1023.995f), frame(0.005f));
    const double ordinary = mean_step(frame(511.995f), frame(512.005f));
    const double jump = mean_step(frame(100.0f), frame(100.5f));
    // Crossing the wrap changes the field no more than any other step of the same size.
    EXPECT_LT(across_wrap, 1.2 * ordinary + 0.02);
    EXPECT_LT(across_wrap, 0.1 * jump);
    EXPECT_GT(jump, 5.0);  // half a cycle re-rolls most cells: the measure sees change
}

}  // namespace
