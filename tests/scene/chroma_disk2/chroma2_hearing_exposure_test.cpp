// Hearing gates and the stereo fold, the auto-exposure, the drive sums and the root core, with the
// worked numbers of their definitions.
#include <gtest/gtest.h>

#include <cmath>
#include <memory>
#include <vector>

#include "scene/chroma_disk2/stages.hpp"
#include "../../support/snapshot_builder.hpp"

namespace cd2 = scene::chroma_disk2;

namespace {

std::vector<float> flat(std::size_t n, float v) { return std::vector<float>(n, v); }

// Each test starts from a heap-allocated fresh state and default params, and tests that need a
// clean slate replace `state` with a new one rather than resetting fields.
struct Hearing : ::testing::Test {
    std::unique_ptr<cd2::Chroma2State> state = std::make_unique<cd2::Chroma2State>();
    cd2::Chroma2Params params;

    // One frozen frame: the helix takes the folded tonal values at once.
    void hear_frozen(const SnapshotBuilder& b) {
        // Freezing is switched on before `frame_step`, so the frame is taken as frozen and the
        // helix takes the folded values in one step instead of smoothing toward them.
        state->freeze_enabled = true;
        const auto v = cd2::frame_step(*state, b.peek(), 0.0f, 60.0f);
        cd2::hearing_stage(*state, params, v);
    }
};

TEST_F(Hearing, StereoFoldOfTwoAndThree) {
    struct Case {
        cd2::StereoFold fold;
        float want;
    };
    // Left ears are 2 and right ears 3 in every bin: the quadratic mean is sqrt((4 + 9) / 2) =
    // sqrt(6.5) ≈ 2.55, the better ear is max(2, 3) = 3, and the mean is (2 + 3) / 2 = 2.5.
    for (const Case& c : {Case{cd2::StereoFold::quadratic_mean, std::sqrt(6.5f)}, Case{cd2::StereoFold::better_ear, 3.0f},
                          Case{cd2::StereoFold::mean, 2.5f}}) {
        // Each fold gets a new state so the previous case's helix and diagnostics cannot leak into
        // this one.
        state = std::make_unique<cd2::Chroma2State>();
        params.stereo_fold = c.fold;
        SnapshotBuilder b;
        b.two_ears().cqt_frame(512, flat(cd2::kTotalBins, 2.0f), flat(cd2::kTotalBins, 3.0f));
        hear_frozen(b);
        EXPECT_FLOAT_EQ(state->helix[640], c.want);
        // All 1296 helix bins carry the same folded value, so the folded sum divided by 1296 is
        // the per-bin fold.
        EXPECT_NEAR(state->diagnostics.hearing.folded_raw_sum / 1296.0f, c.want, 1e-4f);
        // The right ear's own raw sum does not depend on the fold: 3 × 1296 = 3888.
        EXPECT_NEAR(state->diagnostics.hearing.right.raw_sum, 3.0f * 1296.0f, 0.01f);
    }
}

TEST_F(Hearing, OneEarIgnoresTheRightChannel) {
    SnapshotBuilder b;
    // With this presentation only the left ear is heard: the helix gets the left value 2, and the
    // right diagnostics stay at zero although a right frame is present.
    b.presentation(255).cqt_frame(512, flat(cd2::kTotalBins, 2.0f), flat(cd2::kTotalBins, 3.0f));
    hear_frozen(b);
    EXPECT_FLOAT_EQ(state->helix[0], 2.0f);
    EXPECT_EQ(state->diagnostics.hearing.right.raw_sum, 0.0f);
}

TEST_F(Hearing, GatesOffGiveTheRawMagnitudesWithoutResidue) {
    // With both gates off the magnitudes pass through unweighted, so nothing is rejected and the
    // residue sum is exactly zero.
    params.tonal_gating = 0.0f;
    params.audibility_amount = 0.0f;
    SnapshotBuilder b;
    b.cqt_frame(512, flat(cd2::kTotalBins, 0.3f))
        .excitation(flat(1024, 0.0f), flat(1024, 0.0f))
        .tonality(flat(53, 0.0f), flat(53, 0.0f));
    hear_frozen(b);
    EXPECT_FLOAT_EQ(state->helix[77], 0.3f);
    EXPECT_EQ(state->diagnostics.hearing.folded_residue_sum, 0.0f);
}

TEST_F(Hearing, DefaultTonalGateKeeps35PercentOfAnAtonalBin) {
    SnapshotBuilder b;
    b.cqt_frame(512, flat(cd2::kTotalBins, 1.0f)).tonality(flat(53, 0.0f), flat(53, 0.0f));
    hear_frozen(b);
    // A fully atonal bin (tonality 0) under the default gating keeps 35 %, so 65 % of its
    // magnitude is counted as rejected on the left and after folding.
    EXPECT_NEAR(state->helix[500], 0.35f, 1e-6f);
    EXPECT_NEAR(state->diagnostics.hearing.folded_rejected_fraction, 0.65f, 1e-5f);
    EXPECT_NEAR(state->diagnostics.hearing.left.rejected_fraction, 0.65f, 1e-5f);
    // A bin at the gate's half-point keeps 0.35 + 0.65 x 0.5.
    params.tonal_gating = 1.0f;
    SnapshotBuilder half;
    half.cqt_frame(1024, flat(cd2::kTotalBins, 1.0f)).tonality(flat(53, 0.05f), flat(53, 0.05f));
    // A new state so the half-point frame is heard on a helix that still holds its initial values.
    state = std::make_unique<cd2::Chroma2State>();
    hear_frozen(half);
    EXPECT_NEAR(state->helix[500], 0.5f, 1e-6f);
}

TEST_F(Hearing, AudibilityGateSmoothsPerBinOnNewFrames) {
    params.tonal_gating = 0.0f;
    SnapshotBuilder b;
    b.cqt_frame(512, flat(cd2::kTotalBins, 1.0f)).excitation(flat(1024, 0.0f), flat(1024, 0.0f));
    // Zero excitation pulls the gate target to 0, and a nonzero time step makes this a live,
    // non-frozen frame.
    auto v = cd2::frame_step(*state, b.peek(), 0.016f, 60.0f);
    cd2::hearing_stage(*state, params, v);
    // The smoothed gate moves from 1 by one hop's coefficient toward 0.
    EXPECT_NEAR(state->audibility_left[0], 1.0f - 0.0289073f, 1e-6f);
    // The same frame again leaves the gate where it is.
    v = cd2::frame_step(*state, b.peek(), 0.016f, 60.0f);
    // The snapshot still has frame index 512, so no new hop has passed and the gate must not move.
    cd2::hearing_stage(*state, params, v);
    EXPECT_NEAR(state->audibility_left[0], 1.0f - 0.0289073f, 1e-6f);
}

TEST_F(Hearing, ShortAndLongFramesAreCutAtTheirLength) {
    SnapshotBuilder b;
    params.tonal_gating = 0.0f;
    b.cqt_frame(512, flat(2000, 1.0f));
    hear_frozen(b);
    // A 2000-bin frame of ones is cut to the helix's 1296 bins, giving a sum of exactly 1296.
    EXPECT_FLOAT_EQ(state->diagnostics.hearing.folded_raw_sum, 1296.0f);
    // Frozen: the bins past a short frame are zero; live they decay by 0.9 per new frame.
    state = std::make_unique<cd2::Chroma2State>();
    state->helix.fill(1.0f);
    SnapshotBuilder s;
    s.cqt_frame(512, flat(1000, 1.0f));
    hear_frozen(s);
    EXPECT_EQ(state->helix[1100], 0.0f);
    state = std::make_unique<cd2::Chroma2State>();
    const auto v = cd2::frame_step(*state, s.peek(), 0.016f, 60.0f);
    // The helix is filled after `frame_step`, so the decay in `hearing_stage` acts on a value of
    // exactly 1.
    state->helix.fill(1.0f);
    cd2::hearing_stage(*state, params, v);
    // Bin 1100 lies past the 1000-bin frame: on one new live frame it drops from 1 to 0.9.
    EXPECT_FLOAT_EQ(state->helix[1100], 0.9f);
}

TEST(Chroma2Drive, FoldedDriveSum) {
    const std::vector<float> ones(cd2::kTotalBins, 1.0f);
    const std::vector<float> zeros(cd2::kTotalBins, 0.0f);
    // For all-ones input this value equals 9 × (1 − e^−1) ≈ 5.68909, the same as the next call
    // gives.
    EXPECT_NEAR(cd2::folded_drive_sum(ones, 0.0f, 1.0f), 5.68909f, 1e-5f);
    EXPECT_NEAR(cd2::folded_drive_sum(ones, 700.5f, 1.0f), 9.0f * (1.0f - std::exp(-1.0f)), 1e-5f);
    // A zero helix, an empty helix and a negative last argument each give exactly zero.
    EXPECT_EQ(cd2::folded_drive_sum(zeros, 0.0f, 38.0f), 0.0f);
    EXPECT_EQ(cd2::folded_drive_sum({}, 10.0f, 38.0f), 0.0f);
    EXPECT_EQ(cd2::folded_drive_sum(ones, 10.0f, -5.0f), 0.0f);
    // Non-finite and negative helix values count as 0.
    std::vector<float> bad(cd2::kTotalBins, NAN);
    bad[144 * 3] = -1.0f;
    // The NaN bins and the one negative bin all count as zero, so the whole sum is zero.
    EXPECT_EQ(cd2::folded_drive_sum(bad, 0.0f, 1.0f), 0.0f);
}

struct Exposure : Hearing {
    cd2::SceneUniforms u;
    float target_for(float n5, float ref) {
        params.exposure_ref_sone = ref;
        SnapshotBuilder b;
        b.loudness(1.0f, 1.0f, n5, n5);
        state->freeze_enabled = true;
        // The frozen snapshot is cleared on each call because `target_for` runs several times on
        // the same state.
        state->frozen_snapshot.reset();
        const auto v = cd2::frame_step(*state, b.peek(), 0.0f, 60.0f);
        cd2::exposure_stage(*state, params, v, u);
        return state->diagnostics.exposure_target;
    }
};

TEST_F(Exposure, TargetsFromN5) {
    // The target is sqrt(ref / N5), clamped at 4: 20/20 gives 1; 20/1 gives sqrt(20) ≈ 4.47,
    // clamped to 4; N5 = 0 is floored to 0.05, giving sqrt(20) and again 4; 10/40 gives sqrt(0.25)
    // = 0.5.
    EXPECT_FLOAT_EQ(target_for(20.0f, 20.0f), 1.0f);
    EXPECT_FLOAT_EQ(target_for(1.0f, 20.0f), 4.0f);                     // sqrt(20) clamped
    EXPECT_FLOAT_EQ(target_for(0.0f, 1.0f), 4.0f);                      // N5 floored at 0.05 sone
    EXPECT_FLOAT_EQ(target_for(40.0f, 10.0f), 0.5f);
    EXPECT_FLOAT_EQ(state->layers.exposure, 0.5f);                      // frozen takes the target
    // The disk gain uniform is the exposure times `disk_gain`.
    EXPECT_FLOAT_EQ(u.style.z, 0.5f * params.disk_gain);
}

TEST_F(Exposure, LiveExposureMovesWithAOneSecondConstant) {
    params.exposure_ref_sone = 10.0f;
    SnapshotBuilder b;
    b.loudness(1.0f, 1.0f, 40.0f, 40.0f);
    const auto v = cd2::frame_step(*state, b.peek(), 0.5f, 60.0f);
    cd2::exposure_stage(*state, params, v, u);
    // Exposure starts at 1 and moves toward the target 0.5 over 0.5 s with a 1 s constant: 1 − 0.5
    // × (1 − e^−0.5) ≈ 0.803.
    EXPECT_NEAR(state->layers.exposure, 1.0f + (0.5f - 1.0f) * (1.0f - std::exp(-0.5f)), 1e-6f);
}

TEST_F(Exposure, FoldAverageDrive) {
    // The column is written both before and after `frame_step`, so `exposure_stage` sees it
    // whatever the step did to the helix.
    state->helix.fill(0.0f);
    for (std::size_t o = 0; o < cd2::kOctaves; ++o) state->helix[o * 144 + 7] = 0.01f;
    SnapshotBuilder b;
    const auto v = cd2::frame_step(*state, b.peek(), 0.0f, 60.0f);
    state->helix.fill(0.0f);
    for (std::size_t o = 0; o < cd2::kOctaves; ++o) state->helix[o * 144 + 7] = 0.01f;
    cd2::exposure_stage(*state, params, v, u);
    // Pitch class 7 holds 9 octaves × 0.01 = 0.09; with gain 38 the fold gives 1 − e^−3.42 ≈
    // 0.967, and averaged over 144 pitch classes that is ≈ 0.00672.
    EXPECT_NEAR(u.style.w, (1.0f - std::exp(-38.0f * 0.09f)) / 144.0f, 1e-6f);
}

struct Root : Exposure {
    void hear_pitch(std::vector<analysis::store::PitchCandidate> left, float lc,
                    std::vector<analysis::store::PitchCandidate> right = {}, float rc = 0.0f) {
        SnapshotBuilder b;
        b.two_ears().pitch(std::move(left), lc, std::move(right), rc);
        state->freeze_enabled = true;
        state->frozen_snapshot.reset();
        const auto v = cd2::frame_step(*state, b.peek(), 0.0f, 60.0f);
        cd2::root_stage(*state, params, v, u);
    }
};

TEST_F(Root, PositionsAtTheEndsOfTheHelix) {
    hear_pitch({{27.5f, 1.0f, 1.0f}}, 1.0f);
    // The root position is 144 × log2(hz / 27.5): 27.5 Hz gives 0, 14080 Hz gives 1296, which is
    // clamped to 1295, and 440 Hz gives 4 × 144 = 576.
    EXPECT_EQ(u.root.x, 0.0f);
    hear_pitch({{14080.0f, 1.0f, 1.0f}}, 1.0f);
    EXPECT_EQ(u.root.x, 1295.0f);
    hear_pitch({{440.0f, 1.0f, 0.5f}}, 0.5f);
    EXPECT_FLOAT_EQ(u.root.x, 576.0f);
    EXPECT_FLOAT_EQ(u.root.y, 1.0f);    // gamma 0: any positive fusion saturates
    // With harmonicity 0.5 and ear confidence 0.5 the fusion reads 0.25.
    EXPECT_FLOAT_EQ(u.root.w, 0.25f);   // presence gamma 1: the fusion itself
    EXPECT_FLOAT_EQ(u.root.z, 1.7f);
}

TEST_F(Root, TheStrongerEarWinsAndTiesKeepTheLeft) {
    // The right candidate's second field, 0.9, beats the left's 0.5, so the right ear's 440 Hz
    // becomes the root.
    hear_pitch({{220.0f, 0.5f, 1.0f}}, 1.0f, {{440.0f, 0.9f, 1.0f}}, 1.0f);
    EXPECT_FLOAT_EQ(state->diagnostics.root_hz, 440.0f);
    // With equal strengths of 0.5 the left ear's 220 Hz is kept.
    hear_pitch({{220.0f, 0.5f, 1.0f}}, 1.0f, {{440.0f, 0.5f, 1.0f}}, 1.0f);
    EXPECT_FLOAT_EQ(state->diagnostics.root_hz, 220.0f);
}

TEST_F(Root, WeakRootHoldsItsPosition) {
    // The same state is used for both calls, so the second call starts from the first call's
    // position of 576.
    hear_pitch({{440.0f, 1.0f, 1.0f}}, 1.0f);
    hear_pitch({{880.0f, 1.0f, 0.0f}}, 1.0f);  // harmonicity 0: no fusion
    EXPECT_FLOAT_EQ(u.root.x, 576.0f);
    EXPECT_EQ(u.root.y, 0.0f);
    EXPECT_EQ(u.root.w, 0.0f);
}

}  // namespace
