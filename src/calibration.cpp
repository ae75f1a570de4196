/*
 * Converts between sample-domain levels and dB SPL under an anchor, which is the declared SPL of a
 * full-scale sine. It checks that an anchor keeps the derived scales finite and nonzero, and
 * solves for the anchor from a measured program RMS and a declared level. ProgramLevelTracker
 * turns periodic capture reports of mean square and sample position into a smoothed RMS with a
 * warm-up and a status.
 */
#include "calibration.hpp"

#include <cmath>

#include "util/panic.hpp"

namespace calibration {
namespace {

// This is 20·log10(√2): a sine's peak sits this many dB above its RMS, so a full-scale sine (RMS
// 1/√2) reads exactly the anchor.
constexpr float kSineRmsOffsetDb = 3.0103f;

bool zero_or_inf(float x) { return x == 0.0f || std::isinf(x); }
bool zero_or_inf(double x) { return x == 0.0 || std::isinf(x); }

}  // namespace

std::optional<std::string_view> PsychoacousticCalibration::validation_error() const {
    const float f = full_scale_sine_spl_db;
    if (!std::isfinite(f)) return "full-scale sine SPL must be finite";
    if (!std::isfinite(spl_min_db) || !std::isfinite(spl_max_db)) return "SPL clamp bounds must be finite";
    if (spl_min_db > spl_max_db) return "SPL clamp lower bound must not exceed the upper bound";
    // Probes the clamp bounds and the fixed -20 and 120 dB extremes. An anchor far from them makes
    // the power underflow to zero or overflow to infinity, which would make
    // model_reference_linear_scale return infinity or zero.
    for (float level : {spl_min_db, spl_max_db, -20.0f, 120.0f}) {
        float a = std::pow(10.0f, (level - f - kSineRmsOffsetDb) / 20.0f);
        float s = 1.0f / (a * 1.4142135f);
        if (zero_or_inf(a) || zero_or_inf(s)) return "calibration produces an invalid model-reference linear scale";
    }
    if (zero_or_inf(pascal_scale())) return "calibration produces an invalid pascal scale";
    return std::nullopt;
}

float PsychoacousticCalibration::rms_to_spl_db(float rms) const {
    if (std::isnan(spl_min_db) || std::isnan(spl_max_db) || spl_min_db > spl_max_db) {
        util::panic("SPL clamp bounds must be ordered and not NaN");
    }
    float r = rms > 1e-12f ? rms : 1e-12f;  // NaN fails the comparison and becomes 1e-12 too
    // With the default anchor of 96, an rms of 0.1 gives -20 + 96 + 3.01 = 79.01 dB. The floor of
    // 1e-12 gives -240 + 99.01 = -140.99, which is clamped up to -20.
    float level = std::log10(r) * 20.0f + full_scale_sine_spl_db + kSineRmsOffsetDb;
    return std::fmin(spl_max_db, std::fmax(spl_min_db, level));
}

double PsychoacousticCalibration::pascal_scale() const {
    // With the default anchor of 96, 10^4.8 ≈ 63096 times the constant gives about 1.785.
    return std::pow(10.0, static_cast<double>(full_scale_sine_spl_db) / 20.0) * 2.8284271247461906e-5;
}

float PsychoacousticCalibration::model_reference_linear_scale(float level_db) const {
    float a = std::pow(10.0f, (level_db - full_scale_sine_spl_db - kSineRmsOffsetDb) / 20.0f);
    return 1.0f / (a * std::sqrt(2.0f));
}

std::string CalibrationSolveError::display() const {
    switch (kind) {
        case CalibrationSolveErrorKind::ProgramLevelNotFinite: return "program level is not finite";
        case CalibrationSolveErrorKind::NoUsableProgramSignal: return "no usable program signal";
        case CalibrationSolveErrorKind::DeclaredLevelNotFinite: return "declared level is not finite";
        case CalibrationSolveErrorKind::DeclaredLevelOutsideControlRange:
            return "declared level is outside the control range";
        case CalibrationSolveErrorKind::InvalidCalibration: return "resulting anchor is invalid: " + message;
    }
    return {};
}

std::expected<float, CalibrationSolveError> try_anchor_for_observed_level(float r, float d) {
    auto fail = [](CalibrationSolveErrorKind k, std::string m = {}) {
        return std::unexpected(CalibrationSolveError{k, std::move(m)});
    };
    if (!std::isfinite(r)) return fail(CalibrationSolveErrorKind::ProgramLevelNotFinite);
    if (r < 1e-6f) return fail(CalibrationSolveErrorKind::NoUsableProgramSignal);
    if (!std::isfinite(d)) return fail(CalibrationSolveErrorKind::DeclaredLevelNotFinite);
    if (d < 25.0f || d > 100.0f) return fail(CalibrationSolveErrorKind::DeclaredLevelOutsideControlRange);
    // Inverts rms_to_spl_db. For r = 0.1 and d = 75, f = 75 + 20 - 3.01 = 91.99, and
    // rms_to_spl_db(0.1) under that anchor returns 75.
    float f = d + std::log10(r) * -20.0f - kSineRmsOffsetDb;
    // The anchor is validated with the default clamp bounds, not any the caller later uses.
    PsychoacousticCalibration c{-20.0f, 120.0f, f};
    if (auto m = c.validation_error()) return fail(CalibrationSolveErrorKind::InvalidCalibration, std::string(*m));
    return f;
}

// A first call, a position that moves backwards, or a non-positive or non-finite sample rate
// restarts from Idle. An unchanged position is a stall, and an advance feeds the new mean square
// into the average.
ProgramLevelReading ProgramLevelTracker::update_capture(std::optional<float> mean_square, uint64_t position,
                                                        float sample_rate, float elapsed_seconds) {
    auto restart = [&]() {
        last_position = position;
        smoothed_mean_square.reset();
        usable_seconds = 0.0f;
        stale_seconds = 0.0f;
        status = ProgramLevelStatus::Idle;
        return ProgramLevelReading{};
    };
    auto forget = [&](ProgramLevelStatus s) {
        smoothed_mean_square.reset();
        usable_seconds = 0.0f;
        status = s;
        return ProgramLevelReading{std::nullopt, 0.0f, s};
    };
    if (!last_position) return restart();
    if (position < *last_position || !(std::isfinite(sample_rate) && sample_rate > 0.0f)) return restart();
    if (position == *last_position) {
        // Negative elapsed times add nothing and non-finite ones are ignored. Once 0.5 s of stalls
        // add up, the average is dropped; stale_seconds is not reset there, so every later stalled
        // call stays Idle until the position moves.
        if (std::isfinite(elapsed_seconds)) stale_seconds += std::fmax(elapsed_seconds, 0.0f);
        if (stale_seconds >= 0.5f) return forget(ProgramLevelStatus::Idle);
        std::optional<float> rms;
        if (smoothed_mean_square) rms = std::sqrt(*smoothed_mean_square);
        return ProgramLevelReading{rms, usable_seconds, status};
    }
    uint64_t dt_samples = position - *last_position;
    last_position = position;
    stale_seconds = 0.0f;
    if (!mean_square) return forget(ProgramLevelStatus::Idle);
    float ms = *mean_square;
    if (!std::isfinite(ms) || ms < 1e-12f) return forget(ProgramLevelStatus::Silent);
    float dt = static_cast<float>(static_cast<double>(dt_samples) / static_cast<double>(sample_rate));
    if (!std::isfinite(dt)) dt = 0.0f;
    // Capping the step at 0.25 s keeps one late report from swinging the average or the warm-up.
    // For scale, 480 samples at 48 kHz is 0.01 s.
    dt = std::fmin(dt, 0.25f);
    float m = ms;
    if (smoothed_mean_square) {
        float prev = *smoothed_mean_square;
        // One-pole smoothing with a 3 s time constant: a 0.25 s step moves 1 - e^(-1/12), about
        // 8%, of the way to the new value. The first value after a reset is taken as is.
        m = (ms - prev) * (1.0f - std::exp(-dt / 3.0f)) + prev;
    }
    smoothed_mean_square = m;
    usable_seconds = std::fmin(usable_seconds + dt, 3.0f);
    // Ready needs 3 s of usable signal, which at the 0.25 s cap takes at least 12 advancing
    // reports.
    status = usable_seconds < 3.0f ? ProgramLevelStatus::Warming : ProgramLevelStatus::Ready;
    return ProgramLevelReading{std::sqrt(m), usable_seconds, status};
}

}  // namespace calibration
