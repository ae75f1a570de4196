// The formulas shared with the Chroma 2 shader: palette stops, the register-to-colour position and
// the rim contour, checked against values worked by hand from their definitions.
#include <gtest/gtest.h>

#include <cmath>
#include <vector>

#include "scene/chroma_disk2/shading.hpp"
#include "scene/chroma_disk2/uniforms.hpp"

namespace cd2 = scene::chroma_disk2;

namespace {

TEST(Chroma2Shading, PaletteHitsItsSixStopsAndClamps) {
    struct Case {
        float t;
        cd2::Rgb want;
    };
    const Case cases[] = {
        {-1.0f, {0.98f, 0.24f, 0.16f}}, {0.0f, {0.98f, 0.24f, 0.16f}}, {0.2f, {1.00f, 0.59f, 0.12f}},
        {0.4f, {0.96f, 0.87f, 0.26f}},  {0.6f, {0.22f, 0.83f, 0.56f}}, {0.8f, {0.12f, 0.63f, 0.97f}},
        {1.0f, {0.58f, 0.31f, 0.95f}},  {7.0f, {0.58f, 0.31f, 0.95f}},
        {0.1f, {0.99f, 0.415f, 0.14f}},  // halfway red to orange
    };
    for (const Case& c : cases) {
        const cd2::Rgb got = cd2::spectral_palette(c.t);
        EXPECT_NEAR(got.r, c.want.r, 1e-6f) << c.t;
        EXPECT_NEAR(got.g, c.want.g, 1e-6f) << c.t;
        EXPECT_NEAR(got.b, c.want.b, 1e-6f) << c.t;
    }
}

TEST(Chroma2Shading, UnfoldedPalettePositionIsRedBelowBin144AndVioletFrom1152) {
    EXPECT_EQ(cd2::unfolded_palette_t(0.0f), 0.0f);
    EXPECT_EQ(cd2::unfolded_palette_t(144.0f), 0.0f);
    EXPECT_EQ(cd2::unfolded_palette_t(1152.0f), 1.0f);
    EXPECT_EQ(cd2::unfolded_palette_t(1295.0f), 1.0f);
    EXPECT_FLOAT_EQ(cd2::unfolded_palette_t(648.0f), 0.5f);  // the smootherstep's midpoint
    EXPECT_FLOAT_EQ(cd2::smootherstep01(0.25f), 0.103515625f);
}

TEST(Chroma2Shading, SilentHelixGivesTheRestingContour) {
    const std::vector<float> helix(cd2::kTotalBins, 0.0f);
    const cd2::RimParams params{0.265f, 0.38f, 2.8f, 38.0f};
    for (float a : {0.0f, 0.13f, 0.5f, 0.999f}) EXPECT_FLOAT_EQ(cd2::rim_radius(helix, params, a), 0.38f);
    // A base radius below the inner radius + 0.02 is raised to it.
    const cd2::RimParams low{0.3f, 0.1f, 0.0f, 38.0f};
    EXPECT_FLOAT_EQ(cd2::rim_radius(helix, low, 0.25f), 0.32f);
}

TEST(Chroma2Shading, OneLitFoldBinPeaksTheRimAtItsAngle) {
    std::vector<float> helix(cd2::kTotalBins, 0.0f);
    helix[4 * 144 + 36] = 0.005f;  // fold bin 36, a quarter turn
    const cd2::RimParams params{0.265f, 0.38f, 0.0f, 38.0f};
    const float at_peak = cd2::rim_radius(helix, params, 36.0f / 144.0f);
    // On a fold-bin centre the spline passes through the control point: drive 1 - exp(-0.005 x 38).
    EXPECT_NEAR(at_peak, 0.38f + 0.84f * (1.0f - std::exp(-0.19f)), 1e-6f);
    EXPECT_LT(cd2::rim_radius(helix, params, 35.5f / 144.0f), at_peak);
    EXPECT_LT(cd2::rim_radius(helix, params, 36.5f / 144.0f), at_peak);
    EXPECT_FLOAT_EQ(cd2::rim_radius(helix, params, 0.75f), 0.38f);
    // The rim never passes 0.96.
    std::vector<float> loud(cd2::kTotalBins, 10.0f);
    EXPECT_FLOAT_EQ(cd2::rim_radius(loud, {0.265f, 0.6f, 0.0f, 128.0f}, 0.1f), 0.96f);
}

TEST(Chroma2Shading, PeakNarrowingKeepsBinCentresAndPullsBetweenThem) {
    // Midway between two lit bins the plain spline sits high; narrowing samples nearer the
    // control points' midpoint, which is the same place, so only off-centre angles change.
    std::vector<float> helix(cd2::kTotalBins, 0.0f);
    helix[2 * 144 + 10] = 0.02f;
    const cd2::RimParams plain{0.265f, 0.38f, 0.0f, 38.0f};
    const cd2::RimParams sharp{0.265f, 0.38f, 4.0f, 38.0f};
    EXPECT_FLOAT_EQ(cd2::rim_radius(helix, plain, 10.0f / 144.0f), cd2::rim_radius(helix, sharp, 10.0f / 144.0f));
    EXPECT_FLOAT_EQ(cd2::rim_radius(helix, plain, 10.5f / 144.0f), cd2::rim_radius(helix, sharp, 10.5f / 144.0f));
    EXPECT_NE(cd2::rim_radius(helix, plain, 10.2f / 144.0f), cd2::rim_radius(helix, sharp, 10.2f / 144.0f));
}

}  // namespace
