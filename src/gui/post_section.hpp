#pragma once
// The "Post" section: the phosphor check box, the opt-out note and the four sliders, whose group
// is disabled while the check box is off (judged after this frame's click).
#include <array>
#include <string_view>

#include "gui/params.hpp"

namespace gui {

// The four phosphor sliders in drawing order, as the settings table describes them.
inline constexpr std::array<util::controls::Field<GuiSettings>, 4> kPostSliders{{
    gui_field(&GuiSettings::screen_phosphor_strength),
    gui_field(&GuiSettings::screen_phosphor_decay_ms),
    gui_field(&GuiSettings::screen_phosphor_bloom),
    gui_field(&GuiSettings::screen_phosphor_bleed),
}};
inline constexpr std::string_view kOptOutNote = "(inactive: this scene opts out of post-processing)";

// The sliders' group takes edits only while the post-process is on.
inline bool post_group_enabled(const GuiParams& params) { return params.screen_phosphor_enabled; }

void build_post_section(GuiParams& params, bool scene_phosphor_eligible);

}  // namespace gui
