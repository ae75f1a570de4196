/*
 * Tests the settings file layer against real files in a fresh temporary directory: locating the
 * config directory, naming backup and corrupt companions, loading with recovery from a backup,
 * saving with backup rotation, refusing files whose format version is newer, and failures injected
 * into system calls. Each test writes fixture text, calls one settings function, then checks the
 * full error chain, the settings warnings captured by ScopedLogRecorder and the exact file names
 * left in the directory. Fault tests swap entries of settings::files::system_calls(), and their
 * fixture restores the real calls after each test.
 */
#include <gtest/gtest.h>

#include <cerrno>

#include "../support/recording_sink.hpp"
#include "settings/files.hpp"
#include "settings_fixture.hpp"

namespace {

namespace fs = std::filesystem;
using settings::PersistentSettings;
using namespace settings_test;

// kGood carries format_version 1 and gain 2.0. kOther has no format_version, yet it loads with
// gain 3.0 in the recovery table, so a missing version is accepted. kNewer claims version 3, above
// the supported 1, and is refused for its version, not for its non-object global. kMalformed stops
// after 11 characters, so the parser reports column 12.
const std::string kGood = R"({"format_version": 1, "global": {"audio_gain": 2.0}})";
const std::string kOther = R"({"global": {"audio_gain": 3.0}})";
const std::string kNewer = R"({"format_version": 3, "global": "a shape this build does not know"})";
const std::string kMalformed = "{\"global\": ";

// Builds a default document with only the gain changed; it is used as the save payload, and
// reading the gain back tells one generation from another.
PersistentSettings with_gain(float gain) {
    PersistentSettings doc;
    doc.global.audio_gain = gain;
    return doc;
}

// Keeps only the records that start with the settings warning prefix (an rfind at position 0 is a
// starts-with test) and strips that prefix, whose 27 characters are what substr(27) skips.
std::vector<std::string> warnings(ScopedLogRecorder& log) {
    std::vector<std::string> out;
    for (const auto& r : log.records()) {
        if (r.rfind("auralith::settings|warning|", 0) == 0) out.push_back(r.substr(27));
    }
    return out;
}

// An absolute XDG value wins and needs no HOME. An unset, empty or relative one falls back to
// HOME/.config. If HOME is then unset, empty or relative, the call fails with a std::error_code
// cause equal to no_such_file_or_directory.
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
        // Null strings print as (unset), so a failing case can be told apart in the message.
        const std::string label = std::string(c.xdg ? c.xdg : "(unset)") + " " + (c.home ? c.home : "(unset)");
        if (c.expected) {
            ASSERT_TRUE(dir.has_value()) << label;
            EXPECT_EQ(*dir, fs::path(c.expected)) << label;
        } else {
            ASSERT_FALSE(dir.has_value()) << label;
            EXPECT_EQ(dir.error().full(), "HOME is unavailable");
            // This is asserted before the dereference on the next line, so a missing cause ends
            // the test instead of dereferencing null.
            ASSERT_NE(dir.error().cause<std::error_code>(), nullptr);
            EXPECT_EQ(*dir.error().cause<std::error_code>(), std::errc::no_such_file_or_directory);
        }
    }
}

// The suffix is appended after the whole file name, so settings.json keeps its .json in
// settings.json.bak and settings.json.corrupt, and a name without an extension simply gains the
// suffix.
TEST(SettingsFiles, CompanionPaths) {
    EXPECT_EQ(settings::backup_path("/d/settings.json"), fs::path("/d/settings.json.bak"));
    EXPECT_EQ(settings::backup_path("/d/settings"), fs::path("/d/settings.bak"));
    EXPECT_EQ(settings::corrupt_path("/d/settings.json"), fs::path("/d/settings.json.corrupt"));
    EXPECT_EQ(settings::corrupt_path("/d/settings"), fs::path("/d/settings.corrupt"));
    // For this name the expectation differs: the trailing extension is replaced by .bak rather
    // than kept in front of it.
    EXPECT_EQ(settings::backup_path(std::string("/d/s.\xff")), fs::path("/d/s.bak"));
}

