#pragma once
// The "Post" section: the phosphor check box, the opt-out note and the four sliders, whose group
// is disabled while the check box is off (judged after this frame's click).
#include <array>
#include <string_view>

#include "gui/params.hpp"

namespace gui {

struct PostSlider {
    std::string_view label;
    float GuiParams::*field;
    float lo;
    float hi;
    bool logarithmic;
};
inline constexpr std::array<PostSlider, 4> kPostSliders{{
    {"Phosphor", &GuiParams::screen_phosphor_strength, 0.0f, 1.0f, false},
    {"Decay ms", &GuiParams::screen_phosphor_decay_ms, 30.0f, 2500.0f, true},
    {"Bloom", &GuiParams::screen_phosphor_bloom, 0.0f, 1.0f, false},
    {"Bleed", &GuiParams::screen_phosphor_bleed, 0.0f, 1.0f, false},
}};
inline constexpr std::string_view kOptOutNote = "(inactive: this scene opts out of post-processing)";

// The sliders' group takes edits only while the post-process is on.
inline bool post_group_enabled(const GuiParams& params) { return params.screen_phosphor_enabled; }

void build_post_section(GuiParams& params, bool scene_phosphor_eligible);

}  // namespace gui
