// The Chroma scene's panel section as a model: the items in order, the slider ranges, and a slider
// edit clamped to its range.
#include <gtest/gtest.h>

#include <cmath>
#include <string>
#include <vector>

#include "scene/chroma_disk/panel.hpp"

namespace {

using scene::chroma_disk::ChromaDiskParams;
using scene::chroma_disk::PanelItem;

// Turns one item into one line of text so a whole panel compares as a vector of strings. %g drops
// trailing zeros, so a slider ranging 0 to 0.3 reads "Inner Radius 0..0.3", with " log" appended
// for logarithmic sliders.
std::string describe(const PanelItem& item) {
    switch (item.kind) {
        case PanelItem::Kind::Separator: return "---";
        case PanelItem::Kind::Heading: return "# " + std::string(item.text);
        case PanelItem::Kind::Note: return "(" + std::string(item.text) + ")";
        case PanelItem::Kind::Slider: {
            char range[64];
            std::snprintf(range, sizeof range, " %g..%g%s", item.min, item.max, item.logarithmic ? " log" : "");
            return std::string(item.text) + range;
        }
    }
    // Reached only for a kind value that matches no listed enumerator.
    return "?";
}

TEST(ChromaDiskPanel, ItemsInOrder) {
    std::vector<std::string> items;
    for (const auto& item : scene::chroma_disk::panel_items()) items.push_back(describe(item));
    EXPECT_EQ(items, (std::vector<std::string>{
                         "---", "# Geometry", "Disk Gain 1..512 log", "Inner Radius 0..0.3", "Outer Base Radius 0.04..0.5",
                         "Octave Blend 0..3", "Peak Narrowing 0..4", "Spoke Concavity 0..4", "---", "# Color",
                         "Palette Curve 0..2",
                         "(First/last octave stay pinned; curve shaping applies to the middle octaves)", "---",
                         "# Surface", "Edge Softness 0.002..0.05", "Glow Strength 0..3", "Bloom 0..3"}));
}

TEST(ChromaDiskPanel, EachSliderEditsItsOwnFieldWithinItsRange) {
    // Pointers to members pair each slider label with the field it must edit, in panel order.
    const std::vector<std::pair<std::string, float ChromaDiskParams::*>> fields{
        {"Disk Gain", &ChromaDiskParams::disk_gain},          {"Inner Radius", &ChromaDiskParams::inner_radius},
        {"Outer Base Radius", &ChromaDiskParams::base_radius}, {"Octave Blend", &ChromaDiskParams::octave_blend},
        {"Peak Narrowing", &ChromaDiskParams::peak_narrowing}, {"Spoke Concavity", &ChromaDiskParams::spoke_concavity},
        {"Palette Curve", &ChromaDiskParams::palette_curve},   {"Edge Softness", &ChromaDiskParams::edge_softness},
        {"Glow Strength", &ChromaDiskParams::glow_strength},   {"Bloom", &ChromaDiskParams::bloom_strength},
    };
    std::size_t sliders = 0;
    for (const auto& item : scene::chroma_disk::panel_items()) {
        if (item.kind != PanelItem::Kind::Slider) continue;
        ++sliders;
        // Stops before indexing past the table when the panel has more sliders than expected.
        ASSERT_LT(sliders - 1, fields.size());
        EXPECT_EQ(item.text, fields[sliders - 1].first);
        EXPECT_EQ(item.field, fields[sliders - 1].second) << item.text;
        ChromaDiskParams p;
        // Out-of-range edits must land exactly on the bounds; one field is reused, so each step
        // starts from the last.
        scene::chroma_disk::set_slider(item, p, 1e6f);
        EXPECT_EQ(p.*item.field, item.max) << item.text;
        scene::chroma_disk::set_slider(item, p, -1e6f);
        EXPECT_EQ(p.*item.field, item.min) << item.text;
        scene::chroma_disk::set_slider(item, p, std::nanf(""));
        EXPECT_EQ(p.*item.field, item.min) << item.text;  // a NaN edit changes nothing
        // Only its own field moved.
        ChromaDiskParams expected;
        // A default-constructed ChromaDiskParams with only this slider's field set to its minimum
        // must equal the edited one, which relies on ChromaDiskParams having operator==.
        expected.*item.field = item.min;
        EXPECT_EQ(p, expected) << item.text;
    }
    // Catches a panel with fewer sliders than the table.
    EXPECT_EQ(sliders, fields.size());
}

}  // namespace
