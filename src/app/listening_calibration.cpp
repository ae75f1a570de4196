/*
 * Turns captured scope audio and the declared listening level into a virtual SPL anchor plus
 * status fields for the GUI. update_listening_calibration runs once per frame: it honours a
 * pending reset, feeds the tracker the scope's mean square, solves an anchor from the tracker's
 * RMS, applies it only when the user asked and the estimate is ready, and reports whether the
 * anchor differs from the one the analysis uses. invalidate_anchor and clear_listener_estimate
 * drop an estimate once an input it depended on changes.
 */
#include "app/listening_calibration.hpp"

#include <algorithm>
#include <utility>
#include <fmt/format.h>

namespace app {

namespace {

EstimateReadiness readiness_of(calibration::ProgramLevelStatus status) {
    switch (status) {
        case calibration::ProgramLevelStatus::Idle: return EstimateReadiness::NoFreshCapture;
        case calibration::ProgramLevelStatus::Silent: return EstimateReadiness::WaitingForUsableAudio;
        case calibration::ProgramLevelStatus::Warming: return EstimateReadiness::Settling;
        case calibration::ProgramLevelStatus::Ready: return EstimateReadiness::Ready;
    }
    // Reached only for a value outside the listed enumerators.
    return EstimateReadiness::NoFreshCapture;
}

// Sum of squares of both ears in one 32-bit accumulator, left first, over 2n.
std::optional<float> scope_mean_square(std::span<const float> left, std::span<const float> right) {
    // Unequal spans use the shorter length. Example: both ears {0.5, 0.5} give 1.0 / 4 = 0.25.
    const size_t n = std::min(left.size(), right.size());
    if (n == 0) return std::nullopt;
    float sum = 0.0f;
    for (size_t i = 0; i < n; ++i) sum += left[i] * left[i];
    for (size_t i = 0; i < n; ++i) sum += right[i] * right[i];
    return sum / static_cast<float>(2 * n);
}

}  // namespace

void clear_listener_estimate(ListeningCalibration& c) {
    // A fresh tracker makes settling start again from zero.
    c.program_level = calibration::ProgramLevelTracker{};
    gui::CalibrationStatus& f = c.status;
    f.listener_estimate_error.reset();
    f.model_level_db_spl.reset();
    f.settled_seconds = 0.0f;
    f.estimate_readiness = EstimateReadiness::NoFreshCapture;
    f.estimate_applicable = false;
    // A pending apply request is dropped along with the estimate.
    c.asked.apply_estimate = false;
}

void invalidate_anchor(ListeningCalibration& c, StaleReason reason) {
    gui::CalibrationStatus& f = c.status;
    // A default anchor stays Default; any other anchor becomes Stale with the given reason.
    if (f.anchor_source.kind != AnchorKind::Default) f.anchor_source = AnchorSource{AnchorKind::Stale, reason};
    f.virtual_spl_anchor_db = kDefaultAnchorDb;
    clear_listener_estimate(c);
}

CalibrationStepResult update_listening_calibration(ListeningCalibration& c, float declared_level_db_spl,
                                                   float applied_anchor_db,
                                                   const std::optional<CaptureLevelInput>& capture, float dt) {
    CalibrationStepResult result;
    gui::CalibrationStatus& f = c.status;
    // exchange consumes the request, so a reset runs once per ask.
    if (std::exchange(c.asked.reset, false)) {
        f.virtual_spl_anchor_db = kDefaultAnchorDb;
        f.anchor_source = AnchorSource{};
        clear_listener_estimate(c);
    }

    calibration::ProgramLevelReading reading;
    if (!capture) {
        // Without capture the tracker restarts, so settling begins again when capture returns;
        // reading keeps its defaults.
        c.program_level = calibration::ProgramLevelTracker{};
    } else {
        reading = c.program_level.update_capture(scope_mean_square(capture->scope_left, capture->scope_right),
                                                 capture->sample_total, capture->sample_rate, dt);
    }
    f.estimate_readiness = readiness_of(reading.status);
    f.settled_seconds = reading.usable_seconds;

    std::optional<float> solved;
    // The error is recomputed every frame from the current reading.
    f.listener_estimate_error.reset();
    if (reading.rms) {
        auto s = calibration::try_anchor_for_observed_level(*reading.rms, declared_level_db_spl);
        if (s) {
            solved = *s;
        } else {
            f.listener_estimate_error = s.error();
        }
    }
    f.estimate_applicable = f.estimate_readiness == EstimateReadiness::Ready && solved.has_value();

    // The request is consumed whatever the outcome, so each ask logs exactly one line.
    if (std::exchange(c.asked.apply_estimate, false)) {
        if (f.listener_estimate_error) {
            result.log.push_back({CalibrationLog::Level::Warn, "Listener estimate rejected: " + f.listener_estimate_error->display()});
        } else if (!solved || !f.estimate_applicable) {
            result.log.push_back(
                {CalibrationLog::Level::Warn, "Listener estimate ignored until fresh usable program audio is ready"});
        } else {
            result.log.push_back(
                {CalibrationLog::Level::Info,
                 fmt::format("Listener-estimated virtual-SPL alignment: post-gain program RMS {:.5f}, declared nominal "
                             "level {:.1f} dB SPL; virtual anchor {:.1f} -> {:.1f} dB",
                             *reading.rms, declared_level_db_spl, f.virtual_spl_anchor_db, *solved)});
            // Apart from a reset or invalidation, the anchor changes only here.
            f.virtual_spl_anchor_db = *solved;
            f.anchor_source = AnchorSource{AnchorKind::ListenerEstimate};
        }
    }

    if (reading.rms) {
        calibration::PsychoacousticCalibration cal;
        // The model works in a fixed range from -20 to 120 dB SPL.
        cal.spl_min_db = -20.0f;
        cal.spl_max_db = 120.0f;
        cal.full_scale_sine_spl_db = f.virtual_spl_anchor_db;
        f.model_level_db_spl = cal.rms_to_spl_db(*reading.rms);
    } else {
        f.model_level_db_spl.reset();
    }

    // True whenever the anchor differs from what capture applied, for example right after an
    // estimate is applied; the frame then restarts analysis.
    result.restart_analysis = f.virtual_spl_anchor_db != applied_anchor_db;
    return result;
}

}  // namespace app
