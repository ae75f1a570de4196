#include "app/listening_calibration.hpp"

#include <gtest/gtest.h>

#include <vector>

using app::AnchorKind;
using app::CalibrationLog;
using app::EstimateReadiness;

namespace {

// A steady capture at 48 kHz shown to the calibration frame by frame, with the restart bookkeeping
// of the frame routine: a restart takes the current anchor as the applied one.
struct Harness {
    app::ListeningCalibration calibration;
    gui::CalibrationStatus& fields = calibration.status;
    float declared = 75.0f;  // the declared listening level, dB SPL
    float applied_anchor = app::kDefaultAnchorDb;
    int restarts = 0;
    uint64_t total = 0;
    std::vector<float> left = std::vector<float>(8192, 0.1f);
    std::vector<float> right = std::vector<float>(8192, 0.1f);
    std::vector<CalibrationLog> log;
    bool capture = true;

    void frame(float dt = 1.0f / 60.0f) {
        total += static_cast<uint64_t>(48000.0f * dt + 0.5f);
        std::optional<app::CaptureLevelInput> input;
        if (capture) input = app::CaptureLevelInput{left, right, total, 48000.0f};
        const auto r = app::update_listening_calibration(calibration, declared, applied_anchor, input, dt);
        log.insert(log.end(), r.log.begin(), r.log.end());
        if (r.restart_analysis) {
            ++restarts;
            applied_anchor = fields.virtual_spl_anchor_db;
        }
    }
    void frames(int n) {
        for (int i = 0; i < n; ++i) frame();
    }
};

}  // namespace

TEST(ListeningCalibration, SettledProgramGivesTheAnchorAndOneRestart) {
    Harness h;
    h.frame();  // the first total is only recorded
    EXPECT_EQ(h.fields.estimate_readiness, EstimateReadiness::NoFreshCapture);
    h.frames(60);
    EXPECT_EQ(h.fields.estimate_readiness, EstimateReadiness::Settling);
    EXPECT_FALSE(h.fields.estimate_applicable);

    // Too early: ignored, nothing changes.
    h.calibration.asked.apply_estimate = true;
    h.frame();
    ASSERT_EQ(h.log.size(), 1u);
    EXPECT_EQ(h.log[0].level, CalibrationLog::Level::Warn);
    EXPECT_EQ(h.log[0].text, "Listener estimate ignored until fresh usable program audio is ready");
    EXPECT_EQ(h.fields.virtual_spl_anchor_db, 96.0f);
    EXPECT_FALSE(h.calibration.asked.apply_estimate);

    h.frames(130);  // past 3 s of steady audio
    EXPECT_EQ(h.fields.estimate_readiness, EstimateReadiness::Ready);
    EXPECT_FLOAT_EQ(h.fields.settled_seconds, 3.0f);
    EXPECT_TRUE(h.fields.estimate_applicable);
    EXPECT_NEAR(*h.fields.model_level_db_spl, 96.0f - 20.0f + 3.0103f, 1e-3);
    EXPECT_EQ(h.restarts, 0);

    h.calibration.asked.apply_estimate = true;
    h.frame();
    ASSERT_EQ(h.log.size(), 2u);
    EXPECT_EQ(h.log[1].level, CalibrationLog::Level::Info);
    EXPECT_EQ(h.log[1].text,
              "Listener-estimated virtual-SPL alignment: post-gain program RMS 0.10000, declared nominal level 75.0 dB "
              "SPL; virtual anchor 96.0 -> 92.0 dB");
    EXPECT_NEAR(h.fields.virtual_spl_anchor_db, 75.0 + 20.0 - 3.0103, 1e-3);  // 91.99
    EXPECT_EQ(h.fields.anchor_source.kind, AnchorKind::ListenerEstimate);
    EXPECT_NEAR(*h.fields.model_level_db_spl, 75.0f, 1e-3);  // the model now hears the declared level
    EXPECT_EQ(h.restarts, 1);
    EXPECT_EQ(h.applied_anchor, h.fields.virtual_spl_anchor_db);
    h.frames(10);
    EXPECT_EQ(h.restarts, 1);

    // A gain change afterwards: back to 96, stale, one more restart.
    app::invalidate_anchor(h.calibration, app::StaleReason::AnalysisGainChanged);
    EXPECT_EQ(h.fields.anchor_source, (app::AnchorSource{AnchorKind::Stale, app::StaleReason::AnalysisGainChanged}));
    EXPECT_EQ(h.fields.estimate_readiness, EstimateReadiness::NoFreshCapture);
    EXPECT_EQ(h.fields.settled_seconds, 0.0f);
    h.frames(10);
    EXPECT_EQ(h.restarts, 2);
    EXPECT_EQ(h.applied_anchor, 96.0f);
}

