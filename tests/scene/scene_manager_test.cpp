// The scene manager: construction from a catalog, the active scene, and the three settings
// operations with their warnings.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "scene/chroma_disk/scene.hpp"
#include "scene/chroma_disk2/scene.hpp"
#include "scene/manager.hpp"
#include "../support/fake_scene.hpp"
#include "../support/recording_sink.hpp"
#include "util/panic.hpp"

namespace {

using scene::Json;
using scene::SceneManager;

// A scene with one control, "level", readable from an object only; its snapshot can be made to
// fail or to be null.
class FakeScene final : public test_support::FakeScene {
public:
    // The id is passed through to the support base class and becomes the scene id.
    explicit FakeScene(std::string id) : test_support::FakeScene(std::move(id)) {}
    bool phosphor_eligible() const override { return true; }
    // Fails, returns a null value, or returns an object with "level", depending on the two flags
    // below.
    util::Result<Json> settings_snapshot() const override {
        if (snapshot_fails) return util::fail("no numbers today");
        if (snapshot_null) return Json();
        return Json{{"level", level}};
    }
    // Rejects anything but an object with a "deserialize Fake controls" context; otherwise reads
    // "level", which falls back to 1.0 when absent.
    util::Result<void> restore_settings(const Json& v) override {
        if (!v.is_object()) return std::unexpected(util::Error("expected a map").context("deserialize Fake controls"));
        level = v.value("level", 1.0);
        return {};
    }
    // Cleanup and destruction both record the scene id, so tests can check the order of calls
    // across scenes.
    void cleanup() override { events().push_back("cleanup " + id_); }
    ~FakeScene() override { events().push_back("destroy " + id_); }

    // One function-local log is shared by every FakeScene, so a test clears it before relying on
    // its contents.
    static std::vector<std::string>& events() {
        static std::vector<std::string> e;
        return e;
    }

