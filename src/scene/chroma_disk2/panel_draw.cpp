// The thin drawing of the Chroma 2 panel: every text, range and state comes from the model.
#include <imgui.h>

#include <string>

#include "scene/chroma_disk2/panel.hpp"
#include "scene/widgets.hpp"

namespace scene::chroma_disk2 {

namespace {

namespace text = panel_text;

// Each heading starts with a separator. A hover text is attached to the heading just drawn only
// when it is non-empty, so "Performance" and "Surface" get none.
void heading(std::string_view label, std::string_view hover = {}) {
    ImGui::Separator();
    widgets::strong_text(label);
    if (!hover.empty()) widgets::hover_text(hover);
}

// Each call walks the whole slider table and draws only the entries of `group`.
void sliders(SliderGroup group, Chroma2Params& params) {
    for (const PanelSlider& s : panel_sliders()) {
        if (s.group != group) continue;
        // The label is copied into a `std::string` because a `string_view` need not end in a null,
        // and ImGui takes C strings.
        const std::string label(s.label);
        // The widget edits a local copy, not the field. A change is written back through
        // `set_slider` so that its NaN rejection and range clamp apply.
        float value = slider_value(s, params);
        if (widgets::slider(label.c_str(), value, s.lo, s.hi, s.logarithmic)) set_slider(s, params, value);
        widgets::hover_text(s.hover);
    }
}

// A drop-down over `value`; choosing an entry sets it at once.
template <size_t N, class E>
void choice(const char* label, const std::array<ChoiceEntry, N>& entries, E& value, std::string_view hover) {
    // If `value` matches no entry, the preview stays empty. With duplicate values the last
    // matching entry would win.
    std::string current;
    for (const auto& e : entries) {
        if (e.value == static_cast<uint8_t>(value)) current = e.name;
    }
    // The fitted label supplies the combo's id label. `whole_label_on_hover` is called after the
    // combo so it applies to the item just drawn.
    const widgets::FittedLabel fitted = widgets::fit_labelled_item(label);
    if (ImGui::BeginCombo(fitted.id_label.c_str(), current.c_str())) {
        for (const auto& e : entries) {
            const std::string name(e.name);
            // The entry equal to the current value is drawn selected. Picking an entry writes its
            // value, cast back to the enum, into the setting in this frame.
            if (ImGui::Selectable(name.c_str(), e.value == static_cast<uint8_t>(value))) value = static_cast<E>(e.value);
        }
        ImGui::EndCombo();
    }
    widgets::whole_label_on_hover(fitted);
    widgets::hover_text(hover);
}

void grid(const char* id, const std::vector<GridRow>& rows) {
    // When the table is not begun, the function returns before `EndTable`, keeping ImGui's
    // begin/end pairing.
    if (!widgets::begin_fitted_table(id, 2, rows.size())) return;
    for (const auto& [label, value] : rows) {
        ImGui::TableNextRow();
        ImGui::TableNextColumn();
        widgets::mono_text(label);
        ImGui::TableNextColumn();
        widgets::mono_text(value);
    }
    ImGui::EndTable();
}

void calibration(Chroma2Settings& settings, Chroma2State& state) {
    // The checkbox writes `freeze_enabled` directly. `freeze_view` is called after it so the view
    // reflects this frame's toggle, including its clearing of a pending recapture while freeze is
    // off.
    ImGui::Checkbox("Freeze analysis", &state.freeze_enabled);
    widgets::hover_text(text::freeze_hover);
    const FreezeView view = freeze_view(state);
    // Short-circuit evaluation means the button is only drawn when the view asks for it. A click
    // only sets the flag.
    if (view.recapture_button && ImGui::Button("Recapture now")) state.recapture_pending = true;
    // The begin/end pointer form is used because the label view is not null-terminated.
    ImGui::TextUnformatted(view.label.data(), view.label.data() + view.label.size());
    choice("Stereo fold", kStereoFoldEntries, settings.params.stereo_fold, text::stereo_fold_hover);
    // A wrap position of 0 wraps the note at the window's right edge.
    ImGui::PushTextWrapPos(0.0f);
    ImGui::TextUnformatted(text::folds_note.data(), text::folds_note.data() + text::folds_note.size());
    ImGui::PopTextWrapPos();
    sliders(SliderGroup::GateShaping, settings.params);
    ImGui::Separator();
    // The rows are rebuilt from the diagnostics every frame the section is open.
    grid("chroma2_calibration_grid", calibration_rows(state.diagnostics));
}

void percept_layers(Chroma2Settings& settings, Chroma2State& state) {
    Chroma2Params& p = settings.params;
    heading("Percept Layers", text::percept_layers_hover);
    // Focus lives in the settings, not in `params`.
    choice("Layer focus", kFocusEntries, settings.percept_focus, text::focus_hover);
    sliders(SliderGroup::LayerStrengths, p);
    if (widgets::section("Melodic current tuning")) {
        ImGui::Indent();
        if (widgets::section("Detection & selection", text::detection_hover)) sliders(SliderGroup::Detection, p);
        if (widgets::section("Shape")) sliders(SliderGroup::Shape, p);
        if (widgets::section("Motion")) sliders(SliderGroup::Motion, p);
        if (widgets::section("Color & material")) sliders(SliderGroup::ColorMaterial, p);
        // Only the appearance values are reset. The detection sliders in the same subsection keep
        // their values.
        if (ImGui::Button("Reset appearance to defaults")) reset_appearance(p);
        widgets::hover_text(text::reset_appearance_hover);
        ImGui::Unindent();
    }
    sliders(SliderGroup::Blooms, p);
    if (widgets::section("Onset bloom tuning")) sliders(SliderGroup::BloomTuning, p);
    sliders(SliderGroup::Ambient, p);
    if (widgets::section("Percept calibration")) sliders(SliderGroup::PerceptCalibration, p);
    if (widgets::section("Percept diagnostics", text::percept_diagnostics_hover)) {
        grid("chroma2_percept_diagnostics_grid", percept_rows(state.diagnostics));
    }
}

}  // namespace

void draw_panel(ImGuiContext& gui, Chroma2Settings& settings, Chroma2State& state) {
    // The context must be made current first, because every ImGui call below acts on the current
    // context.
    ImGui::SetCurrentContext(&gui);
    Chroma2Params& p = settings.params;
    heading("Performance");
    sliders(SliderGroup::Performance, p);
    widgets::small_text(render_scale_line(p.render_scale));
    heading("Geometry", text::geometry_hover);
    sliders(SliderGroup::Geometry, p);
    heading("Surface");
    sliders(SliderGroup::Surface, p);
    heading("Hearing", text::hearing_hover);
    sliders(SliderGroup::Hearing, p);
    // Only the calibration controls sit inside this collapsible section.
    if (widgets::section("Calibration", text::calibration_hover)) calibration(settings, state);
    // The percept layers are drawn whether or not "Calibration" is open, under their own heading.
    percept_layers(settings, state);
}

}  // namespace scene::chroma_disk2
