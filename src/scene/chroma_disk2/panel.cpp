/*
 * Binds panel sliders to parameter fields through member pointers, turns choice enums and the
 * render scale into display text, reports the freeze state and formats diagnostics into label and
 * value rows for two grids. A slider either points into the melodic-current appearance block or
 * into the top-level parameters, and slider_value picks which one; set_slider is the only writer
 * here and applies the slider's range first. The grid builders only read a diagnostics struct that
 * the onset and current stages fill each frame, so the rows show the latest values those stages
 * wrote.
 */
#include "scene/chroma_disk2/panel.hpp"

#include <algorithm>
#include <cmath>

#include <fmt/format.h>

#include "scene/widgets.hpp"

namespace scene::chroma_disk2 {

// A non-null appearance pointer selects a field of melodic_current; otherwise the slider's param
// pointer selects a top-level field.
float& slider_value(const PanelSlider& slider, Chroma2Params& params) {
    if (slider.appearance != nullptr) return params.melodic_current.*slider.appearance;
    return params.*slider.param;
}

// NaN leaves the value unchanged; the render scale is rounded after clamping, so the rounded value
// is what gets stored.
void set_slider(const PanelSlider& slider, Chroma2Params& params, float value) {
    if (std::isnan(value)) return;
    value = std::clamp(value, slider.lo, slider.hi);
    if (slider.param == &Chroma2Params::render_scale) value = widgets::round_render_scale(value);
    slider_value(slider, params) = value;
}

// The pixel share is the square of the per-axis scale. Example: 0.5 shows 50% per axis and 25% of
// native pixels.
std::string render_scale_line(float scale) {
    return fmt::format("{:.0f}% per axis  •  {:.0f}% of native pixels", scale * 100.0f, scale * scale * 100.0f);
}

// Turning freeze off also cancels a pending recapture; when freeze is on, the label says whether a
// snapshot has been captured yet.
FreezeView freeze_view(Chroma2State& state) {
    if (!state.freeze_enabled) {
        state.recapture_pending = false;
        return {false, "Live analysis"};
    }
    return {true, state.frozen_snapshot ? "Frozen snapshot active" : "Capture pending"};
}

namespace {

// Linear search by value; an unknown value falls back to the first entry, so entries must not be
// empty.
template <class E, size_t N>
std::string_view entry_name(const std::array<ChoiceEntry, N>& entries, E value) {
    for (const auto& e : entries) {
        if (e.value == static_cast<uint8_t>(value)) return e.name;
    }
    return entries[0].name;
}

}  // namespace

std::string_view stereo_fold_name(StereoFold fold) { return entry_name(kStereoFoldEntries, fold); }
std::string_view focus_name(PerceptFocus focus) { return entry_name(kFocusEntries, focus); }

// Only the appearance block returns to its defaults; all other parameters are untouched.
void reset_appearance(Chroma2Params& params) { params.melodic_current = MelodicCurrentAppearance{}; }

// Rows hold label and value text; the rejected fraction is shown as a percentage beside the
// residue sum.
std::vector<GridRow> calibration_rows(const Chroma2Diagnostics& d) {
    const HearingDiagnostics& h = d.hearing;
    return {
        {"CQT sample", fmt::format("{}", h.cqt_frame_index)},
        {"Raw magnitude sum", fmt::format("{:.5f}", h.folded_raw_sum)},
        {"Audible magnitude sum", fmt::format("{:.5f}", h.folded_audible_sum)},
        {"Retained magnitude sum", fmt::format("{:.5f}", h.folded_tonal_sum)},
        {"Routed residue sum",
         fmt::format("{:.5f} ({:.1f}%)", h.folded_residue_sum, h.folded_rejected_fraction * 100.0f)},
        {"Effective audibility L / R", fmt::format("{:.3f} / {:.3f}", h.left.audibility_gain, h.right.audibility_gain)},
        {"Effective tonal gain L / R", fmt::format("{:.3f} / {:.3f}", h.left.tonal_gain, h.right.tonal_gain)},
        {"Warmup aud / tonal", fmt::format("{:.2f} / {:.2f}", h.audibility_warm_up, h.tonal_warm_up)},
        {"N5 / exposure", fmt::format("{:.2f} sone / {:.3f} → {:.3f}", d.n5_sone, d.exposure_target, d.exposure)},
        {"Effective gain", fmt::format("{:.2f}", d.effective_gain)},
        {"Noise target / smooth / final",
         fmt::format("{:.3f} / {:.3f} / {:.3f}", d.noisiness_target, d.noisiness, d.noisiness_final)},
        {"Air register / tilt", fmt::format("{:.2f} {:.2f} {:.2f} / {:+.2f}", d.register_shares[0],
                                            d.register_shares[1], d.register_shares[2], d.residue_tilt)},
        {"Air twinkle rate / depth", fmt::format("{:.2f} Hz / {:.2f}", d.twinkle_rate_hz, d.twinkle_depth)},
        {"Braces / current / blooms / rays",
         fmt::format("{} / {} / {} / {}", d.braces, d.current_events, d.blooms, d.rays)},
    };
}

// The TRIGGER and CURRENT marks reflect only whether a detector fired in the latest processing
// call.
std::vector<GridRow> percept_rows(const Chroma2Diagnostics& d) {
    return {
        {"Root Hz / salience", fmt::format("{:.1f} / {:.3f}", d.root_hz, d.root_salience)},
        {"Root harmonicity / confidence", fmt::format("{:.3f} / {:.3f}", d.root_harmonicity, d.root_confidence)},
        {"Root fusion target / smooth", fmt::format("{:.3f} / {:.3f}", d.root_fusion_target, d.root_fusion)},
        {"Root presence target / smooth", fmt::format("{:.3f} / {:.3f}", d.root_presence_target, d.root_presence)},
        {"Root final strength", fmt::format("{:.3f}", d.root_final)},
        {"Dominant brace brightness / tension", fmt::format("{:.3f} / {:.3f}", d.brace_brightness, d.brace_tension)},
        {"Dominant brace beat", fmt::format("{:.2f} Hz", d.brace_beat_hz)},
        {"Brace final strength", fmt::format("{:.3f}", d.brace_final)},
        {"Onset value / bloom threshold",
         fmt::format("{:.4f} / {:.4f}{}", d.onset_value, d.bloom_threshold, d.bloom_fired ? "  TRIGGER" : "")},
        {"Onset mean / std", fmt::format("{:.4f} / {:.4f}", d.onset_mean, d.onset_sd)},
        {"Current recurrence / effective σ", fmt::format("{:.3f} / {:.3f}", d.trace_pulse_clarity, d.trace_sigma)},
        {"Current threshold / concentration", fmt::format("{:.4f} / {:.3f}{}", d.trace_threshold,
                                                          d.trace_concentration, d.trace_fired ? "  CURRENT" : "")},
        {"Melodic current final strength", fmt::format("{:.3f}", d.current_final)},
        {"Active bloom bright / density / L↔R",
         fmt::format("{:.3f} / {:.3f} / {:+.3f}", d.bloom_brightness, d.bloom_density, d.bloom_bias)},
        {"Onset bloom final strength", fmt::format("{:.3f}", d.bloom_final)},
        {"Pulse clarity raw / smooth", fmt::format("{:.3f} / {:.3f}", d.pulse_clarity_target, d.pulse_clarity)},
        {"Pulse rate / display fade", fmt::format("{:.2f} Hz / {:.3f}", d.pulse_rate_hz, d.pulse_fade)},
        {"Pulse final signed level", fmt::format("{:.3f}", d.pulse_final)},
        {"Roughness asper", fmt::format("{:.3f}", d.roughness_asper)},
        {"Roughness target / smooth / final",
         fmt::format("{:.3f} / {:.3f} / {:.3f}", d.roughness_level_target, d.tremor_level, d.tremor_final)},
        {"Sharpness acum / presence", fmt::format("{:.3f} / {:.3f} sone", d.sharpness_acum, d.temperature_loudness_sone)},
        {"Temperature target / smooth / final",
         fmt::format("{:.3f} / {:.3f} / {:.3f}", d.temperature_target, d.temperature, d.temperature_final)},
        {"Vibrato rate / depth", fmt::format("{:.2f} Hz / {:.2f} cents", d.vibrato_rate_hz, d.vibrato_depth_cents)},
        {"Vibrato confidence / display fade", fmt::format("{:.3f} / {:.3f}", d.vibrato_confidence, d.vibrato_fade)},
        {"Ray final strength", fmt::format("{:.3f}", d.ray_final)},
        {"Drawn braces / current events / blooms / rays",
         fmt::format("{} / {} / {} / {}", d.braces, d.current_events, d.blooms, d.rays)},
    };
}

}  // namespace scene::chroma_disk2
