/*
 * Builds the scene row, the active scene's settings section and the Audio section with Dear ImGui.
 * Each widget is backed by a small model function that the drawing code calls once per frame.
 * Clicks go through click_scene and click_source, which ignore indices that are out of range. The
 * source combo is regrouped on every frame from params.audio_sources, and groups refer to entries
 * by their index into that list, so the list must not change between grouping and drawing.
 */
#include "gui/audio_section.hpp"

#include <imgui.h>

#include <fmt/format.h>

#include "gui/calibration_controls.hpp"

namespace gui {

std::vector<SceneButton> scene_buttons(const scene::SceneManager& scenes) {
    std::vector<SceneButton> buttons;
    const auto list = scenes.scenes();
    // A button is marked selected by comparing its position in the list with active(), so exactly
    // one button is marked when active() is in range.
    for (std::size_t i = 0; i < list.size(); ++i) buttons.push_back({std::string(list[i]->name()), i == scenes.active()});
    return buttons;
}

void click_scene(scene::SceneManager& scenes, std::size_t index) {
    // An index past the end is ignored, which leaves the active scene unchanged.
    if (index < scenes.scenes().size()) scenes.set_active(index);
}

std::string scene_section_header(const scene::SceneManager& scenes) {
    return fmt::format("{} Settings", scenes.active_scene().name());
}

CaptureCaption capture_caption(const audio::AudioCaptureStatus& status) {
    using K = audio::AudioCaptureStatus::Kind;
    // Only Failed passes the status message through as hover text; every other state uses fixed
    // text. The caption text is a view into literals, so nothing it points to can dangle.
    switch (status.kind) {
        case K::Starting:
            return {"Capture: Starting", std::nullopt, "Auralith is waiting for the first Core Audio callbacks."};
        case K::Active: return {"Capture: Active", widgets::kGreen, "The selected capture stream is running."};
        case K::NoSignal:
            return {"Capture: No signal", widgets::kAmber,
                    "Capture is running, but no recent non-silent samples were observed."};
        case K::PermissionMayBeRequired:
            return {"Capture: Permission may be required", widgets::kAmber,
                    "Only digital silence has been captured. If audio is playing, enable Auralith's System Audio "
                    "Recording permission in System Settings, then restart Auralith."};
        case K::Reconnecting:
            return {"Capture: Reconnecting", widgets::kAmber,
                    "The selected source is being rediscovered and Auralith will retry it automatically."};
        case K::Failed: return {"Capture: Failed", widgets::kRed, status.message};
    }
    // Reached only for a kind value outside the listed enumerators; it falls back to the Starting
    // caption without colour or hover.
    return {"Capture: Starting", std::nullopt, {}};
}

std::string source_preview(const std::optional<audio::AudioSourceInfo>& selected) {
    if (!selected) return "No audio sources";
    if (selected->available) return selected->name;
    return fmt::format("{} (unavailable)", selected->name);
}

namespace {

// The group of a source by its kind, in the order the list shows the groups.
std::size_t group_of(const audio::AudioSourceKind& kind) {
    struct Visit {
        std::size_t operator()(const audio::kind::System&) const { return 0; }
        std::size_t operator()(const audio::kind::Application&) const { return 1; }
        std::size_t operator()(const audio::kind::OutputDevice&) const { return 2; }
        std::size_t operator()(const audio::kind::InputDevice&) const { return 3; }
    };
    // The result indexes kTitles in source_groups, so the order of these four overloads has to
    // match that title order.
    return std::visit(Visit{}, kind);
}

}  // namespace

std::vector<SourceGroup> source_groups(const std::vector<audio::AudioSourceInfo>& sources) {
    static constexpr std::array<std::string_view, 4> kTitles{"System audio", "Applications", "Output devices",
                                                             "Input devices"};
    std::array<std::vector<std::size_t>, 4> members;
    // Each entry is bucketed by kind while keeping list order inside its bucket. For example, [App
    // A, System, App B] gives System audio [1] and then Applications [0, 2].
    for (std::size_t i = 0; i < sources.size(); ++i) members[group_of(sources[i].kind)].push_back(i);
    std::vector<SourceGroup> groups;
    for (std::size_t g = 0; g < kTitles.size(); ++g) {
        // Groups with no members are skipped, so the combo never shows an empty heading.
        if (!members[g].empty()) groups.push_back({kTitles[g], std::move(members[g])});
    }
    return groups;
}

bool source_selected(const audio::AudioSourceInfo& entry, const std::optional<audio::AudioSourceInfo>& selected) {
    // The match is by identity, not by name or index, so the selection stays highlighted when the
    // list is rebuilt in a different order.
    return selected && selected->identity == entry.identity;
}

void click_source(GuiParams& params, std::size_t index) {
    // The whole entry is copied into the selection, so the selection stays valid after the list is
    // later replaced.
    if (index < params.audio_sources.size()) params.selected_audio_source = params.audio_sources[index];
}

void build_scene_row(scene::SceneManager& scenes) {
    const auto buttons = scene_buttons(scenes);
    for (std::size_t i = 0; i < buttons.size(); ++i) {
        if (i > 0) ImGui::SameLine();
        const ImVec2 size = ImGui::CalcTextSize(buttons[i].label.c_str());
        // Each selectable is sized to its label so that SameLine can fit the buttons side by side
        // instead of each one spanning the full width.
        if (ImGui::Selectable(buttons[i].label.c_str(), buttons[i].selected, 0, size)) click_scene(scenes, i);
    }
}

void build_scene_section(ImGuiContext& gui, scene::SceneManager& scenes) {
    if (!widgets::section(scene_section_header(scenes))) return;
    scene::Scene& active = scenes.active_scene();
    const std::string id(active.id());
    ImGui::Indent();
    // Scoping by the scene id keeps widget IDs from different scenes apart, even when two scenes
    // build controls with the same labels.
    ImGui::PushID(id.c_str());
    active.build_gui(gui);
    ImGui::PopID();
    ImGui::Unindent();
}

void build_audio_section(GuiParams& params, const CalibrationStatus& calibration, CalibrationActions& asked) {
    if (!widgets::section("Audio")) return;
    ImGui::Indent();
    widgets::control_slider(params, gui_field(&GuiSettings::audio_gain));
    ImGui::Separator();
    build_listening_calibration(params, calibration, asked);
    ImGui::Separator();
    ImGui::TextUnformatted("Source");
    ImGui::SetNextItemWidth(-1.0f);
    const std::string preview = source_preview(params.selected_audio_source);
    if (ImGui::BeginCombo("##audio_source", preview.c_str())) {
        for (const SourceGroup& group : source_groups(params.audio_sources)) {
            widgets::strong_text(group.title);
            ImGui::Indent();
            for (std::size_t index : group.entries) {
                const auto& entry = params.audio_sources[index];
                // The list index makes the ID unique, because two sources can share a display
                // name.
                ImGui::PushID(static_cast<int>(index));
                if (ImGui::Selectable(entry.name.c_str(), source_selected(entry, params.selected_audio_source))) {
                    click_source(params, index);
                }
                ImGui::PopID();
            }
            ImGui::Unindent();
        }
        ImGui::EndCombo();
    }
    const CaptureCaption caption = capture_caption(params.capture_status);
    if (caption.color) {
        widgets::colored_text(*caption.color, caption.text);
    } else {
        widgets::weak_text(caption.text);
    }
    widgets::hover_text(caption.hover);
    ImGui::Unindent();
}

}  // namespace gui
