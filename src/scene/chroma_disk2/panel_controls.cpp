// The Chroma 2 panel's sliders in drawing order (each as the control tables describe it), and its
// heading and section texts.
#include "scene/chroma_disk2/panel.hpp"

#include "scene/chroma_disk2/controls.hpp"

namespace scene::chroma_disk2 {

namespace {

using G = SliderGroup;
using P = Chroma2Params;
using M = MelodicCurrentAppearance;

// A slider as the control tables describe its field.
constexpr PanelSlider slider(G group, float P::*member) {
    // Because `kSliders` is constexpr, this lookup runs at compile time. The label, range, log
    // flag and hover text are taken from the control table's entry for `member`, so the panel
    // never restates them.
    const auto& f = util::controls::field_of(kParamFields, member);
    // The appearance pointer stays null. `slider_value` and `set_slider` receive the whole slider,
    // and whichever of the two pointers is set names the record it edits.
    return {group, f.label, member, nullptr, f.lo, f.hi, f.logarithmic, f.hover};
}
// Overload resolution goes by the member pointer's class. A `float MelodicCurrentAppearance::*`
// picks this one, which fills the appearance pointer and leaves `param` null.
constexpr PanelSlider slider(G group, float M::*member) {
    const auto& f = util::controls::field_of(kAppearanceFields, member);
    return {group, f.label, nullptr, member, f.lo, f.hi, f.logarithmic, f.hover};
}

// Drawing order; each section draws its run of sliders.
constexpr PanelSlider kSliders[] = {
    slider(G::Performance, &P::render_scale),
    slider(G::Geometry, &P::disk_gain),
    slider(G::Geometry, &P::inner_radius),
    slider(G::Geometry, &P::base_radius),
    slider(G::Geometry, &P::peak_narrowing),
    slider(G::Surface, &P::edge_softness),
    slider(G::Surface, &P::band_softness),
    slider(G::Surface, &P::glow_strength),
    slider(G::Surface, &P::halo_emission_ramp),
    slider(G::Surface, &P::halo_angular_support),
    slider(G::Hearing, &P::audibility_amount),
    slider(G::Hearing, &P::tonal_gating),
    slider(G::Hearing, &P::exposure_strength),
    slider(G::Hearing, &P::exposure_ref_sone),
    slider(G::GateShaping, &P::tonal_gate_half_tuhms),
    slider(G::GateShaping, &P::tonal_gate_slope),
    slider(G::GateShaping, &P::audibility_gamma),
    slider(G::LayerStrengths, &P::core_brightness),
    slider(G::LayerStrengths, &P::arc_strength),
    slider(G::LayerStrengths, &P::attack_trace_strength),
    slider(G::Detection, &P::attack_trace_threshold_sigma),
    slider(G::Detection, &P::attack_trace_recurrence_sensitivity),
    slider(G::Detection, &P::attack_trace_lifetime_s),
    slider(G::Detection, &P::attack_trace_max_link_gap_s),
    slider(G::Detection, &P::attack_trace_min_concentration),
    slider(G::Shape, &M::trail_length),
    slider(G::Shape, &M::ribbon_width),
    slider(G::Shape, &M::aura_spread),
    slider(G::Shape, &M::head_size),
    slider(G::Shape, &M::head_form),
    slider(G::Shape, &M::braiding),
    slider(G::Shape, &M::twist),
    slider(G::Motion, &M::gesture_duration),
    slider(G::Motion, &M::attack_ease),
    slider(G::Motion, &M::hold_phase),
    slider(G::Motion, &M::release_phase),
    slider(G::Motion, &M::internal_flow),
    slider(G::ColorMaterial, &M::spectral_color),
    slider(G::ColorMaterial, &M::saturation),
    slider(G::ColorMaterial, &M::color_sweep),
    slider(G::ColorMaterial, &M::pearl_highlight),
    slider(G::ColorMaterial, &M::aura),
    slider(G::ColorMaterial, &M::relief),
    slider(G::ColorMaterial, &M::repetition_emphasis),
    slider(G::ColorMaterial, &M::quiet_event_lift),
    slider(G::Blooms, &P::onset_bloom_strength),
    slider(G::Blooms, &P::onset_threshold_sigma),
    slider(G::BloomTuning, &P::onset_bloom_lifetime_s),
    slider(G::BloomTuning, &P::onset_bloom_projection),
    slider(G::BloomTuning, &P::onset_spectrum_memory),
    slider(G::BloomTuning, &P::onset_chroma_inheritance),
    slider(G::Ambient, &P::air_strength),
    slider(G::Ambient, &P::air_twinkle),
    slider(G::Ambient, &P::pulse_depth),
    slider(G::Ambient, &P::roughness_strength),
    slider(G::Ambient, &P::temperature_strength),
    slider(G::Ambient, &P::ray_strength),
    slider(G::PerceptCalibration, &P::root_fusion_gamma),
    slider(G::PerceptCalibration, &P::root_presence_gamma),
    slider(G::PerceptCalibration, &P::noise_contrast_gamma),
    slider(G::PerceptCalibration, &P::pulse_clarity_floor),
    slider(G::PerceptCalibration, &P::roughness_half_asper),
    slider(G::PerceptCalibration, &P::temperature_neutral_acum),
    slider(G::PerceptCalibration, &P::temperature_span_acum),
    slider(G::PerceptCalibration, &P::ray_min_strength),
};

// Each float control of the two records has exactly one slider.
template <class R, std::size_t N, class Member>
consteval bool one_slider_each(const std::array<util::controls::Field<R>, N>& table, Member PanelSlider::*which) {
    // Table entries whose `number` pointer is null are skipped: they have no slider to match.
    for (const auto& f : table) {
        if (!f.number) continue;
        int sliders = 0;
        // Counts the sliders whose chosen pointer equals this field's. A slider for the other
        // record holds null here, so it never matches a set `number`. For `render_scale` the count
        // is 1.
        for (const PanelSlider& s : kSliders) sliders += s.*which == f.number;
        // A field with no slider (0) or a duplicated one (2) both fail.
        if (sliders != 1) return false;
    }
    return true;
}
// Checked at compile time, so adding a float field to `kParamFields` without a slider, or listing
// one twice, stops the build.
static_assert(one_slider_each(kParamFields, &PanelSlider::param));
// The same check for the melodic-current appearance table, through the `appearance` pointer.
static_assert(one_slider_each(kAppearanceFields, &PanelSlider::appearance));

}  // namespace

// The span views the static constexpr array, so it stays valid for the program's life. `sliders()`
// in the drawing code filters it by group, which keeps each group's sliders in the order of
// `kSliders`.
std::span<const PanelSlider> panel_sliders() { return kSliders; }

namespace panel_text {
// The definitions behind the header's extern declarations. This one is shown as the hover of the
// "Geometry" heading.
const std::string_view geometry_hover = "The disk's shape controls. The contour itself is a Catmull-Rom spline through the chroma fold, which the shader derives from the perceptual helix.";
// Hover of the "Hearing" heading.
const std::string_view hearing_hover = "The weights that turn each measured ear helix into a heard one. Audibility and tonality are applied independently to left and right before the selected display fold, so cancellation and cross-ear gate leakage cannot occur. Both fade in with their analysis node's warmup.";
// Hover of the collapsible "Calibration" section that holds the freeze controls, stereo fold, gate
// shaping and calibration grid.
const std::string_view calibration_hover = "Magnitude sums are display diagnostics, not physical energy: better-ear and RMS fold retained and routed magnitudes independently, so those two rows need not add back to the audible row. For a pixel-identical frozen comparison, disable the global phosphor post-process; it lives outside this scene.";
// Shown on hover of the "Freeze analysis" checkbox.
const std::string_view freeze_hover = "Captures Chroma 2's current analysis snapshot and stops its local animation clock. Analysis continues in the background. Thresholds and mapping controls still remap the captured data, so this is a calibration freeze rather than a paused update loop.";
// Hover of the "Percept Layers" heading.
const std::string_view percept_layers_hover = "Each layer is driven by one published percept frame and fades by its confidence and warmup. Every animated element moves at a published rate (beats, vibrato, pulse) or not at all; the two cross-modal mappings (roughness tremor, sharpness temperature) are declared as such.";
// Hover of the "Layer focus" drop-down, which edits the settings' `percept_focus` rather than a
// param field.
const std::string_view focus_hover = "Focus changes only final layer gains; it leaves analysis, smoothing, event detection, and the base Chroma geometry running so switching layers compares the same underlying moment.";
// Hover of the "Detection & selection" section, which draws the `Detection` slider group.
const std::string_view detection_hover = "These controls change which future tonal-novelty events are accepted or linked. They do not claim to identify a piano, ostinato, or other source.";
// Hover of the "Reset appearance to defaults" button.
const std::string_view reset_appearance_hover = "Resets Shape, Motion, and Color & material — not Detection & selection. Applies to every retained current immediately.";
// Hover of the "Percept diagnostics" section that holds the percept readout grid.
const std::string_view percept_diagnostics_hover = "Target is the feature-to-visual mapping before scene EMA; smooth is the live scene state; final includes the effect slider and Layer focus where applicable.";
// Hover of the "Stereo fold" drop-down. It is built from two adjacent literals that the compiler
// joins into one string, with a blank line between the paragraphs.
const std::string_view stereo_fold_hover =
    "Governs the helix magnitude ONLY. Every other cross-ear reduction in this scene is fixed by the quantity's type (magnitude, detection, ratio, or categorical) rather than by preference, because a maximum means something different on a detection quantity than on a magnitude, and averaging is never right for a rate."
    "\n\n"
    "The default quadratic mean √((L²+R²)/2) is the arithmetic form of ECMA-418-2:2025's binaural combination (Formula 118 loudness, 112 roughness, 170 fluctuation) applied to display magnitudes. Diotic content returns the single-ear value; one silent ear returns 0.707×, matching the measured ~0.67 monaural/binaural loudness ratio. Better-ear max is retained as a diagnostic: it displays a hard-panned source identically to a centred one.";
// Drawn as wrapped text directly under the "Stereo fold" drop-down.
const std::string_view folds_note = "All folds combine magnitudes after independent per-ear hearing gates, once and at the end. They are display folds over two monaural results — not a loudness, not a binaural metric, and not a binaural tonality.";
}  // namespace panel_text

}  // namespace scene::chroma_disk2
