/*
 * These cases drive SettingsStore through a chosen timeline: each update call passes the captured
 * document and the current time, and returns true only when that call wrote the file. A document
 * that differs from the last saved one becomes pending and is written once it has stayed unchanged
 * for 500 ms. A failed write is retried 5 s after the failure. Flush writes at once, and clear
 * writes the defaults. Every save keeps the loaded scene blocks that the capture lacks. Each case
 * gets a fresh temporary folder, and the fixture store starts with the default document as its
 * last saved one.
 */
#include <gtest/gtest.h>

#include "settings/files.hpp"
#include "settings/store.hpp"
#include "settings_fixture.hpp"

namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;
using settings::PersistentSettings;
using settings::SettingsStore;
using namespace settings_test;

// These cases step the store's timeline: each save runs inside the call that hands it over.
constexpr auto kSteps = settings::WriterMode::calling;

// The active scene is set as well as the gain, so the reset file read back after a clear, which
// has no active scene, can be told apart from these documents.
PersistentSettings with_gain(float gain) {
    PersistentSettings doc;
    doc.global.audio_gain = gain;
    doc.active_scene = "chroma_disk2";
    return doc;
}

// The result is -1 when the file is missing or unreadable, so a failed read never equals any gain
// these cases write.
float gain_on_disk(const fs::path& p) {
    auto doc = settings::read_from_path(p);
    return doc ? doc->global.audio_gain : -1.0f;
}

// The store starts from the default document, so an update with PersistentSettings{} is never a
// change.
class SettingsStoreTimeline : public ::testing::Test {
protected:
    SharedTempDir tmp;
    fs::path path = tmp.path() / "settings.json";
    SettingsStore store{path, PersistentSettings{}, kSteps};
    // A fixed start point on the settings clock; the cases reach later times only by adding
    // offsets to it.
    const settings::Clock::time_point t0 = settings::Clock::time_point{} + 1000s;
};

// Repeating the same document at 250 ms is not a change, so the quiet period still runs from t0
// and the write falls due at t0 + 500 ms.
TEST_F(SettingsStoreTimeline, OneWriteFiveHundredMillisecondsAfterTheLastChange) {
    EXPECT_EQ(store.update(with_gain(2.0f), t0), false);
    EXPECT_EQ(store.update(with_gain(2.0f), t0 + 250ms), false);
    EXPECT_FALSE(fs::exists(path));
    EXPECT_EQ(store.update(with_gain(2.0f), t0 + 500ms), true);
    EXPECT_EQ(gain_on_disk(path), 2.0f);
    EXPECT_FALSE(store.pending());
    EXPECT_EQ(store.update(with_gain(2.0f), t0 + 750ms), false);  // nothing new
}

// Gain 3 arrives at t0 + 250 ms, which moves the due time to t0 + 750 ms: one millisecond earlier,
// nothing is written.
TEST_F(SettingsStoreTimeline, ADifferentDocumentRestartsTheQuietPeriod) {
    EXPECT_EQ(store.update(with_gain(2.0f), t0), false);
    EXPECT_EQ(store.update(with_gain(3.0f), t0 + 250ms), false);
    EXPECT_EQ(store.update(with_gain(3.0f), t0 + 500ms), false);
    EXPECT_EQ(store.update(with_gain(3.0f), t0 + 749ms), false);
    EXPECT_EQ(store.update(with_gain(3.0f), t0 + 750ms), true);
    EXPECT_EQ(gain_on_disk(path), 3.0f);
}

// Going back to the document already saved cancels the pending one, so no file appears even long
// after the quiet period.
TEST_F(SettingsStoreTimeline, TheLastSavedDocumentDiscardsAPendingChange) {
    EXPECT_EQ(store.update(with_gain(2.0f), t0), false);
    EXPECT_EQ(store.update(PersistentSettings{}, t0 + 250ms), false);
    EXPECT_FALSE(store.pending());
    EXPECT_EQ(store.update(PersistentSettings{}, t0 + 2s), false);
    EXPECT_FALSE(fs::exists(path));
}

TEST_F(SettingsStoreTimeline, AFailedWriteIsRetriedFiveSecondsLater) {
    // A file where the folder should be makes every save fail until it goes.
    const fs::path blocked = tmp.path() / "blocked";
    write_text(blocked, "not a folder");
    SettingsStore s(blocked / "settings.json", PersistentSettings{}, kSteps);
    EXPECT_EQ(s.update(with_gain(2.0f), t0), false);
    auto failed = s.update(with_gain(2.0f), t0 + 500ms);
    ASSERT_FALSE(failed);
    EXPECT_EQ(failed.error().message(), "create settings directory `" + blocked.string() + "`");
    ASSERT_TRUE(s.pending());
    // The failure is at t0 + 500 ms, and since is moved 4500 ms past it, so since plus the 500 ms
    // quiet period is t0 + 5500 ms, which is exactly 5 s after the failure.
    EXPECT_EQ(s.pending()->since, t0 + 500ms + 4500ms);
    // With the blocking file gone, the retry can create the folder.
    fs::remove(blocked);
    // The same document waits out the retry delay...
    EXPECT_EQ(s.update(with_gain(2.0f), t0 + 500ms + 4999ms), false);
    EXPECT_EQ(s.update(with_gain(2.0f), t0 + 500ms + 5s), true);
    EXPECT_EQ(gain_on_disk(blocked / "settings.json"), 2.0f);
}

