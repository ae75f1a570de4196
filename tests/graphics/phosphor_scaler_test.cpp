// Scene scaling and screen phosphor: the decision and uniform formulas, and the passes themselves on
// tiny offscreen textures, checked against the formulas computed here.
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <limits>
#include <stdexcept>
#include <vector>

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
        renderer_->encode(gpu.device(), gpu.queue(), encoder.get(), screen_.view.get(), renderer_->scene_view(), dt,
                          controls);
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
            renderer_->encode(gpu.device(), gpu.queue(), encoder.get(), screen_.view.get(), renderer_->scene_view(),
                              1.0f / 60.0f, controls);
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

// Paints the 2x2 quadrant picture into a view.
struct QuadrantPainter {
    wgpu::BindGroupLayout layout;
    gpu::FullscreenPipeline pipeline;
    wgpu::Buffer buffer;
    wgpu::BindGroup group;

    QuadrantPainter() {
        auto& gpu = test_gpu();
        layout = gpu::make_bind_group_layout(
            gpu.device(), "quadrants layout",
            {gpu::buffer_entry(0, WGPUShaderStage_Fragment, WGPUBufferBindingType_Uniform)});
        auto made = gpu::make_fullscreen_pipeline(gpu.instance(), gpu.device(), {"quadrants", "quadrants layout", "quadrants"},
                                                  kQuadrants, {layout.get()}, {gpu::color_target(kFormat)});
        if (!made) throw std::runtime_error(made.error().full());
        pipeline = std::move(*made);
        buffer = gpu.make_buffer(16, WGPUBufferUsage_Uniform | WGPUBufferUsage_CopyDst);
        group = gpu::make_bind_group(gpu.device(), "quadrants group", layout.get(), {gpu::buffer_binding(0, buffer.get())});
    }
    void paint(WGPUCommandEncoder encoder, WGPUTextureView view) const {
        gpu::draw_fullscreen(encoder, "quadrants", {gpu::color_attachment(view, {0, 0, 0, 1})}, pipeline.pipeline.get(),
                             group.get());
    }
};

// Channel c of the quadrant picture at texel (x, y).
double quadrant(int x, int y, int c) {
    static const double rgb[2][2][3] = {{{1, 0, 0}, {0, 1, 0}}, {{0, 0, 1}, {1, 1, 1}}};
    return rgb[y][x][c];
}

// The quadrant picture as a linear clamp-to-edge sampler reads it at the centre of pixel (x, y)
// of a width x height target.
double upscaled_quadrant(int x, int y, int c, int width, int height) {
    const auto axis = [](int i, int n, int& i0, int& i1, double& f) {
        const double t = (i + 0.5) / n * 2.0 - 0.5;
        const double lo = std::floor(t);
        f = t - lo;
        i0 = std::clamp(int(lo), 0, 1);
        i1 = std::clamp(int(lo) + 1, 0, 1);
    };
    int x0, x1, y0, y1;
    double fx, fy;
    axis(x, width, x0, x1, fx);
    axis(y, height, y0, y1, fy);
    const double top = quadrant(x0, y0, c) + (quadrant(x1, y0, c) - quadrant(x0, y0, c)) * fx;
    const double bottom = quadrant(x0, y1, c) + (quadrant(x1, y1, c) - quadrant(x0, y1, c)) * fx;
    return top + (bottom - top) * fy;
}

