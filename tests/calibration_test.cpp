/*
 * Exercises the calibration that maps a block's RMS to a sound pressure level: the order in which
 * invalid settings are reported, the conversions between RMS, SPL and the model's linear scale,
 * solving an anchor from a declared level, and the tracker that turns captured blocks into a
 * usable program-level reading. The three calibration values are the lower SPL clamp, the upper
 * SPL clamp and the SPL of a full-scale sine, which acts as the anchor.
 */
#include <gtest/gtest.h>

#include <cmath>
#include <limits>
#include <string>
#include <vector>

#include "calibration.hpp"
#include "util/panic.hpp"

namespace {

using calibration::CalibrationSolveErrorKind;
using calibration::ProgramLevelStatus;
using calibration::PsychoacousticCalibration;

const float kNaN = std::numeric_limits<float>::quiet_NaN();
const float kInf = std::numeric_limits<float>::infinity();

TEST(Calibration, ValidationMessagesInRuleOrder) {
    struct Case { PsychoacousticCalibration c; const char* message; };
    // Where it can, each invalid case also breaks a later rule, so the expected message shows the
    // rule order: finiteness of the anchor, then of the bounds, then bound order, then the linear
    // scale; all-NaN input reports the anchor.
    for (auto t : std::vector<Case>{
             {{-20, 120, 96}, nullptr},
             {{-20, 120, kInf}, "full-scale sine SPL must be finite"},
             {{kNaN, kNaN, kNaN}, "full-scale sine SPL must be finite"},
             {{-20, kInf, 96}, "SPL clamp bounds must be finite"},
             {{kNaN, 120, 96}, "SPL clamp bounds must be finite"},
             {{130, 120, 96}, "SPL clamp lower bound must not exceed the upper bound"},
             // A huge anchor drives the reference amplitude to zero in 32 bits.
             {{-20, 120, 1e30f}, "calibration produces an invalid model-reference linear scale"},
             {{-20, 120, -1e30f}, "calibration produces an invalid model-reference linear scale"},
             // Bounds far apart overflow the scale for the bound itself.
             {{-20, 3e38f, 96}, "calibration produces an invalid model-reference linear scale"},
         }) {
        auto m = t.c.validation_error();
        if (t.message == nullptr) {
            EXPECT_FALSE(m.has_value());
        } else {
            ASSERT_TRUE(m.has_value()) << t.message;
            EXPECT_EQ(*m, t.message);
        }
    }
}

TEST(Calibration, PascalScaleRuleIsReachable) {
    // 10^(F/20) overflows double only for anchors near float max, where the linear-scale rule fails
    // first; the pascal rule is still checked on its own value.
    PsychoacousticCalibration c{-20, 120, 96};
    EXPECT_NEAR(c.pascal_scale(), std::pow(10.0, 96.0 / 20.0) * 2.8284271247461906e-5, 1e-12);
}

TEST(Calibration, RmsToSplDb) {
    PsychoacousticCalibration c{-20, 120, 96};
    // A full-scale sine has RMS 1/√2, so its level is the anchor, 96. The level follows 96 +
    // 20·log10(rms·√2), e.g. rms 10 gives 96 + 23.0103 = 119.0103, and the result is clamped to
    // [-20, 120], with 0 and NaN mapping to the lower bound.
    EXPECT_NEAR(c.rms_to_spl_db(0.70710677f), 96.0f, 1e-4f);
    EXPECT_EQ(c.rms_to_spl_db(0.0f), -20.0f);
    EXPECT_EQ(c.rms_to_spl_db(kNaN), -20.0f);
    EXPECT_EQ(c.rms_to_spl_db(10.0f), 119.0103f);
    EXPECT_EQ(c.rms_to_spl_db(1000.0f), 120.0f);
    PsychoacousticCalibration reversed{130, 120, 96};
    // Reversed bounds are not reported here as an error value; they panic when used.
    EXPECT_THROW(reversed.rms_to_spl_db(0.5f), util::Panic);
}

TEST(Calibration, ModelReferenceScaleBringsSineToUnitPeak) {
    PsychoacousticCalibration c{-20, 120, 96};
    // A full-scale sine (peak 1) is at the anchor: its scale is 1.
    EXPECT_NEAR(c.model_reference_linear_scale(96.0f), 1.0f, 1e-4f);
    // The scale is 10^((96 - L)/20): a level 20 dB below the anchor needs a factor of 10.
    EXPECT_NEAR(c.model_reference_linear_scale(76.0f), 10.0f, 1e-3f);
}

TEST(Calibration, AnchorSolve) {
    struct Case { float rms, declared; std::optional<float> anchor; std::string error; };
    for (auto t : std::vector<Case>{
             {0.1f, 75.0f, 91.9897f, ""},
             {0.1f, 25.0f, 41.9897f, ""},
             {0.1f, 100.0f, 116.9897f, ""},
             {5e-7f, 75.0f, std::nullopt, "no usable program signal"},
             {kNaN, 75.0f, std::nullopt, "program level is not finite"},
             {kInf, 75.0f, std::nullopt, "program level is not finite"},
             {0.1f, kNaN, std::nullopt, "declared level is not finite"},
             {0.1f, 24.9f, std::nullopt, "declared level is outside the control range"},
             {0.1f, 100.1f, std::nullopt, "declared level is outside the control range"},
             {3e38f, 75.0f, std::nullopt, "resulting anchor is invalid: calibration produces an invalid model-reference linear scale"},
         }) {
        // The anchor is the declared level minus the block's level relative to a full-scale sine:
        // rms 0.1 gives 20·log10(0.1·√2) = -16.9897, so declaring 75 yields 91.9897. Declared
        // levels must lie in [25, 100], and an RMS of 3e38 drives the anchor so far down that its
        // model-reference scale is invalid.
        auto r = calibration::try_anchor_for_observed_level(t.rms, t.declared);
        if (t.anchor) {
            ASSERT_TRUE(r.has_value()) << t.rms << " " << t.declared;
            EXPECT_NEAR(*r, *t.anchor, 1e-4f);
        } else {
            ASSERT_FALSE(r.has_value());
            EXPECT_EQ(r.error().display(), t.error);
        }
    }
}

TEST(Calibration, ProgramLevelTrackerStates) {
    calibration::ProgramLevelTracker t;
    uint64_t pos = 0;
    auto first = t.update_capture(0.01f, pos, 48000.0f, 1.0f / 60);
    EXPECT_EQ(first.status, ProgramLevelStatus::Idle);
    EXPECT_FALSE(first.rms);
    int frames = 0;
    calibration::ProgramLevelReading r;
    do {
        // 800 samples per update of 1/60 s is 48000 Hz in real time, so usable time grows by 1/60
        // s with each update and Ready arrives after about 3 s, or 180 updates.
        pos += 800;
        r = t.update_capture(0.01f, pos, 48000.0f, 1.0f / 60);
        ++frames;
        if (r.status == ProgramLevelStatus::Warming) {
            EXPECT_NEAR(r.usable_seconds, frames / 60.0f, 1e-4f);
        }
    } while (r.status != ProgramLevelStatus::Ready && frames < 1000);
    EXPECT_NEAR(frames, 180, 1);
    ASSERT_TRUE(r.rms);
    // The 0.01 passed in is a mean square; the ready reading reports its square root, 0.1.
    EXPECT_NEAR(*r.rms, 0.1f, 1e-5f);

    // A silent block forgets the estimate.
    pos += 800;
    r = t.update_capture(0.0f, pos, 48000.0f, 1.0f / 60);
    EXPECT_EQ(r.status, ProgramLevelStatus::Silent);
    EXPECT_FALSE(r.rms);

    // One second of new samples in one update counts only 0.25 s.
    pos += 48000;
    r = t.update_capture(0.01f, pos, 48000.0f, 1.0f);
    EXPECT_EQ(r.status, ProgramLevelStatus::Warming);
    EXPECT_FLOAT_EQ(r.usable_seconds, 0.25f);

    // No new samples: the reading holds until 0.5 s have passed, then drops to Idle.
    for (int i = 0; i < 29; ++i) {
        r = t.update_capture(0.01f, pos, 48000.0f, 1.0f / 60);
        EXPECT_EQ(r.status, ProgramLevelStatus::Warming) << i;
        EXPECT_TRUE(r.rms);
    }
    r = t.update_capture(0.01f, pos, 48000.0f, 1.0f / 60);
    // The 30th update without new samples brings the gap to 0.5 s and is not checked; the 31st is
    // past it.
    r = t.update_capture(0.01f, pos, 48000.0f, 1.0f / 60);
    EXPECT_EQ(r.status, ProgramLevelStatus::Idle);
    EXPECT_FALSE(r.rms);
    EXPECT_EQ(r.usable_seconds, 0.0f);

    // No block held: Idle. A counter going backwards or a bad rate restarts.
    pos += 800;
    r = t.update_capture(std::nullopt, pos, 48000.0f, 1.0f / 60);
    EXPECT_EQ(r.status, ProgramLevelStatus::Idle);
    // A position lower than the last one restarts the tracker at that position instead of counting
    // a negative span; a NaN rate also restarts it and takes the new position.
    r = t.update_capture(0.01f, pos - 1, 48000.0f, 1.0f / 60);
    EXPECT_EQ(r.status, ProgramLevelStatus::Idle);
    EXPECT_EQ(t.last_position, pos - 1);
    r = t.update_capture(0.01f, pos + 800, kNaN, 1.0f / 60);
    EXPECT_EQ(r.status, ProgramLevelStatus::Idle);
    EXPECT_EQ(t.last_position, pos + 800);
}

}  // namespace
