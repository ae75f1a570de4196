// The Chroma scene drawn on the headless GPU at small sizes through its own init, update and render,
// compared pixel by pixel with the C++ reference of the shader's formulas (within 2/255).
#include <gtest/gtest.h>

#include <cmath>
#include <numbers>
#include <vector>

#include "chroma_disk_rig.hpp"
#include "scene/chroma_disk/gpu_state.hpp"

namespace {

using chroma_rig::kCqtBins;
using chroma_rig::kFoldBins;
using chroma_rig::one_pitch_class;
using chroma_rig::ring_of;
using chroma_rig::RingData;
using chroma_rig::zero_ring;
using scene::chroma_disk::ChromaDiskParams;
using scene::chroma_disk::ChromaDiskScene;

class ChromaDiskShader : public ::testing::Test {
protected:
    gpu_test::GpuFixture& gpu = gpu_test::test_gpu();
    chroma_rig::Rig rig{gpu};
    float fold_average_drive_ = 0.0f;

    std::vector<uint8_t> draw(uint32_t width, uint32_t height, const ChromaDiskParams& params, const RingData& cqt,
                              const RingData& fold, std::size_t fold_frames = 8) {
        auto image = rig.draw(width, height, params, cqt, fold, fold_frames);
        fold_average_drive_ = rig.fold_average_drive();
        return image;
    }
    // Worst difference of the last drawn image from the reference.
    int off_reference(const std::vector<uint8_t>& image, uint32_t width, uint32_t height, const ChromaDiskParams& params) {
        return chroma_rig::worst_difference(image, width, height, rig.reference(params));
    }
    scene::SceneInitContext init_context() const { return rig.init_context(); }
};

TEST_F(ChromaDiskShader, ZeroRingsGiveTheBlackDiskAndTheCoreColour) {
    constexpr uint32_t kSize = 49;  // odd: the centre pixel sits on the centre
    const ChromaDiskParams params;
    const auto cqt = zero_ring(kCqtBins), fold = zero_ring(kFoldBins);
    const auto image = draw(kSize, kSize, params, cqt, fold);
    EXPECT_EQ(fold_average_drive_, 0.0f);
    EXPECT_LE(off_reference(image, kSize, kSize, params), 2);
    EXPECT_EQ(gpu.errors(), 0) << gpu.last_error();

    using chroma_reference::Shader;
    using chroma_reference::Vec3;
    auto pixel = [&](uint32_t x, uint32_t y) { return &image[(std::size_t(y) * kSize + x) * 4]; };
    const Vec3 core = chroma_reference::saturate_color({0.97f, 0.22f, 0.18f}, 2.0f);
    // The centre: the saturated first palette colour at core light 0.36 + 0.08 bloom, plus the centre
    // bloom itself, 0.22 there, over the background.
    const float bloom = 0.22f;
    const auto centre = chroma_reference::to_unorm8(Shader::background_color(0, 0, 0) + core * (0.36f + 0.08f * bloom) +
                                                    core * (bloom * 0.55f));
    for (int c = 0; c < 3; ++c) EXPECT_NEAR(pixel(24, 24)[c], centre[c], 2) << c;
    // Between the core and the contour (at 0.4) the disk draws black: only the background and the
    // fading centre bloom remain; no halo, no rim.
    const float r = 1.0f - 33.0f / 49.0f;  // row 16 on the vertical axis
    const float glow = std::exp(-std::pow(r / (1.25f * 0.265f), 2.0f) * 1.8f);
    const auto disk = chroma_reference::to_unorm8(Shader::background_color(0, r, r) + core * (0.22f * glow * 0.55f));
    for (int c = 0; c < 3; ++c) EXPECT_NEAR(pixel(24, 16)[c], disk[c], 2) << c;
}

TEST_F(ChromaDiskShader, OneLitFoldBinDrawsASpokeCounterClockwiseFromTwelve) {
    constexpr uint32_t kSize = 160;
    ChromaDiskParams params;
    for (uint32_t k : {0u, 20u, 36u, 72u, 108u, 131u}) {
        const auto [cqt, fold] = one_pitch_class(k, 0.05f);
        const auto image = draw(kSize, kSize, params, cqt, fold);
        EXPECT_LE(off_reference(image, kSize, kSize, params), 2) << k;
        // Brightest direction on the circle of radius 0.6, where only the spoke reaches.
        double best_angle = 0, best = -1;
        for (int step = 0; step < 720; ++step) {
            const double theta = step * 0.5 * std::numbers::pi / 180.0;
            const double px = 0.6 * std::cos(theta), py = 0.6 * std::sin(theta);
            const int x = int(std::lround((px + 1) / 2 * kSize - 0.5));
            const int y = int(std::lround((1 - (py + 1) / 2) * kSize - 0.5));
            const uint8_t* p = &image[(std::size_t(y) * kSize + x) * 4];
            const double brightness = p[0] + p[1] + p[2];
            if (brightness > best) {
                best = brightness;
                best_angle = step * 0.5;
            }
        }
        const double expected = std::fmod(90.0 + 360.0 * k / kFoldBins, 360.0);
        double off = std::fabs(best_angle - expected);
        off = std::min(off, 360.0 - off);
        EXPECT_LE(off, 2.5) << "bin " << k << " brightest at " << best_angle << " degrees";
    }
}

TEST_F(ChromaDiskShader, WideAndTallTargetsKeepTheDiskRound) {
    // Every fold bin at one level and no spectrum: the picture depends on the radius alone (contour,
    // halo, white rim, core), so walking right from the centre must meet what walking down meets.
    ChromaDiskParams params;
    params.bloom_strength = 3.0f;
    const float level = 0.002f;
    const RingData fold = ring_of(std::vector<float>(kFoldBins, level), std::vector<float>(kFoldBins, level));
    const RingData cqt = zero_ring(kCqtBins);
    const float contour = 0.4f + 0.84f * (1.0f - std::exp(-level * params.disk_gain));
    for (auto [w, h] : {std::pair<uint32_t, uint32_t>{129, 65}, {65, 129}}) {
        const auto image = draw(w, h, params, cqt, fold);
        EXPECT_LE(off_reference(image, w, h, params), 2) << w << "x" << h;
        const uint32_t cx = w / 2, cy = h / 2;  // odd sizes: the centre pixel is on the centre
        auto at = [&](uint32_t x, uint32_t y) { return &image[(std::size_t(y) * w + x) * 4]; };
        int worst = 0;
        for (uint32_t d = 0; d < std::min(cx, cy); ++d) {
            for (int c = 0; c < 3; ++c) worst = std::max(worst, std::abs(int(at(cx + d, cy)[c]) - int(at(cx, cy + d)[c])));
        }
        EXPECT_LE(worst, 2) << w << "x" << h;
        // And the white rim sits on the contour, in units of half the height.
        uint32_t rim = cy / 2;
        auto brightness = [&](uint32_t d) { return at(cx, cy + d)[0] + at(cx, cy + d)[1] + at(cx, cy + d)[2]; };
        for (uint32_t d = cy / 2; d < cy; ++d) {
            if (brightness(d) > brightness(rim)) rim = d;
        }
        EXPECT_NEAR(rim, contour * h / 2.0, 1.0) << w << "x" << h;
    }
}

TEST_F(ChromaDiskShader, PaletteCurvesZeroOneAndTwo) {
    constexpr uint32_t kSize = 64;
    // A rising spectrum across the octaves so that the middle octaves' colours show.
    std::vector<float> cqt(kCqtBins), fold(kFoldBins, 0.01f);
    for (uint32_t b = 0; b < kCqtBins; ++b) cqt[b] = 0.002f + 0.01f * float(b) / kCqtBins;
    const RingData cqt_ring = ring_of(cqt, cqt), fold_ring = ring_of(fold, fold);
    std::vector<std::vector<uint8_t>> images;
    for (float curve : {0.0f, 1.0f, 2.0f}) {
        ChromaDiskParams params;
        params.palette_curve = curve;
        images.push_back(draw(kSize, kSize, params, cqt_ring, fold_ring));
        EXPECT_LE(off_reference(images.back(), kSize, kSize, params), 2) << "curve " << curve;
    }
    EXPECT_NE(images[0], images[1]);
    EXPECT_NE(images[1], images[2]);

    // The curve's shape itself: linear, smoothstep and the quintic between the pinned end octaves.
    const float start = 143.0f / 1295.0f, end = 1152.0f / 1295.0f, t = start + 0.25f * (end - start);
    auto curve_at = [&](float c, float at) {
        ChromaDiskParams p;
        p.palette_curve = c;
        return rig.reference(p).palette_curve_t(at);
    };
    EXPECT_NEAR(curve_at(0.0f, t), 0.25f, 1e-5f);
    EXPECT_NEAR(curve_at(1.0f, t), 0.15625f, 1e-5f);      // 3m^2 - 2m^3
    EXPECT_NEAR(curve_at(2.0f, t), 0.103515625f, 1e-5f);  // 6m^5 - 15m^4 + 10m^3
    EXPECT_EQ(curve_at(1.5f, start * 0.5f), 0.0f);
    EXPECT_EQ(curve_at(1.5f, end + 0.01f), 1.0f);
}

TEST_F(ChromaDiskShader, ZeroBinsOrChannelsGiveOpaqueBlack) {
    const ChromaDiskParams params;
    const auto [cqt, fold] = one_pitch_class(5, 0.05f);
    struct Case {
        const char* what;
        RingData cqt, fold;
    };
    std::vector<Case> cases;
    cases.push_back({"no CQT bins", cqt, fold});
    cases.back().cqt.bins = 0;
    cases.push_back({"no fold bins", cqt, fold});
    cases.back().fold.bins = 0;
    cases.push_back({"no CQT channels", cqt, fold});
    cases.back().cqt.channels = 0;
    cases.push_back({"no fold channels", cqt, fold});
    cases.back().fold.channels = 0;
    for (const auto& c : cases) {
        const auto image = draw(16, 16, params, c.cqt, c.fold);
        for (std::size_t i = 0; i < image.size(); i += 4) {
            ASSERT_EQ(image[i] + image[i + 1] + image[i + 2], 0) << c.what;
            ASSERT_EQ(image[i + 3], 255) << c.what;
        }
    }
    EXPECT_EQ(gpu.errors(), 0) << gpu.last_error();
}

TEST_F(ChromaDiskShader, ARowBeyondTheRingIsReadAsTheLastRow) {
    const ChromaDiskParams params;
    auto [cqt, fold] = one_pitch_class(40, 0.05f);
    // Two rows, the newest said to be row 7: the shader reads row 1, the last one.
    for (RingData* r : {&cqt, &fold}) {
        std::vector<float> two(r->values.size() * 2, 0.0f);
        std::copy(r->values.begin(), r->values.end(), two.begin() + r->values.size());
        r->values = two;
        r->capacity = 2;
        r->frame_index = 7;
    }
    const auto image = draw(48, 48, params, cqt, fold);
    EXPECT_LE(off_reference(image, 48, 48, params), 2);
    EXPECT_GT(fold_average_drive_, 0.0f);
    EXPECT_EQ(gpu.errors(), 0) << gpu.last_error();
}

TEST_F(ChromaDiskShader, NothingIsDrawnBeforeEightFoldFrames) {
    const ChromaDiskParams params;
    const auto [cqt, fold] = one_pitch_class(5, 0.05f);
    const auto image = draw(8, 8, params, cqt, fold, 7);
    for (std::size_t i = 0; i < image.size(); i += 4) {
        ASSERT_EQ(image[i + 1], 255) << "the clear colour should remain";
        ASSERT_EQ(image[i], 0);
    }
}

TEST_F(ChromaDiskShader, ShaderAndPipelineErrorsFailInitWithTheirMessage) {
    auto broken = scene::chroma_disk::create_gpu_state(init_context(), "fn fs_main( -> {");
    ASSERT_FALSE(broken);
    EXPECT_NE(broken.error().full().find("chroma disk shader"), std::string::npos) << broken.error().full();
    // A colour target the pipeline cannot use: the scene's own init fails and keeps no GPU objects.
    ChromaDiskScene s;
    auto context = init_context();
    context.surface_format = WGPUTextureFormat_Undefined;
    const auto failed = s.init(context);
    ASSERT_FALSE(failed);
    EXPECT_NE(failed.error().full().find("chroma disk render pipeline"), std::string::npos) << failed.error().full();
    EXPECT_FALSE(s.has_gpu());
    // A good init leaves no uncaptured error behind.
    ASSERT_TRUE(s.init(init_context()));
    EXPECT_TRUE(s.has_gpu());
    EXPECT_EQ(gpu.errors(), 0) << gpu.last_error();
}

}  // namespace
