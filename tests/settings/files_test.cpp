/*
 * Tests for the settings files: resolving the config folder from XDG_CONFIG_HOME and HOME, the
 * .bak and .corrupt companion names, loading with recovery from the backup, saving with rotation,
 * leaving files of a newer format untouched, atomic replacement, refusing hostile files, and
 * removing stale temporaries at start-up. Faults are injected through
 * settings::files::system_calls(), a table of system-call hooks that the file code calls;
 * reset_system_calls() puts the real calls back. Checks that could block, need to kill the saver
 * or need unprivileged permission checks run in a forked or bounded child, so the test process
 * itself never hangs or dies.
 */
#include <gtest/gtest.h>

#include <cerrno>

#include "../support/allocation_counter.hpp"
#include "../support/recording_sink.hpp"
#include "settings/files.hpp"
#include "../support/settings_fixture.hpp"

namespace {

namespace fs = std::filesystem;
using settings::PersistentSettings;
using namespace settings_test;

const std::string kGood = R"({"format_version": 1, "global": {"audio_gain": 2.0}})";
const std::string kOther = R"({"global": {"audio_gain": 3.0}})";
const std::string kNewer = R"({"format_version": 3, "global": "a shape this build does not know"})";
const std::string kMalformed = "{\"global\": ";

// Only the gain differs from a default document; the "neither" case below shows that default gain
// is 1.0.
PersistentSettings with_gain(float gain) {
    PersistentSettings doc;
    doc.global.audio_gain = gain;
    return doc;
}

// rfind(prefix, 0) == 0 is a starts-with test, and substr(27) drops the prefix:
// "auralith::settings|warning|" is 8 + 2 + 8 + 1 + 7 + 1 = 27 characters.
std::vector<std::string> warnings(ScopedLogRecorder& log) {
    std::vector<std::string> out;
    for (const auto& r : log.records()) {
        if (r.rfind("auralith::settings|warning|", 0) == 0) out.push_back(r.substr(27));
    }
    return out;
}

// The cases pin the rules: an absolute XDG value wins; a missing, empty or relative one falls back
// to HOME/.config; an absolute XDG works even with HOME unset; otherwise HOME must be set,
// non-empty and absolute, or the call fails with "HOME is unavailable" carrying
// errc::no_such_file_or_directory as its cause.
TEST(SettingsFiles, ConfigDirFollowsTheDesktopConvention) {
    struct Case {
        const char* xdg;
        const char* home;
        const char* expected;  // null: HOME is unavailable
    };
    const std::vector<Case> cases{
        {"/x/config", "/home/u", "/x/config/auralith"},
        {nullptr, "/home/u", "/home/u/.config/auralith"},
        {"", "/home/u", "/home/u/.config/auralith"},
        {"relative/config", "/home/u", "/home/u/.config/auralith"},
        {"/x/config", nullptr, "/x/config/auralith"},
        {nullptr, nullptr, nullptr},
        {nullptr, "", nullptr},
        {"", "", nullptr},
        {nullptr, "relative/home", nullptr},
    };
    for (const auto& c : cases) {
        auto dir = settings::config_dir_from(c.xdg, c.home);
        // Null inputs are printed as "(unset)" so each failure message says which combination
        // broke.
        const std::string label = std::string(c.xdg ? c.xdg : "(unset)") + " " + (c.home ? c.home : "(unset)");
        if (c.expected) {
            ASSERT_TRUE(dir.has_value()) << label;
            EXPECT_EQ(*dir, fs::path(c.expected)) << label;
        } else {
            ASSERT_FALSE(dir.has_value()) << label;
            EXPECT_EQ(dir.error().full(), "HOME is unavailable");
            ASSERT_NE(dir.error().cause<std::error_code>(), nullptr);
            EXPECT_EQ(*dir.error().cause<std::error_code>(), std::errc::no_such_file_or_directory);
        }
    }
}

TEST(SettingsFiles, CompanionPaths) {
    // The suffix is appended to the whole file name, extension included, so "settings.json"
    // becomes "settings.json.bak" rather than "settings.bak"; the last expectation fixes that a
    // name ending in the byte 0xff after its final dot gives "/d/s.bak".
    EXPECT_EQ(settings::backup_path("/d/settings.json"), fs::path("/d/settings.json.bak"));
    EXPECT_EQ(settings::backup_path("/d/settings"), fs::path("/d/settings.bak"));
    EXPECT_EQ(settings::corrupt_path("/d/settings.json"), fs::path("/d/settings.json.corrupt"));
    EXPECT_EQ(settings::corrupt_path("/d/settings"), fs::path("/d/settings.corrupt"));
    EXPECT_EQ(settings::backup_path(std::string("/d/s.\xff")), fs::path("/d/s.bak"));
}

// Each case lays out the primary file and its backup, then expects either the loaded gain or the
// full error chain, at most one warning, and whether the failure is the version refusal. A good
// primary wins whatever the backup holds; a newer primary is refused even with a good backup; an
// unreadable or missing primary falls back to the backup with a warning; when both fail, the
// backup's error is chained in front of the primary's.
TEST(SettingsFiles, LoadRecoveryTable) {
    struct Case {
        const char* name;
        std::optional<std::string> file, backup;
        std::optional<float> gain;  // the document's gain when the load succeeds
        std::string error;          // the whole chain when it fails
        std::string warning;
        bool newer = false;  // the failure is the version refusal
    };
    // "<dir>" stands in the expected texts because the temporary folder differs per case; local()
    // substitutes it.
    const std::string p = "<dir>/settings.json", b = "<dir>/settings.json.bak";
    const std::string parse_p = "parse settings file `" + p + "`: parse error at line 1, column 12: syntax error while parsing value - unexpected end of input; expected '[', '{', or a literal";
    const std::string parse_b = "parse settings file `" + b + "`: parse error at line 1, column 12: syntax error while parsing value - unexpected end of input; expected '[', '{', or a literal";
    const std::string newer = "settings format 3 is newer than this build supports (1)";
    const std::vector<Case> cases{
        {"neither", std::nullopt, std::nullopt, 1.0f, "", ""},
        {"backup only", std::nullopt, kGood, 2.0f, "", "Settings file `" + p + "` was missing; recovered `" + b + "`"},
        {"broken backup only", std::nullopt, kMalformed, std::nullopt, parse_b, ""},
        {"good file, broken backup", kGood, kMalformed, 2.0f, "", ""},
        {"newer file, good backup", kNewer, kGood, std::nullopt, newer, "", true},
        {"broken file, no backup", kMalformed, std::nullopt, std::nullopt, parse_p, ""},
        {"broken file, good backup", kMalformed, kOther, 3.0f, "",
         "Settings file `" + p + "` was unreadable (" + parse_p + "); recovered `" + b + "`"},
        {"broken file, newer backup", kMalformed, kNewer, std::nullopt,
         "primary settings `" + p + "` were unreadable and the recovery generation is newer: " + newer, "", true},
        {"both broken", kMalformed, kMalformed, std::nullopt, "backup settings `" + b + "` also failed: " + parse_b + ": " + parse_p, ""},
    };
    for (const auto& c : cases) {
        SharedTempDir tmp;
        const fs::path dir = tmp.path();
        const auto local = [&](std::string s) {
            // Replaces every occurrence; 5 is the length of "<dir>".
            for (size_t at; (at = s.find("<dir>")) != std::string::npos;) s.replace(at, 5, dir.string());
            return s;
        };
        if (c.file) write_text(dir / "settings.json", *c.file);
        if (c.backup) write_text(dir / "settings.json.bak", *c.backup);
        ScopedLogRecorder log;
        auto doc = settings::load_from_path(dir / "settings.json");
        if (c.gain) {
            ASSERT_TRUE(doc.has_value()) << c.name << ": " << doc.error().full();
            EXPECT_EQ(doc->global.audio_gain, *c.gain) << c.name;
        } else {
            ASSERT_FALSE(doc.has_value()) << c.name;
            EXPECT_EQ(doc.error().full(), local(c.error)) << c.name;
            // The refusal is still recognised when it is wrapped inside the chain, as in "broken
            // file, newer backup".
            EXPECT_EQ(settings::unsupported_version(doc.error()) != nullptr, c.newer) << c.name;
        }
        const auto logged = warnings(log);
        if (c.warning.empty()) EXPECT_TRUE(logged.empty()) << c.name << ": " << (logged.empty() ? "" : logged[0]);
        else EXPECT_EQ(logged, std::vector<std::string>{local(c.warning)}) << c.name;
        // Loading never writes: the files are as they were.
        if (c.file) { EXPECT_EQ(read_text(dir / "settings.json"), *c.file) << c.name; }
        if (c.backup) { EXPECT_EQ(read_text(dir / "settings.json.bak"), *c.backup) << c.name; }
    }
}

// Mode 0600 on the folder removes search permission, so even stat on the file fails with EACCES.
// The load must report that as a read error; treating it as a missing file would silently start
// from defaults.
TEST(SettingsFiles, AFileThatCannotBeLookedAtIsReportedNotTakenForAFreshStart) {
    SharedTempDir tmp;
    const fs::path locked = tmp.path() / "locked";
    write_text(locked / "settings.json", kGood);
    ::chmod(locked.c_str(), 0600);  // no search permission: even its metadata cannot be read
    const std::string out = run_unprivileged([&] {
        auto doc = settings::load_from_path(locked / "settings.json");
        return doc ? std::string("loaded") : doc.error().full();
    });
    ::chmod(locked.c_str(), 0755);
    EXPECT_NE(out.find("read settings file `" + (locked / "settings.json").string() + "`: Permission denied"), std::string::npos)
        << out;
}

// The first save creates the missing folders and leaves only settings.json, since there is nothing
// to rotate; the second save moves the gain-2 text to .bak. When the current file is unreadable,
// it goes to .corrupt instead, so the good gain-2 backup is not overwritten with unreadable text.
TEST(SettingsFiles, SavesRotateTheBackupAndPreserveUnreadableFiles) {
    SharedTempDir tmp;
    const fs::path dir = tmp.path() / "new" / "folder";  // created by the save
    const fs::path path = dir / "settings.json";
    ASSERT_TRUE(settings::save_to_path(path, with_gain(2.0f)));
    EXPECT_EQ(names_in(dir), std::vector<std::string>{"settings.json"});
    EXPECT_EQ(read_text(path).back(), '\n');
    ASSERT_TRUE(settings::save_to_path(path, with_gain(3.0f)));
    EXPECT_EQ(settings::read_from_path(path)->global.audio_gain, 3.0f);
    EXPECT_EQ(settings::read_from_path(settings::backup_path(path))->global.audio_gain, 2.0f);

    // A malformed current file goes to .corrupt; the backup stays.
    write_text(path, kMalformed);
    ScopedLogRecorder log;
    ASSERT_TRUE(settings::save_to_path(path, with_gain(4.0f)));
    EXPECT_EQ(settings::read_from_path(path)->global.audio_gain, 4.0f);
    EXPECT_EQ(read_text(dir / "settings.json.corrupt"), kMalformed);
    EXPECT_EQ(settings::read_from_path(settings::backup_path(path))->global.audio_gain, 2.0f);
    EXPECT_EQ(warnings(log), std::vector<std::string>{"Preserved unreadable tuning settings as " + (dir / "settings.json.corrupt").string()});
    EXPECT_EQ(names_in(dir), (std::vector<std::string>{"settings.json", "settings.json.bak", "settings.json.corrupt"}));
}

// Three rules: a newer current file blocks the save outright; a newer backup is never rotated
// over, so the save replaces the current file without making a backup; and a newer .corrupt copy
// is not replaced, so a save over an unreadable file fails instead.
TEST(SettingsFiles, FilesFromANewerBuildAreLeftByteIdentical) {
    SharedTempDir tmp;
    const fs::path path = tmp.path() / "settings.json";

    // The current file is newer: the save is refused and touches nothing.
    write_text(path, kNewer);
    write_text(settings::backup_path(path), kGood);
    auto refused = settings::save_to_path(path, with_gain(4.0f));
    ASSERT_FALSE(refused);
    EXPECT_NE(settings::unsupported_version(refused.error()), nullptr);
    // message() is only the top of the chain, unlike full(), so this compares the refusal's
    // wording alone.
    EXPECT_EQ(refused.error().message(), "settings `" + path.string() + "` were written by a newer Auralith and are kept as they are");
    EXPECT_EQ(read_text(path), kNewer);
    EXPECT_EQ(read_text(settings::backup_path(path)), kGood);
    EXPECT_EQ(names_in(tmp.path()), (std::vector<std::string>{"settings.json", "settings.json.bak"}));
    // ...and the load keeps refusing it, even with a good backup.
    EXPECT_NE(settings::unsupported_version(settings::load_from_path(path).error()), nullptr);

    // A newer backup is kept; the current file is then replaced without rotation.
    write_text(path, kGood);
    write_text(settings::backup_path(path), kNewer);
    ASSERT_TRUE(settings::save_to_path(path, with_gain(4.0f)));
    EXPECT_EQ(settings::read_from_path(path)->global.audio_gain, 4.0f);
    EXPECT_EQ(read_text(settings::backup_path(path)), kNewer);

    // A newer preserved copy is not replaced by an unreadable current file.
    write_text(path, kMalformed);
    write_text(settings::corrupt_path(path), kNewer);
    ASSERT_FALSE(settings::save_to_path(path, with_gain(5.0f)));
    EXPECT_EQ(read_text(path), kMalformed);
    EXPECT_EQ(read_text(settings::corrupt_path(path)), kNewer);
    EXPECT_EQ(names_in(tmp.path()), (std::vector<std::string>{"settings.json", "settings.json.bak", "settings.json.corrupt"}));
}

// Resetting in TearDown puts the real calls back even when an assertion aborts a test halfway, so
// no fault reaches a later test.
class SettingsFilesFaults : public ::testing::Test {
protected:
    void TearDown() override { settings::files::reset_system_calls(); }
};

// A replacement failing at each step in turn: the step is named with the system's error, the
// target keeps its old text and no temporary is left behind. The sync is the caller's choice.
TEST_F(SettingsFilesFaults, AReplacementFailingAtAnyStepKeepsTheTargetAndLeavesNoTemporary) {
    using settings::files::ReplaceStep;
    struct Case {
        const char* name;
        void (*fault)(settings::files::SystemCalls&);
        bool prepare_fails;
        bool sync;
        std::optional<ReplaceStep> step;  // none: the replacement succeeds
        const char* error;
    };
    // Each fault sets errno and returns -1. Create, write and flush failures are all reported as
    // ReplaceStep::Write, a refusing prepare as Prepare, and a failing rename as Rename with the
    // system's text and errno. In "no sync asked" the failing fdatasync is never called, so the
    // replacement succeeds.
    const Case cases[] = {
        {"create", [](auto& sys) { sys.open = [](const char*, int, unsigned) { errno = EACCES; return -1; }; }, false,
         true, ReplaceStep::Write, "create temporary file `"},
        {"write", [](auto& sys) { sys.write = [](int, const void*, unsigned long) -> long { errno = ENOSPC; return -1; }; },
         false, true, ReplaceStep::Write, "write temporary file `"},
        {"sync", [](auto& sys) { sys.fdatasync = [](int) { errno = EIO; return -1; }; }, false, true, ReplaceStep::Write,
         "flush temporary file `"},
        {"prepare", [](auto&) {}, true, true, ReplaceStep::Prepare, "refused"},
        {"rename", [](auto& sys) { sys.rename = [](const char*, const char*) { errno = EXDEV; return -1; }; }, false,
         true, ReplaceStep::Rename, "Invalid cross-device link (os error 18)"},
        {"no sync asked", [](auto& sys) { sys.fdatasync = [](int) { errno = EIO; return -1; }; }, false, false,
         std::nullopt, ""},
        {"none", [](auto&) {}, false, true, std::nullopt, ""},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        SharedTempDir tmp;
        const fs::path target = tmp.path() / "state.json";
        const fs::path temporary = tmp.path() / ".state.json.tmp";
        write_text(target, "old");
        // Each case starts from the real calls, so the previous case's fault cannot carry over.
        settings::files::reset_system_calls();
        c.fault(settings::files::system_calls());
        int prepared = 0;
        // prepare counts its calls; returning util::fail makes replace_file stop at the Prepare
        // step.
        const auto prepare = [&]() -> util::Result<void> {
            ++prepared;
            if (c.prepare_fails) return util::fail("refused");
            return {};
        };
        const auto replaced = settings::files::replace_file(temporary, target, "new", c.sync, "temporary file", prepare);
        // The real calls are restored before the checks read the folder.
        settings::files::reset_system_calls();
        // Whether the replacement succeeds or fails, only the target remains: the temporary is
        // either renamed into place or removed.
        EXPECT_EQ(names_in(tmp.path()), std::vector<std::string>{"state.json"});
        if (!c.step) {
            ASSERT_TRUE(replaced) << replaced.error().error.full();
            EXPECT_EQ(read_text(target), "new");
            EXPECT_EQ(prepared, 1);
            continue;
        }
        ASSERT_FALSE(replaced);
        EXPECT_EQ(replaced.error().step, *c.step);
        const std::string full = replaced.error().error.full();
        EXPECT_NE(full.find(c.error), std::string::npos) << full;
        EXPECT_EQ(read_text(target), "old");
        // Write failures expect 0 calls and Prepare or Rename failures expect 1, which places
        // prepare between the flush and the rename.
        EXPECT_EQ(prepared, *c.step == ReplaceStep::Write ? 0 : 1) << "prepared only once the data are written";
    }
}

TEST_F(SettingsFilesFaults, AnInterruptedSaveLeavesTheOldFileIntact) {
    SharedTempDir tmp;
    const fs::path path = tmp.path() / "settings.json";
    ASSERT_TRUE(settings::save_to_path(path, with_gain(2.0f)));
    const std::string old_text = read_text(path);

    const std::string tmp_name = (tmp.path() / ("." + std::string("settings.json.") + std::to_string(::getpid()) + ".tmp")).string();
    auto& sys = settings::files::system_calls();

    // Giving the current file its backup name fails. The old file stays at its name.
    sys.link = [](const char*, const char*) {
        errno = EIO;
        return -1;
    };
    auto failed = settings::save_to_path(path, with_gain(3.0f));
    ASSERT_FALSE(failed);
    EXPECT_EQ(failed.error().full(), "move previous settings `" + path.string() + "` to `" + path.string() +
                                         ".bak`: Input/output error (os error 5)");
    EXPECT_EQ(read_text(path), old_text);
    EXPECT_EQ(names_in(tmp.path()), std::vector<std::string>{"settings.json"});  // no temporary file left

    // The install fails: the current file never left its name; the backup holds the same text.
    settings::files::reset_system_calls();
    // The link has already succeeded here, so .bak holds the old text next to the untouched
    // current file, and the temporary is gone.
    sys.rename = [](const char*, const char*) {
        errno = EIO;
        return -1;
    };
    failed = settings::save_to_path(path, with_gain(3.0f));
    ASSERT_FALSE(failed);
    EXPECT_EQ(failed.error().full(),
              "install temporary settings `" + tmp_name + "` as `" + path.string() + "`: Input/output error (os error 5)");
    EXPECT_EQ(read_text(path), old_text);
    EXPECT_EQ(read_text(settings::backup_path(path)), old_text);
    EXPECT_EQ(names_in(tmp.path()), (std::vector<std::string>{"settings.json", "settings.json.bak"}));
    // Removed so the next scenario starts from settings.json alone.
    fs::remove(settings::backup_path(path));

    // Without hard links the current file is moved to the backup name; when the install then
    // fails, it is moved back.
    settings::files::reset_system_calls();
    // EPERM from link makes the save rename the current file to .bak instead. The counter is
    // static so the lambda can use it without capturing anything.
    sys.link = [](const char*, const char*) {
        errno = EPERM;
        return -1;
    };
    static int calls;
    calls = 0;
    sys.rename = [](const char* from, const char* to) {
        // The first rename moves the current file to .bak; the second, the install, fails, after
        // which the file must be renamed back to settings.json.
        if (++calls == 2) {
            errno = EIO;
            return -1;
        }
        return ::rename(from, to);
    };
    failed = settings::save_to_path(path, with_gain(3.0f));
    ASSERT_FALSE(failed);
    // Only the top message is compared; the full chain here may also carry the rename-back step.
    EXPECT_EQ(failed.error().message(), "install temporary settings `" + tmp_name + "` as `" + path.string() + "`");
    EXPECT_EQ(read_text(path), old_text);
    EXPECT_EQ(names_in(tmp.path()), std::vector<std::string>{"settings.json"});
    // Links are still refused, so this save takes the rename path to completion, and the backup
    // ends up with the old text.
    sys.rename = [](const char* from, const char* to) { return ::rename(from, to); };  // links still refused
    ASSERT_TRUE(settings::save_to_path(path, with_gain(3.0f)));
    EXPECT_EQ(settings::read_from_path(path)->global.audio_gain, 3.0f);
    EXPECT_EQ(read_text(settings::backup_path(path)), old_text);
    // With the real calls, a save of gain 2 refreshes settings.json; its text is kept for the next
    // check.
    settings::files::reset_system_calls();
    ASSERT_TRUE(settings::save_to_path(path, with_gain(2.0f)));
    const std::string latest = read_text(path);

    // The data sync fails: nothing is renamed.
    settings::files::reset_system_calls();
    // The flush comes before any rename, so a failing fdatasync leaves both names as they were.
    settings::files::system_calls().fdatasync = [](int) {
        errno = ENOSPC;
        return -1;
    };
    failed = settings::save_to_path(path, with_gain(3.0f));
    ASSERT_FALSE(failed);
    // rfind(..., 0) == 0 checks that the chain starts with the flush step.
    EXPECT_EQ(failed.error().full().rfind("flush temporary settings `", 0), 0u) << failed.error().full();
    EXPECT_EQ(read_text(path), latest);
    EXPECT_EQ(names_in(tmp.path()), (std::vector<std::string>{"settings.json", "settings.json.bak"}));
}

// The forked child's rename hook calls _exit(0), so the child dies at the install point; _exit(1)
// is only reached if the save returned without renaming. The parent does not look at the exit
// status.
TEST_F(SettingsFilesFaults, AProcessKilledBeforeTheRenameLeavesTheOldFile) {
    SharedTempDir tmp;
    const fs::path path = tmp.path() / "settings.json";
    ASSERT_TRUE(settings::save_to_path(path, with_gain(2.0f)));
    const std::string old_text = read_text(path);
    const pid_t pid = ::fork();
    if (pid == 0) {
        // _exit ends the child at once, before any cleanup the save would do after the rename.
        settings::files::system_calls().rename = [](const char*, const char*) -> int { ::_exit(0); };
        (void)settings::save_to_path(path, with_gain(3.0f));
        ::_exit(1);
    }
    int status = 0;
    ::waitpid(pid, &status, 0);
    EXPECT_EQ(read_text(path), old_text);
    // The next save installs normally; the dead process's temporary file is never read.
    ASSERT_TRUE(settings::save_to_path(path, with_gain(3.0f)));
    EXPECT_EQ(settings::read_from_path(path)->global.audio_gain, 3.0f);
    EXPECT_EQ(settings::read_from_path(settings::backup_path(path))->global.audio_gain, 2.0f);
    // The dead child's temporary stays behind, because a save does not remove another process's
    // temporary; remove_stale_temporaries does that at start-up.
    const std::string leftover = ".settings.json." + std::to_string(pid) + ".tmp";
    EXPECT_EQ(names_in(tmp.path()), (std::vector<std::string>{leftover, "settings.json", "settings.json.bak"}));
}

// Mode 0555 on the folder makes creating the temporary fail with EACCES; both save_to_path and
// write_atomic must report the create step, and the current file stays as it was.
TEST(SettingsFiles, AReadOnlyFolderNamesTheFailedStep) {
    SharedTempDir tmp;
    const fs::path dir = tmp.path() / "ro";
    write_text(dir / "settings.json", kGood);
    ::chmod((dir / "settings.json").c_str(), 0644);
    ::chmod(dir.c_str(), 0555);
    const std::string out = run_unprivileged([&] {
        auto saved = settings::save_to_path(dir / "settings.json", with_gain(4.0f));
        auto written = settings::write_atomic(dir / "preset.json", "x");
        return (saved ? std::string("saved") : saved.error().full()) + "\n" + (written ? std::string("written") : written.error().full());
    });
    ::chmod(dir.c_str(), 0755);
    const std::string tmp_name = (dir / ".settings.json.").string();
    EXPECT_NE(out.find("create temporary settings `" + tmp_name), std::string::npos) << out;
    // The newline in the expected text joins the two results, so this also checks that the save's
    // chain ends with "Permission denied (os error 13)".
    EXPECT_NE(out.find("Permission denied (os error 13)\ncreate temporary file `" + (dir / ".preset.json.").string()),
              std::string::npos) << out;
    EXPECT_EQ(read_text(dir / "settings.json"), kGood);
    EXPECT_EQ(names_in(dir), std::vector<std::string>{"settings.json"});
}

// A path whose last part is ".." has no file name and "/" has no parent, and both are refused
// before anything is created. Missing parents are created, a second write replaces the first, and
// no temporary is left.
TEST(SettingsFiles, WriteAtomic) {
    SharedTempDir tmp;
    EXPECT_EQ(settings::write_atomic(tmp.path() / "a" / "..", "x").error().full(),
              "path `" + (tmp.path() / "a" / "..").string() + "` has no file name");
    EXPECT_EQ(settings::write_atomic("/", "x").error().full(), "path `/` has no containing directory");
    const fs::path target = tmp.path() / "deep" / "my-preset.json";
    ASSERT_TRUE(settings::write_atomic(target, "one"));
    ASSERT_TRUE(settings::write_atomic(target, "two"));
    EXPECT_EQ(read_text(target), "two");
    EXPECT_EQ(names_in(target.parent_path()), std::vector<std::string>{"my-preset.json"});
}

}  // namespace

