/*
 * Tests the single-instance lock. A successful acquire writes owner text (pid, executable, lock
 * path) into a lock file of fixed name and holds an exclusive flock on it. A second acquire fails
 * as Busy, and its message lists that owner text, cleaned and cut to a bound. ForeignHolder takes
 * the flock through a descriptor of its own, as a second process would. Other cases check that
 * links, directories and unopenable places fail as Other, how lock_directory picks or makes its
 * directory, how the binary exits while the lock is held, and that a settings folder's lock is
 * keyed by device and inode.
 */
#include "app/lock.hpp"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

#include <filesystem>
#include <string>

#include "../support/subprocess.hpp"
#include "../support/wav_file.hpp"

namespace fs = std::filesystem;
using gui_instance::platform::GuiInstanceLock;
using gui_instance::platform::LockFailure;
using test_support::read_file;
using test_support::TempDir;

namespace {

// Holds an exclusive lock on `path` through a descriptor of its own, as another copy would.
struct ForeignHolder {
    // O_CREAT makes the file exist even if the case wrote none. LOCK_NB makes flock fail at once
    // rather than block if the lock is already taken. The EXPECTs record a failure without
    // stopping the constructor. flock locks belong to the open file description, so this
    // descriptor conflicts with the one acquire_in opens, even inside this same process.
    explicit ForeignHolder(const fs::path& path) {
        fd = ::open(path.c_str(), O_RDWR | O_CREAT, 0600);
        EXPECT_GE(fd, 0);
        EXPECT_EQ(::flock(fd, LOCK_EX | LOCK_NB), 0);
    }
    // Closing the descriptor drops the flock, so the lock is free again once the holder leaves
    // scope at the end of each case.
    ~ForeignHolder() { ::close(fd); }
    int fd = -1;
};

// Writes exactly these bytes, so each case sets the file's content before any lock is taken.
void write_text(const fs::path& p, const std::string& text) { test_support::write_bytes(p, text); }

}  // namespace

// Both acquires run in one process; the second still fails as Busy, because each acquire opens its
// own descriptor. The owner text must equal owner_text for this pid, the target of /proc/self/exe
// (the running test binary) and the lock path.
TEST(GuiInstanceLock, HeldLockNamesTheOwnerAndItsPath) {
    TempDir dir;
    auto first = GuiInstanceLock::acquire_in(dir.path());
    ASSERT_TRUE(first.has_value()) << first.error().error.full();
    const fs::path path = dir.path() / "auralith-gui-instance.lock";
    const std::string owner = read_file(path);
    EXPECT_EQ(owner, gui_instance::platform::owner_text(::getpid(), fs::read_symlink("/proc/self/exe").string(), path));

    auto second = GuiInstanceLock::acquire_in(dir.path());
    ASSERT_FALSE(second.has_value());
    // The Busy message is the heading with the lock path, then strerror(EWOULDBLOCK), then each
    // owner field on its own line, indented four spaces.
    EXPECT_EQ(second.error().kind, LockFailure::Busy);
    // The owner's fields one per line under the heading, as the file lays them out.
    EXPECT_EQ(second.error().error.message(),
              "another Auralith GUI instance is already active (lock " + path.string() + "): " +
                  std::strerror(EWOULDBLOCK) + "\n    pid=" + std::to_string(::getpid()) + "\n    executable=" +
                  fs::read_symlink("/proc/self/exe").string() + "\n    lock=" + path.string());

    // startup_error turns the Busy failure into a chain of two entries: the user-facing text
    // first, then the cause.
    const auto e = gui_instance::platform::startup_error(std::move(second.error()));
    ASSERT_EQ(e.chain().size(), 2u);
    EXPECT_TRUE(e.chain()[0].starts_with("Auralith is already running.\n\nClose the open Auralith window"));

    // Released: the next copy takes it and rewrites the owner text.
    first->release();
    EXPECT_TRUE(GuiInstanceLock::acquire_in(dir.path()).has_value());
}

