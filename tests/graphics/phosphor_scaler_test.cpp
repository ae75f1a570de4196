// Scene scaling and screen phosphor: the decision and uniform formulas, and the passes themselves on
// tiny offscreen textures, checked against the formulas computed here.
#include <gtest/gtest.h>

#include <cmath>
#include <limits>

#include "../support/gpu_fixture.hpp"
#include "graphics/phosphor.hpp"
#include "graphics/scene_scaler.hpp"

namespace {

using graphics::phosphor::PhosphorControls;
using graphics::phosphor::PhosphorRenderer;
using graphics::scene_scaler::ScaledSize;
using graphics::scene_scaler::SceneScaler;
using gpu_test::test_gpu;

constexpr WGPUTextureFormat kFormat = WGPUTextureFormat_RGBA8Unorm;

TEST(SceneScaling, ScaledSizeCases) {
    struct Case {
        float scale;
        uint32_t w, h;
        ScaledSize expected;
        bool needed;
    };
    const float inf = std::numeric_limits<float>::infinity();
    const Case cases[] = {
        {0.8f, 1000, 1000, {800, 800}, true},
        {0.3f, 1000, 1000, {500, 500}, true},  // clamped to 0.5
        {std::nanf(""), 1000, 1000, {1000, 1000}, false},
        {inf, 1000, 1000, {1000, 1000}, false},
        {-inf, 1000, 1000, {1000, 1000}, false},
        {1.0f, 1, 1, {1, 1}, false},
        {0.5f, 1, 1, {1, 1}, false},        // 0.5 rounds up to 1
        {0.5f, 3, 5, {2, 3}, true},         // halves away from zero
        {2.0f, 640, 480, {640, 480}, false},  // never above the drawable
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(testing::Message() << c.scale << " on " << c.w << "x" << c.h);
        const auto size = graphics::scene_scaler::scaled_size(c.scale, c.w, c.h);
        EXPECT_EQ(size, c.expected);
        EXPECT_EQ(graphics::scene_scaler::scale_needed(size, c.w, c.h), c.needed);
    }
}

TEST(ScreenPhosphor, OnOnlyWhenEnabledEligibleAndVisible) {
    int asked = 0;
    auto eligible = [&] {
        ++asked;
        return true;
    };
    EXPECT_FALSE(graphics::phosphor::phosphor_on({false, 1.0f, 100, 1.0f, 0}, eligible));
    EXPECT_EQ(asked, 0) << "the scene is asked only when the control is on";
    EXPECT_FALSE(graphics::phosphor::phosphor_on({true, 0.0f, 100, 0.0f, 0.5f}, eligible));
    EXPECT_TRUE(graphics::phosphor::phosphor_on({true, 0.002f, 100, 0.0f, 0}, eligible));
    EXPECT_TRUE(graphics::phosphor::phosphor_on({true, 0.0f, 100, 0.002f, 0}, eligible));
    EXPECT_FALSE(graphics::phosphor::phosphor_on({true, 1.0f, 100, 1.0f, 0}, [] { return false; }));
}

TEST(ScreenPhosphor, BlendAndDecayAreFrameRateCompensated) {
    EXPECT_FLOAT_EQ(graphics::phosphor::bleed_blend(0.5f, 1.0f / 60.0f), 0.5f);
    EXPECT_NEAR(graphics::phosphor::bleed_blend(0.5f, 1.0f / 120.0f), 1.0f - std::sqrt(0.5f), 1e-6);
    EXPECT_NEAR(graphics::phosphor::bleed_blend(0.5f, 1.0f / 120.0f), 0.2929f, 1e-4);
    EXPECT_EQ(graphics::phosphor::bleed_blend(0.5f, 0.0f), 0.0f);
    EXPECT_EQ(graphics::phosphor::bleed_blend(0.0f, 1.0f / 60.0f), 0.0f);
    EXPECT_EQ(graphics::phosphor::bleed_blend(1.0f, 1.0f / 60.0f), 1.0f);
    EXPECT_NEAR(graphics::phosphor::decay_factor(80.0f, 1.0f / 60.0f), 0.812f, 5e-4);
    EXPECT_EQ(graphics::phosphor::decay_factor(80.0f, 0.0f), 1.0f);

    const auto u = graphics::phosphor::make_uniforms(640, 480, -1.0f, {true, 2.0f, 1.0f, -1.0f, 3.0f});
    EXPECT_EQ(u.frame[0], 640.0f);
    EXPECT_EQ(u.frame[1], 480.0f);
    EXPECT_EQ(u.frame[2], 0.0f);
    EXPECT_EQ(u.frame[3], 1.0f);
    EXPECT_EQ(u.effects[0], 15.0f);
    EXPECT_EQ(u.effects[1], 0.0f);
    EXPECT_EQ(u.effects[2], 1.0f);
    EXPECT_EQ(u.effects[3], 0.0f);  // dt 0: no bleed this frame
}

// Runs phosphor frames on a 2x2 picture: each frame the scene texture is cleared to `scene`.
class PhosphorPasses : public testing::Test {
protected:
    void SetUp() override {
        auto& gpu = test_gpu();
        auto r = PhosphorRenderer::create(gpu.instance(), gpu.device(), kFormat);
        ASSERT_TRUE(r) << r.error().full();
        renderer_.emplace(std::move(*r));
        renderer_->ensure_targets(gpu.device(), 2, 2, kFormat);
        screen_ = gpu.make_target(2, 2, kFormat);
    }

