// The settings panel drawn headless (font atlas built, no GPU): one frame of the whole panel with
// every section open, its text in order and every glyph in the atlas; the post-processing group
// greyed in the very frame its check box is unticked; the preset name limited to 64 characters; a
// click returned in the actions of the frame that drew it.
#include <gtest/gtest.h>

#include "graphics/overlay.hpp"
#include "gui/panel.hpp"
#include "gui/post_section.hpp"
#include "gui/preset_controls.hpp"
#include "scene/manager.hpp"
#include "scene/widgets.hpp"
#include "../support/imgui_headless.hpp"

namespace {

struct OpenSections {
    OpenSections() { widgets::force_sections_open(true); }
    ~OpenSections() { widgets::force_sections_open(false); }
};

void expect_in_order(const std::string& text, std::initializer_list<std::string_view> pieces) {
    size_t at = 0;
    for (std::string_view piece : pieces) {
        const size_t found = text.find(piece, at);
        ASSERT_NE(found, std::string::npos) << "missing or out of order: " << piece << "\n" << text;
        at = found + piece.size();
    }
}

TEST(PanelFrame, WholePanelWithEverySectionOpen) {
    imgui_test::HeadlessGui gui;
    ASSERT_TRUE(gui.fonts_loaded());
    scene::SceneManager scenes;
    gui::GuiParams params({audio::system_source(),
                           {"Lecteur de musique — Café", audio::kind::Application{{3}, "org.cafe"},
                            audio::identity::ApplicationBundle{"org.cafe"}, true}});
    params.gpu_adapter_name = "llvmpipe (LLVM 15.0.6, 256 bits)";
    params.settings_notice = "settings `/home/u/.config/auralith/settings.json` could not be read";
    params.presets = {{"Clair de lune", "/p/clair.json"}, {"Żółw", "/p/zolw.json"}};
    params.selected_preset = std::filesystem::path("/p/zolw.json");
    params.pending_confirmation = gui::DeleteRequest{"/p/zolw.json"};
    params.preset_status = "Saved preset `Clair de lune`";
    const gui::CalibrationStatus calibration;
    analysis::AnalysisHealthSnapshot health;
    health.since_last_publish = std::chrono::duration<double>(0.25);
    health.publish_rate = 93.6f;
    health.nodes = {{"cqt", 10, 0.5f, 1.0f, 93.0f}};

    OpenSections open;
    float width = 0.0f;
    const std::string text =
        gui.frame([&] { width = gui::build_gui(gui.context(), scenes, params, calibration, health, 60.0f).width_px; });
    EXPECT_EQ(width, 280.0f);
    expect_in_order(text, {"Auralith  0.1.0", "GPU       llvmpipe (LLVM 15.0.6,\u2026", "could not be read",
                           "Render       60 FPS", "Analysis     94 Hz  age 250 ms", "Overrun", "Backlog",
                           "Analysis Details", "age       250 ms", "metric", "publish", "clones", "nodes", "cqt",
                           "Scene", "Chroma", "Chroma 2", "Chroma 2 Settings", "Performance", "Render Resolution",
                           "Percept diagnostics", "Audio", "Gain", "Listener-estimated level", "75.0 dB SPL",
                           "Declared", "Apply estimate", "Reset", "Anchor      96.0 virtual dB SPL",
                           "Calibration: default", "Input: no fresh capture", "Model         --", "Source",
                           "All System Audio", "Capture: Starting", "Post", "Phosphor post-process", "Phosphor",
                           "Decay ms", "Bloom", "Bleed", "Presets", "Żółw", "Load", "Delete", "Save",
                           "Delete preset `Żółw`?", "Confirm", "Cancel", "Saved preset `Clair de lune`",
                           "Press Tab to toggle GUI"});
    EXPECT_EQ(text.find("(inactive: this scene opts out"), std::string::npos);
    EXPECT_EQ(gui.missing_glyphs(text), U"");
    EXPECT_EQ(gui.missing_glyphs(params.audio_sources[1].name), U"");

    // The other scene: its own section, and the post-processing note for a scene that opts out
    // is not shown for either catalog scene (both take the post-process).
    scenes.set_active(0);
    const std::string chroma = gui.frame([&] { gui::build_gui(gui.context(), scenes, params, calibration, health, 60.0f); });
    expect_in_order(chroma, {"Chroma Settings", "Geometry", "Disk Gain", "Audio"});
}

// At the panel's starting width, with every section open, nothing runs past the panel's right edge,
// also in a window short enough for the scrollbar to take its share: a label or line that does not
// fit ends in an ellipsis, and tables scroll sideways rather than cut a cell.
TEST(PanelFrame, EveryRowFitsTheStartingWidth) {
    imgui_test::HeadlessGui gui(ImVec2(1280.0f, 720.0f));
    ASSERT_TRUE(gui.fonts_loaded());
    scene::SceneManager scenes;
    gui::GuiParams params({audio::system_source()});
    params.gpu_adapter_name = "llvmpipe (LLVM 15.0.6, 256 bits)";
    const gui::CalibrationStatus calibration;
    analysis::AnalysisHealthSnapshot health;
    health.nodes = {{"tonality_partials", 10, 0.5f, 1.0f, 93.0f}};
    OpenSections open;
    for (size_t active : {0u, 1u}) {
        scenes.set_active(active);
        float width = 0.0f;
        for (int i = 0; i < 2; ++i) {
            gui.frame([&] { width = gui::build_gui(gui.context(), scenes, params, calibration, health, 60.0f).width_px; });
        }
        EXPECT_EQ(width, 280.0f);
        const ImGuiWindow* panel = ImGui::FindWindowByName("configuration");
        ASSERT_NE(panel, nullptr);
        EXPECT_TRUE(panel->ScrollbarY) << "the panel is taller than the window";
        EXPECT_LE(panel->DC.CursorMaxPos.x, panel->WorkRect.Max.x + 0.5f)
            << "scene " << active << ": the widest row ends " << panel->DC.CursorMaxPos.x - panel->WorkRect.Max.x
            << " points past the edge";
    }
}

TEST(PanelFrame, TextsThatDoNotFitEndInAnEllipsisAndShowWholeOnHover) {
    imgui_test::HeadlessGui gui;
    ASSERT_TRUE(gui.fonts_loaded());
    const std::string gpu = "GPU       llvmpipe (LLVM 15.0.6, 256 bits)";
    float slider_value = 0.5f;
    ImVec2 line_min, line_max;
    const auto draw = [&] {
        ImGui::SetNextWindowPos(ImVec2(0, 0));
        ImGui::SetNextWindowSize(ImVec2(200, 300));
        ImGui::Begin("host", nullptr, ImGuiWindowFlags_NoTitleBar);
        widgets::mono_text(gpu);
        line_min = ImGui::GetItemRectMin();
        line_max = ImGui::GetItemRectMax();
        widgets::mono_text("short");
        widgets::slider("Sharpness Temperature", slider_value, 0.0f, 1.5f);
        ImGui::End();
    };
    std::string text = gui.frame(draw);
    // Cut on a character boundary, the ellipsis last, and inside the window.
    EXPECT_NE(text.find("GPU       llvmpipe"), std::string::npos) << text;
    EXPECT_EQ(text.find(gpu), std::string::npos) << text;
    EXPECT_NE(text.find("\u2026"), std::string::npos) << text;
    EXPECT_NE(text.find("short"), std::string::npos);
    EXPECT_NE(text.find("Sharp"), std::string::npos) << text;
    EXPECT_EQ(text.find("Sharpness Temperature"), std::string::npos) << text;
    EXPECT_LE(line_max.x, 200.0f);
    EXPECT_EQ(gui.missing_glyphs(text), U"");
    // Hovered, the whole line shows in a tooltip.
    const ImVec2 over((line_min.x + line_max.x) / 2, (line_min.y + line_max.y) / 2);
    gui.frame(draw, over);
    text = gui.frame(draw, over);
    EXPECT_NE(text.find(gpu), std::string::npos) << text;

    // The cutting itself: whole when it fits, else the longest start of whole characters that
    // leaves room for the ellipsis.
    gui.begin_frame();
    const float wide = ImGui::CalcTextSize("Żółw żółw").x;
    EXPECT_EQ(widgets::fit_with_ellipsis("Żółw żółw", wide), "Żółw żółw");
    const std::string cut = widgets::fit_with_ellipsis("Żółw żółw", wide - 1.0f);
    EXPECT_TRUE(cut.ends_with("\u2026")) << cut;
    EXPECT_LE(ImGui::CalcTextSize(cut.c_str()).x, wide - 1.0f);
    EXPECT_EQ(std::string("Żółw żółw").find(cut.substr(0, cut.size() - 3)), 0u);
    EXPECT_EQ(widgets::fit_with_ellipsis("Żółw", 0.0f), "\u2026");
    gui.end_frame();
}

TEST(PanelFrame, ShortcutsBarLeavesThePanelUncovered) {
    imgui_test::HeadlessGui gui(ImVec2(1280.0f, 720.0f));
    ASSERT_TRUE(gui.fonts_loaded());
    scene::SceneManager scenes;
    gui::GuiParams params({audio::system_source()});
    const gui::CalibrationStatus calibration;
    analysis::AnalysisHealthSnapshot health;
    const graphics::overlay::PanelBuilder panel = [&](ImGuiContext& c) {
        return gui::build_gui(c, scenes, params, calibration, health, 60.0f).width_px;
    };
    const std::optional<std::pair<std::string, std::string>> no_failure;
    const std::optional<graphics::overlay::Notice> no_notice;
    float width = 0.0f;
    for (int i = 0; i < 2; ++i) {
        gui.frame([&] {
            width = graphics::overlay::draw(gui.context(), {scenes.active_scene(), no_failure, no_notice, true, &panel,
                                                            widgets::face(widgets::Face::Small), std::nullopt});
        });
    }
    const ImGuiWindow* bar = ImGui::FindWindowByName("auralith-shortcuts");
    const ImGuiWindow* side = ImGui::FindWindowByName("configuration");
    ASSERT_NE(bar, nullptr);
    ASSERT_NE(side, nullptr);
    EXPECT_EQ(width, 280.0f);
    EXPECT_GE(bar->Pos.x, side->Pos.x + side->Size.x) << "the bar starts where the panel ends";
    EXPECT_EQ(bar->Pos.x + bar->Size.x, 1280.0f);
    EXPECT_EQ(bar->Pos.y + bar->Size.y, 720.0f);
}

// Frames with the mouse moved down the window until it rests on the item with `id`.
ImVec2 find_item(imgui_test::HeadlessGui& gui, ImGuiID id, const std::function<void()>& draw) {
    for (float y = 2.0f; y < 400.0f; y += 3.0f) {
        const ImVec2 at(40.0f, y);
        gui.frame(draw, at);
        gui.frame(draw, at);
        if (gui.context().HoveredIdPreviousFrame == id) return at;
    }
    return ImVec2(-1.0f, -1.0f);
}

TEST(PanelFrame, PostGroupGreysInTheFrameOfTheUntick) {
    imgui_test::HeadlessGui gui;
    gui::GuiParams params(std::vector<audio::AudioSourceInfo>{});
    params.screen_phosphor_strength = 0.7f;
    params.screen_phosphor_decay_ms = 300.0f;
    OpenSections open;
    ImGuiID checkbox = 0;
    bool last_disabled = false;
    const auto draw = [&] {
        ImGui::SetNextWindowPos(ImVec2(0, 0));
        ImGui::SetNextWindowSize(ImVec2(400, 400));
        ImGui::Begin("host", nullptr, ImGuiWindowFlags_NoTitleBar);
        checkbox = ImGui::GetID("Phosphor post-process");
        gui::build_post_section(params, true);
        last_disabled = (gui.context().LastItemData.InFlags & ImGuiItemFlags_Disabled) != 0;  // "Bleed"
        ImGui::End();
    };
    gui.frame(draw);
    ASSERT_NE(checkbox, 0u);
    const ImVec2 at = find_item(gui, checkbox, draw);
    ASSERT_GE(at.x, 0.0f) << "check box not found";
    EXPECT_FALSE(last_disabled);
    gui.frame(draw, at, true);
    EXPECT_TRUE(params.screen_phosphor_enabled);
    EXPECT_FALSE(last_disabled);
    gui.frame(draw, at, false);  // the release ticks it off, and the group greys in this frame
    EXPECT_FALSE(params.screen_phosphor_enabled);
    EXPECT_TRUE(last_disabled);
    EXPECT_EQ(params.screen_phosphor_strength, 0.7f);
    EXPECT_EQ(params.screen_phosphor_decay_ms, 300.0f);
}

// A click reaches the shell only through the actions of the frame that drew it: Confirm on a
// waiting Delete asks for the delete in the frame of the release, and no frame around it asks
// for anything.
TEST(PanelFrame, ConfirmIsReturnedInTheActionsOfItsFrame) {
    imgui_test::HeadlessGui gui;
    gui::GuiParams params(std::vector<audio::AudioSourceInfo>{});
    params.presets = {{"Żółw", "/p/zolw.json"}};
    params.selected_preset = std::filesystem::path("/p/zolw.json");
    params.pending_confirmation = gui::DeleteRequest{"/p/zolw.json"};
    OpenSections open;
    ImGuiID confirm = 0;
    gui::PanelActions asked;
    const auto draw = [&] {
        ImGui::SetNextWindowPos(ImVec2(0, 0));
        ImGui::SetNextWindowSize(ImVec2(400, 400));
        ImGui::Begin("host", nullptr, ImGuiWindowFlags_NoTitleBar);
        confirm = ImGui::GetID("Confirm");
        asked = {};
        gui::build_settings_management(params, asked);
        ImGui::End();
    };
    gui.frame(draw);
    const ImVec2 at = find_item(gui, confirm, draw);
    ASSERT_GE(at.x, 0.0f) << "Confirm not found";
    EXPECT_FALSE(asked.settings_request);
    gui.frame(draw, at, true);
    EXPECT_FALSE(asked.settings_request) << "a button acts on its release";
    gui.frame(draw, at, false);
    EXPECT_EQ(asked.settings_request, (gui::SettingsRequest{gui::DeleteRequest{"/p/zolw.json"}}));
    EXPECT_FALSE(params.pending_confirmation);
    gui.frame(draw, at);
    EXPECT_FALSE(asked.settings_request) << "the next frame asks for nothing again";
}

TEST(PanelFrame, PresetNameKeepsSixtyFourCharacters) {
    // Counted in Unicode scalars, not bytes: 70 two-byte letters keep 64 of them.
    std::string name;
    for (int i = 0; i < 70; ++i) name += "é";
    EXPECT_EQ(widgets::truncate_to_scalars(name, 64), 64u);
    EXPECT_EQ(name.size(), 128u);
    std::string mixed = "a€b";
    EXPECT_EQ(widgets::truncate_to_scalars(mixed, 2), 2u);
    EXPECT_EQ(mixed, "a€");

    // Pasted into the field: the callback cuts it.
    imgui_test::HeadlessGui gui;
    std::string field;
    std::string pasted;
    for (int i = 0; i < 80; ++i) pasted += "ж";
    ImGuiID id = 0;
    const auto draw = [&] {
        ImGui::SetNextWindowPos(ImVec2(0, 0));
        ImGui::SetNextWindowSize(ImVec2(400, 200));
        ImGui::Begin("host", nullptr, ImGuiWindowFlags_NoTitleBar);
        id = ImGui::GetID("##name");
        widgets::limited_text_field("##name", "Preset name", field, 64, 300.0f);
        ImGui::End();
    };
    gui.frame(draw);
    ImGui::SetCurrentContext(&gui.context());
    ImGui::SetClipboardText(pasted.c_str());
    const ImVec2 at = find_item(gui, id, draw);
    ASSERT_GE(at.x, 0.0f);
    gui.frame(draw, at, true);
    gui.frame(draw, at, false);
    ImGuiIO& io = ImGui::GetIO();
    io.KeyMap[ImGuiKey_V] = 'V';  // what a platform backend would map
    io.KeyCtrl = true;
    io.KeysDown[io.KeyMap[ImGuiKey_V]] = true;
    gui.frame(draw, at);
    io.KeysDown[io.KeyMap[ImGuiKey_V]] = false;
    io.KeyCtrl = false;
    gui.frame(draw, at);
    size_t scalars = 0;
    for (unsigned char c : field) scalars += (c & 0xC0) != 0x80;
    EXPECT_EQ(scalars, 64u);
    EXPECT_EQ(field.substr(0, 2), "ж");
}

}  // namespace
