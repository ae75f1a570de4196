// The shell's side of the settings: what start-up reads from the settings folder, the panel's
// queued file actions, and the tuning polls that feed the settings store, on temporary folders.
#include <gtest/gtest.h>

#include "../support/fake_capture.hpp"
#include "../support/fake_scene.hpp"
#include "../support/recording_sink.hpp"
#include "app/application.hpp"
#include "scene/chroma_disk/scene.hpp"
#include "settings/files.hpp"
#include "settings/presets.hpp"
#include "../support/settings_fixture.hpp"

using namespace std::chrono_literals;
namespace fs = std::filesystem;
using settings::PersistentSettings;
using settings_test::read_text;
using settings_test::write_text;

namespace {

// Factory for the real chroma disk scene, listed first in the test catalog.
std::unique_ptr<scene::Scene> chroma() { return std::make_unique<scene::chroma_disk::ChromaDiskScene>(); }
std::unique_ptr<scene::Scene> fake_default() { return std::make_unique<test_support::FakeScene>(); }
// The catalog holds only these two constructors, so a scene id from any other scene is unknown to
// managers built here.
constexpr scene::catalog::SceneConstructor kCatalog[] = {chroma, fake_default};

// Builds a fresh manager over the two-entry catalog and makes the default scene active. The result
// of index_of is dereferenced without a check, so one of the two entries must carry
// kDefaultSceneId.
std::unique_ptr<scene::SceneManager> scenes() {
    auto m = std::make_unique<scene::SceneManager>(kCatalog);
    m->set_active(*m->index_of(scene::kDefaultSceneId));
    return m;
}

// Warnings logged under "auralith".
std::vector<std::string> warnings(ScopedLogRecorder& log) {
    std::vector<std::string> out;
    for (const auto& r : log.records()) {
        // The prefix "auralith|warning|" is 8 + 1 + 7 + 1 = 17 characters, so substr(17) keeps
        // only the message; for example "auralith|warning|Could not…" gives "Could not…".
        if (r.starts_with("auralith|warning|")) out.push_back(r.substr(17));
    }
    return out;
}

// A default document that differs only in its global gain, so a test can tell which document was
// saved or loaded by reading that one number back.
PersistentSettings document_with_gain(float gain) {
    PersistentSettings doc;
    doc.global.audio_gain = gain;
    return doc;
}

TEST(SettingsStartup, WhatTheSettingsFolderHolds) {
    // Each unset field keeps its default: folder present, no notice, a store, gain 1.0 and no
    // warning. That is exactly the "first start" case, which gives only its name and no file.
    struct Case {
        const char* what;
        std::optional<std::string> settings_text;  // none: no settings file
        bool folder_available = true;
        std::optional<std::string> notice;
        bool store = true;
        float gain = 1.0f;
        const char* warning_start = nullptr;
    };
    // A format version above the one this build writes. The case expects no store, so nothing is
    // written over the file, and the gain stays at 1.0 because nothing from it is applied.
    const std::string newer = R"({"format_version": 2, "global": {"audio_gain": 4.0}})";
    const Case cases[] = {
        {"no folder", std::nullopt, false, app::kSettingsDirNotice, false, 1.0f,
         "Could not determine the tuning settings directory: HOME is unavailable; using defaults"},
        {"first start", std::nullopt},
        {"saved tuning", R"({"format_version": 1, "global": {"audio_gain": 2.5}})", true, std::nullopt, true, 2.5f},
        {"unreadable", "{ not json", true, app::kUnreadableSettingsNotice, true, 1.0f, "Could not load tuning settings from "},
        {"newer", newer, true, app::kNewerSettingsNotice, false, 1.0f, "Could not load tuning settings from "},
    };
    // Each case gets its own temporary folder, log recorder and scene manager, so no file or
    // warning carries over from one case to the next.
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        test_support::TempDir tmp;
        const fs::path dir = tmp.path() / "auralith";
        if (c.settings_text) write_text(dir / "settings.json", *c.settings_text);
        ScopedLogRecorder log;
        auto m = scenes();
        // With no folder, config_dir_from is given null for both inputs. The case's expected
        // warning shows that this yields the "HOME is unavailable" error rather than a path.
        auto s = app::load_settings(c.folder_available ? util::Result<fs::path>(dir)
                                                       : settings::config_dir_from(nullptr, nullptr),
                                    {audio::system_source()}, *m);
        EXPECT_EQ(s.gui.settings_notice, c.notice ? std::optional<std::string>(c.notice) : std::nullopt);
        EXPECT_EQ(s.store.has_value(), c.store);
        EXPECT_EQ(s.gui.tuning_persistence_available, c.store);
        EXPECT_EQ(s.gui.audio_gain, c.gain);
        // Whatever the folder holds, the source list passed in is used and its system source is
        // selected.
        ASSERT_TRUE(s.gui.selected_audio_source);
        EXPECT_EQ(s.gui.selected_audio_source->name, "All System Audio");
        const auto w = warnings(log);
        if (c.warning_start) {
            ASSERT_FALSE(w.empty());
            EXPECT_TRUE(w.front().starts_with(c.warning_start)) << w.front();
        } else {
            // gtest evaluates the streamed message only when the check fails, so w.front() is
            // reached only when w holds at least one warning.
            EXPECT_TRUE(w.empty()) << w.front();
        }
        // Start-up writes nothing: a newer or unreadable file stays as it was.
        if (c.settings_text) {
            EXPECT_EQ(read_text(dir / "settings.json"), *c.settings_text);
            EXPECT_EQ(settings_test::names_in(dir), std::vector<std::string>{"settings.json"});
        } else {
            EXPECT_FALSE(fs::exists(dir));
        }
    }
}

