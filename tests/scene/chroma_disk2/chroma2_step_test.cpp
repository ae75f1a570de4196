// The whole Chroma 2 frame: layer focus, the record with no events, the requests the scene makes,
// and a busy stream stepped without a single allocation.
#include <gtest/gtest.h>

#include <cmath>
#include <memory>
#include <random>
#include <vector>

#include "feature.hpp"
#include "scene/chroma_disk2/stages.hpp"
#include "../../support/allocation_counter.hpp"
#include "../../support/snapshot_builder.hpp"

namespace cd2 = scene::chroma_disk2;

namespace {

// The ten focusable gains, in the order of the focus variants that keep them.
std::array<float, 10> gains(const cd2::SceneUniforms& u) {
    // Reads the ten gains in kKeeper's order: root.z, fx.y, onset_profile_tuning.z,
    // attack_traces[0].x, fx.z, then air.y, air.z, fx.x, air.w and fx.w.
    return {u.root.z, u.fx.y, u.onset_profile_tuning.z, u.attack_traces[0].x, u.fx.z, u.air.y, u.air.z, u.fx.x, u.air.w, u.fx.w};
}
// Which focus keeps gain i: root_core, interval_arcs, attack_trace (two gains), onset_blooms, ...
constexpr std::array<cd2::PerceptFocus, 10> kKeeper{
    cd2::PerceptFocus::root_core,     cd2::PerceptFocus::interval_arcs,   cd2::PerceptFocus::attack_trace,
    cd2::PerceptFocus::attack_trace,  cd2::PerceptFocus::onset_blooms,    cd2::PerceptFocus::noise_air,
    cd2::PerceptFocus::pulse_breathing, cd2::PerceptFocus::roughness_tremor, cd2::PerceptFocus::sharpness_temperature,
    cd2::PerceptFocus::pitch_rays};

// For each of the 11 focus values, gain i survives only under all or its kKeeper focus, and every
// other gain becomes 0. Geometry, style, halo shape, root.x and air.x are never touched.
TEST(Chroma2Step, FocusKeepsOnlyItsLayersGain) {
    cd2::SceneUniforms lit{};
    lit.root = {100.0f, 0.5f, 1.7f, 0.5f};
    lit.fx = {0.3f, 0.2f, 1.1f, 1.0f};
    lit.onset_profile_tuning = {1.0f, 0.8f, 1.15f, 0.0f};
    lit.attack_traces[0] = {0.9f, 0.1f, -1.0f, -1.0f};
    lit.air = {0.4f, 0.6f, -0.1f, 0.3f};
    lit.geom = {0.265f, 0.38f, 0.022f, 0.2f};
    lit.style = {2.8f, 1.8f, 38.0f, 0.1f};
    lit.halo_shape = {1.0f, 1.0f, 0.0f, 0.0f};
    const auto before = gains(lit);
    // The loop casts 0 to 10 to the enum; "none" matches no kKeeper entry, so under it all ten
    // gains are zeroed.
    for (uint8_t f = 0; f < 11; ++f) {
        const auto focus = static_cast<cd2::PerceptFocus>(f);
        cd2::SceneUniforms u = lit;
        cd2::apply_focus(focus, u);
        const auto after = gains(u);
        for (std::size_t i = 0; i < 10; ++i) {
            const bool kept = focus == cd2::PerceptFocus::all || focus == kKeeper[i];
            EXPECT_EQ(after[i], kept ? before[i] : 0.0f) << cd2::kPerceptFocusNames[f] << " gain " << i;
        }
        EXPECT_EQ(u.geom, lit.geom);
        EXPECT_EQ(u.style, lit.style);
        EXPECT_EQ(u.halo_shape, lit.halo_shape);
        EXPECT_EQ(u.root.x, lit.root.x);
        EXPECT_EQ(u.air.x, lit.air.x);
    }
}

// Focus acts only on the uniforms written out: two states stepped alike under all and none end
// with equal helix and temperature.
TEST(Chroma2Step, FocusNeverChangesTheAnalysis) {
    SnapshotBuilder b;
    // One CQT frame at position 512 with flat 0.1 magnitudes, plus a loudness frame, is given to
    // both states on every step.
    b.cqt_frame(512, std::vector<float>(cd2::kTotalBins, 0.1f)).loudness(5, 5, 5, 5, 2, 2);
    auto a = std::make_unique<cd2::Chroma2State>();
    auto n = std::make_unique<cd2::Chroma2State>();
    cd2::Chroma2Settings all, none;
    none.percept_focus = cd2::PerceptFocus::none;
    cd2::SceneUniforms ua, un;
    for (int i = 0; i < 5; ++i) {
        cd2::step(*a, all, b.peek(), 0.02f, 60.0f, ua);
        cd2::step(*n, none, b.peek(), 0.02f, 60.0f, un);
    }
    EXPECT_EQ(a->helix, n->helix);
    EXPECT_EQ(a->layers.temperature, n->layers.temperature);
    // air.w is the sharpness_temperature gain: it is positive under all and zeroed under none,
    // while the geometry matches.
    EXPECT_EQ(ua.air.w > 0.0f, true);
    EXPECT_EQ(un.air.w, 0.0f);
    EXPECT_EQ(ua.geom, un.geom);
}

// Default settings on a silent snapshot produce no events. Every event array and the counts stay
// zero, and each fold bin's roughness lane reads 1.0.
TEST(Chroma2Step, NoEventsGiveZeroArraysAndAFlatRoughnessProfile) {
    auto state = std::make_unique<cd2::Chroma2State>();
    const auto silent = analysis::store::FeatureStoreSnapshot::silent(48000.0f);
    cd2::SceneUniforms u;
    cd2::step(*state, {}, silent, 1.0f / 60.0f, 60.0f, u);
    EXPECT_EQ(u.counts, cd2::Vec4{});
    for (const auto& v : u.dyads) EXPECT_EQ(v, cd2::Vec4{});
    for (const auto& v : u.onset_blooms) EXPECT_EQ(v, cd2::Vec4{});
    for (const auto& v : u.onset_profiles) ASSERT_EQ(v, cd2::Vec4{});
    for (const auto& v : u.attack_traces) EXPECT_EQ(v, cd2::Vec4{});
    for (const auto& v : u.attack_glints) EXPECT_EQ(v, cd2::Vec4{});
    for (const auto& v : u.rays) EXPECT_EQ(v, cd2::Vec4{});
    for (std::size_t k = 0; k < cd2::kFoldBins; ++k) EXPECT_EQ(u.roughness_lane(k), 1.0f);
    // Geometry and appearance come straight from the controls.
    EXPECT_EQ(u.geom, (cd2::Vec4{0.265f, 0.38f, 0.022f, 0.2f}));
    EXPECT_EQ(u.style.x, 2.8f);
    EXPECT_EQ(u.halo_shape, (cd2::Vec4{1.0f, 1.0f, 0.0f, 0.0f}));
    EXPECT_EQ(u.current_motion, (cd2::Vec4{1.0f, 0.16f, 0.55f, 0.78f}));
    // style.z is disk_gain's default 38 multiplied by an exposure of 1; silence gives no loudness
    // to move the exposure.
    EXPECT_EQ(u.style.z, 38.0f);  // silence: loudness warm-up 0 keeps exposure 1
}

// reset_stream_state must clear the smoothed helix and the events, and return exposure to 1.
TEST(Chroma2Step, ResetGivesAnEmptyPicture) {
    auto state = std::make_unique<cd2::Chroma2State>();
    SnapshotBuilder b;
    b.cqt_frame(512, std::vector<float>(cd2::kTotalBins, 0.5f));
    cd2::SceneUniforms u;
    cd2::step(*state, {}, b.peek(), 0.02f, 60.0f, u);
    // An active bloom is planted after a step, so the reset must clear events as well as the
    // helix.
    state->onset_blooms[0] = {.birth = 0.01f, .strength = 1, .lifetime = 1, .active = true};
    cd2::reset_stream_state(*state);
    for (float h : state->helix) ASSERT_EQ(h, 0.0f);
    // The next frame starts from nothing: one hop of smoothing toward the gated magnitudes.
    cd2::step(*state, {}, b.peek(), 0.0f, 60.0f, u);
    for (float h : state->helix) ASSERT_FLOAT_EQ(h, 0.45f * 0.5f);
    EXPECT_EQ(u.counts, cd2::Vec4{});
    EXPECT_EQ(state->layers.exposure, 1.0f);
}

// The twelve Chroma 2 requests in order with no GPU need; onset envelope, at index 10, keeps eight
// frames. Inserting Chroma's set adds one feature and gives the CQT magnitude Chroma's latest GPU
// history.
TEST(Chroma2Step, RequestsOfTheSceneAndTheirUnionWithChroma) {
    auto set = feature::FeatureRequestSet::from_requests(feature::requests::kChromaDisk2);
    ASSERT_EQ(set.size(), 12u);
    using feature::FeatureId;
    const FeatureId order[] = {FeatureId::CqtMagnitudeStereo, FeatureId::CqtComplexStereo,  FeatureId::ExcitationStereo,
                               FeatureId::TonalityHmsStereo,  FeatureId::LoudnessStereo,    FeatureId::PitchSalienceStereo,
                               FeatureId::DissonanceStereo,   FeatureId::RoughnessStereo,   FeatureId::ModulationStereo,
                               FeatureId::VibratoStereo,      FeatureId::OnsetEnvelopeStereo, FeatureId::OnsetFluxSpectrumStereo};
    for (std::size_t i = 0; i < 12; ++i) {
        EXPECT_EQ(set.requests()[i].feature, order[i]);
        EXPECT_TRUE(set.requests()[i].gpu_history.is_none());
    }
    EXPECT_EQ(set.requests()[10].history, feature::HistoryNeed::frames(8));
    set.insert_all(feature::FeatureRequestSet::from_requests(feature::requests::kChromaDisk));
    EXPECT_EQ(set.size(), 13u);
    EXPECT_EQ(set.find(FeatureId::CqtMagnitudeStereo).gpu_history, feature::HistoryNeed::latest());
}

// A busy stream is built with notes, chords, onsets with flux, dissonance, roughness and both
// ears; only the steps are counted for heap allocations.
TEST(Chroma2Step, BusyStreamStepsWithoutAllocating) {
    // Every frame prepared first: notes, chords, onsets with flux, new dissonance and roughness
    // frames, two ears; only the steps are counted.
    std::mt19937 rng(5);
    std::uniform_real_distribution<float> unit(0.0f, 1.0f);
    SnapshotBuilder b;
    b.two_ears()
        .excitation(std::vector<float>(1024, 0.8f), std::vector<float>(1024, 0.7f))
        .tonality(std::vector<float>(53, 0.1f), std::vector<float>(53, 0.2f))
        .loudness(8, 7, 9, 8, 1.5f, 1.4f)
        .pitch({{220, 1, 0.8f}, {330, 0.6f, 0.5f}, {440, 0.4f, 0.3f}}, 0.9f, {{221, 0.9f, 0.7f}}, 0.8f)
        .vibrato(440, 5.5f, 30, 0.7f)
        .modulation({1, 2, 4, 8}, {{0.1f, 0.5f, 0.2f, 0.1f}, 0.4f, 0.7f, 2.0f}, {{0.2f, 0.1f, 0.1f, 0.1f}, 0.3f, 0.5f, 2.0f});
    std::vector<analysis::store::FeatureStoreSnapshot> frames;
    uint64_t pos = 0;
    for (int i = 0; i < 400; ++i) {
        pos += 512;
        std::vector<float> cqt(cd2::kTotalBins, 0.001f);
        // Four random bins per frame are lit over a floor of 0.001; unit is below 1, so the index
        // stays within 0 to 1294.
        for (int n = 0; n < 4; ++n) cqt[static_cast<std::size_t>(unit(rng) * 1295)] = unit(rng);
        b.cqt_frame(pos, cqt, cqt);
        // Every 23rd frame is a strong onset spike with a flux spectrum whose single lit bin falls
        // between 50 and 449.
        const bool spike = i % 23 == 0;
        b.onset(pos, spike ? 1.0f : 0.1f * unit(rng), spike ? 0.8f : 0.1f * unit(rng));
        if (spike) {
            std::vector<float> flux(4096, 0.0f);
            flux[static_cast<std::size_t>(50 + unit(rng) * 400)] = 1.0f;
            b.flux(pos, flux, flux, 8192);
        }
        // Every third frame adds new dissonance pairs and a roughness profile with one lit band
        // out of 47.
        if (i % 3 == 0) {
            b.dissonance(pos, {{220, 233, 100, 1, 0.15f}, {330, 350, 100, 0.5f, 0.1f}}, 0.9f, {{220, 233, 100, 1, 0.12f}}, 0.8f);
            std::vector<float> rough(47, 0.0f);
            rough[static_cast<std::size_t>(unit(rng) * 46)] = 1.0f;
            b.roughness(pos, rough, 0.5f, rough, 0.4f);
        }
        // All snapshots are built before counting starts, so the builder's own allocations fall
        // outside the measured window.
        frames.push_back(b.build());
    }
    auto state = std::make_unique<cd2::Chroma2State>();
    cd2::Chroma2Settings settings;
    cd2::SceneUniforms u;
    // Three steps before counting let the state build its tables; the allocations they make are
    // not measured.
    for (int i = 0; i < 3; ++i) cd2::step(*state, settings, frames[static_cast<std::size_t>(i)], 0.01f, 60.0f, u);  // tables built

    allocation_counter::allocations = 0;
    allocation_counter::counting = true;
    for (std::size_t i = 3; i < frames.size(); ++i) {
        // Every fifth frame has delta 0, and every seventh is stepped twice on the same snapshot,
        // so that the repeated-frame path is measured as well.
        cd2::step(*state, settings, frames[i], i % 5 == 0 ? 0.0f : 0.0107f, 60.0f, u);
        if (i % 7 == 0) cd2::step(*state, settings, frames[i], 0.016f, 60.0f, u);  // a repeated frame
    }
    allocation_counter::counting = false;
    EXPECT_EQ(allocation_counter::allocations.load(), 0);
    // Requires that blooms, current events or braces actually occurred, so the zero count cannot
    // come from an idle path.
    EXPECT_GT(state->diagnostics.blooms + state->diagnostics.current_events + state->diagnostics.braces, 0u);
}

}  // namespace