// A different document replaces the failed one, so the 5 s retry delay no longer applies and only
// the 500 ms quiet period from its arrival counts.
TEST_F(SettingsStoreTimeline, ANewDocumentAfterAFailureRestartsTheQuietPeriodFromNow) {
    const fs::path blocked = tmp.path() / "blocked";
    write_text(blocked, "not a folder");
    SettingsStore s(blocked / "settings.json", PersistentSettings{}, kSteps);
    const auto t = t0 + 500ms;
    (void)s.update(with_gain(2.0f), t0);
    ASSERT_FALSE(s.update(with_gain(2.0f), t));
    fs::remove(blocked);
    // The capture changes at t + 1 s, so the write falls due at t + 1500 ms, well before the retry
    // at t + 5 s.
    EXPECT_EQ(s.update(with_gain(3.0f), t + 1s), false);
    EXPECT_EQ(s.update(with_gain(3.0f), t + 1499ms), false);
    EXPECT_EQ(s.update(with_gain(3.0f), t + 1500ms), true);
    EXPECT_EQ(gain_on_disk(blocked / "settings.json"), 3.0f);
}

// Flush ignores the quiet period, but it still writes nothing when the document equals the last
// saved one, including the starting defaults.
TEST_F(SettingsStoreTimeline, FlushWritesAtOnceOnlyWhenChanged) {
    EXPECT_EQ(store.flush(PersistentSettings{}), false);
    EXPECT_FALSE(fs::exists(path));
    EXPECT_EQ(store.update(with_gain(2.0f), t0), false);
    EXPECT_EQ(store.flush(with_gain(2.0f)), true);  // within the quiet period
    EXPECT_EQ(gain_on_disk(path), 2.0f);
    EXPECT_FALSE(store.pending());
    EXPECT_EQ(store.flush(with_gain(2.0f)), false);
}

// The loaded document carries a block that the capture never produces, and each save, whether by
// update or by flush, has to write that block back out.
TEST_F(SettingsStoreTimeline, BlocksOfUnknownScenesSurviveEverySave) {
    PersistentSettings loaded = with_gain(2.0f);
    loaded.scenes["scene_of_a_later_build"] = nlohmann::json::object({{"k", 1}});
    SettingsStore s(path, loaded, kSteps);
    PersistentSettings captured = with_gain(3.0f);  // capture never produces that block
    EXPECT_EQ(s.update(captured, t0), false);
    EXPECT_EQ(s.update(captured, t0 + 500ms), true);
    EXPECT_EQ(s.flush(with_gain(4.0f)), true);
    auto on_disk = settings::read_from_path(path);
    ASSERT_TRUE(on_disk);
    EXPECT_EQ(on_disk->scenes["scene_of_a_later_build"], nlohmann::json::object({{"k", 1}}));
}

// The store writes kept blocks from text it made once; the file is still the writer's text of the
// whole document, whichever blocks changed, appeared or came back.
TEST_F(SettingsStoreTimeline, FilesWithKeptBlocksAreTheWholeWritersText) {
    // The kept values hold a tiny double, an escaped newline, a null and an empty nested array, so
    // the file must match the writer's own text for them byte for byte.
    const auto kept = nlohmann::json::object({{"history", nlohmann::json::array({0.1, 1e-300, "a\nb", nullptr})},
                                              {"nested", nlohmann::json::object({{"x", nlohmann::json::array()}})}});
    PersistentSettings loaded = with_gain(2.0f);
    loaded.scenes["scene_of_a_later_build"] = kept;
    loaded.scenes["aaa_earlier_id"] = nlohmann::json::array({1, 2});
    loaded.scenes["chroma_disk2"] = nlohmann::json::object({{"v", 1}});
    SettingsStore s(path, loaded, kSteps);

    PersistentSettings expected = loaded;
    // Mirrors the store's merge: the capture takes back every block it lacks from the previous
    // saved document, the result becomes the new expectation, and the file is its pretty text with
    // a trailing newline.
    const auto written_as = [&](PersistentSettings captured) {
        captured.retain_scenes_missing_from(expected);
        expected = captured;
        return *settings::to_pretty_text(expected) + "\n";
    };
    PersistentSettings captured = with_gain(3.0f);
    captured.scenes["chroma_disk2"] = nlohmann::json::object({{"v", 2}});
    ASSERT_EQ(s.flush(captured), true);
    EXPECT_EQ(read_text(path), written_as(captured));

    // A block this build now gives replaces the kept one; a new one joins in its sorted place.
    captured.scenes["aaa_earlier_id"] = nlohmann::json::object({{"now", "live"}});
    captured.scenes["mmm_new"] = nlohmann::json::array();
    EXPECT_EQ(s.update(captured, t0), false);
    EXPECT_EQ(s.update(captured, t0 + 500ms), true);
    EXPECT_EQ(read_text(path), written_as(captured));
    EXPECT_EQ(s.update(captured, t0 + 750ms), false);  // nothing new

    // Without its blocks the capture still matches what was saved: nothing to write.
    EXPECT_EQ(s.flush(with_gain(3.0f)), false);
    // The last saved document is the merged one, kept blocks included, so a capture is compared
    // only after its missing blocks are restored.
    EXPECT_EQ(s.last_saved(), expected);
    auto back = settings::read_from_path(path);
    ASSERT_TRUE(back);
    EXPECT_EQ(back->scenes["scene_of_a_later_build"], kept);
}