TEST(SceneScalingPasses, UpscalesATwoByTwoPictureLinearly) {
    auto& gpu = test_gpu();
    auto scaler = SceneScaler::create(gpu.instance(), gpu.device(), kFormat);
    ASSERT_TRUE(scaler) << scaler.error().full();
    scaler->ensure_target(gpu.device(), {2, 2}, kFormat);
    ASSERT_EQ(scaler->target()->width, 2u);
    const QuadrantPainter quadrants;

    auto screen = gpu.make_target(4, 4, kFormat);
    auto encoder = gpu.encoder();
    quadrants.paint(encoder.get(), scaler->scene_view());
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

TEST(ScreenPhosphorUpscaling, OnlyWithoutBloomAndWithAHistory) {
    auto& gpu = test_gpu();
    auto r = PhosphorRenderer::create(gpu.instance(), gpu.device(), kFormat);
    ASSERT_TRUE(r) << r.error().full();
    const PhosphorControls plain{true, 0.5f, 80.0f, 0.0f, 0.3f};
    EXPECT_FALSE(r->upscales_picture(plain)) << "no targets yet";
    r->ensure_targets(gpu.device(), 4, 4, kFormat);
    EXPECT_FALSE(r->upscales_picture(plain)) << "the history was reset: the upscaled picture is the history";
    auto screen = gpu.make_target(4, 4, kFormat);
    auto encoder = gpu.encoder();
    gpu.clear(encoder.get(), r->scene_view(), {0.5, 0.5, 0.5, 1});
    r->encode(gpu.device(), gpu.queue(), encoder.get(), screen.view.get(), r->scene_view(), 1.0f / 60.0f, plain);
    gpu.submit(std::move(encoder));
    EXPECT_TRUE(r->upscales_picture(plain));
    struct Case {
        float bloom;
        bool upscales;
    };
    const Case cases[] = {{0.0f, true}, {0.001f, true}, {-1.0f, true}, {0.0011f, false}, {0.4f, false},
                          {std::nanf(""), false}};
    for (const auto& c : cases) {
        EXPECT_EQ(r->upscales_picture({true, 0.5f, 80.0f, c.bloom, 0.3f}), c.upscales) << "bloom " << c.bloom;
    }
    r->invalidate_history();
    EXPECT_FALSE(r->upscales_picture(plain));
}

// The phosphor pass reading the reduced-size picture itself gives the frame that the scale pass
// followed by the phosphor pass gives, and both follow the formulas: the quadrants drawn at full size
// (pixel column 0 and row 0 against the rest) become the history, then the upscaled quadrants meet
// its decayed copy.
TEST(ScreenPhosphorUpscaling, MatchesTheScalePassAndTheFormulas) {
    auto& gpu = test_gpu();
    const QuadrantPainter quadrants;
    const PhosphorControls controls{true, 0.5f, 80.0f, 0.0f, 0.0f};
    const double dt = 1.0 / 60.0;
    const double decay = graphics::phosphor::decay_factor(80.0f, float(dt));
    struct Size {
        uint32_t width, height;
    };
    for (const Size size : {Size{4, 4}, Size{3, 3}, Size{3, 2}}) {
        SCOPED_TRACE(testing::Message() << "2x2 picture on " << size.width << "x" << size.height);
        auto scaler = SceneScaler::create(gpu.instance(), gpu.device(), kFormat);
        ASSERT_TRUE(scaler) << scaler.error().full();
        scaler->ensure_target(gpu.device(), {2, 2}, kFormat);
        // Two renderers with the same frames: one upscales in its own pass, one after the scale pass.
        std::vector<std::vector<uint8_t>> screens;
        for (const bool in_pass : {true, false}) {
            auto r = PhosphorRenderer::create(gpu.instance(), gpu.device(), kFormat);
            ASSERT_TRUE(r) << r.error().full();
            r->ensure_targets(gpu.device(), size.width, size.height, kFormat);
            auto screen = gpu.make_target(size.width, size.height, kFormat);
            auto encoder = gpu.encoder();
            quadrants.paint(encoder.get(), r->scene_view());
            r->encode(gpu.device(), gpu.queue(), encoder.get(), screen.view.get(), r->scene_view(), float(dt),
                      controls);
            quadrants.paint(encoder.get(), scaler->scene_view());
            ASSERT_EQ(r->upscales_picture(controls), true);
            if (in_pass) {
                r->encode(gpu.device(), gpu.queue(), encoder.get(), screen.view.get(), scaler->scene_view(),
                          float(dt), controls);
            } else {
                scaler->encode(encoder.get(), r->scene_view());
                r->encode(gpu.device(), gpu.queue(), encoder.get(), screen.view.get(), r->scene_view(), float(dt),
                          controls);
            }
            gpu.submit(std::move(encoder));
            screens.push_back(gpu.read_texture(screen));
        }
        for (uint32_t y = 0; y < size.height; ++y) {
            for (uint32_t x = 0; x < size.width; ++x) {
                for (int c = 0; c < 3; ++c) {
                    const std::size_t i = (y * size.width + x) * 4 + std::size_t(c);
                    const double fresh = upscaled_quadrant(int(x), int(y), c, int(size.width), int(size.height));
                    const double prior = quadrant(x >= 1 ? 1 : 0, y >= 1 ? 1 : 0, c) * decay;
                    const double expected = fresh + (std::max(fresh, prior) - fresh) * 0.5;
                    EXPECT_NEAR(screens[0][i], 255.0 * expected, 1.0) << "at " << x << "," << y << " channel " << c;
                    EXPECT_NEAR(screens[0][i], screens[1][i], 1.0) << "at " << x << "," << y << " channel " << c;
                }
            }
        }
    }
    EXPECT_EQ(gpu.errors(), 0) << gpu.last_error();
}

}  // namespace
