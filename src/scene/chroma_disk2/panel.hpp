#pragma once
// The Chroma 2 scene's section of the settings panel as a model: the slider table in drawing
// order (each of the 65 float controls once), the drop-down entries, the freeze label, the render
// scale line and the two readout grids, plus the thin drawing function.
#include <array>
#include <span>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "scene/chroma_disk2/diagnostics.hpp"
#include "scene/chroma_disk2/settings.hpp"
#include "scene/chroma_disk2/state.hpp"

struct ImGuiContext;

namespace scene::chroma_disk2 {

// Where a slider is drawn: one run of sliders of the panel each.
enum class SliderGroup {
    Performance,
    Geometry,
    Surface,
    Hearing,
    GateShaping,  // inside "Calibration"
    LayerStrengths,
    Detection,
    Shape,
    Motion,
    ColorMaterial,
    Blooms,
    BloomTuning,
    Ambient,
    PerceptCalibration,
};

struct PanelSlider {
    SliderGroup group;
    std::string_view label;
    // Exactly one of the two is set: a field of the params or of their melodic-current record.
    float Chroma2Params::*param = nullptr;
    float MelodicCurrentAppearance::*appearance = nullptr;
    float lo = 0.0f;
    float hi = 0.0f;
    bool logarithmic = false;
    std::string_view hover;
};

// Every slider in drawing order.
std::span<const PanelSlider> panel_sliders();
float& slider_value(const PanelSlider& slider, Chroma2Params& params);
// Sets a slider's field: NaN ignored, clamped to the slider range, the render scale on its step.
void set_slider(const PanelSlider& slider, Chroma2Params& params, float value);

// "{}% per axis  •  {}% of native pixels" for a render scale.
std::string render_scale_line(float scale);

// Freeze controls: what the section shows for the scene's freeze state. Drawing them while
// freeze is off clears a pending recapture, so it is not carried into a later freeze.
struct FreezeView {
    bool recapture_button = false;
    std::string_view label;
};
FreezeView freeze_view(Chroma2State& state);

struct ChoiceEntry {
    std::string_view name;
    uint8_t value;
};
inline constexpr std::array<ChoiceEntry, 3> kStereoFoldEntries{{
    {"Quadratic mean (default)", static_cast<uint8_t>(StereoFold::quadratic_mean)},
    {"Better ear (max) — diagnostic", static_cast<uint8_t>(StereoFold::better_ear)},
    {"Mean — diagnostic", static_cast<uint8_t>(StereoFold::mean)},
}};
inline constexpr std::array<ChoiceEntry, 11> kFocusEntries{{
    {"All layers", static_cast<uint8_t>(PerceptFocus::all)},
    {"No percept layers", static_cast<uint8_t>(PerceptFocus::none)},
    {"Root Core only", static_cast<uint8_t>(PerceptFocus::root_core)},
    {"Interval Braces only", static_cast<uint8_t>(PerceptFocus::interval_arcs)},
    {"Melodic Current only", static_cast<uint8_t>(PerceptFocus::attack_trace)},
    {"Onset Blooms only", static_cast<uint8_t>(PerceptFocus::onset_blooms)},
    {"Noise Air only", static_cast<uint8_t>(PerceptFocus::noise_air)},
    {"Pulse Breathing only", static_cast<uint8_t>(PerceptFocus::pulse_breathing)},
    {"Roughness Tremor only", static_cast<uint8_t>(PerceptFocus::roughness_tremor)},
    {"Sharpness Temperature only", static_cast<uint8_t>(PerceptFocus::sharpness_temperature)},
    {"Pitch Rays only", static_cast<uint8_t>(PerceptFocus::pitch_rays)},
}};
std::string_view stereo_fold_name(StereoFold fold);
std::string_view focus_name(PerceptFocus focus);

// The twenty appearance values back to their defaults; nothing else changes.
void reset_appearance(Chroma2Params& params);

using GridRow = std::pair<std::string_view, std::string>;
std::vector<GridRow> calibration_rows(const Chroma2Diagnostics& d);
std::vector<GridRow> percept_rows(const Chroma2Diagnostics& d);

// Texts of headings, sections and their hover texts.
namespace panel_text {
extern const std::string_view geometry_hover;
extern const std::string_view hearing_hover;
extern const std::string_view calibration_hover;
extern const std::string_view freeze_hover;
extern const std::string_view stereo_fold_hover;
extern const std::string_view folds_note;
extern const std::string_view percept_layers_hover;
extern const std::string_view focus_hover;
extern const std::string_view detection_hover;
extern const std::string_view reset_appearance_hover;
extern const std::string_view percept_diagnostics_hover;
}  // namespace panel_text

// Draws the section into the current window of `gui`, editing the settings and the freeze state.
void draw_panel(ImGuiContext& gui, Chroma2Settings& settings, Chroma2State& state);

}  // namespace scene::chroma_disk2