namespace {

// Puts something hostile at `p`: a FIFO, a link to an endless device, a folder, a sparse file past
// the size limit, or a document nested far deeper than any written one.
void plant(const fs::path& p, const std::string& kind) {
    // Ensures the parent folder exists so each kind can be created at p.
    fs::create_directories(p.parent_path());
    if (kind == "FIFO") {
        ASSERT_EQ(::mkfifo(p.c_str(), 0644), 0);
    } else if (kind == "link to /dev/zero") {
        fs::create_symlink("/dev/zero", p);
    } else if (kind == "folder") {
        fs::create_directory(p);
    } else if (kind == "file past the limit") {
        write_text(p, R"({"format_version": 1})");
        // resize_file extends the file without writing data, so the file is one byte over the
        // limit but costs no disk space.
        fs::resize_file(p, settings::files::kMaxFileBytes + 1);  // sparse: nothing is written
    } else if (kind == "100,000 levels") {
        // 100,000 opening brackets followed by as many closing ones form one valid but very deep
        // array.
        write_text(p, R"({"scenes": {"x": )" + std::string(100'000, '[') + std::string(100'000, ']') + "}}");
    }
}

// Each kind paired with the reason text its read must report; the size case spells the limit as
// "128 MiB".
const std::vector<std::pair<std::string, std::string>> kHostile{
    {"FIFO", "not a regular file but a FIFO"},
    {"link to /dev/zero", "not a regular file but a character device"},
    {"folder", "not a regular file but a directory"},
    {"file past the limit", std::to_string(settings::files::kMaxFileBytes + 1) + " bytes is more than the limit of 128 MiB"},
    {"100,000 levels", "nesting deeper than 64 levels"},
};

}  // namespace

// For each hostile kind, read_from_path refuses with its reason, load_from_path falls back to the
// backup (gain 2.0), and the next save succeeds and moves the hostile entry to .corrupt as it is:
// a FIFO stays a FIFO and a link still points at /dev/zero.
TEST(SettingsFiles, HostileFilesAreUnreadableWithoutBlockingAndGoToCorruptAtTheNextSave) {
    for (const auto& [kind, reason] : kHostile) {
        SCOPED_TRACE(kind);
        SharedTempDir tmp;
        const fs::path path = tmp.path() / "settings.json";
        plant(path, kind);
        write_text(settings::backup_path(path), kGood);
        // Each step runs in a child with a bound, so a read that blocks fails here instead of hanging.
        const std::string read = run_bounded([&] {
            auto doc = settings::read_from_path(path);
            return doc ? std::string("read") : doc.error().full();
        });
        EXPECT_NE(read.find("settings file `" + path.string() + "`: " + reason), std::string::npos) << read;
        const std::string loaded = run_bounded([&] {
            auto doc = settings::load_from_path(path);
            return doc ? std::to_string(doc->global.audio_gain) : doc.error().full();
        });
        EXPECT_EQ(loaded, std::to_string(2.0f));  // the backup's document
        const std::string saved = run_bounded([&] {
            auto r = settings::save_to_path(path, with_gain(5.0f));
            return r ? std::string("saved") : r.error().full();
        });
        ASSERT_EQ(saved, "saved");
        EXPECT_EQ(settings::read_from_path(path)->global.audio_gain, 5.0f);
        // The hostile file is kept aside as it was; the backup is left alone.
        const fs::path c = settings::corrupt_path(path);
        // symlink_status does not follow links, so a link moved to .corrupt counts as existing
        // without opening /dev/zero.
        EXPECT_TRUE(fs::exists(fs::symlink_status(c))) << c;
        if (kind == "FIFO") { EXPECT_TRUE(fs::is_fifo(c)); }
        if (kind == "link to /dev/zero") { EXPECT_EQ(fs::read_symlink(c), "/dev/zero"); }
        EXPECT_EQ(read_text(settings::backup_path(path)), kGood);
    }
}

TEST(SettingsFiles, ReadBytesRefusesWhatIsNotARegularFileOfSaneSize) {
    SharedTempDir tmp;
    for (const auto& [kind, reason] : kHostile) {
        // read_bytes does not parse, so the deep document is just a regular file of acceptable
        // size and is skipped here.
        if (kind == "100,000 levels") continue;  // a regular file, read as it is
        const fs::path p = tmp.path() / kind;
        plant(p, kind);
        const std::string out = run_bounded([&] {
            auto whole = settings::files::read_bytes(p);
            auto head = settings::files::read_prefix(p, 16);
            return (whole ? std::string("read") : whole.error().full()) + "|" + (head ? *head : head.error().full());
        });
        if (kind == "file past the limit") {
            // read_prefix still returns the head of an oversized regular file: the 16 bytes
            // `{"format_version` are 2 characters plus the 14 of format_version.
            EXPECT_EQ(out, reason + "|{\"format_version") << kind;
        } else {
            EXPECT_EQ(out, reason + "|" + reason) << kind;
        }
    }
    // A regular file well under the limit is read whole: all 100,000 bytes.
    write_text(tmp.path() / "exact", std::string(100'000, 'x'));
    EXPECT_EQ(settings::files::read_bytes(tmp.path() / "exact")->size(), 100'000u);
}

// The save's steps on the disk, seen through the system-call seam: each runs `at_step` before and
// after it, with the step's number and name.
struct SaveSteps {
    // count numbers every wrapped call from 1 in the order they happen; at_step, when set, is
    // called before and after each one with that number.
    static inline int count = 0;
    static inline std::function<void(int, const char*, bool)> at_step;

    // Replaces six calls with wrappers around the real ones; reset_system_calls() removes them
    // again.
    static void install() {
        count = 0;
        auto& sys = settings::files::system_calls();
        sys.open = [](const char* p, int flags, unsigned mode) {
            const int n = begin("open");
            const int r = ::open(p, flags, static_cast<mode_t>(mode));
            end(n, "open");
            return r;
        };
        sys.write = [](int fd, const void* data, unsigned long size) -> long {
            const int n = begin("write");
            const long r = ::write(fd, data, size);
            end(n, "write");
            return r;
        };
        sys.fdatasync = [](int fd) {
            const int n = begin("fdatasync");
            const int r = ::fdatasync(fd);
            end(n, "fdatasync");
            return r;
        };
        sys.rename = [](const char* a, const char* b) {
            const int n = begin("rename");
            const int r = ::rename(a, b);
            end(n, "rename");
            return r;
        };
        sys.link = [](const char* a, const char* b) {
            const int n = begin("link");
            const int r = ::link(a, b);
            end(n, "link");
            return r;
        };
        sys.unlink = [](const char* p) {
            const int n = begin("unlink");
            const int r = ::unlink(p);
            end(n, "unlink");
            return r;
        };
    }
    static int begin(const char* name) {
        // errno is saved and restored around the callback, whose own file checks could change it,
        // so the save still sees the errno of the call it made.
        const int saved = errno;
        const int n = ++count;
        if (at_step) at_step(n, name, false);
        errno = saved;
        return n;
    }
    static void end(int n, const char* name) {
        const int saved = errno;
        if (at_step) at_step(n, name, true);
        errno = saved;
    }
};

// A folder where a save finds a readable current file and a backup, or an unreadable current file.
struct SaveScene {
    fs::path path;
    std::string current, backup, next;

    // Two saves leave gain 3 in settings.json and gain 2 in the backup; with unreadable set, the
    // current file is then overwritten with kMalformed. next is the exact text the save of gain 4
    // must install: the pretty text plus a newline.
    static SaveScene make(const fs::path& dir, bool unreadable) {
        SaveScene s{dir / "settings.json", "", "", ""};
        EXPECT_TRUE(settings::save_to_path(s.path, with_gain(2.0f)));
        EXPECT_TRUE(settings::save_to_path(s.path, with_gain(3.0f)));
        if (unreadable) write_text(s.path, kMalformed);
        s.current = read_text(s.path);
        s.backup = read_text(settings::backup_path(s.path));
        s.next = *settings::to_pretty_text(with_gain(4.0f)) + "\n";
        return s;
    }
    // The folder holds a complete settings.json (the old or the new text) and, where the save keeps
    // earlier generations, each complete.
    std::string broken_invariant() const {
        if (!fs::exists(path)) return "no settings.json";
        const std::string now = read_text(path);
        if (now != current && now != next) return "settings.json holds neither generation: " + now.substr(0, 40);
        const fs::path b = settings::backup_path(path), c = settings::corrupt_path(path);
        if (fs::exists(b) && read_text(b) != backup && read_text(b) != current) return "incomplete backup";
        if (fs::exists(c) && read_text(c) != current) return "incomplete corrupt copy";
        return "";
    }
};

TEST_F(SettingsFilesFaults, TheFolderHoldsACompleteSettingsFileAtEveryStepOfASave) {
    for (const bool unreadable : {false, true}) {
        SCOPED_TRACE(unreadable ? "unreadable current file" : "readable current file");
        SharedTempDir tmp;
        const SaveScene scene = SaveScene::make(tmp.path(), unreadable);
        std::vector<std::string> broken;
        // The callback checks the folder before and after every system call of the save and
        // records any step where the invariant fails.
        SaveSteps::at_step = [&](int n, const char* name, bool after) {
            if (auto why = scene.broken_invariant(); !why.empty()) {
                broken.push_back(std::string(after ? "after " : "before ") + name + " (step " + std::to_string(n) + "): " + why);
            }
        };
        SaveSteps::install();
        ASSERT_TRUE(settings::save_to_path(scene.path, with_gain(4.0f)));
        settings::files::reset_system_calls();
        SaveSteps::at_step = nullptr;
        // At least five calls are expected: open, write, sync, backup or preserve, and install.
        EXPECT_GE(SaveSteps::count, 5);  // open, write, sync, backup or preserve, install
        EXPECT_TRUE(broken.empty()) << broken.front();
        EXPECT_EQ(read_text(scene.path), scene.next);
        // An unreadable current file goes to .corrupt and leaves the backup alone; a readable one
        // becomes the backup.
        if (unreadable) {
            EXPECT_EQ(read_text(settings::corrupt_path(scene.path)), kMalformed);
            EXPECT_EQ(read_text(settings::backup_path(scene.path)), scene.backup);
        } else {
            EXPECT_EQ(read_text(settings::backup_path(scene.path)), scene.current);
        }
    }
}

// For each k, the child exits with 9 just before or just after its k-th system call. Exit 0 means
// the save finished without reaching step k, which ends the loop; the ASSERT_LT bounds the loop at
// 50 steps if it never ends.
TEST_F(SettingsFilesFaults, AProcessKilledAtAnyStepOfASaveLeavesACompleteFileAndNothingForGood) {
    for (const bool unreadable : {false, true}) {
        for (const bool after : {false, true}) {
            // Kill the saving process just before (or just after) step k, for every k until the
            // save completes without reaching it.
            for (int k = 1;; ++k) {
                const std::string label = std::string(unreadable ? "unreadable" : "readable") + " current file, killed " +
                                          (after ? "after" : "before") + " step " + std::to_string(k);
                SCOPED_TRACE(label);
                ASSERT_LT(k, 50);
                SharedTempDir tmp;
                const SaveScene scene = SaveScene::make(tmp.path(), unreadable);
                const pid_t pid = ::fork();
                if (pid == 0) {
                    SaveSteps::at_step = [k, after](int n, const char*, bool is_after) {
                        if (n == k && is_after == after) ::_exit(9);
                    };
                    SaveSteps::install();
                    ::_exit(settings::save_to_path(scene.path, with_gain(4.0f)) ? 0 : 1);
                }
                int status = 0;
                ::waitpid(pid, &status, 0);
                // The child must end through _exit, not through a crash.
                ASSERT_TRUE(WIFEXITED(status));
                EXPECT_EQ(scene.broken_invariant(), "");
                // The next start clears the dead save's temporary file and loads one generation.
                const auto removed = settings::remove_stale_temporaries(tmp.path());
                auto names = names_in(tmp.path());
                EXPECT_TRUE(std::all_of(names.begin(), names.end(), [](const std::string& n) { return n.rfind("settings.json", 0) == 0; }))
                    << names.size() << " names, first " << names.front();
                auto loaded = settings::load_from_path(scene.path);
                ASSERT_TRUE(loaded) << loaded.error().full();
                const float gain = loaded->global.audio_gain;
                // The load yields the new gain 4 or the previous generation: 3 when the current
                // file was readable, and 2 when it was malformed, since the load then falls back
                // to the gain-2 backup.
                EXPECT_TRUE(gain == 4.0f || gain == (unreadable ? 2.0f : 3.0f)) << gain;
                if (WEXITSTATUS(status) == 0) {
                    EXPECT_EQ(gain, 4.0f);
                    // A save that completes leaves no temporary to clean up.
                    EXPECT_TRUE(removed.empty());
                    break;
                }
                ASSERT_EQ(WEXITSTATUS(status), 9);
            }
        }
    }
}

// Only regular files named ".<name>.json.<pid>.tmp" are removed, and only when the pid is written
// without a leading zero or trailing characters and belongs to a process that no longer exists.
// This process's own files and those of a live process (pid 1) are kept, names without the leading
// dot or without .json are kept, links and folders are kept, and so are files owned by another
// user. A missing folder gives an empty result.
TEST(SettingsFiles, StaleTemporaryFilesOfDeadProcessesAreRemovedAtStartUp) {
    SharedTempDir tmp;
    const fs::path dir = tmp.path();
    // A process id that is certainly gone: a child that has exited and been reaped.
    const pid_t child = ::fork();
    // The child exits at once and waitpid reaps it, so its pid names no running process when the
    // cleanup runs.
    if (child == 0) ::_exit(0);
    ::waitpid(child, nullptr, 0);
    const std::string dead = std::to_string(child);
    const std::string self = std::to_string(::getpid());
    write_text(dir / "target.json", "kept");
    const std::vector<std::pair<std::string, bool>> files{
        {".settings.json." + dead + ".tmp", true},
        {".night-drive.json." + dead + ".tmp", true},
        {".settings.json." + self + ".tmp", false},   // this process's own
        {".settings.json.1.tmp", false},              // a live process
        {"settings.json." + dead + ".tmp", false},    // not a name a save uses
        {".settings.json.0" + dead + ".tmp", false},
        {".settings.json." + dead + "x.tmp", false},
        {".notes.txt." + dead + ".tmp", false},
    };
    for (const auto& [name, _] : files) write_text(dir / name, "partial");
    // A link with a stale name is not followed, and a folder with one is left alone.
    const std::string link = ".link.json." + dead + ".tmp", folder = ".folder.json." + dead + ".tmp";
    fs::create_symlink(dir / "target.json", dir / link);
    fs::create_directory(dir / folder);
    std::vector<std::string> expected_removed, expected_left{"target.json", link, folder};
    for (const auto& [name, stale] : files) (stale ? expected_removed : expected_left).push_back(name);
    // Another user's file is not this process's to remove.
    if (::geteuid() == 0) {
        const std::string foreign = ".foreign.json." + dead + ".tmp";
        write_text(dir / foreign, "partial");
        // Runs only as root, which can give the file to another uid; the file must then be left.
        ASSERT_EQ(::chown((dir / foreign).c_str(), 65534, 65534), 0);
        expected_left.push_back(foreign);
    }
    auto removed = settings::remove_stale_temporaries(dir);
    std::sort(removed.begin(), removed.end());
    std::sort(expected_removed.begin(), expected_removed.end());
    std::sort(expected_left.begin(), expected_left.end());
    EXPECT_EQ(removed, expected_removed);
    EXPECT_EQ(names_in(dir), expected_left);
    EXPECT_EQ(read_text(dir / "target.json"), "kept");
    EXPECT_TRUE(settings::remove_stale_temporaries(dir / "missing").empty());
}

// The saved document carries a 5,000-object scene block, and the save checks the current file and
// the backup before rotating. Its allocations beyond a plain serialization must stay under 2,000,
// so neither file's block may be built as a tree; the round-trips at the end show both files still
// hold the whole document.
TEST(SettingsFiles, ASaveChecksTheCurrentFileAndTheBackupWithoutBuildingTheirSceneBlocks) {
    SharedTempDir tmp;
    const fs::path path = tmp.path() / "settings.json";
    PersistentSettings doc = with_gain(2.0f);
    nlohmann::json block = nlohmann::json::array();
    for (int i = 0; i < 5'000; ++i) block.push_back(nlohmann::json::object({{"value", i}, {"label", "a label of some length"}}));
    doc.scenes["scene_of_a_later_build"] = nlohmann::json::object({{"history", block}});
    // The current file and the backup both hold the block.
    ASSERT_TRUE(settings::save_to_path(path, doc));
    ASSERT_TRUE(settings::save_to_path(path, doc));
    const auto allocations = [](const std::function<void()>& step) {
        // The counter is zeroed and enabled only around the step, so the allocations it reports
        // belong to that step.
        allocation_counter::allocations = 0;
        allocation_counter::counting = true;
        step();
        allocation_counter::counting = false;
        return allocation_counter::allocations.load();
    };
    const long serialize = allocations([&] { (void)settings::to_pretty_text(doc); });
    const long save = allocations([&] { ASSERT_TRUE(settings::save_to_path(path, doc)); });
    // Building the tree of either file would allocate several times per object of the block.
    EXPECT_LT(save - serialize, 2'000) << "save " << save << ", serialization alone " << serialize;
    EXPECT_EQ(*settings::read_from_path(path), doc);
    EXPECT_EQ(*settings::read_from_path(settings::backup_path(path)), doc);
}
