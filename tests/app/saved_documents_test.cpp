// Settings documents and a preset as earlier builds wrote them (tests/data/settings): read into the
// running state and written again, each comes back byte for byte, and applying a document with
// values out of range gives the saved result of that clamping.
#include <gtest/gtest.h>

#include "../support/subprocess.hpp"
#include "../support/test_data.hpp"
#include "gui/params.hpp"
#include "scene/catalog.hpp"
#include "scene/manager.hpp"
#include "settings/document.hpp"
#include "settings/files.hpp"
#include "settings/presets.hpp"

namespace {

namespace fs = std::filesystem;
using settings::PersistentSettings;

std::string saved(std::string_view name) { return test_support::read_file(test_support::test_data(fs::path("settings") / name)); }

struct Running {
    gui::GuiParams gui{{}};
    scene::SceneManager scenes{scene::catalog::scene_catalog()};
};

// The file a save of the running state writes, by the path the debounced store takes and by the
// plain one.
std::string save_text(const Running& r) {
    const PersistentSettings doc = PersistentSettings::capture(r.gui.tuning(), r.scenes);
    test_support::TempDir dir;
    const fs::path path = dir.path() / "settings.json";
    EXPECT_TRUE(settings::save_to_path(path, doc).has_value());
    std::string text = test_support::read_file(path);
    settings::SceneTexts texts;
    for (const auto& [id, block] : doc.scenes.items()) {
        texts[id] = std::make_shared<const std::string>(settings::scene_block_text(block).value());
    }
    EXPECT_EQ(settings::pretty_text_with(doc, texts).value() + "\n", text);
    return text;
}

// Read from `name`, applied to a fresh running state (every scene known, nothing left over).
struct Applied : Running {
    explicit Applied(std::string_view name) {
        auto doc = settings::read_from_path(test_support::test_data(fs::path("settings") / name));
        EXPECT_TRUE(doc.has_value()) << name;
        gui::GuiSettings tuning;
        if (doc) EXPECT_EQ(doc->apply(tuning, scenes), std::vector<std::string>{}) << name;
        gui.set_tuning(tuning);
    }
};

TEST(SavedDocuments, DefaultsSaveAsBefore) { EXPECT_EQ(save_text(Running{}), saved("default.json")); }

TEST(SavedDocuments, ReadAppliedAndSavedAgainByteForByte) {
    for (const char* name : {"default.json", "changed.json", "out_of_range_applied.json"}) {
        SCOPED_TRACE(name);
        EXPECT_EQ(save_text(Applied(name)), saved(name));
        // The document alone, without the running state, reads and writes back the same.
        auto doc = settings::parse_document(saved(name));
        ASSERT_TRUE(doc.has_value());
        EXPECT_EQ(settings::to_pretty_text(*doc).value() + "\n", saved(name));
    }
}

TEST(SavedDocuments, EveryControlOfTheChangedDocumentIsApplied) {
    // Each control differs from its default there: a control the reader missed would save as its
    // default and the round trip above would fail; here the running state itself is checked.
    const Applied r("changed.json");
    EXPECT_NE(r.gui.tuning(), gui::GuiSettings{});
    EXPECT_EQ(r.scenes.active_scene().id(), "chroma_disk");
    EXPECT_EQ(r.gui.audio_gain, 0.7f);
    EXPECT_FALSE(r.gui.screen_phosphor_enabled);
    EXPECT_EQ(r.gui.declared_listening_level_db_spl, 82.3f);
}

TEST(SavedDocuments, OutOfRangeValuesApplyAsBefore) {
    // The input text itself reads and writes back unchanged (a capture does not clamp) ...
    auto doc = settings::parse_document(saved("out_of_range.json"));
    ASSERT_TRUE(doc.has_value());
    EXPECT_EQ(settings::to_pretty_text(*doc).value() + "\n", saved("out_of_range.json"));
    // ... and applying it limits every control the way the saved result shows.
    EXPECT_EQ(save_text(Applied("out_of_range.json")), saved("out_of_range_applied.json"));
}

TEST(SavedDocuments, PresetReadAndSavedAgainByteForByte) {
    auto preset = settings::read_preset_file(test_support::test_data("settings/preset_changed.json"));
    ASSERT_TRUE(preset.has_value()) << preset.error().full();
    EXPECT_EQ(preset->name, "Every control moved");
    test_support::TempDir dir;
    auto entry = settings::save_preset_in(dir.path(), preset->name, preset->settings, false);
    ASSERT_TRUE(entry.has_value()) << entry.error().full();
    EXPECT_EQ(test_support::read_file(entry->path), saved("preset_changed.json"));
    // Its settings are the changed document's.
    EXPECT_EQ(settings::to_pretty_text(preset->settings).value() + "\n", saved("changed.json"));
}

}  // namespace
