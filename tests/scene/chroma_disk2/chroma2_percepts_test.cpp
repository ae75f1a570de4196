// Interval braces, pitch rays and the ambient percepts: merging, fading and slot reuse of braces,
// the beat envelope against the display rate, ray limits, pulse, temperature, noisiness and the
// roughness shape around the fold.
#include <gtest/gtest.h>

#include <cmath>
#include <memory>
#include <numbers>
#include <vector>

#include "scene/chroma_disk2/stages.hpp"
#include "../../support/snapshot_builder.hpp"

namespace cd2 = scene::chroma_disk2;
using analysis::store::Dyad;

namespace {

float hz_at(float position) { return 27.5f * std::exp2(position / 144.0f); }

// A dyad of full tension and weight between two helix positions.
Dyad dyad(float p1, float p2) { return {hz_at(p1), hz_at(p2), 0.0f, 1.0f, 0.180775f}; }

struct Percepts : ::testing::Test {
    std::unique_ptr<cd2::Chroma2State> state = std::make_unique<cd2::Chroma2State>();
    cd2::Chroma2Params params;
    cd2::SceneUniforms u;
    SnapshotBuilder b;
    uint64_t key = 0;

    // A live frame of the brace stage over a helix lit everywhere.
    void braces(std::vector<Dyad> left, float dt = 1.0f / 60.0f, std::vector<Dyad> right = {}) {
        b.dissonance(++key, std::move(left), 1.0f, std::move(right), 1.0f);
        frame(dt);
    }
    void frame(float dt) {
        auto v = cd2::frame_step(*state, b.peek(), dt, 60.0f);
        state->helix.fill(0.05f);
        u = cd2::SceneUniforms{};
        cd2::dyad_uniforms(*state, params, v, u);
    }
    int active_slots() const {
        int n = 0;
        for (const auto& s : state->dyad_slots) n += s.active ? 1 : 0;
        return n;
    }
};

TEST_F(Percepts, BracesMergeWithinSixBinsButNotSeven) {
    braces({dyad(300, 400), dyad(305, 405)});
    EXPECT_EQ(active_slots(), 1);
    state = std::make_unique<cd2::Chroma2State>();
    braces({dyad(300, 400), dyad(307, 407)});
    EXPECT_EQ(active_slots(), 2);
    // Across ears too: the right ear's near copy merges into the left one.
    state = std::make_unique<cd2::Chroma2State>();
    b.two_ears();
    braces({dyad(300, 400)}, 1.0f / 60.0f, {dyad(302, 398)});
    EXPECT_EQ(active_slots(), 1);
}

TEST_F(Percepts, InvalidDyadsGiveNoBrace) {
    Dyad equal = dyad(300, 300);
    Dyad weightless = dyad(300, 500);
    weightless.weight = 0.0f;
    Dyad nan_hz = dyad(300, 500);
    nan_hz.high_hz = NAN;
    braces({equal, weightless, nan_hz});
    EXPECT_EQ(active_slots(), 0);
    EXPECT_EQ(u.counts.x, 0.0f);
}

TEST_F(Percepts, AtMostFiveNewBracesPerDissonanceFrame) {
    std::vector<Dyad> many;
    for (int i = 0; i < 9; ++i) many.push_back(dyad(100.0f + 50.0f * static_cast<float>(i), 1000.0f));
    braces(many);
    EXPECT_EQ(active_slots(), 5);
}

TEST_F(Percepts, BraceFadesAndFreesItsSlot) {
    braces({dyad(300, 400)});
    for (int i = 0; i < 60; ++i) frame(1.0f / 60.0f);  // same dissonance frame: targets kept
    const float lit = state->dyad_slots[0].brightness;
    EXPECT_NEAR(lit, 1.0f, 1e-3f);
    EXPECT_EQ(u.counts.x, 1.0f);

    braces({});  // the dyad has gone: fade with tau 0.32 s
    EXPECT_EQ(state->dyad_slots[0].brightness_target, 0.0f);
    EXPECT_NEAR(state->dyad_slots[0].brightness, lit * std::exp(-(1.0f / 60.0f) / 0.32f), 1e-4f);
    // While still brighter than 0.06, a new far dyad must take another slot.
    braces({dyad(900, 1100)});
    EXPECT_TRUE(state->dyad_slots[0].active);
    EXPECT_TRUE(state->dyad_slots[1].active);
    int frames = 0;
    while (state->dyad_slots[0].active && frames < 1000) {
        frame(1.0f / 60.0f);
        ++frames;
    }
    EXPECT_FALSE(state->dyad_slots[0].active);
    // ln(1 / 0.001) x 0.32 s is about 2.2 s of display frames.
    EXPECT_NEAR(frames / 60.0f, 0.32f * std::log(lit / 0.001f), 0.1f);
    // A freed slot is reusable at once.
    braces({dyad(900, 1100), dyad(200, 250)});
    EXPECT_TRUE(state->dyad_slots[0].active);
}

TEST_F(Percepts, BeatEnvelopeFollowsTheDisplayRate) {
    EXPECT_FLOAT_EQ(cd2::display_fade(4.0f, 60.0f), 1.0f);
    EXPECT_FLOAT_EQ(cd2::display_fade(14.0f, 60.0f), 0.0f);
    EXPECT_NEAR(cd2::display_fade(11.352f, 60.0f), 0.5f, 1e-4f);  // halfway between L 9.504 and C 13.2
    for (auto [beat, want] : {std::pair{4.0f, 0.76f}, std::pair{14.0f, 1.0f}}) {
        state = std::make_unique<cd2::Chroma2State>();
        cd2::DyadSlot& s = state->dyad_slots[0];
        s.active = true;
        s.position = s.target_position = {300.0f, 400.0f};
        s.brightness = s.brightness_target = 1.0f;
        s.tension = s.tension_target = 1.0f;
        s.beat = s.beat_target = beat;
        s.phase = std::numbers::pi_v<float>;  // 4 Hz for 0.125 s: half a turn on, at 0
        b.clear(&analysis::store::FeatureStoreSnapshot::dissonance);
        frame(0.125f);
        EXPECT_NEAR(u.dyads[0].z, want, 1e-3f) << beat;
    }
}

TEST_F(Percepts, RaysAreAtMostThreePlusVibrato) {
    params.ray_min_strength = 0.0f;
    b.two_ears().pitch({{110, 1.0f, 1}, {220, 0.9f, 1}, {330, 0.8f, 1}, {440, 0.7f, 1}}, 1.0f,
                       {{550, 1.0f, 1}, {660, 0.5f, 1}}, 0.9f);
    b.vibrato(440.0f, 5.0f, 40.0f, 0.8f);
    auto v = cd2::frame_step(*state, b.peek(), 0.05f, 60.0f);
    cd2::ray_uniforms(*state, params, v, u);
    EXPECT_EQ(u.counts.z, 4.0f);
    EXPECT_FLOAT_EQ(u.rays[0].x, cd2::helix_position(110.0f));  // left's strongest: 1 x 1
    EXPECT_FLOAT_EQ(u.rays[1].x, cd2::helix_position(220.0f));  // 0.9 from the left arrived first
    EXPECT_FLOAT_EQ(u.rays[2].x, cd2::helix_position(550.0f));  // right's strongest: 1 x 0.9
    EXPECT_EQ(u.rays[2].z, 2.0f);
    // The vibrato ray sways by depth x 0.12 bins per cent.
    const float sway = 40.0f * 0.12f * std::sin(2.0f * std::numbers::pi_v<float> * 5.0f * 0.05f);
    EXPECT_NEAR(u.rays[3].x, cd2::helix_position(440.0f) + sway, 1e-3f);
    EXPECT_EQ(u.rays[3].z, 1.2f);
    // The threshold is at most 0.5: a vibrato confidence of 0.45 adds no ray, the salience rays stay.
    params.ray_min_strength = 0.8f;
    b.vibrato(440.0f, 5.0f, 40.0f, 0.45f);
    v = cd2::frame_step(*state, b.peek(), 0.05f, 60.0f);
    cd2::SceneUniforms w{};
    cd2::ray_uniforms(*state, params, v, w);
    EXPECT_EQ(w.counts.z, 3.0f);
}

TEST_F(Percepts, PulseFloorDepthAndPhase) {
    params.pulse_clarity_floor = 0.9f;
    params.pulse_depth = 0.8f;
    b.modulation({1.0f, 2.0f}, {{0.0f, 0.0f}, 0.0f, 0.95f, 2.0f}, {}, 0.5f);
    state->freeze_enabled = true;
    auto v = cd2::frame_step(*state, b.peek(), 0.0f, 60.0f);
    cd2::pulse_breathing(*state, params, v, u);
    EXPECT_NEAR(state->diagnostics.pulse_clarity_target, 0.5f * 0.5f, 1e-6f);
    EXPECT_NEAR(u.air.z, 0.25f * 0.5f, 1e-6f);  // cos(0) x state x depth capped at 0.5
}

TEST_F(Percepts, TemperatureIsNeutralAtTheNeutralSharpnessAndInSilence) {
    state->freeze_enabled = true;
    for (float sone : {0.5f, 5.0f, 50.0f}) {
        state->frozen_snapshot.reset();
        b.loudness(sone, sone, 1.0f, 1.0f, 0.8f, 0.8f);
        auto v = cd2::frame_step(*state, b.peek(), 0.0f, 60.0f);
        cd2::colour_temperature(*state, params, v, u);
        EXPECT_EQ(u.air.w, 0.0f) << sone;
    }
    state->frozen_snapshot.reset();
    b.loudness(0.05f, 0.05f, 0.05f, 0.05f, 3.0f, 3.0f);
    auto v = cd2::frame_step(*state, b.peek(), 0.0f, 60.0f);
    cd2::colour_temperature(*state, params, v, u);
    EXPECT_EQ(u.air.w, 0.0f);
    state->frozen_snapshot.reset();
    b.loudness(4.0f, 4.0f, 1.0f, 1.0f, 2.4f, 2.4f);  // one span above neutral: +1
    v = cd2::frame_step(*state, b.peek(), 0.0f, 60.0f);
    cd2::colour_temperature(*state, params, v, u);
    EXPECT_FLOAT_EQ(u.air.w, 0.6f);
}

TEST_F(Percepts, SilentStreamHasNoNoisiness) {
    b.loudness(0.0f, 0.0f, 0.0f, 0.0f);
    b.cqt_frame(512, std::vector<float>(cd2::kTotalBins, 0.0f));
    auto v = cd2::frame_step(*state, b.peek(), 0.1f, 60.0f);
    cd2::hearing_stage(*state, params, v);
    cd2::noise_air(*state, params, v, u);
    EXPECT_EQ(u.air.x, 0.0f);
    EXPECT_EQ(u.air_texture.z, 0.0f);
}

TEST_F(Percepts, NoisinessFromTheRejectedFractionAndLoudness) {
    b.loudness(3.0f, 0.0f, 3.0f, 0.0f);
    b.cqt_frame(512, std::vector<float>(cd2::kTotalBins, 1.0f));
    b.tonality(std::vector<float>(53, 0.0f), std::vector<float>(53, 0.0f));
    state->freeze_enabled = true;
    auto v = cd2::frame_step(*state, b.peek(), 0.0f, 60.0f);
    cd2::hearing_stage(*state, params, v);
    cd2::noise_air(*state, params, v, u);
    EXPECT_NEAR(u.air.x, 0.65f * 3.0f / 4.0f, 1e-5f);
    // Residue spread evenly over the bins: a third in each register, no tilt.
    EXPECT_NEAR(u.air_bands.x, 1.0f / 3.0f, 1e-5f);
    EXPECT_NEAR(u.air_texture.x, 0.0f, 1e-5f);
}

TEST_F(Percepts, BarkSpreadLandsOnTheBandsFoldBins) {
    // All roughness in the band at 10 Bark (index 19): about 1.17 to 1.27 kHz.
    std::vector<float> centres(47), values(47, 0.0f);
    for (int j = 0; j < 47; ++j) centres[static_cast<std::size_t>(j)] = 0.5f + 0.5f * static_cast<float>(j);
    values[19] = 1.0f;
    std::array<float, cd2::kFoldBins> shape{};
    cd2::roughness_shape_from_bands(centres, values, shape);
    // The band's Hz edges, from z(f) = 13 atan(0.00076 f) + 3.5 atan((f / 7500)^2) solved in double.
    auto z = [](double f) { return 13.0 * std::atan(0.00076 * f) + 3.5 * std::atan((f / 7500.0) * (f / 7500.0)); };
    auto hz = [&](double bark) {
        double lo = 0, hi = 24000;
        for (int i = 0; i < 200; ++i) (z(0.5 * (lo + hi)) < bark ? lo : hi) = 0.5 * (lo + hi);
        return lo;
    };
    const double pa = 144.0 * std::log2(hz(9.75) / 27.5);
    const double pb = 144.0 * std::log2(hz(10.25) / 27.5);
    float sum = 0.0f;
    for (std::size_t k = 0; k < cd2::kFoldBins; ++k) {
        sum += shape[k];
        const double mid = std::fmod(0.5 * (pa + pb), 144.0);
        double d = std::fabs(static_cast<double>(k) - mid);
        d = std::min(d, 144.0 - d);
        if (d < (pb - pa) / 2.0 - 1.5) {
            EXPECT_GT(shape[k], 1.0f) << k;  // inside the band: above the mean
        }
        if (d > (pb - pa) / 2.0 + 2.5) {
            EXPECT_EQ(shape[k], 0.0f) << k;  // beyond the smoothing: nothing
        }
    }
    EXPECT_NEAR(sum, 144.0f, 1e-3f);
    // Nothing to spread: all 1.0.
    std::vector<float> none(47, 0.0f);
    cd2::roughness_shape_from_bands(centres, none, shape);
    for (float x : shape) EXPECT_EQ(x, 1.0f);
}

TEST_F(Percepts, RoughnessProfileTurnsFlatOnceTheShapeFadesWithoutAFrame) {
    std::vector<float> values(47, 0.0f);
    values[10] = 1.0f;
    b.roughness(512, values, 2.0f);
    auto v = cd2::frame_step(*state, b.peek(), 0.1f, 60.0f);
    cd2::roughness_tremor(*state, params, v, u);
    EXPECT_GT(u.fx.x, 0.0f);
    EXPECT_NE(u.roughness_lane(0), u.roughness_lane(72));
    b.clear(&analysis::store::FeatureStoreSnapshot::roughness);
    int frames = 0;
    do {
        v = cd2::frame_step(*state, b.peek(), 0.1f, 60.0f);
        cd2::roughness_tremor(*state, params, v, u);
        ++frames;
    } while (state->layers.tremor_level > 1e-7f && frames < 1000);
    for (std::size_t k = 0; k < cd2::kFoldBins; ++k) ASSERT_EQ(u.roughness_lane(k), 1.0f) << k;
    // The level target is R / (R + h): R = h gives a half.
    params.roughness_half_asper = 2.0f;
    b.roughness(1024, values, 2.0f);
    state->freeze_enabled = true;
    v = cd2::frame_step(*state, b.peek(), 0.0f, 60.0f);
    cd2::roughness_tremor(*state, params, v, u);
    EXPECT_FLOAT_EQ(state->diagnostics.roughness_level_target, 0.5f);
    EXPECT_FLOAT_EQ(state->layers.tremor_level, 0.5f);
}

}  // namespace