// Each case seeds an optional primary file and an optional backup, then checks either the loaded
// gain or the full error chain, plus the single expected warning. A good primary wins even over a
// broken backup, and a missing or broken primary falls back to a good backup with a warning. A
// lone broken backup is an error rather than defaults, and a newer primary is refused without
// recovering from its good backup.
TEST(SettingsFiles, LoadRecoveryTable) {
    struct Case {
        const char* name;
        std::optional<std::string> file, backup;
        std::optional<float> gain;  // the document's gain when the load succeeds
        std::string error;          // the whole chain when it fails
        std::string warning;
        bool newer = false;  // the failure is the version refusal
    };
    // These paths hold a <dir> placeholder because each case gets its own temporary directory;
    // local() substitutes the real path just before comparing.
    const std::string p = "<dir>/settings.json", b = "<dir>/settings.json.bak";
    // Column 12 is one past the 11 characters of kMalformed, where the input ends.
    const std::string parse_p = "parse settings file `" + p + "`: parse error at line 1, column 12: syntax error while parsing value - unexpected end of input; expected '[', '{', or a literal";
    const std::string parse_b = "parse settings file `" + b + "`: parse error at line 1, column 12: syntax error while parsing value - unexpected end of input; expected '[', '{', or a literal";
    // This is the version 3 of kNewer set against the supported 1.
    const std::string newer = "settings format 3 is newer than this build supports (1)";
    // In the both-broken case the chain puts the backup's failure outermost and ends with the
    // primary's parse error, joined by ": ".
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
        // Each case gets a fresh directory, so no file from one case reaches the next.
        SharedTempDir tmp;
        const fs::path dir = tmp.path();
        const auto local = [&](std::string s) {
            // Replaces every occurrence of the placeholder; 5 is the length of "<dir>".
            for (size_t at; (at = s.find("<dir>")) != std::string::npos;) s.replace(at, 5, dir.string());
            return s;
        };
        if (c.file) write_text(dir / "settings.json", *c.file);
        if (c.backup) write_text(dir / "settings.json.bak", *c.backup);
        // The recorder starts after the seeding writes, so it records only what the load logs.
        ScopedLogRecorder log;
        auto doc = settings::load_from_path(dir / "settings.json");
        if (c.gain) {
            // The streamed message is evaluated only when the assertion fails, which is exactly
            // when error() holds a value.
            ASSERT_TRUE(doc.has_value()) << c.name << ": " << doc.error().full();
            EXPECT_EQ(doc->global.audio_gain, *c.gain) << c.name;
        } else {
            ASSERT_FALSE(doc.has_value()) << c.name;
            EXPECT_EQ(doc.error().full(), local(c.error)) << c.name;
            // unsupported_version gives non-null only when the failure is the version refusal,
            // which the two newer cases expect.
            EXPECT_EQ(settings::unsupported_version(doc.error()) != nullptr, c.newer) << c.name;
        }
        const auto logged = warnings(log);
        // The first warning is printed only when one exists, so an empty log is never indexed.
        if (c.warning.empty()) EXPECT_TRUE(logged.empty()) << c.name << ": " << (logged.empty() ? "" : logged[0]);
        else EXPECT_EQ(logged, std::vector<std::string>{local(c.warning)}) << c.name;
        // Loading never writes: the files are as they were.
        if (c.file) EXPECT_EQ(read_text(dir / "settings.json"), *c.file) << c.name;
        if (c.backup) EXPECT_EQ(read_text(dir / "settings.json.bak"), *c.backup) << c.name;
    }
}

// A directory without the search bit makes even looking at the file fail. The load must report
// that read failure with Permission denied, instead of treating the file as absent and starting
// from defaults.
TEST(SettingsFiles, AFileThatCannotBeLookedAtIsReportedNotTakenForAFreshStart) {
    SharedTempDir tmp;
    const fs::path locked = tmp.path() / "locked";
    write_text(locked / "settings.json", kGood);
    ::chmod(locked.c_str(), 0600);  // no search permission: even its metadata cannot be read
    // The load runs inside run_unprivileged and yields either "loaded" or the error chain as text.
    // That text is checked only after the permissions are restored.
    const std::string out = run_unprivileged([&] {
        auto doc = settings::load_from_path(locked / "settings.json");
        return doc ? std::string("loaded") : doc.error().full();
    });
    ::chmod(locked.c_str(), 0755);
    // find lets the read step match anywhere in the chain.
    EXPECT_NE(out.find("read settings file `" + (locked / "settings.json").string() + "`: Permission denied"), std::string::npos)
        << out;
}