// The file cannot be parsed, but a store is still created. Both updates carry the unchanged
// defaults, a second apart, and neither is expected to write, so the unreadable text stays in
// place.
TEST(SettingsStartup, AnUnreadableFileIsReplacedOnlyByAChange) {
    test_support::TempDir tmp;
    const fs::path dir = tmp.path() / "auralith";
    write_text(dir / "settings.json", "{ not json");
    auto m = scenes();
    auto s = app::load_settings(dir, {audio::system_source()}, *m);
    ASSERT_TRUE(s.store);
    const auto now = settings::Clock::now();
    EXPECT_EQ(s.store->update(PersistentSettings::capture(s.gui.tuning(), *m), now + 1s), false);
    EXPECT_EQ(s.store->update(PersistentSettings::capture(s.gui.tuning(), *m), now + 2s), false);
    EXPECT_EQ(read_text(dir / "settings.json"), "{ not json");
}

TEST(SettingsStartup, WindowStateAndPresetsAreRead) {
    test_support::TempDir tmp;
    const fs::path dir = tmp.path() / "auralith";
    write_text(dir / "window-state.json", R"({"x": 40, "y": 30, "width": 800, "height": 600, "maximized": false, "fullscreen": false})");
    ASSERT_TRUE(settings::save_preset_in(dir / "presets", "Night Drive", document_with_gain(2.0f), false));
    ASSERT_TRUE(settings::save_preset_in(dir / "presets", "Aurora", document_with_gain(3.0f), false));
    auto m = scenes();
    const auto s = app::load_settings(dir, {audio::system_source()}, *m);
    EXPECT_EQ(s.window_state, (window_state::WindowState{40, 30, 800, 600, false, false}));
    ASSERT_EQ(s.gui.presets.size(), 2u);
    EXPECT_EQ(s.gui.presets[0].name, "Aurora");
    // The file name comes from the preset name: "Night Drive" becomes night-drive.json.
    EXPECT_EQ(s.gui.presets[1].path, dir / "presets" / "night-drive.json");
}