    // The red byte of the screen after one frame.
    int frame(double scene, const PhosphorControls& controls, float dt = 1.0f / 60.0f) {
        auto& gpu = test_gpu();
        auto encoder = gpu.encoder();
        gpu.clear(encoder.get(), renderer_->scene_view(), {scene, scene, scene, 1});
        renderer_->encode(gpu.device(), gpu.queue(), encoder.get(), screen_.view.get(), dt, controls);
        gpu.submit(std::move(encoder));
        return gpu.read_texture(screen_)[0];
    }

    std::optional<PhosphorRenderer> renderer_;
    gpu_test::Target screen_;
};

TEST_F(PhosphorPasses, HistoryDecaysTakesTheMaximumAndAlternates) {
    const PhosphorControls controls{true, 1.0f, 80.0f, 0.0f, 0.0f};
    const double decay = graphics::phosphor::decay_factor(80.0f, 1.0f / 60.0f);
    ASSERT_FALSE(renderer_->targets()->history_valid);
    EXPECT_EQ(frame(1.0, controls), 255);  // first frame: its own picture is the history
    EXPECT_TRUE(renderer_->targets()->history_valid);
    EXPECT_EQ(renderer_->targets()->history_index, 0);
    EXPECT_NEAR(frame(0.0, controls), 255.0 * decay, 1.0);  // decay of the white history
    EXPECT_EQ(renderer_->targets()->history_index, 1);
    EXPECT_NEAR(frame(0.5, controls), 255.0 * decay * decay, 1.0);  // the prior still wins
    EXPECT_EQ(renderer_->targets()->history_index, 0);
    EXPECT_NEAR(frame(0.9, controls), 255.0 * 0.9, 1.0);  // now the fresh picture wins
    // Strength 0: the screen is the fresh picture alone, although the history goes on.
    EXPECT_NEAR(frame(0.2, {true, 0.0f, 80.0f, 0.0f, 0.0f}), 255.0 * 0.2, 1.0);
    EXPECT_EQ(gpu_test::test_gpu().errors(), 0) << gpu_test::test_gpu().last_error();
}

TEST_F(PhosphorPasses, ABrightPixelFadesToBlack) {
    // A 5 s decay at 60 frames/s: an 8-bit history would stop fading at about code 150.
    const PhosphorControls controls{true, 1.0f, 5000.0f, 0.0f, 0.0f};
    frame(1.0, controls);
    int last = 255;
    int frames = 0;
    // exp(-t / 5 s) < 0.5 / 255 after about 31 s; give it 40 s of frames at 60 Hz.
    while (last > 0 && frames < 40 * 60) {
        // Only every 60th frame is read back; the others are recorded in one go.
        auto& gpu = test_gpu();
        auto encoder = gpu.encoder();
        for (int i = 0; i < 59; ++i) {
            gpu.clear(encoder.get(), renderer_->scene_view(), {0, 0, 0, 1});
            renderer_->encode(gpu.device(), gpu.queue(), encoder.get(), screen_.view.get(), 1.0f / 60.0f, controls);
        }
        gpu.submit(std::move(encoder));
        const int value = frame(0.0, controls);
        frames += 60;
        EXPECT_LE(value, last) << "after " << frames << " frames";
        last = value;
    }
    EXPECT_EQ(last, 0) << "after " << frames << " frames";
    EXPECT_LE(frames, 33 * 60);
}

// Draws a 2x2 picture by pixel position: red, green / blue, white.
const char* kQuadrants = R"(
    @group(0) @binding(0) var<uniform> unused: vec4<f32>;
    @vertex fn vs_main(@builtin(vertex_index) i: u32) -> @builtin(position) vec4<f32> {
        var p = array<vec2<f32>, 3>(vec2<f32>(-1.0, -3.0), vec2<f32>(3.0, 1.0), vec2<f32>(-1.0, 1.0));
        return vec4<f32>(p[i], 0.0, 1.0);
    }
    @fragment fn fs_main(@builtin(position) p: vec4<f32>) -> @location(0) vec4<f32> {
        let right = p.x > 1.0;
        let bottom = p.y > 1.0;
        if (!right && !bottom) { return vec4<f32>(1.0, 0.0, 0.0, 1.0); }
        if (right && !bottom) { return vec4<f32>(0.0, 1.0, 0.0, 1.0); }
        if (!right && bottom) { return vec4<f32>(0.0, 0.0, 1.0, 1.0); }
        return vec4<f32>(1.0, 1.0, 1.0, 1.0);
    }
)";

