// One frame of the renderer on the headless device, looked at through its own F12 capture.
#include <gtest/gtest.h>
#include <stdlib.h>

#include <filesystem>
#include <regex>

#include "../support/fake_scene.hpp"
#include "../support/gpu_fixture.hpp"
#include "../support/png_file.hpp"
#include "../support/recording_sink.hpp"
#include "../support/subprocess.hpp"
#include "analysis/store/snapshot.hpp"
#include "graphics/overlay.hpp"
#include "graphics/state.hpp"
#include "scene/analysis.hpp"

namespace fs = std::filesystem;
using graphics::state::State;
namespace overlay = graphics::overlay;

namespace {

// Counts what the renderer asks of the active scene.
class CountingScene final : public test_support::FakeScene {
public:
    // Each compute call bumps the counter, so a test can tell whether the renderer got as far as
    // the scene's compute step for a frame.
    void compute(WGPUCommandEncoder, const scene::SceneComputeContext&) override { ++computes; }
    // Same for the draw step. The two counters show separately whether compute ran and whether
    // drawing ran.
    void render(WGPURenderPassEncoder, const scene::SceneRenderContext&) override { ++renders; }
    int computes = 0;
    int renders = 0;
};

// A non-owning pointer to the scene that was built last. The SceneManager owns the object through
// the unique_ptr below, so the pointer is only usable while that manager lives.
CountingScene* g_scene = nullptr;
// A free function, so it matches the catalog's SceneConstructor entries. It records the new scene
// in g_scene before handing ownership to the caller.
std::unique_ptr<scene::Scene> make_counting_scene() {
    auto s = std::make_unique<CountingScene>();
    g_scene = s.get();
    return s;
}

// The scene pass's clear colour (0.02, 0.02, 0.05) as stored in an sRGB target.
constexpr uint8_t kClear[3] = {40, 40, 63};

class RendererFrame : public testing::Test {
protected:
    void SetUp() override {
        // The catalog has one entry, so the active scene is always a CountingScene. The array is
        // static, so it lives for the whole program and not just this call.
        static const scene::catalog::SceneConstructor catalog[] = {make_counting_scene};
        scenes = std::make_unique<scene::SceneManager>(catalog);
        // A null window source gives the headless renderer. Its size is kWidth x kHeight, so every
        // captured PNG is 320x200. No features are requested.
        auto created = State::create(nullptr, kWidth, kHeight, feature::FeatureRequestSet{});
        ASSERT_TRUE(created) << created.error().full();
        // Runs only after creation has succeeded. A failed ASSERT returns from SetUp and leaves
        // state null.
        gpu_test::pin_vulkan_driver();
        state = std::move(*created);
    }

    // Draws one frame captured to a PNG and reads it back.
    test_support::RgbaPicture captured_frame(const graphics::state::FrameInputs& in,
                                             const graphics::state::GuiInputs& gui, float* panel_width = nullptr) {
        // Queues a capture rooted at the temporary home directory. The render call below picks it
        // up and writes Pictures/Auralith/auralith-<scene>-<W>x<H>-<number>.png.
        state->request_frame_capture("chroma_disk2", home.path().c_str(), nullptr);
        // On success, render yields the width of the GUI panel, and otherwise an error.
        auto width = state->render(in, *scenes, gui);
        EXPECT_TRUE(width) << width.error().full();
        // Writes the width out only when render succeeded, so a failed frame leaves the caller's
        // value as it was.
        if (panel_width != nullptr && width) *panel_width = *width;
        // The number is "000" followed by the call count. The first call gives
        // auralith-chroma_disk2-320x200-0001.png. The pattern only matches four-digit names while
        // fewer than ten frames have been captured.
        const fs::path file = home.path() / "Pictures" / "Auralith" /
                              ("auralith-chroma_disk2-320x200-000" + std::to_string(++frames) + ".png");
        EXPECT_TRUE(fs::exists(file)) << file;
        // The file is read even when the checks above fail, so callers assert that rgba is
        // non-empty before they look at pixels.
        auto picture = test_support::read_png_file(file);
        EXPECT_EQ(picture.width, kWidth);
        EXPECT_EQ(picture.height, kHeight);
        return picture;
    }

