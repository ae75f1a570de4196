#pragma once
// Listening-level calibration: once the program has played steadily for 3 s the anchor that makes
// the observed level match the declared listening level is offered, and applied on request.
// Anything that changes the relation between the captured signal and the room (gain, source,
// stream) puts the anchor back to 96 dB SPL and marks an applied estimate stale.
#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <vector>

#include "calibration.hpp"
#include "gui/params.hpp"

namespace app {

inline constexpr float kDefaultAnchorDb = 96.0f;

// What the panel shows of the calibration is the panel's own record.
using StaleReason = gui::StaleReason;
using AnchorSource = gui::AnchorSource;
using AnchorKind = gui::AnchorSource::Kind;
using EstimateReadiness = gui::EstimateReadiness;

// The shell's calibration: the level tracker, what the panel shows, and the buttons pressed in the
// panel, carried out by the next step (clearing the estimate drops a pending apply).
struct ListeningCalibration {
    calibration::ProgramLevelTracker program_level;
    gui::CalibrationStatus status;
    gui::CalibrationActions asked;
};

// The capture's part of one frame's observation.
struct CaptureLevelInput {
    std::span<const float> scope_left;   // post-gain
    std::span<const float> scope_right;
    uint64_t sample_total = 0;           // the smaller of the two rings' write counts
    float sample_rate = 0.0f;
};

// Log lines of one calibration step, in order, for the caller's logger.
struct CalibrationLog {
    enum class Level { Info, Warn };
    Level level;
    std::string text;
};

struct CalibrationStepResult {
    bool restart_analysis = false;  // the anchor differs from the one the analyzer runs with
    std::vector<CalibrationLog> log;
};

// Fresh tracker, no error, no model level, nothing settled, no apply pending.
void clear_listener_estimate(ListeningCalibration& calibration);

// Anchor back to 96; an applied or stale source becomes stale with `reason`.
void invalidate_anchor(ListeningCalibration& calibration, StaleReason reason);

// One frame's step, with the listening level the user declares (a tuning value). `capture` is none
// without a capture.
CalibrationStepResult update_listening_calibration(ListeningCalibration& calibration, float declared_level_db_spl,
                                                   float applied_anchor_db,
                                                   const std::optional<CaptureLevelInput>& capture, float dt);

}  // namespace app
