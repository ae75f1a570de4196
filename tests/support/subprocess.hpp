#pragma once
// Runs the built `auralith` binary as a child process with a controlled environment and collects
// its exit status, standard output and standard error. Header-only: each test file is its own
// executable.
#include <fcntl.h>
#include <spawn.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <csignal>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <map>
#include <optional>
#include <sstream>
#include <stdexcept>
#include <string>
#include <thread>
#include <vector>

#include "run_speed.hpp"

extern char** environ;

namespace test_support {

// Every wait for the program is scaled by `kSlowdown`: in a sanitized build its software GPU
// compiles the scenes' shaders through the sanitizer's allocator.
template <class Duration>
constexpr Duration scaled(Duration d) {
    return d * kSlowdown;
}

// Polls `done` every `poll` until it holds or `limit` (scaled in sanitized builds) has passed;
// whether it held. The one bound a test puts on a condition it waits for.
template <class Predicate>
bool wait_until(std::chrono::milliseconds limit, Predicate done,
                std::chrono::milliseconds poll = std::chrono::milliseconds(50)) {
    const auto end = std::chrono::steady_clock::now() + scaled(limit);
    for (;;) {
        if (done()) return true;
        if (std::chrono::steady_clock::now() >= end) return false;
        std::this_thread::sleep_for(poll);
    }
}

// The built program: test executables live in <build>/tests/, the program in <build>/.
inline const std::string& auralith_binary() {
    static const std::string path =
        (std::filesystem::read_symlink("/proc/self/exe").parent_path().parent_path() / "auralith").string();
    return path;
}

// A fresh directory under the system's temporary directory, removed with its contents.
class TempDir {
public:
    TempDir() {
        std::string pattern = (std::filesystem::temp_directory_path() / "auralith-test-XXXXXX").string();
        if (!::mkdtemp(pattern.data())) throw std::runtime_error("mkdtemp failed");
        path_ = pattern;
    }
    ~TempDir() {
        std::error_code ec;
        std::filesystem::remove_all(path_, ec);
    }
    TempDir(const TempDir&) = delete;
    TempDir& operator=(const TempDir&) = delete;
    const std::filesystem::path& path() const { return path_; }

private:
    std::filesystem::path path_;
};

inline std::string read_file(const std::filesystem::path& p) {
    std::ifstream in(p, std::ios::binary);
    std::ostringstream s;
    s << in.rdbuf();
    return s.str();
}

struct ProcessResult {
    int status = -1;  // exit status, or minus the signal number
    std::string out;
    std::string err;
};

// Variables the binary reads; the child never inherits them from the test's own environment.
inline const std::vector<std::string>& controlled_variables() {
    static const std::vector<std::string> names{"HOME", "XDG_STATE_HOME", "SPDLOG_LEVEL", "XDG_RUNTIME_DIR", "DISPLAY"};
    return names;
}

// What a child may be held to, beyond the defaults.
struct ChildLimits {
    // The largest file the child may write (RLIMIT_FSIZE, with SIGXFSZ ignored: writes past it
    // fail with EFBIG). Its standard error file is bound by it too.
    std::optional<rlim_t> file_size = std::nullopt;
    // Killed with SIGKILL when it runs longer (the status is then -SIGKILL).
    std::optional<std::chrono::milliseconds> timeout = std::nullopt;
    std::optional<std::filesystem::path> working_directory = std::nullopt;
};

// Runs `auralith args...`. `env` sets variables; a nullopt value leaves the variable unset.
// Everything else (sanitizer options, PATH, ...) comes from the test's environment. Standard
// output goes to `stdout_target` when given (it is then not collected).
inline ProcessResult run_auralith(const std::vector<std::string>& args,
                                  const std::map<std::string, std::optional<std::string>>& env,
                                  const std::optional<std::filesystem::path>& stdout_target = std::nullopt,
                                  const ChildLimits& limits = {}) {
    std::vector<std::string> env_strings;
    for (char** e = environ; *e; ++e) {
        const std::string entry(*e);
        const std::string name = entry.substr(0, entry.find('='));
        bool controlled = env.count(name) > 0;
        for (const auto& c : controlled_variables()) controlled = controlled || name == c;
        if (!controlled) env_strings.push_back(entry);
    }
    for (const auto& [name, value] : env) {
        if (value) env_strings.push_back(name + "=" + *value);
    }

    std::vector<std::string> argv_strings{auralith_binary()};
    argv_strings.insert(argv_strings.end(), args.begin(), args.end());
    std::vector<char*> argv, envp;
    for (auto& s : argv_strings) argv.push_back(s.data());
    argv.push_back(nullptr);
    for (auto& s : env_strings) envp.push_back(s.data());
    envp.push_back(nullptr);

    TempDir io;
    const auto out_path = stdout_target.value_or(io.path() / "stdout");
    const auto err_path = io.path() / "stderr";
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_addopen(&actions, 0, "/dev/null", O_RDONLY, 0);
    posix_spawn_file_actions_addopen(&actions, 1, out_path.c_str(), O_WRONLY | O_CREAT | (stdout_target ? 0 : O_TRUNC),
                                     0600);
    posix_spawn_file_actions_addopen(&actions, 2, err_path.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
    if (limits.working_directory) posix_spawn_file_actions_addchdir_np(&actions, limits.working_directory->c_str());
    // The limit is the parent's for the moment of the spawn: the child inherits it and the ignored
    // signal, the parent writes nothing meanwhile.
    rlimit saved_limit{};
    struct sigaction saved_action {};
    if (limits.file_size) {
        ::getrlimit(RLIMIT_FSIZE, &saved_limit);
        const rlimit lowered{*limits.file_size, saved_limit.rlim_max};
        ::setrlimit(RLIMIT_FSIZE, &lowered);
        struct sigaction ignore {};
        ignore.sa_handler = SIG_IGN;
        ::sigaction(SIGXFSZ, &ignore, &saved_action);
    }
    pid_t pid = 0;
    const int rc = posix_spawn(&pid, argv[0], &actions, nullptr, argv.data(), envp.data());
    if (limits.file_size) {
        ::setrlimit(RLIMIT_FSIZE, &saved_limit);
        ::sigaction(SIGXFSZ, &saved_action, nullptr);
    }
    posix_spawn_file_actions_destroy(&actions);
    if (rc != 0) throw std::runtime_error("could not start " + argv_strings[0]);

    int wstatus = 0;
    const auto deadline = std::chrono::steady_clock::now() + limits.timeout.value_or(std::chrono::hours(24));
    for (;;) {
        const pid_t done = ::waitpid(pid, &wstatus, limits.timeout ? WNOHANG : 0);
        if (done == pid) break;
        if (done < 0 && errno != EINTR) throw std::runtime_error("waitpid failed");
        if (done == 0 && std::chrono::steady_clock::now() > deadline) ::kill(pid, SIGKILL);
        if (done == 0) ::usleep(5000);
    }
    ProcessResult result;
    result.status = WIFEXITED(wstatus) ? WEXITSTATUS(wstatus) : -WTERMSIG(wstatus);
    if (!stdout_target) result.out = read_file(out_path);
    result.err = read_file(err_path);
    return result;
}

}  // namespace test_support
