/*
 * Draws the side panel with Dear ImGui: a header, the log-file link, a notice, status lines,
 * analysis details, the scene row and settings, then audio, post-processing and settings
 * management. build_gui must run between frame begin and render on the given context. It collects
 * button requests in a PanelActions value and returns them with the panel's width. The only state
 * kept across frames is the last log-reveal failure.
 */
#include "gui/panel.hpp"

#include <imgui.h>

#include <string>

#include "diagnostics.hpp"
#include "gui/audio_section.hpp"
#include "gui/post_section.hpp"
#include "gui/preset_controls.hpp"
#include "gui/status.hpp"
#include "scene/widgets.hpp"

namespace gui {

namespace {

// Why the last click on the log link did not open a file manager; shown under the row.
std::optional<std::string>& reveal_failure() {
    // The function-local static survives across frames, so the error message stays visible until a
    // later reveal succeeds.
    static std::optional<std::string> failure;
    return failure;
}

void log_row(const std::filesystem::path& path) {
    // Horizontal spacing is set to zero only while the label and the link are drawn, so the two
    // appear as one continuous piece of text.
    ImGui::PushStyleVar(ImGuiStyleVar_ItemSpacing, ImVec2(0.0f, ImGui::GetStyle().ItemSpacing.y));
    widgets::mono_text(log_row_label());
    ImGui::SameLine();
    const std::string name = log_link_text(path);
    const bool clicked = widgets::link(name);
    ImGui::PopStyleVar();
    if (clicked) {
        auto revealed = diagnostics::reveal_in_file_manager(path);
        if (revealed) {
            // A successful reveal clears an earlier failure message.
            reveal_failure().reset();
        } else {
            reveal_failure() = revealed.error().full();
        }
    }
    // The hover check applies to the link, which is still the last item drawn after the style pop.
    if (ImGui::IsItemHovered()) {
        ImGui::BeginTooltip();
        widgets::mono_text(path_display(path));
        ImGui::PushTextWrapPos(ImGui::GetFontSize() * 32.0f);
        ImGui::TextUnformatted(kLogHover.data(), kLogHover.data() + kLogHover.size());
        ImGui::PopTextWrapPos();
        ImGui::EndTooltip();
    }
    // Right-clicking the link opens a menu that copies the displayed path to the clipboard.
    ImGui::OpenPopupOnItemClick("log_path_menu", ImGuiPopupFlags_MouseButtonRight);
    if (ImGui::BeginPopup("log_path_menu")) {
        if (ImGui::Button("Copy path")) {
            ImGui::SetClipboardText(path_display(path).c_str());
            ImGui::CloseCurrentPopup();
        }
        ImGui::EndPopup();
    }
    if (reveal_failure()) widgets::colored_text(widgets::kRed, *reveal_failure());
}

void grid_cells(std::initializer_list<std::string_view> cells) {
    for (std::string_view cell : cells) {
        // Each cell moves to the next column, so the number of cells has to match the table's
        // column count.
        ImGui::TableNextColumn();
        widgets::mono_text(cell);
    }
}

}  // namespace

void metric_row(std::string_view name, std::string_view first, std::string_view second) {
    ImGui::TableNextRow();
    grid_cells({name, first, second});
}

void build_analysis_details(const analysis::AnalysisHealthSnapshot& health) {
    widgets::mono_text(age_line(health));
    const auto counters = counter_rows(health);
    if (widgets::begin_fitted_table("analysis_health_counters", 3, counters.size())) {
        for (const DetailRow& row : counters) metric_row(row.name, row.first, row.second);
        ImGui::EndTable();
    }
    ImGui::Separator();
    widgets::mono_text("nodes");
    const auto rows = node_rows(health);
    // With no nodes, "--" replaces the table and nothing further is drawn.
    if (rows.empty()) {
        widgets::mono_text("--");
        return;
    }
    if (widgets::begin_fitted_table("analysis_health_nodes", 4, rows.size())) {
        for (const DetailRow& row : rows) {
            ImGui::TableNextRow();
            grid_cells({row.name, row.first, row.second, row.third});
        }
        ImGui::EndTable();
    }
}

PanelFrame build_gui(ImGuiContext& gui, scene::SceneManager& scenes, GuiParams& params,
                     const CalibrationStatus& calibration, const analysis::AnalysisHealthSnapshot& health,
                     float frames_per_second) {
    // The context is made current first, so every ImGui call below draws into the caller's
    // context.
    ImGui::SetCurrentContext(&gui);
    PanelActions asked;
    const float width_points = widgets::begin_side_panel("configuration", 280.0f, 220.0f);
    widgets::mono_text(header_line());
    widgets::mono_text(gpu_line(params.gpu_adapter_name));
    if (const auto& log = diagnostics::log_path()) log_row(*log);
    if (params.settings_notice) {
        widgets::colored_text(widgets::kAmber, *params.settings_notice);
        widgets::hover_text(kNoticeHover);
    }
    ImGui::Separator();
    for (const std::string& line : status_lines(frames_per_second, health)) widgets::mono_text(line);
    if (widgets::section("Analysis Details")) {
        ImGui::Indent();
        build_analysis_details(health);
        ImGui::Unindent();
    }
    ImGui::Separator();
    ImGui::TextUnformatted("Scene");
    build_scene_row(scenes);
    ImGui::Separator();
    build_scene_section(gui, scenes);
    build_audio_section(params, calibration, asked.calibration);
    build_post_section(params, scenes.active_scene().phosphor_eligible());
    build_settings_management(params, asked);
    ImGui::Separator();
    ImGui::TextUnformatted("Press Tab to toggle GUI");
    widgets::end_side_panel();
    // The width is converted from points to framebuffer pixels. For example, a width of 280 points
    // at scale 2 becomes 560.
    return {width_points * ImGui::GetIO().DisplayFramebufferScale.x, std::move(asked)};
}

}  // namespace gui
