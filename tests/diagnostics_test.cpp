/*
 * Tests diagnostics in two ways. In process, it checks the per-target log level rules and their
 * filter syntax, the size-limited log file that rolls over to one older file, and the tee that
 * copies records to standard error and gives up a failing log file. Through the built binary, run
 * as a child process with a chosen environment, it checks where the log file goes, how failures to
 * open or write it are reported, and SPDLOG_LEVEL. It also covers the window title, the once-only
 * recording of failures in AppStatus, and revealing a file in the file manager.
 */
#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <unistd.h>

#include <chrono>
#include <csignal>

#include <filesystem>
#include <functional>
#include <fstream>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include "diagnostics.hpp"
#include "support/recording_sink.hpp"
#include "support/subprocess.hpp"
#include "util/log.hpp"

namespace {

namespace fs = std::filesystem;
using spdlog::level::level_enum;
using test_support::read_file;
using test_support::TempDir;

// ---- Levels per target

TEST(Diagnostics, LevelRulesPerTargetAndFilter) {
    // Each case gives a filter and the levels expected for the program's root target, one module,
    // one of its submodules, and a target of another library.
    struct Case {
        std::string filter;  // empty: built-in rules only
        level_enum own, own_module, own_submodule, foreign;
    };
    using namespace spdlog::level;
    // By default the program's targets are at info and others at warn. In the cases: a bare level
    // applies to every target and ignores case; a module rule reaches its submodules but not its
    // parent; a bare level and a module rule give the same result in either order; spaces are
    // trimmed, and "err" and "Error" both name error; the more specific rule wins; an unknown or
    // empty level, or a filter over 512 bytes, leaves the defaults.
    const std::vector<Case> cases{
        {"", info, info, info, warn},
        {"debug", debug, debug, debug, debug},
        {"OFF", off, off, off, off},
        {"auralith::audio=trace", info, trace, trace, warn},
        {"warn,auralith::audio=debug", warn, debug, debug, warn},
        {"auralith::audio=debug,warn", warn, debug, debug, warn},
        {" auralith = Error , wgpu = err ", err, err, err, warn},
        {"auralith::audio::core_audio_tap=debug,auralith::audio=error", info, err, debug, warn},
        {"wgpu=trace", info, info, info, warn},
        {"loud", info, info, info, warn},
        {"auralith=loud,auralith::audio=", info, info, info, warn},
        {"trace," + std::string(600, 'x'), info, info, info, warn},  // over 512 bytes: ignored
    };
    for (const auto& c : cases) {
        // Only the first 40 characters go into the trace, so the 600-character case stays
        // readable.
        SCOPED_TRACE("filter \"" + c.filter.substr(0, 40) + "\"");
        auto rules = util::log::LevelRules::program_defaults();
        rules.apply_filter(c.filter);
        EXPECT_EQ(rules.level_for("auralith"), c.own);
        EXPECT_EQ(rules.level_for("auralith::audio"), c.own_module);
        EXPECT_EQ(rules.level_for("auralith::audio::core_audio_tap"), c.own_submodule);
        EXPECT_EQ(rules.level_for("wgpu_core"), c.foreign);
    }
    // A rule covers its module path, not every name that starts with it.
    const auto rules = util::log::LevelRules::program_defaults();
    // Matching stops at "::" boundaries: auralithx and auralith: count as foreign and get warn,
    // just as wgpu_core is untouched by a wgpu rule above.
    EXPECT_EQ(rules.level_for("auralithx"), spdlog::level::warn);
    EXPECT_EQ(rules.level_for("auralith:"), spdlog::level::warn);
}

TEST(Diagnostics, NewRulesRelevelExistingLoggers) {
    const auto logger = util::log::get("auralith::diagnostics_test");
    EXPECT_EQ(logger->level(), spdlog::level::info);
    auto rules = util::log::LevelRules::program_defaults();
    rules.apply_filter("auralith::diagnostics_test=trace");
    // New rules change the level of a logger that already exists, not only of loggers created
    // later.
    util::log::set_level_rules(rules);
    EXPECT_EQ(logger->level(), spdlog::level::trace);
    EXPECT_EQ(util::log::get("auralith::other_test")->level(), spdlog::level::info);
    // Loggers and rules are process-wide, so the defaults are put back for the tests that follow.
    util::log::set_level_rules(util::log::LevelRules::program_defaults());
    EXPECT_EQ(logger->level(), spdlog::level::info);
}

// ---- Rolling log and tee, in process

// Holds this process to a largest file size while it lives: writes past it fail with EFBIG.
class FileSizeLimit {
public:
    // Lowers only the soft limit, keeping the hard one so the old limit can be restored, and
    // ignores SIGXFSZ, whose default action would end the process, so an oversized write fails
    // with EFBIG instead.
    explicit FileSizeLimit(rlim_t bytes) {
        ::getrlimit(RLIMIT_FSIZE, &saved_);
        const rlimit lowered{bytes, saved_.rlim_max};
        ::setrlimit(RLIMIT_FSIZE, &lowered);
        struct sigaction ignore {};
        ignore.sa_handler = SIG_IGN;
        ::sigaction(SIGXFSZ, &ignore, &saved_action_);
    }
    // Restores the saved limit and signal action; copying is deleted so that this happens exactly
    // once per lowering.
    ~FileSizeLimit() {
        ::setrlimit(RLIMIT_FSIZE, &saved_);
        ::sigaction(SIGXFSZ, &saved_action_, nullptr);
    }
    FileSizeLimit(const FileSizeLimit&) = delete;
    FileSizeLimit& operator=(const FileSizeLimit&) = delete;

private:
    rlimit saved_{};
    struct sigaction saved_action_ {};
};

class RollingLogTest : public testing::Test {
protected:
    TempDir dir;
    fs::path log_path() const { return dir.path() / "auralith.log"; }
    fs::path rotated_path() const { return dir.path() / "auralith.log.1"; }

