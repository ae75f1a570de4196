// The GUI painter: one ImGui frame with a filled rectangle and a line of text, painted offscreen;
// pixels checked where the rectangle and the glyphs must be. And the faces carry the glyphs the
// panel texts use.
#include <gtest/gtest.h>
#include <imgui.h>

#include "../support/gpu_fixture.hpp"
#include "graphics/frame_capture.hpp"
#include "graphics/gui_painter.hpp"

namespace {

using graphics::gui::GuiPainter;
using gpu_test::test_gpu;

class GuiContext {
public:
    GuiContext() : context_(ImGui::CreateContext()) {
        ImGui::SetCurrentContext(context_);
        ImGui::GetIO().IniFilename = nullptr;
    }
    ~GuiContext() { ImGui::DestroyContext(context_); }

private:
    ImGuiContext* context_;
};

TEST(GuiFonts, FacesCarryThePanelGlyphs) {
    GuiContext context;
    auto fonts = graphics::gui::load_fonts(ImGui::GetIO(), graphics::gui::DEFAULT_FONT_DIRECTORY);
    ASSERT_TRUE(fonts) << fonts.error().full();
    ASSERT_NE(fonts->bold, nullptr);
    EXPECT_LT(fonts->small->FontSize, fonts->regular->FontSize);
    const ImWchar symbols[] = {0x2022, 0x2192, 0x2014, 0x221A, 0x00B2, 0x00D7, 0x03C3, 0x2194,
                               0x2032, 0x201C, 0x201D, 0x2013, 0x2081, 0x2082, 0x00E9, 0x00FC, 0x0161,
                               0x2212, 0x00B1, 0x00B0};
    ASSERT_NE(fonts->mono, nullptr);
    // The panel finds the faces by their place in the atlas.
    const ImVector<ImFont*>& faces = ImGui::GetIO().Fonts->Fonts;
    ASSERT_EQ(faces.Size, 4);
    EXPECT_EQ(faces[0], fonts->regular);
    EXPECT_EQ(faces[1], fonts->bold);
    EXPECT_EQ(faces[2], fonts->small);
    EXPECT_EQ(faces[3], fonts->mono);
    EXPECT_EQ(ImGui::GetIO().FontDefault, fonts->regular);
    for (ImFont* font : {fonts->regular, fonts->bold, fonts->small, fonts->mono}) {
        for (ImWchar c : symbols) EXPECT_NE(font->FindGlyphNoFallback(c), nullptr) << std::hex << c;
    }

    auto missing = graphics::gui::load_fonts(ImGui::GetIO(), "/nonexistent");
    ASSERT_FALSE(missing);
    EXPECT_EQ(missing.error().full(), "failed to load font /nonexistent/DejaVuSans.ttf: cannot open the file");
}

TEST(GuiPainterGpu, PaintsARectangleAndText) {
    auto& gpu = test_gpu();
    GuiContext context;
    ImGuiIO& io = ImGui::GetIO();
    auto fonts = graphics::gui::load_fonts(io, graphics::gui::DEFAULT_FONT_DIRECTORY);
    ASSERT_TRUE(fonts) << fonts.error().full();
    auto painter = GuiPainter::create(gpu.instance(), gpu.device(), gpu.queue(), WGPUTextureFormat_RGBA8Unorm);
    ASSERT_TRUE(painter) << painter.error().full();
    (*painter)->upload_font_atlas(*io.Fonts);

    const uint32_t width = 96, height = 32;
    io.DisplaySize = ImVec2(float(width), float(height));
    io.DeltaTime = 1.0f / 60.0f;
    ImGui::NewFrame();
    ImDrawList* draw = ImGui::GetForegroundDrawList();
    draw->AddRectFilled(ImVec2(4, 4), ImVec2(20, 20), IM_COL32(255, 0, 0, 255));
    draw->AddText(ImVec2(30, 6), IM_COL32(255, 255, 255, 255), "HHH");
    ImGui::Render();
    ImDrawData* data = ImGui::GetDrawData();
    const graphics::gui::ScreenDescriptor screen{width, height, 1.0f};
    (*painter)->update(*data, screen);

    auto target = gpu.make_target(width, height, WGPUTextureFormat_RGBA8Unorm);
    auto encoder = gpu.encoder();
    gpu.clear(encoder.get(), target.view.get(), {0, 0, 0.2, 1});
    (*painter)->render(encoder.get(), target.view.get(), *data, screen);
    gpu.submit(std::move(encoder));
    auto pixels = gpu.read_texture(target);
    if (const char* dump = std::getenv("AURALITH_TEST_DUMP_PNG")) (void)graphics::frame_capture::write_png(dump, width, height, pixels);
    auto px = [&](uint32_t x, uint32_t y) {
        const uint8_t* p = &pixels[(size_t(y) * width + x) * 4];
        return std::array<int, 4>{p[0], p[1], p[2], p[3]};
    };
    // Inside the rectangle: red over the blue background, fully covered.
    EXPECT_EQ(px(10, 10), (std::array<int, 4>{255, 0, 0, 255}));
    EXPECT_EQ(px(4, 4), (std::array<int, 4>{255, 0, 0, 255}));
    // Just outside it and far from the text: the background stays (painted over, not cleared).
    EXPECT_EQ(px(22, 25), (std::array<int, 4>{0, 0, 51, 255}));
    EXPECT_EQ(px(90, 28), (std::array<int, 4>{0, 0, 51, 255}));
    // The glyphs (antialiased): lit strokes in the text box, background elsewhere in it.
    // AURALITH_TEST_DUMP_PNG=<file> saves the painted frame for a look.
    int bright = 0, background = 0;
    for (uint32_t y = 6; y < 6 + 16; ++y) {
        for (uint32_t x = 30; x < 30 + 36; ++x) {
            const auto p = px(x, y);
            if (p[0] > 100 && p[1] > 100 && p[2] > 100) ++bright;
            if (p == std::array<int, 4>{0, 0, 51, 255}) ++background;
        }
    }
    EXPECT_GT(bright, 40) << "the H strokes";
    EXPECT_GT(background, 100);
    // Nothing white left of the text or right of it.
    for (uint32_t y = 0; y < height; ++y) {
        EXPECT_LT(px(26, y)[1], 10) << y;
        EXPECT_LT(px(80, y)[1], 10) << y;
    }
    const uint64_t vertex_capacity = (*painter)->vertex_capacity_bytes();
    EXPECT_GE(vertex_capacity, uint64_t(data->TotalVtxCount) * sizeof(ImDrawVert));

    // A frame with far more geometry grows the buffers.
    ImGui::NewFrame();
    for (int i = 0; i < 2000; ++i) ImGui::GetForegroundDrawList()->AddText(ImVec2(0, 0), IM_COL32_WHITE, "WWWW");
    ImGui::Render();
    (*painter)->update(*ImGui::GetDrawData(), screen);
    EXPECT_GT((*painter)->vertex_capacity_bytes(), vertex_capacity);
    auto enc2 = gpu.encoder();
    (*painter)->render(enc2.get(), target.view.get(), *ImGui::GetDrawData(), screen);
    gpu.submit(std::move(enc2));
    gpu.read_texture(target);
    EXPECT_EQ(gpu.errors(), 0) << gpu.last_error();
}

}  // namespace