// How the owner text of a held lock is shown. Empty or whitespace-only content gives "owner
// metadata unavailable". CR characters and blank lines are dropped, and each remaining line is
// indented. An ESC byte becomes '?'. A 5000-character line is cut to 4096 characters.
TEST(GuiInstanceLock, OwnerDescriptionOfABusyLock) {
    struct Case {
        std::string content;
        std::string described;
    };
    const std::string long_text(5000, 'x');
    const std::vector<Case> cases{
        {"", "\n    owner metadata unavailable"},
        {" \n\t\n", "\n    owner metadata unavailable"},
        {"pid=7\n", "\n    pid=7"},
        {"pid=7\r\n\nexecutable=/a b\nlock=/x", "\n    pid=7\n    executable=/a b\n    lock=/x"},
        {"pid=7\x1b[2J\n", "\n    pid=7?[2J"},  // a terminal control sequence is not passed on
        {long_text, "\n    " + long_text.substr(0, 4096)},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.content.substr(0, 20));
        TempDir dir;
        const fs::path path = dir.path() / "auralith-gui-instance.lock";
        write_text(path, c.content);
        // The holder is created after the content is written, so the acquire below meets a held
        // lock over known content.
        ForeignHolder holder(path);
        auto r = GuiInstanceLock::acquire_in(dir.path());
        ASSERT_FALSE(r.has_value());
        EXPECT_EQ(r.error().kind, LockFailure::Busy);
        EXPECT_EQ(r.error().error.message(), "another Auralith GUI instance is already active (lock " + path.string() +
                                                 "): " + std::strerror(EWOULDBLOCK) + c.described);
        EXPECT_EQ(read_file(path), c.content);  // a busy lock's file is left alone
    }
}

// A file left by an exited process holds no flock, so it does not block. The acquire truncates the
// file and rewrites it. The check on the ending lock line shows that the old tail was removed.
TEST(GuiInstanceLock, StaleFileDoesNotBlockAndIsRewritten) {
    TempDir dir;
    const fs::path path = dir.path() / "auralith-gui-instance.lock";
    write_text(path, "pid=999999\nexecutable=/gone\nlock=" + path.string() + "\nand a long tail left behind\n");
    auto lock = GuiInstanceLock::acquire_in(dir.path());
    ASSERT_TRUE(lock.has_value()) << lock.error().error.full();
    const std::string text = read_file(path);
    EXPECT_TRUE(text.starts_with("pid=" + std::to_string(::getpid()) + "\n")) << text;
    EXPECT_TRUE(text.ends_with("\nlock=" + path.string() + "\n")) << text;
}

// A symlink in the lock's place is refused rather than followed, and its target keeps its content.
// For a failure of kind Other, startup_error gives kLockUnavailable, not the already-running
// heading.
TEST(GuiInstanceLock, RefusesWhatIsNotOurRegularFile) {
    // A link to a file: refused, the target untouched.
    {
        TempDir dir;
        const fs::path target = dir.path() / "precious.txt";
        write_text(target, "keep me");
        fs::create_symlink(target, dir.path() / "auralith-gui-instance.lock");
        auto r = GuiInstanceLock::acquire_in(dir.path());
        ASSERT_FALSE(r.has_value());
        EXPECT_EQ(r.error().kind, LockFailure::Other);
        EXPECT_EQ(r.error().error.full(), "failed to open Auralith GUI singleton lock " +
                                              (dir.path() / "auralith-gui-instance.lock").string() +
                                              ": it is a symbolic link, which is refused");
        EXPECT_EQ(read_file(target), "keep me");
        const auto e = gui_instance::platform::startup_error(std::move(r.error()));
        EXPECT_EQ(e.message(), gui_instance::platform::kLockUnavailable);
    }
    // A dangling link: its target is not created.
    {
        TempDir dir;
        // If the open followed this link with O_CREAT, it would create "planted"; the check below
        // shows it does not.
        fs::create_symlink(dir.path() / "planted", dir.path() / "auralith-gui-instance.lock");
        EXPECT_FALSE(GuiInstanceLock::acquire_in(dir.path()).has_value());
        EXPECT_FALSE(fs::exists(dir.path() / "planted"));
    }
    // A directory in the lock's place.
    {
        TempDir dir;
        fs::create_directory(dir.path() / "auralith-gui-instance.lock");
        auto r = GuiInstanceLock::acquire_in(dir.path());
        ASSERT_FALSE(r.has_value());
        EXPECT_EQ(r.error().kind, LockFailure::Other);
    }
}

