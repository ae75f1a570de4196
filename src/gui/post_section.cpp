/*
 * Draws the Post section: the phosphor check box, a note when the scene is not eligible, and the
 * four phosphor sliders, drawn disabled while the check box is off.
 */
#include "gui/post_section.hpp"

#include <imgui.h>

#include <string>

#include "scene/widgets.hpp"

namespace gui {

void build_post_section(GuiParams& params, bool scene_phosphor_eligible) {
    // Returns before Indent while the section is collapsed, so Indent and Unindent always stay
    // paired.
    if (!widgets::section("Post")) return;
    ImGui::Indent();
    const std::string enabled(gui_field(&GuiSettings::screen_phosphor_enabled).label);
    ImGui::Checkbox(enabled.c_str(), &params.screen_phosphor_enabled);
    if (!scene_phosphor_eligible) widgets::small_text(kOptOutNote);
    // Judged after the check box took this frame's click.
    ImGui::BeginDisabled(!post_group_enabled(params));
    for (const auto& s : kPostSliders) widgets::control_slider(params, s);
    ImGui::EndDisabled();
    ImGui::Unindent();
}

}  // namespace gui
