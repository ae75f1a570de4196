#pragma once
// The seven global controls as the settings document stores them. The defaults are also the start
// values of the GUI parameters and what a reset returns to; `clamped` is what applying a stored
// document does to them.
#include <cmath>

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

// Control ranges enforced when a stored document is applied.
struct ControlRange {
    float lo, hi;
};
inline constexpr ControlRange kGainRange{0.1f, 5.0f};
inline constexpr ControlRange kUnitRange{0.0f, 1.0f};
inline constexpr ControlRange kDecayRange{30.0f, 2500.0f};
inline constexpr ControlRange kListeningLevelRange{25.0f, 100.0f};

// A value that is not finite takes its default (an infinite gain is 1.0, not 5.0); a finite one
// is brought into its range.
inline float clamp_control(float value, ControlRange range, float fallback) {
    if (!std::isfinite(value)) return fallback;
    return value < range.lo ? range.lo : (value > range.hi ? range.hi : value);
}

inline GuiSettings clamped(const GuiSettings& s) {
    const GuiSettings d{};
    GuiSettings out = s;
    out.audio_gain = clamp_control(s.audio_gain, kGainRange, d.audio_gain);
    out.screen_phosphor_strength = clamp_control(s.screen_phosphor_strength, kUnitRange, d.screen_phosphor_strength);
    out.screen_phosphor_decay_ms = clamp_control(s.screen_phosphor_decay_ms, kDecayRange, d.screen_phosphor_decay_ms);
    out.screen_phosphor_bloom = clamp_control(s.screen_phosphor_bloom, kUnitRange, d.screen_phosphor_bloom);
    out.screen_phosphor_bleed = clamp_control(s.screen_phosphor_bleed, kUnitRange, d.screen_phosphor_bleed);
    out.declared_listening_level_db_spl =
        clamp_control(s.declared_listening_level_db_spl, kListeningLevelRange, d.declared_listening_level_db_spl);
    return out;
}

}  // namespace gui