// The first save creates the missing folders and, with nothing to rotate, leaves one file ending
// in a newline; the second save moves the gain 2 generation into .bak. A malformed current file is
// then moved to .corrupt instead of .bak, so the last good backup survives, and a warning names
// where the file went.
TEST(SettingsFiles, SavesRotateTheBackupAndPreserveUnreadableFiles) {
    SharedTempDir tmp;
    const fs::path dir = tmp.path() / "new" / "folder";  // created by the save
    const fs::path path = dir / "settings.json";
    ASSERT_TRUE(settings::save_to_path(path, with_gain(2.0f)));
    // A first save leaves no backup and no temporary file.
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
    // The three names are the current file, the rotated backup and the preserved corrupt copy.
    EXPECT_EQ(names_in(dir), (std::vector<std::string>{"settings.json", "settings.json.bak", "settings.json.corrupt"}));
}

// A newer current file refuses the save and leaves both files byte-identical. A newer backup is
// kept while the current file is replaced without rotating, so the gain 2 generation is dropped
// instead. A newer .corrupt copy makes a save over a malformed file fail, leaving both files as
// they were.
TEST(SettingsFiles, FilesFromANewerBuildAreLeftByteIdentical) {
    SharedTempDir tmp;
    const fs::path path = tmp.path() / "settings.json";

    // The current file is newer: the save is refused and touches nothing.
    write_text(path, kNewer);
    write_text(settings::backup_path(path), kGood);
    auto refused = settings::save_to_path(path, with_gain(4.0f));
    ASSERT_FALSE(refused);
    EXPECT_NE(settings::unsupported_version(refused.error()), nullptr);
    // message() pins only the outermost step's text, while full() elsewhere joins the whole chain.
    EXPECT_EQ(refused.error().message(), "settings `" + path.string() + "` were written by a newer Auralith and are kept as they are");
    EXPECT_EQ(read_text(path), kNewer);
    EXPECT_EQ(read_text(settings::backup_path(path)), kGood);
    // The refused save leaves no temporary file and no .corrupt copy.
    EXPECT_EQ(names_in(tmp.path()), (std::vector<std::string>{"settings.json", "settings.json.bak"}));
    // ...and the load keeps refusing it, even with a good backup.
    EXPECT_NE(settings::unsupported_version(settings::load_from_path(path).error()), nullptr);

    // A newer backup is kept; the current file is then replaced without rotation.
    write_text(path, kGood);
    write_text(settings::backup_path(path), kNewer);
    // Rotating here would have meant overwriting the newer backup, so the save replaces the
    // current file directly.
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

// TearDown runs even when an assertion ends a test early, so a failing rename or fdatasync hook
// never leaks into later tests.
class SettingsFilesFaults : public ::testing::Test {
protected:
    void TearDown() override { settings::files::reset_system_calls(); }
};

// With every rename failing, the first rename attempted is the rotation of the current file into
// .bak, so that step names the error; EIO renders as "Input/output error (os error 5)".
TEST_F(SettingsFilesFaults, AnInterruptedSaveLeavesTheOldFileIntact) {
    SharedTempDir tmp;
    const fs::path path = tmp.path() / "settings.json";
    ASSERT_TRUE(settings::save_to_path(path, with_gain(2.0f)));
    const std::string old_text = read_text(path);

    // Every rename fails: the rotation's move and the install. The old file stays at its name.
    settings::files::system_calls().rename = [](const char*, const char*) {
        errno = EIO;
        return -1;
    };
    auto failed = settings::save_to_path(path, with_gain(3.0f));
    ASSERT_FALSE(failed);
    EXPECT_EQ(failed.error().full(), "move previous settings `" + path.string() + "` to `" + path.string() +
                                         ".bak`: Input/output error (os error 5)");
    EXPECT_EQ(read_text(path), old_text);
    EXPECT_EQ(names_in(tmp.path()), std::vector<std::string>{"settings.json"});  // no temporary file left

    // Only the install fails: the rotated file is moved back.
    settings::files::reset_system_calls();
    // The counter is static so the captureless lambda can use it, and it is reset to 0 because a
    // static keeps its value across runs of the test.
    static int calls;
    calls = 0;
    settings::files::system_calls().rename = [](const char* from, const char* to) {
        // Call 1 is the rotation and succeeds, call 2 is the install and fails, and call 3 moves
        // the rotated file back. No .bak remains afterwards, because the file rotated into it was
        // restored.
        if (++calls == 2) {
            errno = EIO;
            return -1;
        }
        return ::rename(from, to);
    };
    failed = settings::save_to_path(path, with_gain(3.0f));
    ASSERT_FALSE(failed);
    EXPECT_EQ(failed.error().message(), "install temporary settings `" + (tmp.path() / ("." + std::string("settings.json.") +
                                        std::to_string(::getpid()) + ".tmp")).string() + "` as `" + path.string() + "`");
    EXPECT_EQ(read_text(path), old_text);
    EXPECT_EQ(names_in(tmp.path()), std::vector<std::string>{"settings.json"});

    // The data sync fails: nothing is renamed.
    settings::files::reset_system_calls();
    // The sync comes before any rename, so its failure leaves only the old file in place.
    settings::files::system_calls().fdatasync = [](int) {
        errno = ENOSPC;
        return -1;
    };
    failed = settings::save_to_path(path, with_gain(3.0f));
    ASSERT_FALSE(failed);
    EXPECT_EQ(failed.error().full().rfind("flush temporary settings `", 0), 0u) << failed.error().full();
    EXPECT_EQ(read_text(path), old_text);
    EXPECT_EQ(names_in(tmp.path()), std::vector<std::string>{"settings.json"});
}

// The child dies inside its first rename, after its temporary file is written but before any
// rotation; the parent then saves normally.
TEST_F(SettingsFilesFaults, AProcessKilledBeforeTheRenameLeavesTheOldFile) {
    SharedTempDir tmp;
    const fs::path path = tmp.path() / "settings.json";
    ASSERT_TRUE(settings::save_to_path(path, with_gain(2.0f)));
    const std::string old_text = read_text(path);
    // fork gives the child its own copy of memory, so the hook installed there never affects the
    // parent.
    const pid_t pid = ::fork();
    if (pid == 0) {
        // _exit ends the child at once, without unwinding or atexit handlers, much as a kill
        // would. The _exit(1) after the save is reached only if no rename was attempted.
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
    // The leftover carries the child's pid while the parent's temporary name carries its own, so
    // the two never collide and the leftover stays.
    const std::string leftover = ".settings.json." + std::to_string(pid) + ".tmp";
    EXPECT_EQ(names_in(tmp.path()), (std::vector<std::string>{leftover, "settings.json", "settings.json.bak"}));
}

// In a read-only folder, both save_to_path and write_atomic fail when creating their temporary
// files, each naming its own step. The save fails before rotating, so the file keeps its text and
// no .bak appears.
TEST(SettingsFiles, AReadOnlyFolderNamesTheFailedStep) {
    SharedTempDir tmp;
    const fs::path dir = tmp.path() / "ro";
    write_text(dir / "settings.json", kGood);
    ::chmod((dir / "settings.json").c_str(), 0644);
    ::chmod(dir.c_str(), 0555);
    const std::string out = run_unprivileged([&] {
        auto saved = settings::save_to_path(dir / "settings.json", with_gain(4.0f));
        auto written = settings::write_atomic(dir / "preset.json", "x");
        // The two outcomes are joined with a newline, so the second find also checks that the
        // save's chain ends with Permission denied (os error 13) directly before the write's chain
        // begins.
        return (saved ? std::string("saved") : saved.error().full()) + "\n" + (written ? std::string("written") : written.error().full());
    });
    ::chmod(dir.c_str(), 0755);
    // Only the prefix is matched, since the process id and .tmp follow it.
    const std::string tmp_name = (dir / ".settings.json.").string();
    EXPECT_NE(out.find("create temporary settings `" + tmp_name), std::string::npos) << out;
    EXPECT_NE(out.find("Permission denied (os error 13)\ncreate temporary file `" + (dir / ".preset.json.").string()),
              std::string::npos) << out;
    EXPECT_EQ(read_text(dir / "settings.json"), kGood);
    EXPECT_EQ(names_in(dir), std::vector<std::string>{"settings.json"});
}

// A path ending in .. is rejected as having no file name, and the root as having no containing
// directory. A valid target gets its missing folder created, a second write replaces the first,
// and no temporary file is left beside it.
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