    // Standard error stand-in: a file the tee writes to.
    fs::path err_path() const { return dir.path() / "stderr"; }
    // Truncated on open, so each test reads only what its own tee wrote.
    int open_err() { return ::open(err_path().c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0600); }

    // Throws with the full error text, so a test fails with the reason instead of going on without
    // a log.
    diagnostics::RollingLog open_log() {
        auto log = diagnostics::RollingLog::open(dir.path());
        if (!log) throw std::runtime_error(log.error().full());
        return std::move(*log);
    }
};

TEST_F(RollingLogTest, RollsOverOnlyWhenARecordWouldPassTheLimit) {
    struct Case {
        std::string name;
        uint64_t existing;  // size of the log file before the record
        size_t record;
        bool rolls;
    };
    const uint64_t limit = diagnostics::RollingLog::LIMIT;
    ASSERT_EQ(limit, 2097152u);
    // A roll over happens only when the file is non-empty and the record would take it past the
    // limit: 2097000 + 152 is exactly 2097152 and stays, while 2097000 + 153 rolls. An oversized
    // record goes whole into an empty file without rolling; into a file of 10 bytes it rolls
    // first.
    const std::vector<Case> cases{
        {"record reaches the limit exactly", 2097000, 152, false},
        {"record passes the limit by one byte", 2097000, 153, true},
        {"empty file, record larger than the limit", 0, limit + 10, false},
        {"record larger than the limit goes whole into a fresh file", 10, limit + 10, true},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        // The log is recreated and the rotated file replanted in each case, so a roll shows as the
        // rotated file taking the old log's size.
        fs::remove(log_path());
        { std::ofstream(rotated_path()) << "older rotated file"; }
        { std::ofstream create(log_path()); }
        fs::resize_file(log_path(), c.existing);

        auto log = open_log();
        // Opening keeps the existing content and starts the count at its size.
        EXPECT_EQ(log.written(), c.existing);
        const std::string record(c.record, 'r');
        ASSERT_TRUE(log.write(record).has_value());
        if (c.rolls) {
            EXPECT_EQ(fs::file_size(rotated_path()), c.existing);
            EXPECT_EQ(fs::file_size(log_path()), c.record);
            EXPECT_EQ(log.written(), c.record);
        } else {
            EXPECT_EQ(read_file(rotated_path()), "older rotated file");
            EXPECT_EQ(fs::file_size(log_path()), c.existing + c.record);
            EXPECT_EQ(log.written(), c.existing + c.record);
        }
    }
}

TEST_F(RollingLogTest, TeeGivesUpAnUnwritableFileAfterOneReport) {
    // A log file already past the size this process may write: its next record fails.
    { std::ofstream create(log_path()); }
    fs::resize_file(log_path(), 8192);
    const int err = open_err();
    diagnostics::TeeWriter tee(open_log(), err);
    EXPECT_TRUE(tee.has_log_file());
    {
        const FileSizeLimit limit(4096);
        // write reports the full record length even though the log file failed, because the record
        // still reached standard error; the failure is reported once, after that record, and later
        // records skip the log file.
        EXPECT_EQ(tee.write("first record\n"), 13u);
        EXPECT_FALSE(tee.has_log_file());
        EXPECT_EQ(tee.write("second record\n"), 14u);
    }
    ::close(err);
    EXPECT_EQ(read_file(err_path()), "first record\nauralith: log file write failed: File too large\nsecond record\n");
    // The log file keeps its size: nothing of either record went into it.
    EXPECT_EQ(fs::file_size(log_path()), 8192u);
}

TEST_F(RollingLogTest, OnlyARegularFileServesAsTheLog) {
    // Nothing but a regular file is opened, without waiting for a named pipe's reader and without
    // following a link planted in the log's place; what the link points to stays as it was.
    struct Case {
        std::string name;
        std::function<void()> plant;
        std::string reason;
    };
    const fs::path target = dir.path() / "elsewhere.txt";
    const std::vector<Case> cases{
        {"named pipe", [&] { ASSERT_EQ(::mkfifo(log_path().c_str(), 0600), 0); }, "not a regular file"},
        {"directory", [&] { fs::create_directory(log_path()); }, "not a regular file"},
        {"link to a file", [&] { fs::create_symlink(target, log_path()); }, "is a symbolic link, not a regular file"},
        {"link to nowhere", [&] { fs::create_symlink(dir.path() / "missing", log_path()); },
         "is a symbolic link, not a regular file"},
        {"link to a device", [&] { fs::create_symlink("/dev/null", log_path()); }, "is a symbolic link, not a regular file"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        // remove_all is needed because the directory case leaves a directory at the log path.
        fs::remove_all(log_path());
        { std::ofstream(target) << "someone else's file\n"; }
        c.plant();
        const auto log = diagnostics::RollingLog::open(dir.path());
        ASSERT_FALSE(log.has_value());
        EXPECT_EQ(log.error().full(), "failed to open " + log_path().string() + ": " + c.reason);
        EXPECT_EQ(read_file(target), "someone else's file\n");
        // The dangling link's target must not have been created through the link.
        EXPECT_FALSE(fs::exists(dir.path() / "missing"));
    }
}

TEST_F(RollingLogTest, TeeGivesUpWhenTheRollOverFails) {
    { std::ofstream create(log_path()); }
    // The file starts 52 bytes short of the 2 MiB limit. "fits\n" takes it to 2097105; the
    // 101-byte record would pass 2097152, so a roll over is tried on a file that no longer exists
    // and fails with ENOENT. The record still reaches standard error before the one-time report,
    // and later records go only there.
    fs::resize_file(log_path(), 2097100);
    const int err = open_err();
    diagnostics::TeeWriter tee(open_log(), err);
    tee.write("fits\n");
    fs::remove(log_path());  // the file vanishes under the running program
    tee.write(std::string(100, 'x') + "\n");
    tee.write("after\n");
    ::close(err);
    const std::string shown = read_file(err_path());
    EXPECT_EQ(shown, "fits\n" + std::string(100, 'x') +
                         "\nauralith: log file write failed: No such file or directory\nafter\n");
    EXPECT_FALSE(tee.has_log_file());
}

TEST_F(RollingLogTest, OpenFailureNamesTheLogFile) {
    { std::ofstream(dir.path() / "blocker"); }
    // A regular file in place of a parent directory makes the open fail with ENOTDIR, and the
    // message names the log file itself, not the directory.
    const auto log = diagnostics::RollingLog::open(dir.path() / "blocker" / "logs");
    ASSERT_FALSE(log.has_value());
    EXPECT_EQ(log.error().full(),
              "failed to open " + (dir.path() / "blocker" / "logs" / "auralith.log").string() + ": Not a directory");
}

// ---- init_logging in the built binary

// The first line of standard error.
std::string first_line(const std::string& s) { return s.substr(0, s.find('\n')); }

TEST(DiagnosticsBinary, LogFileLocation) {
    TempDir dir;
    const std::string xdg = (dir.path() / "xdg").string();
    const std::string home = (dir.path() / "home").string();
    struct Case {
        std::string name;
        std::optional<std::string> xdg_state_home, home;
        std::optional<std::string> log_file;  // none: no log file for the run
    };
    // XDG_STATE_HOME takes precedence, and an empty value counts as unset, falling back to
    // HOME/.local/state; with neither usable, the run only warns on standard error and creates no
    // directory.
    const std::vector<Case> cases{
        {"XDG_STATE_HOME wins", xdg, home, xdg + "/auralith/logs/auralith.log"},
        {"XDG_STATE_HOME alone", xdg, std::nullopt, xdg + "/auralith/logs/auralith.log"},
        {"empty XDG_STATE_HOME falls back to HOME", "", home, home + "/.local/state/auralith/logs/auralith.log"},
        {"HOME alone", std::nullopt, home, home + "/.local/state/auralith/logs/auralith.log"},
        {"neither set", std::nullopt, std::nullopt, std::nullopt},
        {"both empty", "", "", std::nullopt},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        // Both trees are removed in each case, so any log file found belongs to this run and the
        // last two cases can show that no directory was made.
        fs::remove_all(xdg);
        fs::remove_all(home);
        const auto r = test_support::run_auralith({"--version"}, {{"XDG_STATE_HOME", c.xdg_state_home}, {"HOME", c.home}});
        EXPECT_EQ(r.status, 0);
        EXPECT_EQ(r.out, "auralith 0.1.0\n");
        if (c.log_file) {
            EXPECT_TRUE(first_line(r.err).ends_with("[auralith] [info] Diagnostic log: " + *c.log_file)) << r.err;
            // The file gets the same bytes as standard error.
            EXPECT_EQ(read_file(*c.log_file), r.err);
        } else {
            EXPECT_TRUE(first_line(r.err).ends_with(
                "[auralith] [warning] No diagnostic log file for this run: neither XDG_STATE_HOME nor HOME is set"))
                << r.err;
            EXPECT_FALSE(fs::exists(xdg) || fs::exists(home));
        }
    }
}

TEST(DiagnosticsBinary, UnopenableLogDirectoryLeavesStandardErrorOnly) {
    TempDir dir;
    { std::ofstream(dir.path() / "state"); }  // a file where the directory should be
    // A file where the state directory should be makes the log file unopenable; the run still
    // fails on the unknown option, warns first, and ends its report by saying no log file was
    // written.
    const auto r = test_support::run_auralith({"--bogus"}, {{"XDG_STATE_HOME", (dir.path() / "state").string()}});
    EXPECT_EQ(r.status, 1);
    EXPECT_TRUE(first_line(r.err).ends_with("[warning] No diagnostic log file for this run: failed to open " +
                                            (dir.path() / "state/auralith/logs/auralith.log").string() +
                                            ": Not a directory"))
        << r.err;
    EXPECT_TRUE(r.err.ends_with("\n\nNo log file could be written for this run.\n\nauralith 0.1.0\n")) << r.err;
}

TEST(DiagnosticsBinary, RollsPastTwoMebibytes) {
    TempDir dir;
    const fs::path logs = dir.path() / "auralith" / "logs";
    fs::create_directories(logs);
    { std::ofstream(logs / "auralith.log.1") << "older"; }
    { std::ofstream(logs / "auralith.log"); }
    // The first record (the log file's path, well over 52 bytes) cannot fit any more.
    fs::resize_file(logs / "auralith.log", 2097100);

    const auto r = test_support::run_auralith({"--version"}, {{"XDG_STATE_HOME", dir.path().string()}});
    EXPECT_EQ(r.status, 0);
    // The old file of 2097100 bytes became the rotated file, replacing "older", and the fresh log
    // holds exactly this run's standard error.
    EXPECT_EQ(fs::file_size(logs / "auralith.log.1"), 2097100u);
    ASSERT_EQ(fs::file_size(logs / "auralith.log"), r.err.size());
    EXPECT_EQ(read_file(logs / "auralith.log"), r.err);
    EXPECT_NE(r.err.find("Diagnostic log: "), std::string::npos);

    // The next run appends to the fresh file.
    const auto again = test_support::run_auralith({"--version"}, {{"XDG_STATE_HOME", dir.path().string()}});
    EXPECT_EQ(read_file(logs / "auralith.log"), r.err + again.err);
}

TEST(DiagnosticsBinary, UnwritableLogFileIsReportedOnceAndGivenUp) {
    TempDir dir;
    const fs::path logs = dir.path() / "auralith" / "logs";
    fs::create_directories(logs);
    { std::ofstream(logs / "auralith.log"); }
    fs::resize_file(logs / "auralith.log", 1 << 20);  // past the size the run may write

    // The child may write files of at most 64 KiB while the log is already 1 MiB, so every write
    // to it fails; the failure must appear exactly once, after the Diagnostic log record and
    // before the fatal error record.
    const auto r = test_support::run_auralith({"--bogus"}, {{"XDG_STATE_HOME", dir.path().string()}}, std::nullopt,
                                              {.file_size = 64 * 1024});
    EXPECT_EQ(r.status, 1);
    const std::string failure = "auralith: log file write failed: File too large\n";
    const size_t at = r.err.find(failure);
    ASSERT_NE(at, std::string::npos) << r.err;
    EXPECT_EQ(r.err.find(failure, at + 1), std::string::npos) << r.err;
    // The records before and after the failure still reach standard error, then the report.
    EXPECT_LT(r.err.find("Diagnostic log: "), at);
    EXPECT_GT(r.err.find("[error] Auralith exited with a fatal error: unknown command"), at);
    EXPECT_NE(r.err.find("Auralith\n\nunknown command or option \"--bogus\""), std::string::npos);
}

TEST(DiagnosticsBinary, NamedPipeAtTheLogPathIsRefusedWithoutWaiting) {
    TempDir dir;
    const fs::path logs = dir.path() / "auralith" / "logs";
    fs::create_directories(logs);
    ASSERT_EQ(::mkfifo((logs / "auralith.log").c_str(), 0600), 0);

    // Nobody reads the pipe: opening it for writing the ordinary way would wait forever.
    const auto r = test_support::run_auralith({"--version"}, {{"XDG_STATE_HOME", dir.path().string()}}, std::nullopt,
                                              {.timeout = std::chrono::seconds(20)});
    EXPECT_EQ(r.status, 0) << "(-9: killed at the time limit)";
    EXPECT_EQ(r.out, "auralith 0.1.0\n");
    EXPECT_TRUE(first_line(r.err).ends_with("[warning] No diagnostic log file for this run: failed to open " +
                                            (logs / "auralith.log").string() + ": not a regular file"))
        << r.err;
    // The pipe is left in place, not replaced by a file.
    EXPECT_TRUE(fs::is_fifo(logs / "auralith.log"));
}

TEST(DiagnosticsBinary, SpdlogLevelOverridesTheDefaults) {
    struct Case {
        std::optional<std::string> filter;
        bool info_shown, error_shown;
    };
    // "warn" and "auralith=warn" hide the info record that announces the log but keep the fatal
    // error; "off" hides both, a later "auralith=error" brings the error back, and an empty value
    // behaves as unset.
    const std::vector<Case> cases{
        {std::nullopt, true, true},
        {"", true, true},
        {"debug", true, true},
        {"warn", false, true},
        {"auralith=warn", false, true},
        {"auralith::audio=debug", true, true},
        {"off", false, false},
        {"off,auralith=error", false, true},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.filter.value_or("(unset)"));
        // A fresh directory per case keeps each run's log separate.
        TempDir dir;
        const auto r = test_support::run_auralith({"--bogus"},
                                                  {{"XDG_STATE_HOME", dir.path().string()}, {"SPDLOG_LEVEL", c.filter}});
        EXPECT_EQ(r.status, 1);
        EXPECT_EQ(r.err.find("[info] Diagnostic log: ") != std::string::npos, c.info_shown) << r.err;
        EXPECT_EQ(r.err.find("[error] Auralith exited with a fatal error: ") != std::string::npos, c.error_shown)
            << r.err;
        // The report itself is not a log record and never filtered.
        EXPECT_TRUE(r.err.ends_with("\n\nauralith 0.1.0\n"));
    }
}

}  // namespace

