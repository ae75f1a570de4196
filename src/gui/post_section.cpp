#include "gui/post_section.hpp"

#include <imgui.h>

#include <string>

#include "scene/widgets.hpp"

namespace gui {

void build_post_section(GuiParams& params, bool scene_phosphor_eligible) {
    if (!widgets::section("Post")) return;
    ImGui::Indent();
    ImGui::Checkbox("Phosphor post-process", &params.screen_phosphor_enabled);
    if (!scene_phosphor_eligible) widgets::small_text(kOptOutNote);
    // Judged after the check box took this frame's click.
    ImGui::BeginDisabled(!post_group_enabled(params));
    for (const PostSlider& s : kPostSliders) {
        const std::string label(s.label);
        widgets::slider(label.c_str(), params.*s.field, s.lo, s.hi, s.logarithmic);
    }
    ImGui::EndDisabled();
    ImGui::Unindent();
}

}  // namespace gui
