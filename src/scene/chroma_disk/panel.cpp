#include "scene/chroma_disk/panel.hpp"

#include <imgui.h>

#include <cmath>
#include <string>

#include "scene/widgets.hpp"

namespace scene::chroma_disk {

namespace {

using K = PanelItem::Kind;
using P = ChromaDiskParams;

constexpr PanelItem kItems[] = {
    {K::Separator, {}},
    {K::Heading, "Geometry"},
    {K::Slider, "Disk Gain", &P::disk_gain, 1.0f, 512.0f, true},
    {K::Slider, "Inner Radius", &P::inner_radius, 0.0f, 0.3f},
    {K::Slider, "Outer Base Radius", &P::base_radius, 0.04f, 0.5f},
    {K::Slider, "Octave Blend", &P::octave_blend, 0.0f, 3.0f},
    {K::Slider, "Peak Narrowing", &P::peak_narrowing, 0.0f, 4.0f},
    {K::Slider, "Spoke Concavity", &P::spoke_concavity, 0.0f, 4.0f},
    {K::Separator, {}},
    {K::Heading, "Color"},
    {K::Slider, "Palette Curve", &P::palette_curve, 0.0f, 2.0f},
    {K::Note, "First/last octave stay pinned; curve shaping applies to the middle octaves"},
    {K::Separator, {}},
    {K::Heading, "Surface"},
    {K::Slider, "Edge Softness", &P::edge_softness, 0.002f, 0.05f},
    {K::Slider, "Glow Strength", &P::glow_strength, 0.0f, 3.0f},
    {K::Slider, "Bloom", &P::bloom_strength, 0.0f, 3.0f},
};

}  // namespace

std::span<const PanelItem> panel_items() { return kItems; }

void set_slider(const PanelItem& slider, ChromaDiskParams& params, float value) {
    if (std::isnan(value)) return;
    params.*slider.field = std::fmin(std::fmax(value, slider.min), slider.max);
}

void draw_panel(ImGuiContext& gui, ChromaDiskParams& params) {
    ImGui::SetCurrentContext(&gui);
    for (const auto& item : kItems) {
        switch (item.kind) {
            case K::Separator: ImGui::Separator(); break;
            case K::Heading: widgets::strong_text(item.text); break;
            case K::Note: widgets::small_text(item.text); break;
            case K::Slider: {
                const std::string label(item.text);
                float value = params.*item.field;
                if (widgets::slider(label.c_str(), value, item.min, item.max, item.logarithmic)) {
                    set_slider(item, params, value);
                }
                break;
            }
        }
    }
}

}  // namespace scene::chroma_disk
