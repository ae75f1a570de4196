#pragma once
// The seven global controls as the settings document stores them, with their table. The defaults
// are also the start values of the GUI parameters and what a reset returns to; `clamped` is what
// applying a stored document does to them.
#include <array>
#include <string_view>

#include "util/control_table.hpp"

namespace gui {

struct GuiSettings {
    float audio_gain = 1.0f;
    bool screen_phosphor_enabled = true;
    float screen_phosphor_strength = 0.3f;
    float screen_phosphor_decay_ms = 80.0f;
    float screen_phosphor_bloom = 0.0f;
    float screen_phosphor_bleed = 0.0f;
    float declared_listening_level_db_spl = 75.0f;

    // Floats compare as floats: a NaN never equals anything.
    friend bool operator==(const GuiSettings&, const GuiSettings&) = default;
};

inline constexpr std::string_view kDeclaredHover =
    "A rough level you assign to the current listening setup. Loopback audio contains no acoustic reference, so "
    "this is not a sound-level measurement. Nothing changes until you apply the estimate.";

// In declaration order, the order of the document's `global` members.
inline constexpr std::array<util::controls::Field<GuiSettings>, 7> kGuiFields{{
    util::controls::number("audio_gain", &GuiSettings::audio_gain, 0.1f, 5.0f, "Gain"),
    util::controls::flag("screen_phosphor_enabled", &GuiSettings::screen_phosphor_enabled, "Phosphor post-process"),
    util::controls::number("screen_phosphor_strength", &GuiSettings::screen_phosphor_strength, 0.0f, 1.0f, "Phosphor"),
    util::controls::number("screen_phosphor_decay_ms", &GuiSettings::screen_phosphor_decay_ms, 30.0f, 2500.0f,
                           "Decay ms", util::controls::Scale::Logarithmic),
    util::controls::number("screen_phosphor_bloom", &GuiSettings::screen_phosphor_bloom, 0.0f, 1.0f, "Bloom"),
    util::controls::number("screen_phosphor_bleed", &GuiSettings::screen_phosphor_bleed, 0.0f, 1.0f, "Bleed"),
    util::controls::number("declared_listening_level_db_spl", &GuiSettings::declared_listening_level_db_spl, 25.0f,
                           100.0f, "Declared", util::controls::Scale::Linear, kDeclaredHover, " dB SPL"),
}};
static_assert(util::controls::lists_every_field_once(kGuiFields));
static_assert(util::controls::keys_unique(kGuiFields));
static_assert(util::controls::defaults_in_range(kGuiFields));
static_assert(util::controls::every_control_labelled(kGuiFields));

template <class T>
constexpr const util::controls::Field<GuiSettings>& gui_field(T GuiSettings::*member) {
    return util::controls::field_of(kGuiFields, member);
}

// A value that is not finite takes its default (an infinite gain is 1.0, not 5.0); a finite one
// is brought into its range.
inline GuiSettings clamped(const GuiSettings& s) {
    GuiSettings out = s;
    util::controls::limit(out, kGuiFields);
    return out;
}

}  // namespace gui