    double level = 1.0;
    bool snapshot_fails = false;
    bool snapshot_null = false;
};

std::unique_ptr<scene::Scene> chroma() { return std::make_unique<scene::chroma_disk::ChromaDiskScene>(); }
std::unique_ptr<scene::Scene> fake2() { return std::make_unique<FakeScene>("chroma_disk2"); }
std::unique_ptr<scene::Scene> fake_a() { return std::make_unique<FakeScene>("a_scene"); }

// The real Chroma scene sits at index 0 and a fake carrying the default id "chroma_disk2" at index
// 1.
constexpr scene::catalog::SceneConstructor kCatalog[] = {chroma, fake2};

// Casts without checking and assumes index 0 holds a ChromaDiskScene, as kCatalog places it.
scene::chroma_disk::ChromaDiskScene& chroma_of(SceneManager& m) {
    return static_cast<scene::chroma_disk::ChromaDiskScene&>(*m.scenes()[0]);
}
FakeScene& fake_of(SceneManager& m) { return static_cast<FakeScene&>(*m.scenes()[1]); }

// Keeps only records carrying the manager's warning prefix and returns the text after the record's
// last '|'.
std::vector<std::string> warnings(ScopedLogRecorder& rec) {
    std::vector<std::string> w;
    for (const auto& r : rec.records()) {
        if (r.rfind("auralith::scene::manager|warning|", 0) == 0) w.push_back(r.substr(r.rfind('|') + 1));
    }
    return w;
}

TEST(SceneManager, TheDefaultSceneIsActive) {
    SceneManager m(kCatalog);
    // The default id sits at index 1, so index 1 is active from the start.
    EXPECT_EQ(m.active(), 1u);
    EXPECT_EQ(m.active_scene().id(), "chroma_disk2");
    EXPECT_EQ(m.index_of("chroma_disk"), 0u);
    // Id lookup is case-sensitive: a differently cased id is not found.
    EXPECT_FALSE(m.index_of("Chroma_Disk"));
}

TEST(SceneManager, TheActiveSceneChangesThroughOneFunctionThatReportsIt) {
    SceneManager m(kCatalog);
    // Construction, or setting the scene that is already active, reports no change; a real switch
    // is reported exactly once.
    EXPECT_FALSE(m.take_active_change()) << "the start-up choice is no change";
    EXPECT_FALSE(m.set_active(1)) << "choosing the active scene again";
    EXPECT_FALSE(m.take_active_change());
    EXPECT_TRUE(m.set_active(0));
    EXPECT_EQ(m.active_scene().id(), "chroma_disk");
    EXPECT_TRUE(m.take_active_change());
    EXPECT_FALSE(m.take_active_change()) << "reported once";
    EXPECT_TRUE(m.set_active(1));
    EXPECT_TRUE(m.set_active(0));
    // Switching away and back between two looks still counts as one pending change.
    EXPECT_TRUE(m.take_active_change()) << "two changes between looks are one to follow";
}

TEST(SceneManager, FixedStopTexts) {
    // Without "chroma_disk2" in the catalog, construction panics.
    constexpr scene::catalog::SceneConstructor no_default[] = {chroma, fake_a};
    try {
        SceneManager m(no_default);
        FAIL() << "constructed without the default scene";
    } catch (const util::Panic& p) {
        EXPECT_STREQ(p.what(), "default scene must be registered in the scene catalog");
    }
    SceneManager m(kCatalog);
    // An out-of-range index is accepted here, and the panic only comes when the active scene is
    // requested.
    m.set_active(2);
    try {
        (void)m.active_scene();
        FAIL() << "an out-of-range active scene was handed out";
    } catch (const util::Panic& p) {
        EXPECT_STREQ(p.what(), "active scene must exist");
    }
}

TEST(SceneManager, CleanupOfEverySceneThenDestructionInCatalogOrder) {
    // The same fake appears twice; every scene is cleaned up first, and only then are all
    // destroyed in catalog order.
    constexpr scene::catalog::SceneConstructor three[] = {fake_a, fake2, fake_a};
    FakeScene::events().clear();
    { SceneManager m(three); }
    EXPECT_EQ(FakeScene::events(), (std::vector<std::string>{"cleanup a_scene", "cleanup chroma_disk2", "cleanup a_scene",
                                                             "destroy a_scene", "destroy chroma_disk2", "destroy a_scene"}));
}

TEST(SceneManager, SnapshotRightAfterConstructionHasBothScenesInIdOrder) {
    SceneManager m(kCatalog);
    // The snapshot's keys come out in id order, with Chroma's disk_gain at its default of 130.
    const Json map = m.settings_snapshot();
    ASSERT_TRUE(map.is_object());
    std::vector<std::string> keys;
    for (const auto& [k, v] : map.items()) keys.push_back(k);
    EXPECT_EQ(keys, (std::vector<std::string>{"chroma_disk", "chroma_disk2"}));
    EXPECT_EQ(map["chroma_disk"]["disk_gain"].get<double>(), 130.0);
}

TEST(SceneManager, SnapshotLeavesOutFailuresAndNulls) {
    ScopedLogRecorder rec;
    SceneManager m(kCatalog);
    // A failing snapshot leaves that scene out and warns once with the error text.
    fake_of(m).snapshot_fails = true;
    Json map = m.settings_snapshot();
    EXPECT_FALSE(map.contains("chroma_disk2"));
    EXPECT_TRUE(map.contains("chroma_disk"));
    EXPECT_EQ(warnings(rec), (std::vector<std::string>{"Could not snapshot settings for scene `chroma_disk2`: no numbers today"}));
    fake_of(m).snapshot_fails = false;
    // A null snapshot is left out without a further warning, so the count stays at one.
    fake_of(m).snapshot_null = true;
    map = m.settings_snapshot();
    EXPECT_FALSE(map.contains("chroma_disk2"));
    EXPECT_EQ(warnings(rec).size(), 1u);
}

TEST(SceneManager, RestoreAppliesKnownBlocksAndReturnsTheRestInKeyOrder) {
    ScopedLogRecorder rec;
    SceneManager m(kCatalog);
    // Written out of key order: the map is applied and reported in key order.
    const Json blocks = Json::parse(R"({"zz_unknown": {}, "chroma_disk2": {"level": 3}, "chroma_disk": {"disk_gain": 200},
                                        "Chroma_Disk": {}})");
    // Known blocks are applied; unknown keys, including a wrongly cased id, come back in key order
    // and no warning is logged.
    EXPECT_EQ(m.restore_settings(blocks), (std::vector<std::string>{"Chroma_Disk", "zz_unknown"}));
    EXPECT_EQ(chroma_of(m).params().disk_gain, 200.0f);
    EXPECT_EQ(fake_of(m).level, 3.0);
    EXPECT_TRUE(warnings(rec).empty());
}

