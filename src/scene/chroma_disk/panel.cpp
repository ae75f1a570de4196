/*
 * Builds the Chroma settings section as a compile-time table of separators, headings, notes and
 * sliders. Each slider takes its label, range and scale from the control table. A consteval check
 * makes sure every control gets exactly one slider. draw_panel walks the table in order and issues
 * the matching ImGui call for each item. Slider edits go back into the params through set_slider,
 * which clamps them.
 */
#include "scene/chroma_disk/panel.hpp"

#include <imgui.h>

#include <cmath>
#include <string>

#include "scene/widgets.hpp"

namespace scene::chroma_disk {

namespace {

using K = PanelItem::Kind;
using P = ChromaDiskParams;

// A slider as the control table describes its field.
constexpr PanelItem slider(float P::*member) {
    // The label, range and logarithmic flag come from the control's table entry, so the panel
    // keeps no ranges of its own.
    const auto& f = util::controls::field_of(kParamFields, member);
    return {K::Slider, f.label, member, f.lo, f.hi, f.logarithmic};
}

// The array order is the display order, so palette_curve can sit under Color even though it is the
// last field in the table.
constexpr PanelItem kItems[] = {
    {K::Separator, {}},
    {K::Heading, "Geometry"},
    slider(&P::disk_gain),
    slider(&P::inner_radius),
    slider(&P::base_radius),
    slider(&P::octave_blend),
    slider(&P::peak_narrowing),
    slider(&P::spoke_concavity),
    {K::Separator, {}},
    {K::Heading, "Color"},
    slider(&P::palette_curve),
    {K::Note, "First/last octave stay pinned; curve shaping applies to the middle octaves"},
    {K::Separator, {}},
    {K::Heading, "Surface"},
    slider(&P::edge_softness),
    slider(&P::glow_strength),
    slider(&P::bloom_strength),
};

// Each control has exactly one slider.
consteval bool one_slider_each() {
    for (const auto& f : kParamFields) {
        int sliders = 0;
        // Non-slider items keep a null member pointer, so they never match a field; comparing
        // member pointers counts how many sliders point at this control.
        for (const PanelItem& item : kItems) sliders += item.kind == K::Slider && item.field == f.number;
        // A control with no slider, or with two, fails the static_assert below at compile time.
        if (sliders != 1) return false;
    }
    return true;
}
static_assert(one_slider_each());

}  // namespace

std::span<const PanelItem> panel_items() { return kItems; }

void set_slider(const PanelItem& slider, ChromaDiskParams& params, float value) {
    // Without this check fmax would turn a NaN into slider.min; here a NaN leaves the field
    // unchanged.
    if (std::isnan(value)) return;
    // For example, on the disk_gain slider (1..512) a value of 600 is stored as 512 and 0.5 as 1.
    params.*slider.field = std::fmin(std::fmax(value, slider.min), slider.max);
}

void draw_panel(ImGuiContext& gui, ChromaDiskParams& params) {
    // ImGui calls act on its global current context, so this must come before any widget call.
    ImGui::SetCurrentContext(&gui);
    for (const auto& item : kItems) {
        switch (item.kind) {
            case K::Separator: ImGui::Separator(); break;
            case K::Heading: widgets::strong_text(item.text); break;
            case K::Note: widgets::small_text(item.text); break;
            case K::Slider: {
                // A string_view need not be null-terminated, and the widget needs a C string.
                const std::string label(item.text);
                float value = params.*item.field;
                // The widget edits a local copy; only a reported change is written back, clamped
                // through set_slider.
                if (widgets::slider(label.c_str(), value, item.min, item.max, item.logarithmic)) {
                    set_slider(item, params, value);
                }
                break;
            }
        }
    }
}

}  // namespace scene::chroma_disk
