#pragma once
// The Chroma 2 scene's tuning: its numeric controls, the stereo fold, the melodic-current appearance
// and the layer focus (their table is controls.hpp), with the JSON block the settings document
// stores. A block is read whole or
// not at all; what is read has non-finite values replaced by defaults and is limited to the
// restore ranges.
#include <array>
#include <cstdint>
#include <string_view>

#include <nlohmann/json.hpp>

#include "util/error.hpp"

namespace scene::chroma_disk2 {

enum class PerceptFocus : uint8_t {
    all = 0,
    none,
    root_core,
    interval_arcs,
    attack_trace,
    onset_blooms,
    noise_air,
    pulse_breathing,
    roughness_tremor,
    sharpness_temperature,
    pitch_rays,
};
inline constexpr std::array<std::string_view, 11> kPerceptFocusNames{
    "all",           "none",      "root_core",        "interval_arcs",         "attack_trace", "onset_blooms",
    "noise_air",     "pulse_breathing", "roughness_tremor", "sharpness_temperature", "pitch_rays"};

enum class StereoFold : uint8_t { quadratic_mean = 0, better_ear, mean };
inline constexpr std::array<std::string_view, 3> kStereoFoldNames{"quadratic_mean", "better_ear", "mean"};

struct MelodicCurrentAppearance {
    float trail_length = 0.2f;
    float ribbon_width = 1.0f;
    float aura_spread = 1.0f;
    float head_size = 1.0f;
    float head_form = 0.5f;
    float braiding = 1.0f;
    float twist = 2.1f;
    float internal_flow = 1.0f;
    float gesture_duration = 1.0f;
    float attack_ease = 0.16f;
    float hold_phase = 0.55f;
    float release_phase = 0.78f;
    float spectral_color = 1.0f;
    float saturation = 1.0f;
    float color_sweep = 1.0f;
    float pearl_highlight = 1.0f;
    float aura = 1.0f;
    float relief = 1.0f;
    float repetition_emphasis = 1.0f;
    float quiet_event_lift = 1.0f;

    friend bool operator==(const MelodicCurrentAppearance&, const MelodicCurrentAppearance&) = default;
};

struct Chroma2Params {
    float render_scale = 0.8f;
    float disk_gain = 38.0f;
    float inner_radius = 0.265f;
    float base_radius = 0.38f;
    float peak_narrowing = 2.8f;
    float edge_softness = 0.022f;
    float band_softness = 0.2f;
    float glow_strength = 1.8f;
    float halo_emission_ramp = 1.0f;
    float halo_angular_support = 1.0f;
    float audibility_amount = 1.0f;
    float audibility_gamma = 1.0f;
    float tonal_gating = 0.65f;
    float tonal_gate_half_tuhms = 0.05f;
    float tonal_gate_slope = 1.0f;
    StereoFold stereo_fold = StereoFold::quadratic_mean;
    float exposure_strength = 1.0f;
    float exposure_ref_sone = 20.0f;
    float core_brightness = 1.7f;
    float root_fusion_gamma = 0.0f;
    float root_presence_gamma = 1.0f;
    float arc_strength = 0.2f;
    float onset_bloom_strength = 1.1f;
    float onset_bloom_lifetime_s = 0.5f;
    float onset_bloom_projection = 1.0f;
    float onset_spectrum_memory = 1.0f;
    float onset_chroma_inheritance = 0.8f;
    float onset_threshold_sigma = 2.0f;
    float attack_trace_strength = 1.15f;
    float attack_trace_lifetime_s = 0.85f;
    float attack_trace_max_link_gap_s = 0.48f;
    float attack_trace_threshold_sigma = 2.5f;
    float attack_trace_recurrence_sensitivity = 3.0f;
    float attack_trace_min_concentration = 0.3f;
    MelodicCurrentAppearance melodic_current;
    float air_strength = 0.6f;
    float air_twinkle = 1.0f;
    float noise_contrast_gamma = 1.0f;
    float pulse_depth = 0.3f;
    float pulse_clarity_floor = 0.0f;
    float roughness_strength = 1.0f;
    float roughness_half_asper = 0.65f;
    float temperature_strength = 0.6f;
    float temperature_neutral_acum = 0.8f;
    float temperature_span_acum = 1.6f;
    float ray_strength = 1.0f;
    float ray_min_strength = 0.2f;

    friend bool operator==(const Chroma2Params&, const Chroma2Params&) = default;
};

struct Chroma2Settings {
    Chroma2Params params;
    PerceptFocus percept_focus = PerceptFocus::all;

    friend bool operator==(const Chroma2Settings&, const Chroma2Settings&) = default;
};

// Scene settings are ordered JSON values (the scene interface's `Json`); blocks are written with
// their keys in ascending byte order.
using SettingsJson = nlohmann::ordered_json;

// The block written into the settings document: {"params": {...}, "percept_focus": "..."}.
SettingsJson settings_to_json(const Chroma2Settings& settings);

// Reads a stored block (object or array form), then replaces non-finite floats by their defaults
// and limits every float to its restore range. Errors carry "deserialize Chroma 2 controls".
util::Result<Chroma2Settings> settings_from_json(const SettingsJson& value);

// A render scale as the scene takes it: limited to [0.5, 1]; a NaN is not a scale, so the
// previous one is kept.
float accept_render_scale(float previous, float requested);

}  // namespace scene::chroma_disk2