TEST(SceneManager, ABlockRejectedWholeLeavesTheControlsAndWarnsOnce) {
    ScopedLogRecorder rec;
    SceneManager m(kCatalog);
    // A valid block changes two controls first, so the unchanged check later compares against
    // values other than the defaults.
    ASSERT_TRUE(m.restore_settings(Json::parse(R"({"chroma_disk": {"inner_radius": 0.1, "glow_strength": 2.5}})")).empty());
    const auto before = chroma_of(m).params();
    // A string among valid numbers rejects the whole block; a number is no block for the fake.
    const Json blocks = Json::parse(R"({"chroma_disk": {"disk_gain": 300, "inner_radius": "wide"}, "chroma_disk2": 5})");
    // Blocks that are rejected are returned together with unknown keys, and each one gets its own
    // warning.
    EXPECT_EQ(m.restore_settings(blocks), (std::vector<std::string>{"chroma_disk", "chroma_disk2"}));
    // A rejected Chroma block changes no control, not even the valid disk_gain of 300.
    EXPECT_EQ(chroma_of(m).params(), before);
    EXPECT_EQ(fake_of(m).level, 1.0);
    EXPECT_EQ(warnings(rec),
              (std::vector<std::string>{
                  "Ignoring invalid settings for scene `chroma_disk`: deserialize Chroma controls: invalid type: string "
                  "\"wide\", expected f32",
                  "Ignoring invalid settings for scene `chroma_disk2`: deserialize Fake controls: expected a map"}));
}

TEST(SceneManager, ResetPutsEveryControlBackAndReportsRefusals) {
    ScopedLogRecorder rec;
    SceneManager m(kCatalog);
    // Chroma's block here is an array, and it is also accepted, since the returned list is empty.
    ASSERT_TRUE(m.restore_settings(Json::parse(R"({"chroma_disk": [200, 0.1], "chroma_disk2": {"level": 4}})")).empty());
    // Reset returns Chroma's controls to their default params and the fake's level to 1.0, with no
    // warnings.
    EXPECT_TRUE(m.reset_settings().empty());
    EXPECT_EQ(chroma_of(m).params(), scene::chroma_disk::ChromaDiskParams{});
    EXPECT_EQ(fake_of(m).level, 1.0);
    EXPECT_TRUE(warnings(rec).empty());
}

TEST(SceneManager, ResetRefusalIsWarnedAndReturned) {
    // A scene whose restore always fails, so reset cannot apply its defaults.
    class Stubborn final : public test_support::FakeScene {
    public:
        std::string_view name() const override { return "Stubborn"; }
        bool phosphor_eligible() const override { return true; }
        util::Result<Json> settings_snapshot() const override { return Json::object(); }
        util::Result<void> restore_settings(const Json&) override {
            return std::unexpected(util::Error("missing field `x`").context("deserialize Stubborn controls"));
        }
    };
    constexpr scene::catalog::SceneConstructor catalog[] = {
        chroma, [] { return std::unique_ptr<scene::Scene>(std::make_unique<Stubborn>()); }};
    ScopedLogRecorder rec;
    SceneManager m(catalog);
    // The refusing scene's id is returned and warned with the full error context.
    EXPECT_EQ(m.reset_settings(), (std::vector<std::string>{"chroma_disk2"}));
    EXPECT_EQ(warnings(rec), (std::vector<std::string>{
                                 "Could not reset settings for scene `chroma_disk2`: deserialize Stubborn controls: missing field `x`"}));
}

