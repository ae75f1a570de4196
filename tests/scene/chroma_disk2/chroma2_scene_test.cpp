// The Chroma 2 scene object: identity, requests and their union with Chroma, render scale, the
// settings block through the scene and the manager, and an update before `init`.
#include <gtest/gtest.h>

#include <cmath>
#include <memory>

#include "scene/analysis.hpp"
#include "scene/catalog.hpp"
#include "scene/chroma_disk/scene.hpp"
#include "scene/chroma_disk2/scene.hpp"
#include "scene/manager.hpp"

namespace cd2 = scene::chroma_disk2;
using feature::FeatureId;

namespace {

// Checks the scene's fixed identity, that it is phosphor eligible, its default warm-up and its
// requests: twelve stereo features in a set order, none with a GPU history need.
TEST(ChromaDisk2Scene, IdentityAndRequirements) {
    cd2::ChromaDisk2Scene s;
    EXPECT_EQ(s.id(), "chroma_disk2");
    EXPECT_EQ(s.name(), "Chroma 2");
    EXPECT_TRUE(s.phosphor_eligible());
    EXPECT_EQ(s.warmup(), scene::SceneWarmup{});
    const auto r = s.requirements();
    // Both flags are compared as the integer 1, not as booleans.
    EXPECT_EQ(r.analyzer_flag, 1);
    EXPECT_EQ(r.needs_global_resources, 1);
    const FeatureId order[] = {FeatureId::CqtMagnitudeStereo, FeatureId::CqtComplexStereo,  FeatureId::ExcitationStereo,
                               FeatureId::TonalityHmsStereo,  FeatureId::LoudnessStereo,    FeatureId::PitchSalienceStereo,
                               FeatureId::DissonanceStereo,   FeatureId::RoughnessStereo,   FeatureId::ModulationStereo,
                               FeatureId::VibratoStereo,      FeatureId::OnsetEnvelopeStereo, FeatureId::OnsetFluxSpectrumStereo};
    // ASSERT rather than EXPECT, so the indexed loop below can never read past a shorter list.
    ASSERT_EQ(r.requests.size(), 12u);
    for (std::size_t i = 0; i < 12; ++i) {
        const auto& q = r.requests.requests()[i];
        EXPECT_EQ(q.feature, order[i]) << i;
        // Indices 0 to 9 ask only for the latest frame; 10 and 11, onset envelope and onset flux
        // spectrum, ask for eight frames.
        EXPECT_EQ(q.history, i < 10 ? feature::HistoryNeed::latest() : feature::HistoryNeed::frames(8)) << i;
        EXPECT_TRUE(q.gpu_history.is_none());
    }
}

// Chroma 2's twelve requests all survive the union, so 13 means Chroma contributes exactly one
// feature that Chroma 2 does not ask for.
TEST(ChromaDisk2Scene, UnionWithChromaHoldsThirteenRequests) {
    scene::chroma_disk::ChromaDiskScene chroma;
    cd2::ChromaDisk2Scene chroma2;
    const auto u = chroma.requirements().union_(chroma2.requirements());
    EXPECT_EQ(u.requests.size(), 13u);
    EXPECT_EQ(u.analyzer_flag, 1);
    EXPECT_EQ(u.needs_global_resources, 1);
    // The constant-Q magnitude keeps Chroma's GPU need and gains Chroma 2's latest frame.
    EXPECT_EQ(u.requests.find(FeatureId::CqtMagnitudeStereo).history, feature::HistoryNeed::latest());
    // The merged request keeps both needs, the CPU history from Chroma 2 and the GPU history from
    // Chroma, instead of one replacing the other.
    EXPECT_EQ(u.requests.find(FeatureId::CqtMagnitudeStereo).gpu_history, feature::HistoryNeed::latest());
    // A union with itself must equal the original, so a feature requested twice merges rather than
    // being counted again.
    const auto both = chroma2.requirements().union_(chroma2.requirements());
    EXPECT_EQ(both, chroma2.requirements());
}

// The default is 0.8 and stored values stay within [0.5, 1.0]: 0.3 becomes 0.5 and 1.7 becomes
// 1.0.
TEST(ChromaDisk2Scene, RenderScaleIsLimitedAndANanKeepsThePrevious) {
    cd2::ChromaDisk2Scene s;
    EXPECT_EQ(s.render_scale(), 0.8f);
    EXPECT_TRUE(s.set_render_scale(0.3f));
    EXPECT_EQ(s.render_scale(), 0.5f);
    EXPECT_TRUE(s.set_render_scale(1.7f));
    EXPECT_EQ(s.render_scale(), 1.0f);
    // A NaN request still reports success, but the stored scale stays at the previous 1.0.
    EXPECT_TRUE(s.set_render_scale(std::nanf("")));
    EXPECT_EQ(s.render_scale(), 1.0f);
    // Whatever was set, the stored block stays readable.
    auto block = s.settings_snapshot();
    ASSERT_TRUE(block.has_value());
    cd2::ChromaDisk2Scene other;
    // The block taken after clamping restores into a fresh scene, which then holds the clamped
    // 1.0.
    ASSERT_TRUE(other.restore_settings(*block).has_value());
    EXPECT_EQ(other.render_scale(), 1.0f);
}

// Restore is all or nothing: a block with one bad field leaves every setting as it was, and a
// valid block replaces everything.
TEST(ChromaDisk2Scene, RestoreReplacesEverythingOrNothing) {
    cd2::ChromaDisk2Scene s;
    ASSERT_TRUE(s.restore_settings(scene::Json::parse(R"({"params": {"disk_gain": 64}, "percept_focus": "pitch_rays"})")));
    EXPECT_EQ(s.settings().params.disk_gain, 64.0f);
    auto bad = s.restore_settings(scene::Json::parse(R"({"params": {"disk_gain": "loud"}, "percept_focus": "none"})"));
    ASSERT_FALSE(bad.has_value());
    // The error text puts the scene's context ahead of the field's type message.
    EXPECT_EQ(bad.error().full(), R"(deserialize Chroma 2 controls: invalid type: string "loud", expected f32)");
    EXPECT_EQ(s.settings().params.disk_gain, 64.0f);
    EXPECT_EQ(s.settings().percept_focus, cd2::PerceptFocus::pitch_rays);
    // An empty object does not merge into the current values; it resets every setting, including
    // disk_gain 64 and pitch_rays, to the defaults.
    ASSERT_TRUE(s.restore_settings(scene::Json::object()));
    EXPECT_EQ(s.settings(), cd2::Chroma2Settings{});
}

// The catalog holds factories in a fixed order, yet the manager opens on the second entry,
// chroma_disk2, not the first.
TEST(ChromaDisk2Scene, CatalogHoldsBothScenesAndTheManagerStartsOnChroma2) {
    const auto catalog = scene::catalog::scene_catalog();
    ASSERT_EQ(catalog.size(), 2u);
    EXPECT_EQ(catalog[0]()->id(), "chroma_disk");
    EXPECT_EQ(catalog[1]()->id(), "chroma_disk2");
    scene::SceneManager m;
    EXPECT_EQ(m.active_scene().id(), "chroma_disk2");
    const auto blocks = m.settings_snapshot();
    ASSERT_TRUE(blocks.contains("chroma_disk2"));
    // Snapshots are keyed by scene id; the f32 0.8 is written widened to double, which prints as
    // 0.800000011920929.
    EXPECT_EQ(blocks["chroma_disk2"]["params"]["render_scale"].dump(), "0.800000011920929");
    EXPECT_TRUE(m.reset_settings().empty());
}

// With no GPU state, an update with half a second of delta must leave the animation clock at zero
// and record no stream identity or CQT frame index.
TEST(ChromaDisk2Scene, UpdateBeforeInitTouchesNothing) {
    cd2::ChromaDisk2Scene s;
    EXPECT_FALSE(s.has_gpu());
    auto snapshot = analysis::store::FeatureStoreSnapshot::silent(48000.0f);
    snapshot.generation = 7;
    // 8192 silent samples serve as both scope channels; the silent snapshot at 48 kHz is given
    // generation 7 so that it is not the default.
    const std::vector<float> scope(8192, 0.0f);
    auto view = scene::SceneAnalysis::assemble(scope, scope, snapshot, s.requirements());
    // The assembly error text is printed so that a failure shows why the view could not be built.
    ASSERT_TRUE(view.has_value()) << view.error().full();
    scene::SceneFrame frame;
    frame.delta_seconds = 0.5f;
    frame.frames_per_second = 60.0f;
    s.update({frame, *view, nullptr, nullptr, view->epoch()});
    EXPECT_EQ(s.state().animation_clock, 0.0f);
    EXPECT_FALSE(s.state().stream_identity.has_value());
    EXPECT_FALSE(s.state().last_cqt_frame_index.has_value());
}

}  // namespace
