/*
 * Turns the calibration status into the four text lines and the enabled state of the Apply button,
 * then draws them with Dear ImGui. Button presses are not acted on here; they set flags in
 * CalibrationActions for the caller to handle. The declared level is a tuning value stored in
 * GuiParams.
 */
#include "gui/calibration_controls.hpp"

#include <imgui.h>

#include <algorithm>

#include <fmt/format.h>

#include "scene/widgets.hpp"

namespace gui {

namespace {

std::string_view stale_reason_text(StaleReason reason) {
    switch (reason) {
        case StaleReason::AnalysisGainChanged: return "analysis gain changed";
        case StaleReason::CaptureDeviceChanged: return "capture device changed";
        case StaleReason::CaptureStreamChanged: return "capture stream changed";
    }
    // Reached only for a value outside the enumerators.
    return "analysis gain changed";
}

std::string anchor_text(const AnchorSource& source) {
    switch (source.kind) {
        case AnchorSource::Kind::Default: return "default";
        case AnchorSource::Kind::ListenerEstimate: return "listener estimate";
        case AnchorSource::Kind::Stale: return fmt::format("stale ({})", stale_reason_text(source.reason));
    }
    return "default";
}

std::string input_text(const CalibrationStatus& p) {
    switch (p.estimate_readiness) {
        case EstimateReadiness::NoFreshCapture: return "Input: no fresh capture";
        case EstimateReadiness::WaitingForUsableAudio: return "Input: waiting for usable audio";
        case EstimateReadiness::Settling:
            // The remaining time is three seconds minus the settled time, clamped at zero. For
            // example, 0.5 s settled shows "2.5 s remaining", and anything over 3 s shows "0.0".
            return fmt::format("Input: settling ({:.1f} s remaining)", std::max(3.0f - p.settled_seconds, 0.0f));
        case EstimateReadiness::Ready:
            if (p.listener_estimate_error) {
                return fmt::format("Input: estimate unavailable ({})", p.listener_estimate_error->display());
            }
            return "Input: ready";
    }
    return "Input: no fresh capture";
}

}  // namespace

CalibrationLines calibration_lines(const CalibrationStatus& p) {
    CalibrationLines lines;
    // The label is left-padded to nine columns and the value right-aligned in six with one
    // decimal, so the Anchor and Model values line up.
    lines.anchor = fmt::format("{:<9} {:>6.1f} virtual dB SPL", "Anchor", p.virtual_spl_anchor_db);
    lines.calibration = fmt::format("Calibration: {}", anchor_text(p.anchor_source));
    lines.input = input_text(p);
    lines.model = p.model_level_db_spl ? fmt::format("{:<9} {:>6.1f} virtual dB SPL", "Model", *p.model_level_db_spl)
                                       : fmt::format("{:<9} {:>6}", "Model", "--");
    lines.apply_enabled = p.estimate_applicable;
    return lines;
}

void click_apply_estimate(const CalibrationStatus& status, CalibrationActions& asked) {
    // The applicable flag is checked again here, so a press is dropped when no estimate can be
    // applied, whatever the button's enabled state was.
    if (status.estimate_applicable) asked.apply_estimate = true;
}

void click_reset_calibration(CalibrationActions& asked) { asked.reset = true; }

void build_listening_calibration(GuiParams& p, const CalibrationStatus& status, CalibrationActions& asked) {
    const CalibrationLines lines = calibration_lines(status);
    ImGui::TextUnformatted("Listener-estimated level");
    const auto& declared = gui_field(&GuiSettings::declared_listening_level_db_spl);
    widgets::control_slider(p, declared);
    widgets::hover_text(declared.hover);
    // Only the Apply button is disabled; Reset is always available.
    ImGui::BeginDisabled(!lines.apply_enabled);
    if (ImGui::Button("Apply estimate")) click_apply_estimate(status, asked);
    ImGui::EndDisabled();
    widgets::hover_text(kApplyHover);
    ImGui::SameLine();
    if (ImGui::Button("Reset")) click_reset_calibration(asked);
    widgets::hover_text(kResetHover);
    widgets::mono_text(lines.anchor);
    widgets::small_text(lines.calibration);
    widgets::small_text(lines.input);
    widgets::mono_text(lines.model);
}

}  // namespace gui
