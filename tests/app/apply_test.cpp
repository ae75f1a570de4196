// Capturing the running state as a settings document and applying one back, with the scene
// manager over a small catalog: the real Chroma scene and a stand-in for the default scene.
#include <gtest/gtest.h>

#include <cmath>

#include "../support/fake_scene.hpp"
#include "../support/recording_sink.hpp"
#include "scene/chroma_disk/scene.hpp"
#include "scene/manager.hpp"
#include "settings/document.hpp"

namespace {

using scene::Json;
using settings::PersistentSettings;

// The default scene's stand-in: one control, "level", read from an object only.
class LevelScene final : public test_support::FakeScene {
public:
    std::string_view name() const override { return "Chroma 2"; }
    bool phosphor_eligible() const override { return true; }
    util::Result<Json> settings_snapshot() const override { return Json{{"z_level", level}, {"a_unset", std::nan("")}}; }
    util::Result<void> restore_settings(const Json& v) override {
        if (!v.is_object()) return util::fail("expected a map");
        level = v.value("z_level", 1.0f);
        return {};
    }
    float level = 1.0f;
};

std::unique_ptr<scene::Scene> chroma() { return std::make_unique<scene::chroma_disk::ChromaDiskScene>(); }
std::unique_ptr<scene::Scene> level_scene() { return std::make_unique<LevelScene>(); }
constexpr scene::catalog::SceneConstructor kCatalog[] = {chroma, level_scene};

struct Running {
    gui::GuiSettings tuning{};  // what the GUI parameters hold
    scene::SceneManager scenes{kCatalog};
    LevelScene& level() { return static_cast<LevelScene&>(*scenes.scenes()[1]); }
};

TEST(SettingsApply, CaptureTakesTheRunningStateAsItIs) {
    Running r;
    r.tuning.audio_gain = 7.0f;  // out of range, but a capture does not clamp
    r.level().level = 0.3f;
    const PersistentSettings doc = PersistentSettings::capture(r.tuning, r.scenes);
    EXPECT_EQ(doc.format_version, 1u);
    EXPECT_EQ(doc.global.audio_gain, 7.0f);
    EXPECT_EQ(doc.active_scene, "chroma_disk2");
    ASSERT_EQ(doc.scenes.size(), 2u);
    EXPECT_EQ(doc.scenes.begin().key(), "chroma_disk");
    // Members sorted, the 32-bit value kept as its 64-bit number, a non-finite value as null.
    const auto text = settings::to_pretty_text(doc).value();
    EXPECT_NE(text.find("    \"chroma_disk2\": {\n      \"a_unset\": null,\n      \"z_level\": 0.30000001192092896\n    }"),
              std::string::npos)
        << text;
    // A capture with a non-finite block value still equals the next capture, so it saves once.
    EXPECT_EQ(doc, PersistentSettings::capture(r.tuning, r.scenes));
    EXPECT_EQ(*settings::parse_document(text), doc);
}

TEST(SettingsApply, ApplyClampsRestoresAndReportsWhatItCouldNot) {
    Running r;
    ScopedLogRecorder log;
    auto doc = settings::parse_document(R"({
        "global": {"audio_gain": 9.5, "declared_listening_level_db_spl": 10, "screen_phosphor_decay_ms": 1e39,
                   "screen_phosphor_enabled": false},
        "active_scene": "chroma_disk",
        "scenes": {"zz_later_scene": {"k": 1}, "chroma_disk2": 5}
    })");
    ASSERT_TRUE(doc);
    r.level().level = 0.5f;
    EXPECT_EQ(doc->apply(r.tuning, r.scenes), (std::vector<std::string>{"chroma_disk2", "zz_later_scene"}));
    EXPECT_EQ(r.tuning.audio_gain, 5.0f);
    EXPECT_EQ(r.tuning.declared_listening_level_db_spl, 25.0f);
    EXPECT_EQ(r.tuning.screen_phosphor_decay_ms, 80.0f);
    EXPECT_FALSE(r.tuning.screen_phosphor_enabled);
    EXPECT_EQ(r.scenes.active, 0u);
    EXPECT_EQ(r.level().level, 0.5f);  // the refused block leaves the controls alone
    EXPECT_EQ(doc->scenes["chroma_disk2"], 5);  // and the document is not changed
}

TEST(SettingsApply, TheActiveSceneIsTakenOnlyWhenThisBuildHasIt) {
    Running r;
    ScopedLogRecorder log;
    auto unknown = settings::parse_document(R"({"active_scene": "Chroma_Disk", "scenes": {"nope": {}}})");
    EXPECT_EQ(unknown->apply(r.tuning, r.scenes), (std::vector<std::string>{"nope", "Chroma_Disk"}));
    EXPECT_EQ(r.scenes.active, 1u);
    bool warned = false;
    for (const auto& rec : log.records()) {
        warned = warned || rec == "auralith::settings|warning|Saved scene `Chroma_Disk` is not available in this build; using `chroma_disk2`";
    }
    EXPECT_TRUE(warned);

    r.scenes.active = 0;
    auto none = settings::parse_document(R"({"active_scene": null, "scenes": {"chroma_disk2": {"z_level": 2}}})");
    EXPECT_TRUE(none->apply(r.tuning, r.scenes).empty());
    EXPECT_EQ(r.scenes.active, 0u);
    EXPECT_EQ(r.level().level, 2.0f);
}

TEST(SettingsApply, ADefaultDocumentResetsTheGlobalControls) {
    Running r;
    r.tuning = gui::GuiSettings{3.0f, false, 0.9f, 1000.0f, 0.5f, 0.5f, 90.0f};
    EXPECT_TRUE(PersistentSettings{}.apply(r.tuning, r.scenes).empty());
    EXPECT_EQ(r.tuning, gui::GuiSettings{});
}

}  // namespace