    // 320x200 also appears literally in the file name built in captured_frame, so the two must
    // change together.
    static constexpr uint32_t kWidth = 320, kHeight = 200;
    test_support::TempDir home;
    std::unique_ptr<scene::SceneManager> scenes;
    std::unique_ptr<State> state;
    // Counts captures made through captured_frame. It drives the number in the expected file name.
    int frames = 0;
    scene::SceneFrame frame{0, 0, kWidth, kHeight, kWidth, kHeight, 1.0f, 1.0f / 60.0f, 60.0f};
    // An empty optional means the render inputs report no scene failure.
    std::optional<std::pair<std::string, std::string>> no_failure;
};

// Scans rows y0 up to but not including y1, across the full width, and returns at the first pixel
// that matches. An empty range (y0 >= y1) gives false.
bool row_has(const test_support::RgbaPicture& p, uint32_t y0, uint32_t y1, auto&& predicate) {
    for (uint32_t y = y0; y < y1; ++y) {
        for (uint32_t x = 0; x < p.width; ++x) {
            if (predicate(p.at(x, y))) return true;
        }
    }
    return false;
}

}  // namespace

TEST(RendererOverlay, BannerNamesTheSceneAndTheLogFile) {
    // With a log path, the banner's second sentence ends by naming the file. With nullopt it says
    // that no log file could be written.
    EXPECT_EQ(overlay::banner_text("chroma_disk2", "no hop", fs::path("/s/auralith.log")),
              "Scene \"chroma_disk2\" stopped rendering: no hop\nThe window is still responding -- press Tab and "
              "pick another scene. Log file: /s/auralith.log");
    EXPECT_EQ(overlay::banner_text("x", "m", std::nullopt),
              "Scene \"x\" stopped rendering: m\nThe window is still responding -- press Tab and pick another "
              "scene. No log file could be written for this run.");
    // An error notice (true) uses the red colour and a success notice uses the green one.
    EXPECT_EQ(overlay::notice_colour(true), (overlay::Rgb{255, 96, 96}));
    EXPECT_EQ(overlay::notice_colour(false), (overlay::Rgb{112, 224, 144}));
    // The separators between shortcuts are written as escaped UTF-8 bytes inside the string.
    EXPECT_EQ(overlay::SHORTCUTS_TEXT,
              "Tab controls  \xE2\x80\xA2  F11 / Alt+Enter fullscreen  \xE2\x80\xA2  F12 save PNG  \xE2\x80\xA2  Esc "
              "leave fullscreen  \xE2\x80\xA2  Q quit");
}

TEST_F(RendererFrame, WithoutAnAnalysisViewTheClearColourShowsUnderTheGui) {
    // The panel builder returns a fixed 123. When the GUI is shown, render reports that value as
    // the panel width.
    const overlay::PanelBuilder panel = [](ImGuiContext&) { return 123.0f; };
    float width = -1.0f;
    // There is no analysis view (nullptr), so the scene must be neither computed nor drawn, and
    // the scene pass shows only its clear colour.
    const auto shown = captured_frame({frame, no_failure, nullptr}, {{}, true, &panel}, &width);
    ASSERT_FALSE(shown.rgba.empty());
    EXPECT_EQ(width, 123.0f);
    EXPECT_EQ(g_scene->computes, 0);
    EXPECT_EQ(g_scene->renders, 0);
    // The middle is the clear colour; the shortcuts bar sits on the bottom rows.
    const uint8_t* middle = shown.at(kWidth / 2, kHeight / 2);
    // A tolerance of 2 allows for rounding when the clear colour is stored in the sRGB target.
    for (int c = 0; c < 3; ++c) EXPECT_NEAR(middle[c], kClear[c], 2) << c;
    // A pixel counts as different when its red or blue channel is more than 8 away from the clear
    // colour.
    auto unlike_clear = [](const uint8_t* px) {
        return std::abs(px[0] - kClear[0]) > 8 || std::abs(px[2] - kClear[2]) > 8;
    };
    // The bottom 12 rows must contain the shortcuts bar, and the top half must be pure clear
    // colour.
    EXPECT_TRUE(row_has(shown, kHeight - 12, kHeight, unlike_clear));
    EXPECT_FALSE(row_has(shown, 0, kHeight / 2, unlike_clear));

    // Hidden GUI: no bar and a panel width of 0.
    const auto hidden = captured_frame({frame, no_failure, nullptr}, {{}, false, &panel}, &width);
    EXPECT_EQ(width, 0.0f);
    // Every pixel must be within 2 of the clear colour, so nothing is drawn over the scene pass.
    EXPECT_EQ(hidden.count_unlike(kClear, 2), 0u);
}

