#pragma once
// Shared helpers of the settings tests: a temporary settings folder, file writing, and running a
// step as an unprivileged user so that permission bits bite even when the tests run as root.
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <functional>
#include <string>

#include "../support/subprocess.hpp"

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

// A temporary folder that an unprivileged user may enter.
class SharedTempDir : public test_support::TempDir {
public:
    SharedTempDir() { ::chmod(path().c_str(), 0755); }
};

}  // namespace settings_test
