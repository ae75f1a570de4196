// The Chroma 2 frame step: which snapshot a frame works on, the clock, the constant-Q step count,
// freeze and recapture, stream changes, and the rate tables at 48 kHz.
#include <gtest/gtest.h>

#include <cmath>
#include <memory>
#include <vector>

#include "scene/chroma_disk2/stages.hpp"
#include "../../support/snapshot_builder.hpp"

namespace cd2 = scene::chroma_disk2;

namespace {

// A constant-Q frame holding v in every one of the kTotalBins bins.
std::vector<float> flat(float v) { return std::vector<float>(cd2::kTotalBins, v); }

struct FrameStep : ::testing::Test {
    std::unique_ptr<cd2::Chroma2State> state = std::make_unique<cd2::Chroma2State>();
    cd2::Chroma2Settings settings;
    cd2::SceneUniforms u;

    // Runs the whole frame step at 60 frames per second; dt defaults to one display frame.
    void run(const analysis::store::FeatureStoreSnapshot& snap, float dt = 1.0f / 60.0f) {
        cd2::step(*state, settings, snap, dt, 60.0f, u);
    }
};

TEST_F(FrameStep, RepeatedFrameDecaysTheHelixWithoutResmoothing) {
    SnapshotBuilder b;
    b.cqt_frame(5120, flat(1.0f));
    // Audibility and tonal gating are off so the expected values below come from smoothing alone,
    // as the exact 0.45 requires.
    settings.params.audibility_amount = 0.0f;
    settings.params.tonal_gating = 0.0f;
    auto v = cd2::frame_step(*state, b.peek(), 0.016f, 60.0f);
    EXPECT_TRUE(v.new_frame);
    EXPECT_EQ(v.steps, 1u);
    cd2::hearing_stage(*state, settings.params, v);
    const float first = state->helix[100];
    EXPECT_FLOAT_EQ(first, 0.45f);  // one hop of smoothing from 0

    v = cd2::frame_step(*state, b.peek(), 0.016f, 60.0f);
    EXPECT_FALSE(v.new_frame);
    EXPECT_EQ(v.steps, 1u);
    cd2::hearing_stage(*state, settings.params, v);
    // A repeated frame index multiplies the helix by 0.995 instead of smoothing toward the same
    // input again.
    EXPECT_FLOAT_EQ(state->helix[100], first * 0.995f);
}

TEST_F(FrameStep, StepCountsFollowTheFrameIndex) {
    struct Case {
        uint64_t next;
        uint64_t steps;
        bool is_new;
    };
    // Each case starts from a state that has seen frame 10240; the step count is the index advance
    // in whole hops, at least one.
    const Case cases[] = {
        {10240 + 5 * 512, 5, true},  // a 5-hop jump
        {10240 + 100, 1, true},      // less than a hop: at least one
        {512, 1, true},              // a lower index counts as new, one step
        {10240, 1, false},
    };
    for (const Case& c : cases) {
        auto fresh = std::make_unique<cd2::Chroma2State>();
        SnapshotBuilder b;
        b.cqt_frame(10240, flat(0.0f));
        cd2::frame_step(*fresh, b.peek(), 0.016f, 60.0f);
        b.repeat_cqt(c.next);
        const auto v = cd2::frame_step(*fresh, b.peek(), 0.016f, 60.0f);
        EXPECT_EQ(v.steps, c.steps) << c.next;
        EXPECT_EQ(v.new_frame, c.is_new) << c.next;
        // The stored index follows the snapshot even when it went backwards or stayed put.
        EXPECT_EQ(fresh->last_cqt_frame_index, c.next);
    }
}

TEST_F(FrameStep, FiveHopJumpSmoothsAsFiveHops) {
    SnapshotBuilder b;
    b.cqt_frame(0, flat(0.0f));
    settings.params.audibility_amount = 0.0f;
    settings.params.tonal_gating = 0.0f;
    run(b.peek());
    b.cqt_frame(5 * 512, flat(1.0f));
    run(b.peek());
    // Each hop keeps 0.55 of the distance to 1, so after the five-hop jump the helix sits at 1 −
    // 0.55⁵ ≈ 0.950.
    EXPECT_NEAR(state->helix[700], 1.0f - std::pow(0.55f, 5.0f), 1e-6f);
}

TEST_F(FrameStep, ClockClampsDeltaAndStopsWhileFrozen) {
    SnapshotBuilder b;
    b.cqt_frame(0, flat(0.0f));
    struct Case {
        float dt;
        float clock_gain;
    };
    // A 3 s delta is clamped to 1 s, negative and NaN deltas add nothing, and 0.25 s passes
    // unchanged.
    for (const Case& c : {Case{3.0f, 1.0f}, Case{-1.0f, 0.0f}, Case{NAN, 0.0f}, Case{0.25f, 0.25f}}) {
        const float before = state->animation_clock;
        run(b.peek(), c.dt);
        EXPECT_FLOAT_EQ(state->animation_clock - before, c.clock_gain) << c.dt;
    }
    state->freeze_enabled = true;
    const float before = state->animation_clock;
    // A frozen frame reports dt 0 and not live, still passes on the frame rate, and points at the
    // frozen copy instead of the snapshot given.
    const auto v = cd2::frame_step(*state, b.peek(), 0.5f, 30.0f);
    EXPECT_FALSE(v.live);
    EXPECT_EQ(v.dt, 0.0f);
    EXPECT_EQ(v.frame_rate, 30.0f);
    EXPECT_EQ(state->animation_clock, before);
    EXPECT_EQ(v.snapshot, state->frozen_snapshot.get());
}

TEST_F(FrameStep, FrozenFrameShowsTheCapturedMomentAndReleaseResets) {
    SnapshotBuilder b;
    b.cqt_frame(512, flat(0.2f));
    settings.params.audibility_amount = 0.0f;
    settings.params.tonal_gating = 0.0f;
    run(b.peek());
    state->freeze_enabled = true;
    run(b.peek());
    EXPECT_FLOAT_EQ(state->helix[3], 0.2f);  // frozen: the helix takes the folded value at once

    // New live frames do not reach the frozen picture.
    b.cqt_frame(1024, flat(0.9f));
    run(b.peek());
    EXPECT_FLOAT_EQ(state->helix[3], 0.2f);

    // Recapture: the frozen copy is replaced and its frame counts as new.
    state->recapture_pending = true;
    // Recapture copies the current snapshot, frame 1024 at 0.9, into the frozen slot and clears
    // the pending flag within this frame step.
    auto v = cd2::frame_step(*state, b.peek(), 0.016f, 60.0f);
    EXPECT_TRUE(v.new_frame);
    EXPECT_FALSE(state->recapture_pending);
    cd2::hearing_stage(*state, settings.params, v);
    EXPECT_FLOAT_EQ(state->helix[3], 0.9f);

    // Release: the frozen copy goes and the stream state starts over.
    state->freeze_enabled = false;
    state->onset_blooms[2].active = true;
    // Turning freeze off drops the copy and resets the stream state, blooms included; the clock
    // restarts from 0, so it holds just this call's 0.1 s.
    v = cd2::frame_step(*state, b.peek(), 0.1f, 60.0f);
    EXPECT_TRUE(v.live);
    EXPECT_FALSE(state->frozen_snapshot);
    EXPECT_FALSE(state->onset_blooms[2].active);
    EXPECT_FLOAT_EQ(state->animation_clock, 0.1f);
    EXPECT_TRUE(v.new_frame);
    // frame_step alone does not run the hearing stage, so the reset helix is still 0 although the
    // frame holds 0.9.
    EXPECT_EQ(state->helix[3], 0.0f);
}

TEST_F(FrameStep, NewGenerationOrRateClearsEventsAndHelix) {
    SnapshotBuilder b;
    b.cqt_frame(512, flat(0.5f));
    run(b.peek());
    for (auto change : {0, 1}) {
        state->onset_blooms[0].active = true;
        state->attack_traces[1].active = true;
        state->dyad_slots[4].active = true;
        state->helix.fill(0.7f);
        state->layers.exposure = 2.0f;
        // The copy keeps the same frames, so only the generation or the rate differs, and b = next
        // below makes the second change relative to the first.
        SnapshotBuilder next = b;
        if (change == 0) next.generation(2);
        else next.rate(44100.0f);
        const auto v = cd2::frame_step(*state, next.peek(), 0.016f, 60.0f);
        EXPECT_FALSE(state->onset_blooms[0].active);
        EXPECT_FALSE(state->attack_traces[1].active);
        EXPECT_EQ(state->attack_traces[1].current_strength, -1.0f);
        EXPECT_FALSE(state->dyad_slots[4].active);
        EXPECT_EQ(state->helix[0], 0.0f);
        // The layer exposure goes back to 1 along with the events and the helix.
        EXPECT_EQ(state->layers.exposure, 1.0f);
        EXPECT_TRUE(v.new_frame);
        b = next;
    }
}

TEST_F(FrameStep, MissingConstantQFrameDecaysTheHelix) {
    SnapshotBuilder b;
    state->helix.fill(1.0f);
    const auto v = cd2::frame_step(*state, b.peek(), 0.016f, 60.0f);
    EXPECT_EQ(v.cqt_frame, nullptr);
    // With no constant-Q frame the helix decays by 0.97 inside frame_step itself.
    EXPECT_FLOAT_EQ(state->helix[5], 0.97f);
}

TEST_F(FrameStep, RateTablesAt48kHzHop512) {
    cd2::build_rate_tables(*state, 48000.0f, 512);
    // Position 0 is 27.5 Hz over a bin width of 48000 / 2048 = 23.4375 Hz, which gives 1.1733.
    EXPECT_NEAR(state->stft_bin_positions[0], 1.173333f, 1e-6f);
    EXPECT_NEAR(state->gate_coefficients[0], 0.0289073f, 1e-7f);
    EXPECT_NEAR(state->gate_coefficients[1295], 0.0850528f, 1e-7f);
    // Bin 1295 sits near 14 kHz: 14,024 / 23.4375 on the 2,048-point spectrum.
    EXPECT_NEAR(state->stft_bin_positions[1295], 27.5f * std::exp2(1295.0f / 144.0f) / 23.4375f, 1e-3f);
    EXPECT_EQ(state->table_hop, 512u);

    // A hop of 0 is taken as 1; the tables follow the stream's rate.
    SnapshotBuilder b;
    b.rate(44100.0f).hop(0);
    b.cqt_frame(0, flat(0.0f));
    cd2::frame_step(*state, b.peek(), 0.016f, 60.0f);
    EXPECT_EQ(state->table_rate, 44100.0f);
    EXPECT_EQ(state->table_hop, 1u);
}

TEST_F(FrameStep, TonalMapInterpolatesBetweenBandCentres) {
    const std::vector<float> centres{20.0f, 100.0f, 1000.0f};
    analysis::store::TonalityHmsFrame t;
    t.band_centres_hz = analysis::store::share(std::vector<float>(centres));
    cd2::ensure_tonal_map(*state, &t);
    // 27.5 Hz lies between 20 and 100 Hz.
    EXPECT_EQ(state->tonal_map[0].band, 0u);
    // 7.5 Hz into an 80 Hz span gives a fraction of 0.09375.
    EXPECT_NEAR(state->tonal_map[0].fraction, (27.5f - 20.0f) / 80.0f, 1e-6f);
    // Above the last centre: the last band, fraction 0.
    EXPECT_EQ(state->tonal_map[1295].band, 2u);
    EXPECT_EQ(state->tonal_map[1295].fraction, 0.0f);
    // A centre below every band: (0, 0).
    analysis::store::TonalityHmsFrame high;
    high.band_centres_hz = analysis::store::share(std::vector<float>{5000.0f, 6000.0f});
    cd2::ensure_tonal_map(*state, &high);
    EXPECT_EQ(state->tonal_map[0].band, 0u);
    EXPECT_EQ(state->tonal_map[0].fraction, 0.0f);
    // An empty table gives (0, 0) everywhere.
    analysis::store::TonalityHmsFrame empty;
    empty.band_centres_hz = analysis::store::share(std::vector<float>{});
    cd2::ensure_tonal_map(*state, &empty);
    // The empty table is checked at the top bin, which the first map had put in band 2.
    EXPECT_EQ(state->tonal_map[1295].band, 0u);
}

}  // namespace
