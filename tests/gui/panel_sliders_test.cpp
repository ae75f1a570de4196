// Every slider of the settings panel (the global controls, the Post section, both scenes) as its
// view model gives it: label, the stored key it edits, range, scale, value suffix and hover text,
// compared line by line with the list an earlier build drew (tests/data/panel/sliders.txt).
#include <gtest/gtest.h>

#include <fmt/format.h>

#include <sstream>

#include "../support/subprocess.hpp"
#include "../support/test_data.hpp"
#include "settings/gui_settings.hpp"
#include "gui/post_section.hpp"
#include "scene/chroma_disk/panel.hpp"
#include "scene/chroma_disk2/controls.hpp"
#include "scene/chroma_disk2/panel.hpp"

namespace {

namespace cd = scene::chroma_disk;
namespace cd2 = scene::chroma_disk2;

// Joins one slider into a single pipe-separated line. Newlines in the hover become a literal "\n",
// so each slider stays on one line of the data file, and the bounds use up to nine significant
// digits so that any float compares exactly.
std::string line(std::string_view panel, std::string_view group, std::string_view label, std::string_view key, float lo,
                 float hi, bool logarithmic, std::string_view suffix, std::string_view hover) {
    std::string flat;
    for (const char c : hover) flat += c == '\n' ? std::string("\\n") : std::string(1, c);
    return fmt::format("{}|{}|{}|{}|{:.9g}|{:.9g}|{}|{}|{}", panel, group, label, key, lo, hi,
                       logarithmic ? "log" : "linear", suffix, flat);
}

// A shared field carries no group, so its group column is left empty.
template <class R>
std::string line(std::string_view panel, const util::controls::Field<R>& f) {
    return line(panel, "", f.label, f.key, f.lo, f.hi, f.logarithmic, f.suffix, f.hover);
}

// Indexed by the chroma_disk2 group value cast to int, so this order must match that enum.
constexpr std::string_view kGroupNames[] = {"Performance", "Geometry",      "Surface",        "Hearing", "GateShaping",
                                            "LayerStrengths", "Detection", "Shape",        "Motion",  "ColorMaterial",
                                            "Blooms",      "BloomTuning",   "Ambient",        "PerceptCalibration"};

// The lines come out in a fixed order (audio, the post switch, the post sliders, then each scene's
// sliders), and that order must match the data file line for line.
std::vector<std::string> panel_lines() {
    std::vector<std::string> out;
    out.push_back(line("audio", gui::gui_field(&gui::GuiSettings::audio_gain)));
    out.push_back(line("audio", gui::gui_field(&gui::GuiSettings::declared_listening_level_db_spl)));
    const auto& enabled = gui::gui_field(&gui::GuiSettings::screen_phosphor_enabled);
    out.push_back(line("post", "switch", enabled.label, enabled.key, 0.0f, 0.0f, false, "", ""));
    for (const auto& f : gui::kPostSliders) out.push_back(line("post", f));
    // Only slider items get a line. The key is looked up by field number; the last match wins, and
    // the key stays empty when no field matches.
    for (const auto& item : cd::panel_items()) {
        if (item.kind != cd::PanelItem::Kind::Slider) continue;
        std::string key;
        for (const auto& f : cd::kParamFields) {
            if (f.number == item.field) key = f.key;
        }
        out.push_back(line("chroma_disk", "", item.text, key, item.min, item.max, item.logarithmic, "", ""));
    }
    for (const auto& s : cd2::panel_sliders()) {
        std::string key;
        for (const auto& f : cd2::kParamFields) {
            // A zero param or appearance number matches nothing; appearance keys get the
            // `melodic_current.` prefix.
            if (s.param && f.number == s.param) key = f.key;
        }
        for (const auto& f : cd2::kAppearanceFields) {
            if (s.appearance && f.number == s.appearance) key = "melodic_current." + std::string(f.key);
        }
        out.push_back(line("chroma_disk2", kGroupNames[static_cast<int>(s.group)], s.label, key, s.lo, s.hi, s.logarithmic,
                           "", s.hover));
    }
    return out;
}

// Reads the stored list (82 lines) and compares it with the freshly built one, so any change to a
// label, key, range, scale or hover fails here.
TEST(PanelSliders, SameAsTheEarlierBuildDrew) {
    std::vector<std::string> before;
    std::istringstream in(test_support::read_file(test_support::test_data("panel/sliders.txt")));
    for (std::string l; std::getline(in, l);) before.push_back(l);
    ASSERT_EQ(before.size(), 82u);
    EXPECT_EQ(panel_lines(), before);
}

}  // namespace