TEST(GuiInstanceLock, UnopenableLockIsReportedAsWhatItIs) {
    // The superuser passes permission checks, so the open would succeed and the test would prove
    // nothing.
    if (::geteuid() == 0) GTEST_SKIP() << "permissions do not bind the superuser";
    TempDir dir;
    const fs::path sealed = dir.path() / "sealed";
    fs::create_directory(sealed);
    // With read and execute only, the directory can be entered but no file can be created in it,
    // so the open fails with EACCES. That is the last entry in the error chain.
    fs::permissions(sealed, fs::perms::owner_read | fs::perms::owner_exec);
    auto r = GuiInstanceLock::acquire_in(sealed);
    // Write permission is restored before any assertion, so TempDir can still remove the directory
    // if an assertion fails.
    fs::permissions(sealed, fs::perms::owner_all);
    ASSERT_FALSE(r.has_value());
    EXPECT_EQ(r.error().kind, LockFailure::Other);
    EXPECT_EQ(r.error().error.chain().back(), std::strerror(EACCES));
}

// A non-empty runtime directory is returned as given. Null or empty falls back to
// <tmp>/auralith-<euid>.
TEST(GuiInstanceLock, LockDirectory) {
    TempDir tmp;
    EXPECT_EQ(*gui_instance::platform::lock_directory("/run/user/1234", tmp.path()), fs::path("/run/user/1234"));

    // Unset or empty: a private directory of our own, created 0700 and reused.
    const fs::path own = tmp.path() / ("auralith-" + std::to_string(::geteuid()));
    // The second pass finds the directory that the first pass made, so reusing it is checked as
    // well as creating it.
    for (const char* xdg : {static_cast<const char*>(nullptr), ""}) {
        auto d = gui_instance::platform::lock_directory(xdg, tmp.path());
        ASSERT_TRUE(d.has_value()) << d.error().full();
        EXPECT_EQ(*d, own);
        struct stat st {};
        ASSERT_EQ(::lstat(own.c_str(), &st), 0);
        EXPECT_EQ(st.st_mode & 0777, 0700u);
    }

    // One that others can enter, or a link in its place, is refused.
    fs::permissions(own, fs::perms::owner_all | fs::perms::group_read | fs::perms::group_exec);
    EXPECT_FALSE(gui_instance::platform::lock_directory(nullptr, tmp.path()).has_value());
    fs::remove(own);
    fs::create_directory(tmp.path() / "elsewhere");
    fs::permissions(tmp.path() / "elsewhere", fs::perms::owner_all);
    // A link to a private directory, placed where the own directory should be, is refused with the
    // same reason.
    fs::create_directory_symlink(tmp.path() / "elsewhere", own);
    auto refused = gui_instance::platform::lock_directory(nullptr, tmp.path());
    ASSERT_FALSE(refused.has_value());
    EXPECT_NE(refused.error().message().find("not a private directory owned by this user"), std::string::npos);
}

// The test process holds the lock in the runtime directory. Both the default run and profile-run
// exit with status 1, and the cause shows this process's pid. analyze runs with the same
// environment and writes its CSV, so it does not take this lock.
TEST(GuiInstanceLockBinary, SecondCopyExitsOneWhileAnalyzeRuns) {
    TempDir runtime, state;
    auto held = GuiInstanceLock::acquire_in(runtime.path());
    ASSERT_TRUE(held.has_value());
    const std::map<std::string, std::optional<std::string>> env{{"XDG_RUNTIME_DIR", runtime.path().string()},
                                                                 {"XDG_STATE_HOME", state.path().string()},
                                                                 {"SPDLOG_LEVEL", "off"}};
    for (const std::vector<std::string>& args :
         {std::vector<std::string>{}, std::vector<std::string>{"profile-run", "--duration", "1"}}) {
        const auto r = test_support::run_auralith(args, env);
        EXPECT_EQ(r.status, 1);
        EXPECT_NE(r.err.find("Auralith is already running.\n"), std::string::npos) << r.err;
        EXPECT_NE(r.err.find("  caused by: another Auralith GUI instance is already active (lock " +
                             (runtime.path() / "auralith-gui-instance.lock").string() + "): " +
                             std::strerror(EWOULDBLOCK) + "\n    pid=" + std::to_string(::getpid()) + "\n"),
                  std::string::npos)
            << r.err;
    }

    const fs::path wav = state.path() / "tone.wav";
    const auto tone = test_support::sine(48000, 440.0, 0.25);
    test_support::write_stereo_f32(wav, tone, tone);
    const auto analyzed = test_support::run_auralith({"analyze", wav.string(), (state.path() / "out.csv").string()}, env);
    EXPECT_EQ(analyzed.status, 0) << analyzed.err;
    EXPECT_TRUE(fs::exists(state.path() / "out.csv"));
}