TEST(Diagnostics, WindowTitle) {
    // Without an adapter name, the title has only the version and the hint; with one, the name
    // sits between them.
    EXPECT_EQ(diagnostics::window_title(std::nullopt), "auralith 0.1.0 - Press Tab for controls");
    EXPECT_EQ(diagnostics::window_title("llvmpipe (LLVM 15.0.6, 256 bits)"),
              "auralith 0.1.0 - llvmpipe (LLVM 15.0.6, 256 bits) - Press Tab for controls");
}

TEST(Diagnostics, AppStatusRecordsDistinctFailuresOnce) {
    diagnostics::AppStatus status;
    EXPECT_FALSE(status.recover());
    // Failures are keyed by both name and message: the exact repeat returns false, a new message
    // or a new name returns true, and failure() holds the latest one recorded.
    EXPECT_TRUE(status.record_scene_analysis_failure("chroma_disk2", "hop size 256 is not 512"));
    EXPECT_FALSE(status.record_scene_analysis_failure("chroma_disk2", "hop size 256 is not 512"));
    EXPECT_TRUE(status.record_scene_analysis_failure("chroma_disk2", "sample rate 0 is not usable"));
    EXPECT_TRUE(status.record_scene_analysis_failure("chroma_disk", "sample rate 0 is not usable"));
    ASSERT_TRUE(status.failure());
    EXPECT_EQ(status.failure()->first, "chroma_disk");
    // recover returns true once while a failure is held and clears it; with none held, it returns
    // false.
    EXPECT_TRUE(status.recover());
    EXPECT_FALSE(status.recover());
    EXPECT_FALSE(status.failure());
}

