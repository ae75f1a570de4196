// The settings panel drawn headless (font atlas built, no GPU): one frame of the whole panel with
// every section open, its text in order and every glyph in the atlas; the post-processing group
// greyed in the very frame its check box is unticked; the preset name limited to 64 characters.
#include <gtest/gtest.h>

#include "gui/panel.hpp"
#include "gui/post_section.hpp"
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
    analysis::AnalysisHealthSnapshot health;
    health.since_last_publish = std::chrono::duration<double>(0.25);
    health.publish_rate = 93.6f;
    health.nodes = {{"cqt", 10, 0.5f, 1.0f, 93.0f}};

    OpenSections open;
    float width = 0.0f;
    const std::string text =
        gui.frame([&] { width = gui::build_gui(gui.context(), scenes, params, health, 60.0f); });
    EXPECT_EQ(width, 280.0f);
    expect_in_order(text, {"Auralith  0.1.0", "GPU       llvmpipe (LLVM 15.0.6, 256 bits)", "could not be read",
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
    scenes.active = 0;
    const std::string chroma = gui.frame([&] { gui::build_gui(gui.context(), scenes, params, health, 60.0f); });
    expect_in_order(chroma, {"Chroma Settings", "Geometry", "Disk Gain", "Audio"});
}

// At the panel's starting width, with every section open, nothing runs past the panel's right edge:
// each slider's label stands whole beside its slider.
TEST(PanelFrame, EveryRowFitsTheStartingWidth) {
    imgui_test::HeadlessGui gui;
    ASSERT_TRUE(gui.fonts_loaded());
    scene::SceneManager scenes;
    gui::GuiParams params({audio::system_source()});
    params.gpu_adapter_name = "llvmpipe";
    analysis::AnalysisHealthSnapshot health;
    OpenSections open;
    for (size_t active : {0u}) {
        scenes.active = active;
        float width = 0.0f;
        for (int i = 0; i < 2; ++i) {
            gui.frame([&] { width = gui::build_gui(gui.context(), scenes, params, health, 60.0f); });
        }
        EXPECT_EQ(width, 280.0f);
        const ImGuiWindow* panel = ImGui::FindWindowByName("configuration");
        ASSERT_NE(panel, nullptr);
        EXPECT_LE(panel->DC.CursorMaxPos.x, panel->WorkRect.Max.x + 0.5f)
            << "scene " << active << ": the widest row ends " << panel->DC.CursorMaxPos.x - panel->WorkRect.Max.x
            << " points past the edge";
    }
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