TEST(SettingsStartup, HostileFilesNeitherHangNorStopTheStartAndTheTuningFileIsKeptAsCorrupt) {
    test_support::TempDir tmp;
    const fs::path dir = tmp.path() / "auralith";
    fs::create_directories(dir / "presets");
    // 200 KB of tuning whose scene block nests 100,000 arrays; a FIFO window state; a preset that
    // is a link to an endless device.
    const std::string deep = R"({"scenes": {"chroma_disk": )" + std::string(100'000, '[') + std::string(100'000, ']') + "}}";
    write_text(dir / "settings.json", deep);
    // Opening a FIFO for reading blocks until a writer appears. The expected warning shows that
    // the window state reader rejects it as not a regular file.
    ASSERT_EQ(::mkfifo((dir / "window-state.json").c_str(), 0644), 0);
    // Reading /dev/zero never reaches an end. The expected count of one preset means only "Kept"
    // is listed.
    fs::create_symlink("/dev/zero", dir / "presets" / "zero.json");
    ASSERT_TRUE(settings::save_preset_in(dir / "presets", "Kept", document_with_gain(2.0f), false));
    const std::string out = settings_test::run_bounded([&] {
        ScopedLogRecorder log;
        auto m = scenes();
        auto s = app::load_settings(dir, {audio::system_source()}, *m);
        // The outcome is turned into text: the notice, the preset count and whether the window
        // state is the default. The steps run inside the closure, and only this text comes back
        // for the checks below.
        std::string text = s.gui.settings_notice.value_or("(no notice)") + "\n" + std::to_string(s.gui.presets.size()) +
                           " preset(s)\n" + (s.window_state == window_state::WindowState{} ? "default window\n" : "placed\n");
        // The first change is saved over the unreadable file, which is kept aside.
        s.gui.audio_gain = 3.0f;
        // flush writes at once instead of waiting for a quiet period. The checks that follow
        // expect the new gain in settings.json and the old unreadable bytes moved to
        // settings.json.corrupt.
        auto written = s.store->flush(PersistentSettings::capture(s.gui.tuning(), *m));
        text += written ? "saved\n" : written.error().full() + "\n";
        for (const auto& r : log.records()) text += r + "\n";
        return text;
    });
    // find returns the start of "saved\n", and adding its 6 characters keeps the whole prefix up
    // to that line. The log records after it are checked separately.
    EXPECT_EQ(out.substr(0, out.find("saved\n") + 6),
              std::string(app::kUnreadableSettingsNotice) + "\n1 preset(s)\ndefault window\nsaved\n") << out;
    EXPECT_NE(out.find("Could not load tuning settings from " + (dir / "settings.json").string() +
                       ": parse settings file `" + (dir / "settings.json").string() + "`: nesting deeper than 64 levels"),
              std::string::npos) << out;
    EXPECT_NE(out.find("Ignoring saved window state: failed to read " + (dir / "window-state.json").string() +
                       ": not a regular file but a FIFO"), std::string::npos) << out;
    EXPECT_EQ(settings::read_from_path(dir / "settings.json")->global.audio_gain, 3.0f);
    EXPECT_EQ(read_text(dir / "settings.json.corrupt"), deep);
}

TEST(SettingsStartup, TemporaryFilesOfKilledSavesAreRemoved) {
    test_support::TempDir tmp;
    const fs::path dir = tmp.path() / "auralith";
    // The child exits at once and is reaped. Its pid then names a process that has ended, so the
    // temporary files below look like leftovers of a save that was killed.
    const pid_t child = ::fork();
    if (child == 0) ::_exit(0);
    ::waitpid(child, nullptr, 0);
    const std::string dead = std::to_string(child);
    // Uses the naming that these leftovers follow: a dot, the target file name, the writer's pid,
    // then ".tmp". One leftover sits in the settings folder and one in presets.
    write_text(dir / ("." + std::string("settings.json.") + dead + ".tmp"), "{\"glo");
    write_text(dir / "presets" / (".kept.json." + dead + ".tmp"), "{");
    // There is no format_version here, yet the gain of 2.0 is expected to apply.
    write_text(dir / "settings.json", R"({"global": {"audio_gain": 2.0}})");
    auto m = scenes();
    const auto s = app::load_settings(dir, {audio::system_source()}, *m);
    EXPECT_EQ(s.gui.audio_gain, 2.0f);
    // Only the real file and the presets folder remain, and presets is left empty, so start-up
    // removes both truncated temporary files.
    EXPECT_EQ(settings_test::names_in(dir), (std::vector<std::string>{"presets", "settings.json"}));
    EXPECT_TRUE(settings_test::names_in(dir / "presets").empty());
}

// An application without a window over a temporary settings folder.
class SettingsShell : public testing::Test {
protected:
    // With with_folder false there is no startup result at all. The App then has no settings store
    // and no presets folder, which is how the "without a store" tests are built.
    std::unique_ptr<app::App> make(bool with_folder = true) {
        auto m = scenes();
        std::optional<app::SettingsStartup> startup;
        if (with_folder) startup = app::load_settings(dir, {audio::system_source()}, *m);
        return std::make_unique<app::App>(std::nullopt, std::move(m),
                                          app::AppServices{world.capture_factory(), world.analyzer_factory()}, t0,
                                          std::move(startup));
    }
    // The request as the panel asks for it, carried out by the next frame's settings step.
    std::string run(app::App& a, gui::SettingsRequest r) {
        // The request is queued exactly as a panel frame would queue it, with no calibration
        // action, and is carried out only by handle_settings_requests. The returned status reads
        // "(none)" when nothing set one.
        a.take_panel_actions({std::move(r), {}});
        a.handle_settings_requests();
        return a.gui().preset_status.value_or("(none)");
    }
    fs::path saved_file() const { return dir / "settings.json"; }
    // The parse result is dereferenced without a check, so call this only once the file exists and
    // parses.
    PersistentSettings saved() const { return *settings::parse_document(read_text(saved_file())); }

    // Some tests replace the rename call with one that fails. Resetting here keeps that failure
    // from leaking into later tests.
    void TearDown() override { settings::files::reset_system_calls(); }

    test_support::TempDir tmp;
    const fs::path dir = tmp.path() / "auralith";
    test_support::FakeAudioWorld world;
    // Every timestamp in these tests is written as an offset from t0.
    const app::Instant t0 = app::Instant{} + 1000s;
};

// The shell with its settings store's writer on a thread of its own.
class SettingsShellConcurrency : public SettingsShell {};

TEST_F(SettingsShell, SaveSelectsAndListsThePresetAndClearsTheName) {
    auto a = make();
    a->gui().preset_name = "Night Drive";
    a->gui().audio_gain = 2.0f;
    EXPECT_EQ(run(*a, gui::SaveRequest{"Night Drive", false}), "Saved preset `Night Drive`.");
    const fs::path path = dir / "presets" / "night-drive.json";
    EXPECT_EQ(a->gui().selected_preset, path);
    EXPECT_EQ(a->gui().presets, (std::vector<settings::PresetEntry>{{"Night Drive", path}}));
    EXPECT_EQ(a->gui().preset_name, "");
    EXPECT_EQ(settings::read_preset_file(path)->settings.global.audio_gain, 2.0f);

    // The same name again without replace fails; the name field keeps what was typed.
    a->gui().preset_name = "night drive";
    // "night drive" maps to the same night-drive.json as "Night Drive", so without replace it
    // collides with the existing preset and fails.
    const std::string failed = run(*a, gui::SaveRequest{"night drive", false});
    EXPECT_TRUE(failed.starts_with("Failed: ")) << failed;
    EXPECT_EQ(a->gui().preset_name, "night drive");
    EXPECT_EQ(a->gui().presets.size(), 1u);
    // With replace, the listed file takes the new document.
    a->gui().audio_gain = 3.0f;
    EXPECT_EQ(run(*a, gui::SaveRequest{"night drive", true}), "Saved preset `night drive`.");
    EXPECT_EQ(settings::read_preset_file(path)->settings.global.audio_gain, 3.0f);
}

// Two panel frames ask before the shell's next settings step: only the later file action runs, and
// only once; a calibration button waits for the calibration step.
TEST_F(SettingsShell, TheLaterOfTwoAskedRequestsRunsOnce) {
    auto a = make();
    a->take_panel_actions({gui::SaveRequest{"Early", false}, {}});
    a->take_panel_actions({gui::SaveRequest{"Late", false}, {.apply_estimate = false, .reset = true}});
    a->take_panel_actions({std::nullopt, {}});  // a frame that asked nothing keeps what waits
    a->handle_settings_requests();
    EXPECT_EQ(a->gui().preset_status, "Saved preset `Late`.");
    EXPECT_EQ(settings_test::names_in(dir / "presets"), std::vector<std::string>{"late.json"});
    a->gui().preset_status.reset();
    // The request that waited was used up by the first step, so a second step finds nothing and
    // sets no status.
    a->handle_settings_requests();
    EXPECT_FALSE(a->gui().preset_status);
    EXPECT_EQ(a->calibration().asked, (gui::CalibrationActions{false, true}));
}

TEST_F(SettingsShell, LoadAppliesWhatItCanAndNamesTheRest) {
    PersistentSettings doc = document_with_gain(2.5f);
    // No catalog scene has this id, so the load applies the gain and lists this one entry as one
    // it cannot apply.
    doc.scenes["gone_scene"] = nlohmann::json{{"level", 1}};
    const auto entry = settings::save_preset_in(dir / "presets", "Old Show", doc, false);
    ASSERT_TRUE(entry);
    auto a = make();
    EXPECT_EQ(run(*a, gui::LoadRequest{entry->path}),
              "Loaded preset `Old Show`, except 1 entry(s) this build cannot apply: gone_scene.");
    EXPECT_EQ(a->gui().audio_gain, 2.5f);

    // A path outside the presets folder is not read, whatever the request carries.
    write_text(tmp.path() / "elsewhere.json", read_text(entry->path));
    // The file holds the same valid preset as before. It fails only because of where it lies.
    EXPECT_TRUE(run(*a, gui::LoadRequest{tmp.path() / "elsewhere.json"}).starts_with("Failed: "));
}

TEST_F(SettingsShell, DeleteClearsTheSelectionAndReportsAFileAlreadyGone) {
    const auto kept = settings::save_preset_in(dir / "presets", "Kept", PersistentSettings{}, false);
    const auto doomed = settings::save_preset_in(dir / "presets", "Doomed", PersistentSettings{}, false);
    const auto gone = settings::save_preset_in(dir / "presets", "Gone", PersistentSettings{}, false);
    ASSERT_TRUE(kept && doomed && gone);
    auto a = make();
    a->gui().selected_preset = doomed->path;
    EXPECT_EQ(run(*a, gui::DeleteRequest{doomed->path}), "Deleted preset `Doomed`.");
    EXPECT_FALSE(a->gui().selected_preset);
    EXPECT_FALSE(fs::exists(doomed->path));

    fs::remove(gone->path);
    a->gui().selected_preset = kept->path;
    // A file that is already missing is reported, not treated as a failure. The selection of
    // another preset is kept, and the list is reread, leaving only Kept.
    EXPECT_EQ(run(*a, gui::DeleteRequest{gone->path}), "Preset `Gone` was already gone.");
    EXPECT_EQ(a->gui().selected_preset, kept->path);
    EXPECT_EQ(a->gui().presets, (std::vector<settings::PresetEntry>{{"Kept", kept->path}}));
}

TEST_F(SettingsShell, ResetRewritesTheFileAtOnceOrOnlyMemoryWithoutAStore) {
    write_text(saved_file(), R"({"format_version": 1, "global": {"audio_gain": 2.0}, "active_scene": "chroma_disk"})");
    // These side files are expected to be gone after the reset, leaving settings.json alone in the
    // folder.
    write_text(dir / "settings.json.bak", "{}");
    write_text(dir / "settings.json.corrupt", "broken");
    auto a = make();
    EXPECT_EQ(a->gui().audio_gain, 2.0f);
    EXPECT_EQ(a->scenes().active_scene().id(), "chroma_disk");
    a->gui().settings_notice = "old notice";
    // The reset clears the notice and asks calibration to reset. The default document is written
    // at once, with no quiet period, as the immediate read through saved() shows.
    EXPECT_EQ(run(*a, gui::ResetRequest{}), "Reset every control to its default.");
    EXPECT_EQ(a->gui().tuning(), gui::GuiSettings{});
    EXPECT_EQ(a->scenes().active_scene().id(), scene::kDefaultSceneId);
    EXPECT_TRUE(a->calibration().asked.reset);
    EXPECT_FALSE(a->gui().settings_notice);
    EXPECT_EQ(saved(), PersistentSettings{});
    EXPECT_EQ(settings_test::names_in(dir), std::vector<std::string>{"settings.json"});

    // Without a settings store the reset stays in memory.
    write_text(saved_file(), R"({"format_version": 1, "global": {"audio_gain": 2.0}})");
    // This App has no store, so the reset cannot reach the file, which keeps its gain of 2.0.
    auto b = make(false);
    b->gui().audio_gain = 3.0f;
    EXPECT_EQ(run(*b, gui::ResetRequest{}), "Reset every control to its default.");
    EXPECT_EQ(b->gui().audio_gain, 1.0f);
    EXPECT_EQ(read_text(saved_file()), R"({"format_version": 1, "global": {"audio_gain": 2.0}})");
}

TEST_F(SettingsShellConcurrency, AResetTheWriterRefusesOverANewerFileIsShownInThePanel) {
    write_text(saved_file(), R"({"format_version": 1, "global": {"audio_gain": 2.0}})");
    auto a = make();
    const std::string newer = R"({"format_version": 3, "global": {"audio_gain": 4.0}})";
    // The file is replaced after start-up read it, so only the write attempted by the reset meets
    // the newer version.
    write_text(saved_file(), newer);
    EXPECT_EQ(run(*a, gui::ResetRequest{}),
              "Failed: settings `" + saved_file().string() + "` were written by a newer Auralith and are kept as they are");
    EXPECT_EQ(a->gui().audio_gain, 1.0f);  // the reset itself holds in memory
    EXPECT_EQ(read_text(saved_file()), newer);
}

TEST_F(SettingsShellConcurrency, TuningPollsWriteAfterTheQuietPeriodAndAtOnceWhenForced) {
    auto a = make();
    a->gui().audio_gain = 2.0f;
    // The change is first seen at t0, and the quiet period counts from there. At t0 + 250ms it is
    // too early, and at t0 + 500ms the document goes to the writer.
    a->persist_tuning_settings(false, t0);           // seen: the quiet period starts
    a->persist_tuning_settings(false, t0 + 250ms);   // unchanged for 250 ms: not yet
    EXPECT_FALSE(fs::exists(saved_file()));
    a->persist_tuning_settings(false, t0 + 400ms);   // before the next poll: nothing happens
    a->persist_tuning_settings(false, t0 + 500ms);   // handed to the writer
    // The writer works apart from the poll, so the test waits for it before checking the file.
    ASSERT_TRUE(a->settings_store()->wait_for_writer());
    ASSERT_TRUE(fs::exists(saved_file()));
    EXPECT_EQ(saved().global.audio_gain, 2.0f);

    // Closing right after a change writes it without waiting.
    a->gui().screen_phosphor_bloom = 0.5f;
    // A forced poll writes before it returns. That is why the file is read right away, without
    // waiting for the writer.
    a->persist_tuning_settings(true, t0 + 510ms);
    EXPECT_EQ(saved().global.screen_phosphor_bloom, 0.5f);
}

TEST_F(SettingsShellConcurrency, AWriterFailureShowsTheRetryNoticeUntilAWriteSucceeds) {
    auto a = make();
    // Every rename fails with EIO from here on, so no write can replace the target file.
    settings::files::system_calls().rename = [](const char*, const char*) {
        errno = EIO;
        return -1;
    };
    a->gui().audio_gain = 2.0f;
    a->persist_tuning_settings(false, t0);
    a->persist_tuning_settings(false, t0 + 500ms);  // handed to the writer, which fails
    ASSERT_TRUE(a->settings_store()->wait_for_writer());
    // The failure is not shown when the writer finishes. It is shown only when a later poll
    // collects it, here at t0 + 750ms.
    EXPECT_FALSE(a->gui().settings_notice);
    a->persist_tuning_settings(false, t0 + 750ms);  // the next poll reports it
    EXPECT_EQ(a->gui().settings_notice, "Tuning changes are in memory but could not be saved; Auralith will retry.");
    EXPECT_FALSE(fs::exists(saved_file()));
    // The folder exists but is empty: the failed write left no temporary file behind.
    EXPECT_EQ(settings_test::names_in(dir), std::vector<std::string>{});  // no temporary file left

    // The store retries 5 s after the update that began the failed write.
    settings::files::reset_system_calls();
    // The failed write began with the update at t0 + 500ms, so the retry is due at 500ms + 5s =
    // 5500ms. At 5250ms the file must still be missing.
    a->persist_tuning_settings(false, t0 + 5250ms);
    ASSERT_TRUE(a->settings_store()->wait_for_writer());
    EXPECT_FALSE(fs::exists(saved_file()));
    a->persist_tuning_settings(false, t0 + 5500ms);
    ASSERT_TRUE(a->settings_store()->wait_for_writer());
    EXPECT_EQ(saved().global.audio_gain, 2.0f);
    EXPECT_TRUE(a->gui().settings_notice);  // until the outcome is collected
    a->persist_tuning_settings(false, t0 + 5750ms);
    EXPECT_FALSE(a->gui().settings_notice);
}

TEST_F(SettingsShell, WithoutAFolderNothingIsWrittenAndFileActionsFail) {
    auto a = make(false);
    EXPECT_FALSE(a->gui().tuning_persistence_available);
    a->gui().audio_gain = 2.0f;
    // Even a forced poll writes nothing here, and the folder is never created.
    a->persist_tuning_settings(true, t0);
    EXPECT_TRUE(run(*a, gui::SaveRequest{"Night", false}).starts_with("Failed: "));
    EXPECT_FALSE(fs::exists(dir));
}

TEST_F(SettingsShell, WindowMovesAreSavedOnce750MsAfterTheLastAndAtOnceWhenForced) {
    auto a = make();
    const fs::path file = dir / "window-state.json";
    const auto moved_to = [](int32_t x) {
        window_state::WindowGeometry g;
        g.content_width = 900;
        g.content_height = 500;
        g.outer_position = std::pair<int32_t, int32_t>(x, 20);
        return g;
    };
    for (int i = 0; i < 3; ++i) {
        // Moves are noted at 0, 300 and 600 ms, and each poll comes only 299 ms after its move.
        // The last move, at 600 ms, makes the save due at 600 + 750 = 1350 ms, so 1349 ms is still
        // too early.
        a->note_window_geometry(moved_to(10 * (i + 1)), t0 + i * 300ms);
        a->persist_window_state(false, t0 + i * 300ms + 299ms);
    }
    a->persist_window_state(false, t0 + 1349ms);
    EXPECT_FALSE(fs::exists(file));
    a->persist_window_state(false, t0 + 1350ms);
    // x is 30 because the third move, i = 2, gives moved_to(30).
    EXPECT_EQ(window_state::WindowState::try_load_from(file), (window_state::WindowState{30, 20, 900, 500, false, false}));

    // Saved and clean: nothing more is written until the next change; a forced save does not wait.
    fs::remove(file);
    // The state was saved and nothing has changed since, so even a forced save writes nothing, and
    // the removed file stays gone.
    a->persist_window_state(true, t0 + 2s);
    EXPECT_FALSE(fs::exists(file));
    a->note_window_geometry(moved_to(40), t0 + 3s);
    a->persist_window_state(true, t0 + 3s);
    EXPECT_EQ(a->window_state().x, 40);
    EXPECT_TRUE(fs::exists(file));
}

TEST_F(SettingsShell, AFailedWindowStateSaveIsRetriedFiveSecondsLater) {
    // The settings folder's place is taken by a file: every save fails.
    write_text(dir, "not a folder");
    ScopedLogRecorder log;
    auto a = make();
    const auto failures = [&] {
        const auto w = warnings(log);
        return std::count_if(w.begin(), w.end(), [](const std::string& l) { return l.starts_with("Could not save window state: "); });
    };
    a->note_window_geometry(window_state::WindowGeometry{}, t0);
    // The first attempt comes 750 ms after the move, at t0 + 750ms, and fails. The retry is due 5
    // s after that, at 5750 ms, so 5749 ms still shows only one failure.
    a->persist_window_state(false, t0 + 750ms);
    EXPECT_EQ(failures(), 1);
    a->persist_window_state(false, t0 + 5749ms);
    EXPECT_EQ(failures(), 1);
    a->persist_window_state(false, t0 + 5750ms);
    EXPECT_EQ(failures(), 2);
    EXPECT_EQ(read_text(dir), "not a folder");
}

TEST_F(SettingsShell, AProfileRunKeepsNoWindowState) {
    app::ProfileRun profile;
    auto a = std::make_unique<app::App>(profile, scenes(),
                                        app::AppServices{world.capture_factory(), world.analyzer_factory()}, t0,
                                        app::load_settings(dir, {audio::system_source()}, *scenes()));
    a->note_window_geometry(window_state::WindowGeometry{}, t0);
    // Even a forced save during a profile run writes no window state file.
    a->persist_window_state(true, t0 + 1s);
    EXPECT_FALSE(fs::exists(dir / "window-state.json"));
}

}  // namespace
