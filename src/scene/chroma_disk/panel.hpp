#pragma once
// The Chroma scene's section of the settings panel: a fixed list of items (separators, headings,
// notes and sliders over the controls) and a thin drawing function.
#include <span>
#include <string_view>

#include "scene/chroma_disk/params.hpp"

struct ImGuiContext;

namespace scene::chroma_disk {

struct PanelItem {
    enum class Kind { Separator, Heading, Note, Slider };
    Kind kind;
    std::string_view text;  // heading, note or slider label
    float ChromaDiskParams::*field = nullptr;
    float min = 0.0f;
    float max = 0.0f;
    bool logarithmic = false;
};

std::span<const PanelItem> panel_items();

// Sets a slider's field, clamped to the slider range.
void set_slider(const PanelItem& slider, ChromaDiskParams& params, float value);

// Draws the items into the current window of `gui`; sliders edit `params` in place.
void draw_panel(ImGuiContext& gui, ChromaDiskParams& params);

}  // namespace scene::chroma_disk
