#pragma once
// The listening calibration controls in the "Audio" section: the declared level, the two buttons
// and the four lines, as a model, with the thin drawing function.
#include <string>
#include <string_view>

#include "gui/params.hpp"

namespace gui {

inline constexpr std::string_view kApplyHover =
    "Aligns the model's virtual SPL anchor to the fresh post-gain program-level estimate, then holds it. If the "
    "virtual anchor changes, analysis restarts. Chroma 2 Auto Exposure then rebuilds its ten-second history and "
    "resumes its smoothing.\n\nAuralith invalidates this estimate after an analysis-gain or capture-device change. "
    "Changes outside the app, such as system volume or EQ, cannot be detected; reset, collect three fresh seconds, "
    "then reapply after those changes.";
inline constexpr std::string_view kResetHover =
    "Return to the deterministic default virtual anchor and discard the program-level history. Only newly "
    "captured audio can ready another estimate.";

struct CalibrationLines {
    std::string anchor;       // monospace
    std::string calibration;  // small
    std::string input;        // small
    std::string model;        // monospace
    bool apply_enabled = false;
};
CalibrationLines calibration_lines(const CalibrationStatus& status);

// "Apply estimate" asks for the estimate only while one is applicable.
void click_apply_estimate(const CalibrationStatus& status, CalibrationActions& asked);
void click_reset_calibration(CalibrationActions& asked);

// The declared level is a tuning value of `params`; the buttons' presses go to `asked`.
void build_listening_calibration(GuiParams& params, const CalibrationStatus& status, CalibrationActions& asked);

}  // namespace gui