TEST(SceneScalingPasses, UpscalesATwoByTwoPictureLinearly) {
    auto& gpu = test_gpu();
    auto scaler = SceneScaler::create(gpu.instance(), gpu.device(), kFormat);
    ASSERT_TRUE(scaler) << scaler.error().full();
    scaler->ensure_target(gpu.device(), {2, 2}, kFormat);
    ASSERT_EQ(scaler->target()->width, 2u);

    auto layout = gpu::make_bind_group_layout(
        gpu.device(), "quadrants layout",
        {gpu::buffer_entry(0, WGPUShaderStage_Fragment, WGPUBufferBindingType_Uniform)});
    auto pattern = gpu::make_fullscreen_pipeline(gpu.instance(), gpu.device(),
                                                           {"quadrants", "quadrants layout", "quadrants"},
                                                           kQuadrants, {layout.get()}, {gpu::color_target(kFormat)});
    ASSERT_TRUE(pattern) << pattern.error().full();
    auto buffer = gpu.make_buffer(16, WGPUBufferUsage_Uniform | WGPUBufferUsage_CopyDst);
    auto group = gpu::make_bind_group(gpu.device(), "quadrants group", layout.get(),
                                                {gpu::buffer_binding(0, buffer.get())});

    auto screen = gpu.make_target(4, 4, kFormat);
    auto encoder = gpu.encoder();
    gpu::draw_fullscreen(encoder.get(), "quadrants",
                                   {gpu::color_attachment(scaler->scene_view(), {0, 0, 0, 1})},
                                   pattern->pipeline.get(), group.get());
    scaler->encode(encoder.get(), screen.view.get());
    gpu.submit(std::move(encoder));
    auto pixels = gpu.read_texture(screen);
    auto at = [&](int x, int y, int c) { return int(pixels[(y * 4 + x) * 4 + c]); };
    // Corners sample their own texel only (clamp to edge); between them the mix is 3:1.
    EXPECT_EQ(at(0, 0, 0), 255);
    EXPECT_EQ(at(0, 0, 1), 0);
    EXPECT_EQ(at(3, 0, 1), 255);
    EXPECT_EQ(at(3, 0, 0), 0);
    EXPECT_EQ(at(0, 3, 2), 255);
    EXPECT_EQ(at(3, 3, 0), 255);
    EXPECT_EQ(at(3, 3, 1), 255);
    EXPECT_NEAR(at(1, 0, 0), 191, 1);
    EXPECT_NEAR(at(1, 0, 1), 64, 1);
    EXPECT_NEAR(at(2, 0, 0), 64, 1);
    EXPECT_NEAR(at(2, 0, 1), 191, 1);

    // Scale 1.0 needs no pass: the target goes.
    scaler->drop_target();
    EXPECT_FALSE(scaler->target().has_value());
    EXPECT_EQ(gpu.errors(), 0) << gpu.last_error();
}

}  // namespace