TEST(ListeningCalibration, GainChangeOnTheDefaultAnchorRestartsNothing) {
    Harness h;
    h.frames(200);
    // "Apply estimate" pressed in the frame of the gain change: the estimate it meant is gone.
    h.calibration.asked.apply_estimate = true;
    app::invalidate_anchor(h.calibration, app::StaleReason::AnalysisGainChanged);
    EXPECT_EQ(h.fields.anchor_source.kind, AnchorKind::Default);
    EXPECT_FALSE(h.calibration.asked.apply_estimate);
    h.frames(5);
    EXPECT_EQ(h.restarts, 0);
    EXPECT_TRUE(h.log.empty());
    EXPECT_EQ(h.fields.virtual_spl_anchor_db, 96.0f);
}

TEST(ListeningCalibration, ResetReturnsToTheDefaultAnchor) {
    Harness h;
    h.frames(200);
    h.calibration.asked.apply_estimate = true;
    h.frame();
    ASSERT_EQ(h.restarts, 1);
    h.calibration.asked.reset = true;
    h.frame();
    EXPECT_FALSE(h.calibration.asked.reset);
    EXPECT_EQ(h.fields.virtual_spl_anchor_db, 96.0f);
    EXPECT_EQ(h.fields.anchor_source.kind, AnchorKind::Default);
    EXPECT_EQ(h.restarts, 2);
}

TEST(ListeningCalibration, RejectedAndUnavailableEstimates) {
    // Silence: waiting for usable audio, no level to solve.
    Harness silent;
    std::fill(silent.left.begin(), silent.left.end(), 0.0f);
    std::fill(silent.right.begin(), silent.right.end(), 0.0f);
    silent.frames(10);
    EXPECT_EQ(silent.fields.estimate_readiness, EstimateReadiness::WaitingForUsableAudio);
    EXPECT_FALSE(silent.fields.model_level_db_spl);
    EXPECT_FALSE(silent.fields.listener_estimate_error);

    // A declared level outside 25..100: the solve fails and an apply request is rejected.
    Harness loud;
    loud.declared = 120.0f;
    loud.frames(200);
    ASSERT_TRUE(loud.fields.listener_estimate_error);
    EXPECT_EQ(loud.fields.listener_estimate_error->display(), "declared level is outside the control range");
    EXPECT_FALSE(loud.fields.estimate_applicable);
    loud.calibration.asked.apply_estimate = true;
    loud.frame();
    ASSERT_EQ(loud.log.size(), 1u);
    EXPECT_EQ(loud.log[0].text, "Listener estimate rejected: declared level is outside the control range");
    EXPECT_EQ(loud.fields.virtual_spl_anchor_db, 96.0f);

    // Without a capture: no fresh capture, no model level.
    Harness none;
    none.capture = false;
    none.frames(10);
    EXPECT_EQ(none.fields.estimate_readiness, EstimateReadiness::NoFreshCapture);
    EXPECT_FALSE(none.fields.model_level_db_spl);
    EXPECT_EQ(none.restarts, 0);
}