// The program's own catalog: exactly the two scenes, Chroma first, Chroma 2 the default.
TEST(SceneCatalog, HoldsExactlyBothScenesInOrder) {
    // Builds each scene from the program's own catalog to read its id and display name.
    std::vector<std::pair<std::string, std::string>> scenes;
    for (auto make : scene::catalog::scene_catalog()) {
        const auto s = make();
        scenes.emplace_back(s->id(), s->name());
    }
    EXPECT_EQ(scenes, (std::vector<std::pair<std::string, std::string>>{{"chroma_disk", "Chroma"}, {"chroma_disk2", "Chroma 2"}}));

    // A default-constructed manager uses that catalog, so index 1 (Chroma 2) is active.
    SceneManager m;
    EXPECT_EQ(m.active(), 1u);
    std::vector<std::string> keys;
    const Json snapshot = m.settings_snapshot();
    for (const auto& [k, v] : snapshot.items()) keys.push_back(k);
    EXPECT_EQ(keys, (std::vector<std::string>{"chroma_disk", "chroma_disk2"}));
    EXPECT_TRUE(m.reset_settings().empty());
    EXPECT_EQ(static_cast<scene::chroma_disk::ChromaDiskScene&>(*m.scenes()[0]).params(), scene::chroma_disk::ChromaDiskParams{});
}

TEST(SceneCatalog, ANumberForChroma2IsNotAppliedAndChangesNothing) {
    ScopedLogRecorder rec;
    SceneManager m;
    const Json before = m.settings_snapshot();
    // The number for Chroma 2 is warned and returned, "elsewhere" is returned without a warning,
    // and Chroma's block is applied.
    EXPECT_EQ(m.restore_settings(Json::parse(R"({"chroma_disk2": 5, "elsewhere": {}, "chroma_disk": {"bloom_strength": 2}})")),
              (std::vector<std::string>{"chroma_disk2", "elsewhere"}));
    const auto w = warnings(rec);
    ASSERT_EQ(w.size(), 1u);
    // Only the start of the message is fixed; the deserializer's detail after it is not compared.
    EXPECT_EQ(w[0].rfind("Ignoring invalid settings for scene `chroma_disk2`: deserialize Chroma 2 controls: ", 0), 0u) << w[0];
    const Json after = m.settings_snapshot();
    EXPECT_EQ(after["chroma_disk2"], before["chroma_disk2"]);
    EXPECT_EQ(after["chroma_disk"]["bloom_strength"].get<double>(), 2.0);
}

TEST(SceneCatalog, StartUpUnionOfBothScenesHasThirteenRequests) {
    SceneManager m;
    // The union of both scenes' requirements holds 13 requests, with the analyzer and
    // global-resource flags both at 1.
    const auto all = scene::union_of(m.scenes());
    EXPECT_EQ(all.requests.size(), 13u);
    EXPECT_EQ(all.analyzer_flag, 1);
    EXPECT_EQ(all.needs_global_resources, 1);
    const auto cqt = all.requests.find(feature::FeatureId::CqtMagnitudeStereo);
    // The merged CQT magnitude request carries the latest history both on the CPU and on the GPU.
    EXPECT_EQ(cqt.history, feature::HistoryNeed::latest());
    EXPECT_EQ(cqt.gpu_history, feature::HistoryNeed::latest());
    // Only Chroma's two features have GPU histories.
    std::vector<feature::FeatureId> gpu;
    // The set's iteration order yields the CQT magnitude before the fold.
    for (const auto& r : all.requests) {
        if (!r.gpu_history.is_none()) gpu.push_back(r.feature);
    }
    EXPECT_EQ(gpu, (std::vector<feature::FeatureId>{feature::FeatureId::CqtMagnitudeStereo, feature::FeatureId::CqtOctaveFoldStereo}));
}

}  // namespace