TEST_F(RendererFrame, FailureBannerShowsWithTheGuiHidden) {
    // The pair holds the failing scene's name and its message, which is what the banner shows.
    const std::optional<std::pair<std::string, std::string>> failure{{"chroma_disk2", "the hop is 0"}};
    const auto p = captured_frame({frame, failure, nullptr}, {{}, false, nullptr});
    ASSERT_FALSE(p.rgba.empty());
    // "Red" means strong red with low green and blue. The banner must reach the top 40 rows and
    // must not appear in the bottom half.
    auto banner_red = [](const uint8_t* px) { return px[0] > 180 && px[1] < 140 && px[2] < 140; };
    EXPECT_TRUE(row_has(p, 0, 40, banner_red));
    EXPECT_FALSE(row_has(p, kHeight / 2, kHeight, banner_red));
}

TEST_F(RendererFrame, SceneComputesAndDrawsOnlyWithAnAnalysisView) {
    const auto snapshot = analysis::store::FeatureStoreSnapshot::silent(48000.0f);
    // The same zeroed 8192-sample buffer is passed for both scope arguments.
    const std::vector<float> scope(8192, 0.0f);
    // The requirements come from the active scene, which is the counting scene.
    auto view = scene::SceneAnalysis::assemble(scope, scope, snapshot, scenes->active_scene().requirements());
    ASSERT_TRUE(view) << view.error().full();
    // Two frames with a view give one compute and one draw per frame, so both counters end at 2.
    for (int i = 0; i < 2; ++i) {
        auto drawn = state->render({frame, no_failure, &*view}, *scenes, {{}, true, nullptr});
        ASSERT_TRUE(drawn) << drawn.error().full();
    }
    EXPECT_EQ(g_scene->computes, 2);
    EXPECT_EQ(g_scene->renders, 2);
    EXPECT_EQ(state->device_events().error_count(), 0) << state->device_events().last_error();
}

// The pacing line of a measuring window that began 2.5 s before the frame: logged by the frame,
// with fixed decimals, and the window starts again empty.
TEST_F(RendererFrame, PacingLineAfterAWindowOfTwoSeconds) {
    // The pacing state is changed through a reference. The window is faked so it holds 149 samples
    // and began 2.5 s ago.
    auto& pacing = state->pacing();
    pacing.enabled = true;
    pacing.samples = 149;
    pacing.total_acquire = std::chrono::milliseconds(11);
    pacing.max_acquire = std::chrono::microseconds(250);
    pacing.window_start = std::chrono::steady_clock::now() - std::chrono::milliseconds(2500);
    ScopedLogRecorder recorder;
    // This frame adds the 150th sample. The window is already past 2 s, so the frame logs one
    // pacing line and resets the counters.
    ASSERT_TRUE(state->render({frame, no_failure, nullptr}, *scenes, {{}, false, nullptr}));
    std::vector<std::string> lines;
    for (const auto& r : recorder.records()) {
        if (r.find("Surface acquire pacing") != std::string::npos) lines.push_back(r);
    }
    ASSERT_EQ(lines.size(), 1u);
    // 150 samples over 2.5 s plus however long the frame took.
    const std::regex line(
        "auralith::graphics::state\\|info\\|Surface acquire pacing over (\\d+\\.\\d{3})s: samples=150, "
        "rate=(\\d+\\.\\d{2})/s, mean=\\d+\\.\\d{3}ms, max=\\d+\\.\\d{3}ms, fullscreen=false, drawable=320x200");
    std::smatch parts;
    ASSERT_TRUE(std::regex_match(lines[0], parts, line)) << lines[0];
    const double seconds = std::stod(parts[1].str());
    EXPECT_GE(seconds, 2.5);
    // The rate is printed to 0.005 and the duration is rounded by up to 0.0005 s, which shifts
    // 150/s by about 150/s² × 0.0005. At 2.5 s that is 0.012, so the allowed error is about 0.018.
    EXPECT_NEAR(std::stod(parts[2].str()), 150.0 / seconds, 0.006 + 150.0 / (seconds * seconds) * 0.0005);
    // After logging, the sample count and the total acquire time start again from zero.
    EXPECT_EQ(pacing.samples, 0u);
    EXPECT_EQ(pacing.total_acquire.count(), 0);
}
