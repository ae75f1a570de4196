#pragma once
// Shared helpers of the settings tests: a temporary settings folder, file writing, and running a
// step as an unprivileged user so that permission bits bite even when the tests run as root.
#include <poll.h>
#include <signal.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <filesystem>
#include <fstream>
#include <functional>
#include <string>

#include "subprocess.hpp"

namespace settings_test {

namespace fs = std::filesystem;

inline void write_text(const fs::path& p, const std::string& text) {
    fs::create_directories(p.parent_path());
    std::ofstream(p, std::ios::binary) << text;
}

inline std::string read_text(const fs::path& p) { return test_support::read_file(p); }

// Files in a folder, by name, sorted.
inline std::vector<std::string> names_in(const fs::path& dir) {
    std::vector<std::string> out;
    for (const auto& e : fs::directory_iterator(dir)) out.push_back(e.path().filename().string());
    std::sort(out.begin(), out.end());
    return out;
}

// Runs `step` with the permissions of an ordinary user and returns the text it produced. As root
// the step runs in a child process that has given up root; otherwise in this process.
inline std::string run_unprivileged(const std::function<std::string()>& step) {
    if (::geteuid() != 0) return step();
    int fds[2];
    if (::pipe(fds) != 0) return "pipe failed";
    const pid_t pid = ::fork();
    if (pid == 0) {
        ::close(fds[0]);
        std::string out = "could not drop privileges";
        if (::setgid(65534) == 0 && ::setuid(65534) == 0) out = step();
        (void)!::write(fds[1], out.data(), out.size());
        ::_exit(0);
    }
    ::close(fds[1]);
    std::string out;
    char buf[4096];
    for (ssize_t n; (n = ::read(fds[0], buf, sizeof buf)) > 0;) out.append(buf, static_cast<size_t>(n));
    ::close(fds[0]);
    int status = 0;
    ::waitpid(pid, &status, 0);
    return out;
}

// Runs `step` in a child process and returns the text it produced, or "timed out" when the child
// has not finished within the bound (it is then killed): a step that would hang fails its test
// instead of stalling the suite.
inline std::string run_bounded(const std::function<std::string()>& step,
                               std::chrono::seconds bound = std::chrono::seconds(120)) {
    int fds[2];
    if (::pipe(fds) != 0) return "pipe failed";
    const pid_t pid = ::fork();
    if (pid == 0) {
        ::close(fds[0]);
        const std::string out = step();
        (void)!::write(fds[1], out.data(), out.size());
        ::_exit(0);
    }
    ::close(fds[1]);
    const auto deadline = std::chrono::steady_clock::now() + bound;
    std::string out;
    bool done = false;
    while (!done) {
        const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(deadline - std::chrono::steady_clock::now());
        if (left.count() <= 0) break;
        pollfd p{fds[0], POLLIN, 0};
        if (::poll(&p, 1, static_cast<int>(left.count())) <= 0) continue;
        char buf[4096];
        const ssize_t n = ::read(fds[0], buf, sizeof buf);
        if (n > 0) out.append(buf, static_cast<size_t>(n));
        else done = true;
    }
    ::close(fds[0]);
    if (!done) ::kill(pid, SIGKILL);
    int status = 0;
    ::waitpid(pid, &status, 0);
    return done ? out : "timed out";
}

// A temporary folder that an unprivileged user may enter.
class SharedTempDir : public test_support::TempDir {
public:
    SharedTempDir() { ::chmod(path().c_str(), 0755); }
};

}  // namespace settings_test