// Two flushes make a backup exist, and the junk file stands for the corrupt companion; the clear
// must leave only settings.json holding the defaults.
TEST_F(SettingsStoreTimeline, ClearWritesDefaultsAndRemovesTheCompanions) {
    EXPECT_EQ(store.flush(with_gain(2.0f)), true);
    EXPECT_EQ(store.flush(with_gain(3.0f)), true);
    write_text(settings::corrupt_path(path), "junk");
    ASSERT_TRUE(store.clear());
    EXPECT_EQ(*settings::read_from_path(path), PersistentSettings{});
    EXPECT_EQ(names_in(tmp.path()), std::vector<std::string>{"settings.json"});
    ASSERT_TRUE(store.clear());  // missing companions are no error

    // The next capture differs from the default document and is saved, rotating the reset file.
    EXPECT_EQ(store.update(with_gain(1.0f), t0), false);
    EXPECT_EQ(store.update(with_gain(1.0f), t0 + 500ms), true);
    EXPECT_EQ(settings::read_from_path(settings::backup_path(path))->active_scene, std::nullopt);
    EXPECT_EQ(settings::read_from_path(path)->active_scene, "chroma_disk2");
}

// The two flushes create a backup, so the refusal can be shown to leave both the newer main file
// and that backup unchanged.
TEST_F(SettingsStoreTimeline, ClearRefusesToOverwriteAFileFromANewerBuildAsASaveDoes) {
    ASSERT_EQ(store.flush(with_gain(2.0f)), true);
    ASSERT_EQ(store.flush(with_gain(3.0f)), true);
    const std::string newer = R"({"format_version": 2, "global": {"audio_gain": 4.0}})";
    write_text(path, newer);
    const std::string backup = read_text(settings::backup_path(path));
    auto refused = store.clear();
    ASSERT_FALSE(refused);
    ASSERT_NE(settings::unsupported_version(refused.error()), nullptr);
    EXPECT_EQ(refused.error().full(), "settings `" + path.string() +
                                          "` were written by a newer Auralith and are kept as they are: settings format 2 "
                                          "is newer than this build supports (1)");
    // A plain save to the same path fails with exactly the same full error text as the clear.
    EXPECT_EQ(settings::save_to_path(path, with_gain(5.0f)).error().full(), refused.error().full());
    EXPECT_EQ(read_text(path), newer);
    EXPECT_EQ(read_text(settings::backup_path(path)), backup);
    EXPECT_EQ(names_in(tmp.path()), (std::vector<std::string>{"settings.json", "settings.json.bak"}));
}

TEST_F(SettingsStoreTimeline, AFailedClearLeavesTheOldFileUntilTheNextSave) {
    const fs::path dir = tmp.path() / "d";
    SettingsStore s(dir / "settings.json", PersistentSettings{}, kSteps);
    ASSERT_EQ(s.flush(with_gain(2.0f)), true);
    // The injected fdatasync fails with EIO, which makes the clear fail while it flushes its
    // temporary file.
    settings::files::system_calls().fdatasync = [](int) {
        errno = EIO;
        return -1;
    };
    auto failed = s.clear();
    // The system call table is restored before any assertion that could end the case early, so the
    // failing hook cannot affect later cases.
    settings::files::reset_system_calls();
    ASSERT_FALSE(failed);
    EXPECT_EQ(failed.error().message().rfind("flush temporary file `", 0), 0u);
    EXPECT_EQ(gain_on_disk(dir / "settings.json"), 2.0f);
    // After the failed clear the store takes the defaults as last saved, although the file still
    // holds gain 2, so the next capture that differs from the defaults replaces that file.
    EXPECT_EQ(s.last_saved(), PersistentSettings{});
    EXPECT_EQ(s.update(with_gain(1.0f), t0), false);
    EXPECT_EQ(s.update(with_gain(1.0f), t0 + 500ms), true);
    EXPECT_EQ(gain_on_disk(dir / "settings.json"), 1.0f);
}

}  // namespace
