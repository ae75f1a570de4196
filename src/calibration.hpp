#pragma once
// Level calibration: the declared SPL of a full-scale sine (the virtual anchor), the clamp bounds
// of computed levels, and the listening-level solve that finds an anchor from an observed program.
#include <cstdint>
#include <expected>
#include <optional>
#include <string>
#include <string_view>

namespace calibration {

struct PsychoacousticCalibration {
    float spl_min_db = -20.0f;
    float spl_max_db = 120.0f;
    float full_scale_sine_spl_db = 96.0f;

    // None when usable, else the message of the first failing rule.
    std::optional<std::string_view> validation_error() const;
    // Clamped level in dB SPL of a sample-domain RMS value.
    float rms_to_spl_db(float rms) const;
    // Pascals of peak pressure per unit of sample amplitude.
    double pascal_scale() const;
    // Gain that brings a sine of the given level to unit peak amplitude.
    float model_reference_linear_scale(float level_db) const;
};

enum class CalibrationSolveErrorKind : uint8_t {
    ProgramLevelNotFinite,
    NoUsableProgramSignal,
    DeclaredLevelNotFinite,
    DeclaredLevelOutsideControlRange,
    InvalidCalibration,
};

struct CalibrationSolveError {
    CalibrationSolveErrorKind kind;
    std::string message;  // the validation message of InvalidCalibration
    std::string display() const;
};

// The anchor under which program_rms has the declared level.
std::expected<float, CalibrationSolveError> try_anchor_for_observed_level(float program_rms,
                                                                         float declared_level_db_spl);

enum class ProgramLevelStatus : uint8_t { Idle = 0, Silent = 1, Warming = 2, Ready = 3 };

struct ProgramLevelReading {
    std::optional<float> rms;
    float usable_seconds = 0.0f;
    ProgramLevelStatus status = ProgramLevelStatus::Idle;
};

struct ProgramLevelTracker {
    std::optional<uint64_t> last_position;
    std::optional<float> smoothed_mean_square;
    float usable_seconds = 0.0f;
    float stale_seconds = 0.0f;
    ProgramLevelStatus status = ProgramLevelStatus::Idle;

    ProgramLevelReading update_capture(std::optional<float> mean_square, uint64_t position, float sample_rate,
                                       float elapsed_seconds);
};

}  // namespace calibration
