#pragma once
// Window tests on a private X server. Header-only.
//
//   test_support::Xvfb x;                       // Xvfb on a free display, stopped with `x`
//   auto app = test_support::Child::spawn({auralith_binary()}, env_with(x.display()));
//   auto id = x.wait_for_window("auralith 0.1.0", 10s);
//   x.key(*id, "Tab");                          // xdotool, to that window
//   app.wait_for_exit(10s);
//
// Xvfb picks the display itself (-displayfd), so parallel tests never collide. Child runs any
// program in the background with a controlled environment and collects its output.
#include <fcntl.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstring>
#include <filesystem>
#include <map>
#include <optional>
#include <stdexcept>
#include <string>
#include <thread>
#include <vector>

#include "subprocess.hpp"

namespace test_support {

// A program started in the background; killed (SIGKILL) when still running at destruction.
class Child {
public:
    // `env` is the child's whole environment; output goes to files in a private directory.
    static Child spawn(const std::vector<std::string>& argv, const std::vector<std::string>& env) {
        Child c;
        c.io_ = std::make_unique<TempDir>();
        std::vector<std::string> a = argv, e = env;
        std::vector<char*> av, ev;
        for (auto& s : a) av.push_back(s.data());
        av.push_back(nullptr);
        for (auto& s : e) ev.push_back(s.data());
        ev.push_back(nullptr);
        posix_spawn_file_actions_t actions;
        posix_spawn_file_actions_init(&actions);
        posix_spawn_file_actions_addopen(&actions, 0, "/dev/null", O_RDONLY, 0);
        posix_spawn_file_actions_addopen(&actions, 1, c.out_path().c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
        posix_spawn_file_actions_addopen(&actions, 2, c.err_path().c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
        const int rc = posix_spawnp(&c.pid_, av[0], &actions, nullptr, av.data(), ev.data());
        posix_spawn_file_actions_destroy(&actions);
        if (rc != 0) throw std::runtime_error("could not start " + argv[0] + ": " + std::strerror(rc));
        return c;
    }

    Child() = default;
    Child(Child&& o) noexcept : pid_(std::exchange(o.pid_, -1)), status_(o.status_), io_(std::move(o.io_)) {}
    Child& operator=(Child&&) = delete;
    ~Child() {
        if (pid_ > 0 && !status_) {
            ::kill(pid_, SIGKILL);
            int ws = 0;
            ::waitpid(pid_, &ws, 0);
        }
    }

    pid_t pid() const { return pid_; }

    // The exit status (minus the signal number when killed), or none when still running after `limit`
    // (scaled in sanitized builds).
    std::optional<int> wait_for_exit(std::chrono::milliseconds limit) {
        const auto end = std::chrono::steady_clock::now() + scaled(limit);
        while (!status_) {
            int ws = 0;
            const pid_t r = ::waitpid(pid_, &ws, WNOHANG);
            if (r == pid_) {
                status_ = WIFEXITED(ws) ? WEXITSTATUS(ws) : -WTERMSIG(ws);
                break;
            }
            if (std::chrono::steady_clock::now() >= end) break;
            std::this_thread::sleep_for(std::chrono::milliseconds(20));
        }
        return status_;
    }

    void signal(int sig) const {
        if (pid_ > 0 && !status_) ::kill(pid_, sig);
    }

    std::string out() const { return read_file(out_path()); }
    std::string err() const { return read_file(err_path()); }

private:
    std::filesystem::path out_path() const { return io_->path() / "stdout"; }
    std::filesystem::path err_path() const { return io_->path() / "stderr"; }
    pid_t pid_ = -1;
    std::optional<int> status_;
    std::unique_ptr<TempDir> io_;
};

// The environment of the test process with some variables replaced or removed (nullopt).
inline std::vector<std::string> environment_with(const std::map<std::string, std::optional<std::string>>& changes) {
    std::vector<std::string> out;
    for (char** e = environ; *e; ++e) {
        const std::string entry(*e);
        const std::string name = entry.substr(0, entry.find('='));
        if (changes.count(name) == 0) out.push_back(entry);
    }
    for (const auto& [name, value] : changes) {
        if (value) out.push_back(name + "=" + *value);
    }
    return out;
}

// Runs a program to its end and returns its standard output (empty on failure).
inline std::string run_capture(const std::vector<std::string>& argv, const std::vector<std::string>& env,
                               std::chrono::milliseconds limit = std::chrono::seconds(10)) {
    Child c = Child::spawn(argv, env);
    if (!c.wait_for_exit(limit)) return {};
    return c.out();
}

// A private X server on a display it chose itself.
class Xvfb {
public:
    explicit Xvfb(const std::string& screen = "1280x800x24") {
        int fds[2];
        if (::pipe(fds) != 0) throw std::runtime_error("pipe failed");
        const std::string fd_text = std::to_string(fds[1]);
        std::vector<std::string> argv{"Xvfb", "-displayfd", fd_text, "-screen", "0", screen, "-nolisten", "tcp",
                                      "-noreset",
                                      // A loaded machine can hold a sent key down past the repeat delay; a
                                      // repeat would type a character the test never sent.
                                      "-ardelay", "60000"};
        std::vector<char*> av;
        for (auto& s : argv) av.push_back(s.data());
        av.push_back(nullptr);
        posix_spawn_file_actions_t actions;
        posix_spawn_file_actions_init(&actions);
        posix_spawn_file_actions_addclose(&actions, fds[0]);
        posix_spawn_file_actions_addopen(&actions, 0, "/dev/null", O_RDONLY, 0);
        posix_spawn_file_actions_addopen(&actions, 1, "/dev/null", O_WRONLY, 0);
        posix_spawn_file_actions_addopen(&actions, 2, "/dev/null", O_WRONLY, 0);
        const int rc = posix_spawnp(&pid_, "Xvfb", &actions, nullptr, av.data(), environ);
        posix_spawn_file_actions_destroy(&actions);
        ::close(fds[1]);
        if (rc != 0) {
            ::close(fds[0]);
            throw std::runtime_error("could not start Xvfb");
        }
        // Xvfb writes the display number once it accepts connections.
        std::string number;
        char ch;
        while (::read(fds[0], &ch, 1) == 1 && ch != '\n') number += ch;
        ::close(fds[0]);
        if (number.empty()) throw std::runtime_error("Xvfb did not report a display");
        display_ = ":" + number;
    }
    ~Xvfb() {
        if (pid_ > 0) {
            ::kill(pid_, SIGTERM);
            int ws = 0;
            ::waitpid(pid_, &ws, 0);
        }
    }
    Xvfb(const Xvfb&) = delete;
    Xvfb& operator=(const Xvfb&) = delete;

    const std::string& display() const { return display_; }

    std::vector<std::string> env(const std::map<std::string, std::optional<std::string>>& more = {}) const {
        auto changes = more;
        changes["DISPLAY"] = display_;
        return environment_with(changes);
    }

    // xdotool with DISPLAY set to this server; its standard output.
    std::string xdotool(std::vector<std::string> args) const {
        args.insert(args.begin(), "xdotool");
        return run_capture(args, env());
    }

    // The first window whose name contains `title`, polled until `limit` (scaled in sanitized builds).
    std::optional<std::string> wait_for_window(const std::string& title, std::chrono::milliseconds limit) const {
        std::optional<std::string> found;
        wait_until(
            limit,
            [&] {
                const std::string out = xdotool({"search", "--name", title});
                if (const auto nl = out.find('\n'); nl != std::string::npos && nl > 0) found = out.substr(0, nl);
                return found.has_value();
            },
            std::chrono::milliseconds(100));
        return found;
    }

    std::string window_name(const std::string& id) const {
        std::string out = xdotool({"getwindowname", id});
        while (!out.empty() && out.back() == '\n') out.pop_back();
        return out;
    }

    // Focuses the window and sends the keys (xdotool key names: "Tab", "F12", "q").
    void key(const std::string& window, const std::vector<std::string>& keys) const {
        xdotool({"windowfocus", "--sync", window});
        // Real key events through the XTEST extension go to the focused window.
        std::vector<std::string> args{"key", "--delay", "50"};
        args.insert(args.end(), keys.begin(), keys.end());
        xdotool(args);
    }

private:
    pid_t pid_ = -1;
    std::string display_;
};

}  // namespace test_support