// Revealing a file starts the file-manager opener on its folder, without a shell and without
// waiting; a missing opener is a logged warning and an error, never fatal.
TEST(Diagnostics, RevealOpensTheFolderOrReportsWhyNot) {
    test_support::TempDir dir;
    const std::filesystem::path marker = dir.path() / "opened";
    const std::filesystem::path opener = dir.path() / "xdg-open";
    {
        std::ofstream script(opener);
        // The script writes its argument count and first argument to a temporary file and then
        // renames it into place, so the poll below never sees a half-written marker.
        script << "#!/bin/sh\nprintf '%s|%s' \"$#\" \"$1\" > '" << marker.string() << ".tmp'\n"
               << "mv '" << marker.string() << ".tmp' '" << marker.string() << "'\n";
    }
    std::filesystem::permissions(opener, std::filesystem::perms::owner_all);
    const char* old_path = std::getenv("PATH");
    const std::string saved = old_path ? old_path : "";
    ::setenv("PATH", (dir.path().string() + ":/usr/bin:/bin").c_str(), 1);
    // The directory name holds shell syntax; a marker showing one argument equal to the literal
    // folder shows that no shell interpreted it.
    const std::filesystem::path log = dir.path() / "logs dir; $(rm -rf x)" / "auralith.log";
    auto opened = diagnostics::reveal_in_file_manager(log);
    ASSERT_TRUE(opened) << opened.error().full();
    // The opener is not waited for, so the marker is polled for up to 500 × 10 ms = 5 s.
    for (int i = 0; i < 500 && !std::filesystem::exists(marker); ++i) {
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
    EXPECT_EQ(test_support::read_file(marker), "1|" + log.parent_path().string());  // one argument, taken literally

    ScopedLogRecorder records;
    ::setenv("PATH", (dir.path() / "empty").c_str(), 1);
    auto missing = diagnostics::reveal_in_file_manager(log);
    ::setenv("PATH", saved.c_str(), 1);
    ASSERT_FALSE(missing);
    EXPECT_EQ(missing.error().full(),
              "Could not open a file manager for " + log.string() + ": No such file or directory");
    bool logged = false;
    for (const auto& r : records.records()) logged |= r.find("Could not open a file manager for") != std::string::npos;
    EXPECT_TRUE(logged);
}