TEST(GuiInstanceLockBinary, TheSettingsFolderIsLockedWhateverTheRuntimeDirectory) {
    // The first copy holds the lock of its settings folder; the second shares that folder but not
    // its runtime or temporary directory.
    TempDir home, runtime, tmp, state;
    const fs::path settings = home.path() / ".config" / "auralith";
    // The settings lock lives outside the settings folder, named from the folder's st_dev and
    // st_ino. Any path that reaches the same folder therefore gives the same lock file.
    auto held = GuiInstanceLock::acquire_for_settings(settings);
    ASSERT_TRUE(held.has_value()) << held.error().error.full();
    // Named after the folder itself, outside both directories the environment names, and the
    // settings folder holds nothing but what the settings put there.
    const fs::path lock = held->path();
    struct stat folder {};
    ASSERT_EQ(::stat(settings.c_str(), &folder), 0);
    EXPECT_EQ(lock.filename(), "auralith-settings-" + std::to_string(folder.st_dev) + "-" +
                                   std::to_string(folder.st_ino) + ".lock");
    EXPECT_TRUE(fs::is_empty(settings));
    const std::map<std::string, std::optional<std::string>> env{{"HOME", home.path().string()},
                                                                 {"XDG_CONFIG_HOME", std::nullopt},
                                                                 {"XDG_RUNTIME_DIR", runtime.path().string()},
                                                                 {"TMPDIR", tmp.path().string()},
                                                                 {"XDG_STATE_HOME", state.path().string()},
                                                                 {"DISPLAY", std::nullopt},
                                                                 {"SPDLOG_LEVEL", "off"}};
    // The child has only HOME to find its settings, which points at the folder held above, so it
    // fails with the heading. The runtime and temporary directories differ from this process's,
    // yet the child is still blocked.
    const auto r = test_support::run_auralith({}, env);
    EXPECT_EQ(r.status, 1);
    EXPECT_TRUE(r.err.starts_with("Auralith\n\nAuralith is already running.\n")) << r.err;
    EXPECT_NE(r.err.find("  caused by: another Auralith GUI instance is already active (lock " + lock.string() +
                         "): " + std::strerror(EWOULDBLOCK) + "\n    pid=" + std::to_string(::getpid()) +
                         "\n    executable=" + fs::read_symlink("/proc/self/exe").string() + "\n    lock=" +
                         lock.string() + "\n"),
              std::string::npos)
        << r.err;

    // A profile run writes no settings and takes only the per-user lock: whatever stops it here
    // (no display), it is not the settings folder's lock.
    test_support::ChildLimits limits;
    // The profile run may hang or fail for lack of a display; the timeout bounds it. Only the
    // absence of "already running" matters here.
    limits.timeout = std::chrono::seconds(120);
    const auto profile = test_support::run_auralith({"profile-run", "--duration", "1"}, env, std::nullopt, limits);
    EXPECT_EQ(profile.err.find("already running"), std::string::npos) << profile.err;

    // Released, the folder's lock is free for the next copy, and a missing folder is made.
    held->release();
    EXPECT_TRUE(GuiInstanceLock::acquire_for_settings(settings).has_value());
    TempDir fresh;
    // Missing parent folders are created before the lock is taken.
    EXPECT_TRUE(GuiInstanceLock::acquire_for_settings(fresh.path() / "a" / "b").has_value());
    EXPECT_TRUE(fs::is_directory(fresh.path() / "a" / "b"));
    // The same folder reached by another path is the same lock.
    fs::create_directory_symlink(settings, home.path() / "elsewhere");
    // The lock taken here through the real path makes the attempt through the link fail as Busy,
    // because both resolve to one device and inode.
    auto again = GuiInstanceLock::acquire_for_settings(settings);
    ASSERT_TRUE(again.has_value());
    auto through_link = GuiInstanceLock::acquire_for_settings(home.path() / "elsewhere");
    ASSERT_FALSE(through_link.has_value());
    EXPECT_EQ(through_link.error().kind, LockFailure::Busy);
}
