#pragma once
// A private PulseAudio daemon for tests, started and stopped by the test itself.
//
//   PulseDaemon daemon;                       // starts it, or records why not (daemon.error())
//   ASSERT_TRUE(daemon.ok()) << daemon.error();
//   daemon.use();                             // this process's clients now talk to it
//   auto tone = daemon.play_tone(440.0, 0.25, 3.0);   // a client plays into the null sink
//   auto fifo = daemon.add_pipe_source("test_pipe", 1);  // an input device fed by write_tone
//   daemon.write_tone(fifo, 440.0, 0.25, 2.0, 1);
//   daemon.pactl({"set-default-sink", "other"});      // any pactl command; its exit status
//   daemon.kill_server(); daemon.start_server();       // a crash and a restart on the same socket
//   daemon.pause_server(); daemon.resume_server();     // a server that answers nothing for a while
//   PulseDaemon later(PulseDaemon::Start::Later);      // the socket's place, no server yet
//
// The daemon runs with its own runtime, state and configuration directory (a fresh 0700
// directory under TMPDIR), no hardware modules, one null sink "auralith_test_sink" (48 kHz,
// stereo, 32-bit float) as the default sink, and anonymous access on its own socket. It is
// started with standard input closed, so it works in CI; as root it needs no --system mode
// (it only warns). Tones are raw 32-bit float files played by `pacat` (pulseaudio-utils).
// Players keep kPlayerQueue of sound queued in the server, so a busy machine does not starve them;
// player_underruns counts the times the server reported one ran dry anyway.
// The destructor stops the players and the daemon (SIGTERM, then SIGKILL after 3 s) and removes
// the directory. Header-only: each test file is its own executable.
#include <fcntl.h>
#include <signal.h>
#include <spawn.h>
#include <poll.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <chrono>
#include <cmath>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <sstream>
#include <numbers>
#include <string>
#include <thread>
#include <vector>

#include "platform/pulse/client.hpp"

extern char** environ;

class PulseDaemon {
public:
    static constexpr const char* kSink = "auralith_test_sink";
    static constexpr uint32_t kRate = 48000;
    // What a player asks the server to hold of its sound: far longer than a busy machine keeps a
    // process waiting, and within the server's largest stream buffer (4 MiB, 10.9 s of this format).
    static constexpr std::chrono::milliseconds kPlayerQueue{8000};

    enum class Start { Now, Later };

    explicit PulseDaemon(Start when = Start::Now) {
        if (prepare() && when == Start::Now) start_server();
    }
    ~PulseDaemon() { stop(); }
    PulseDaemon(const PulseDaemon&) = delete;
    PulseDaemon& operator=(const PulseDaemon&) = delete;

    bool ok() const { return pid_ > 0 && error_.empty(); }
    const std::string& error() const { return error_; }
    // "unix:<dir>/native"
    const std::string& server() const { return server_; }
    const std::filesystem::path& dir() const { return dir_; }

    // Points this process's sound-server clients at the daemon (PULSE_SERVER).
    void use() const { setenv("PULSE_SERVER", server_.c_str(), 1); }

    // Starts a client playing a sine of `seconds` into the null sink; returns its pid (0 on
    // failure). The player is stopped by stop_player or the destructor.
    pid_t play_tone(double frequency, double amplitude, double seconds, const std::string& client = "tone-player") {
        auto file = dir_ / ("tone-" + std::to_string(files_++) + ".raw");
        write_raw(file, frequency, amplitude, seconds, 2);
        return play_file(file, client);
    }
    // Plays interleaved stereo samples once, like play_tone.
    pid_t play_samples(const std::vector<float>& interleaved, const std::string& client = "sample-player") {
        auto file = dir_ / ("samples-" + std::to_string(files_++) + ".raw");
        std::ofstream(file, std::ios::binary)
            .write(reinterpret_cast<const char*>(interleaved.data()), std::streamsize(interleaved.size() * 4));
        return play_file(file, client);
    }
    // Whether a player started by play_tone or play_samples has ended (reaped once it has).
    bool player_done(pid_t pid) {
        int status = 0;
        if (waitpid(pid, &status, WNOHANG) != pid) return false;
        std::erase(players_, pid);
        return true;
    }
    // How often the server told the players so far that they ran dry (each time it played a gap).
    size_t player_underruns() const {
        size_t n = 0;
        for (int i = 1; i <= files_; ++i) {
            std::ifstream log(dir_ / ("player-" + std::to_string(i) + ".log"));
            for (std::string line; std::getline(log, line);) n += line.find("Stream underrun") != std::string::npos;
        }
        return n;
    }
    void stop_player(pid_t pid) {
        if (pid <= 0) return;
        kill(pid, SIGTERM);
        reap(pid, std::chrono::milliseconds(3000));
        std::erase(players_, pid);
    }

    // Runs pactl with these arguments against the daemon; its exit status (-1 when it hung).
    int pactl(const std::vector<std::string>& args) const {
        std::vector<std::string> argv{"pactl"};
        argv.insert(argv.end(), args.begin(), args.end());
        pid_t pid = spawn(argv, dir_ / "pactl.log");
        return pid > 0 ? reap(pid, std::chrono::milliseconds(10000)) : -1;
    }

    // What pactl printed for these arguments ("" when it failed).
    std::string pactl_output(const std::vector<std::string>& args) const {
        const auto out = dir_ / ("pactl-" + std::to_string(outputs_++) + ".out");
        std::vector<std::string> argv{"pactl"};
        argv.insert(argv.end(), args.begin(), args.end());
        pid_t pid = spawn(argv, out);
        if (pid <= 0 || reap(pid, std::chrono::milliseconds(10000)) != 0) return {};
        std::ifstream in(out);
        return std::string(std::istreambuf_iterator<char>(in), {});
    }

    // Loads another null sink (48 kHz stereo float) named `name`; its module index ("" on failure).
    std::string add_null_sink(const std::string& name) const {
        std::string index = pactl_output({"load-module", "module-null-sink", "sink_name=" + name, "rate=48000",
                                          "format=float32le", "channels=2", "sink_properties=device.description=" + name});
        while (!index.empty() && (index.back() == '\n' || index.back() == ' ')) index.pop_back();
        return index;
    }

    // Plays a sine into a chosen sink, moved there by hand as a user would, so that the server
    // keeps it there when the default sink changes; like play_tone. 0 on failure.
    pid_t play_tone_into(const std::string& sink, double frequency, double amplitude, double seconds) {
        const auto before = indices("sink-inputs");
        const pid_t pid = play_tone(frequency, amplitude, seconds);
        if (pid <= 0) return 0;
        const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(20);
        while (std::chrono::steady_clock::now() < deadline) {
            for (const auto& index : indices("sink-inputs"))
                if (std::find(before.begin(), before.end(), index) == before.end())
                    return pactl({"move-sink-input", index, sink}) == 0 ? pid : 0;
            std::this_thread::sleep_for(std::chrono::milliseconds(20));
        }
        return 0;
    }

    // The indices pactl's short list of a kind ("sink-inputs", "source-outputs", "modules") shows.
    std::vector<std::string> indices(const std::string& kind) const {
        std::vector<std::string> out;
        std::istringstream lines(pactl_output({"list", "short", kind}));
        for (std::string line; std::getline(lines, line);)
            if (!line.empty()) out.push_back(line.substr(0, line.find('\t')));
        return out;
    }

    // The server dies at once (SIGKILL), as in a crash; its socket's place stays for a restart.
    void kill_server() {
        if (pid_ <= 0) return;
        kill(pid_, SIGKILL);
        reap(pid_, std::chrono::milliseconds(3000));
        pid_ = 0;
        for (pid_t p : std::vector<pid_t>(players_)) stop_player(p);
    }

    // The server stops answering (SIGSTOP), as one starved of CPU or hung would, until resumed
    // (SIGCONT). Its socket still accepts connections; nothing on them is answered.
    // Returns once the kernel shows it stopped (bounded: false if it never did).
    bool pause_server() const {
        if (pid_ <= 0) return false;
        kill(pid_, SIGSTOP);
        const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(20);
        while (std::chrono::steady_clock::now() < deadline) {
            std::ifstream stat("/proc/" + std::to_string(pid_) + "/stat");
            std::string text((std::istreambuf_iterator<char>(stat)), std::istreambuf_iterator<char>());
            // The state follows the command name, which is in parentheses.
            const auto close = text.rfind(')');
            if (close != std::string::npos && close + 2 < text.size() && text[close + 2] == 'T') return true;
            std::this_thread::sleep_for(std::chrono::milliseconds(5));
        }
        return false;
    }
    void resume_server() const {
        if (pid_ > 0) kill(pid_, SIGCONT);
    }

    // Starts the server on the prepared socket and waits (bounded) until it answers.
    bool start_server() {
        error_.clear();
        pid_ = spawn({"pulseaudio", "-n", "--daemonize=no", "--exit-idle-time=-1", "--use-pid-file=no", "--system=no",
                      "--disable-shm=yes", "-F", (dir_ / "default.pa").string(), "--log-target=stderr", "--log-level=2"},
                     dir_ / "daemon.log");
        if (pid_ <= 0) {
            error_ = "could not start pulseaudio (is the pulseaudio package installed?)";
            return false;
        }
        use();
        const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(20);
        while (std::chrono::steady_clock::now() < deadline) {
            if (pulse::server_reachable(std::chrono::milliseconds(500))) return true;
            int status = 0;
            if (waitpid(pid_, &status, WNOHANG) == pid_) {
                pid_ = 0;
                error_ = "pulseaudio exited at start; see " + (dir_ / "daemon.log").string();
                return false;
            }
            std::this_thread::sleep_for(std::chrono::milliseconds(50));
        }
        error_ = "pulseaudio did not answer within 20 s; see " + (dir_ / "daemon.log").string();
        return false;
    }

    // Loads a pipe source (32-bit float, 48 kHz) and returns the path of its FIFO ("" on failure).
    std::string add_pipe_source(const std::string& name, int channels) {
        auto fifo = dir_ / (name + ".fifo");
        pid_t pid = spawn({"pactl", "load-module", "module-pipe-source", "source_name=" + name, "file=" + fifo.string(),
                           "format=float32le", "rate=48000", "channels=" + std::to_string(channels)},
                          dir_ / "pactl.log");
        if (pid <= 0 || reap(pid, std::chrono::milliseconds(5000)) != 0) return {};
        return fifo.string();
    }

    // Writes a sine into a pipe source's FIFO at real-time pace (10 ms blocks), on this thread.
    // The server reads the FIFO only while something records from it, so a full FIFO waits
    // without blocking and gives up as soon as `stop` is set: a test that fails early can join.
    static bool write_tone(const std::string& fifo, double frequency, double amplitude, double seconds, int channels,
                           const std::atomic<bool>* stop = nullptr) {
        int fd = ::open(fifo.c_str(), O_WRONLY | O_NONBLOCK | O_CLOEXEC);
        if (fd < 0) return false;
        const auto stopped = [stop] { return stop && stop->load(); };
        const size_t frames = size_t(seconds * kRate);
        const size_t block = kRate / 100;
        std::vector<float> buf(block * channels);
        auto next = std::chrono::steady_clock::now();
        bool good = true;
        for (size_t start = 0; start < frames && good && !stopped(); start += block) {
            const size_t n = std::min(block, frames - start);
            for (size_t i = 0; i < n; ++i)
                for (int c = 0; c < channels; ++c) buf[i * channels + c] = sample(frequency, amplitude, start + i);
            const char* p = reinterpret_cast<const char*>(buf.data());
            size_t left = n * channels * sizeof(float);
            while (left > 0) {
                ssize_t w = ::write(fd, p, left);
                if (w < 0 && (errno == EAGAIN || errno == EINTR)) {
                    if (stopped()) {
                        good = false;
                        break;
                    }
                    pollfd pfd{fd, POLLOUT, 0};
                    ::poll(&pfd, 1, 50);
                    continue;
                }
                if (w <= 0) {
                    good = false;
                    break;
                }
                p += w;
                left -= size_t(w);
            }
            next += std::chrono::milliseconds(10);
            std::this_thread::sleep_until(next);
        }
        ::close(fd);
        return good;
    }

    // A tone written into a pipe source on its own thread, stopped and joined when it goes out of
    // scope, so a test that fails early never waits on a full FIFO.
    class ToneWriter {
    public:
        ToneWriter(std::string fifo, double frequency, double amplitude, double seconds, int channels)
            : thread_([this, fifo = std::move(fifo), frequency, amplitude, seconds, channels] {
                  write_tone(fifo, frequency, amplitude, seconds, channels, &stop_);
              }) {}
        ToneWriter(const ToneWriter&) = delete;
        ToneWriter& operator=(const ToneWriter&) = delete;
        ~ToneWriter() {
            stop_ = true;
            join();
        }
        // Waits until the whole tone is written.
        void join() {
            if (thread_.joinable()) thread_.join();
        }

    private:
        std::atomic<bool> stop_{false};
        std::thread thread_;
    };

    static float sample(double frequency, double amplitude, size_t n) {
        return float(amplitude * std::sin(2.0 * std::numbers::pi * frequency * double(n) / kRate));
    }

private:
    // The player keeps seconds of its sound queued in the server (pacat's own default is about
    // what the null sink renders ahead, so a player held off for a moment on a busy machine would
    // underrun and the server would play a gap). Each player logs what the server tells it,
    // underruns included.
    pid_t play_file(const std::filesystem::path& file, const std::string& client) {
        pid_t pid = spawn({"pacat", "--playback", "--raw", "--format=float32le", "--rate=48000", "--channels=2",
                           "--device=" + std::string(kSink), "--client-name=" + client, "--stream-name=tone",
                           "--latency-msec=" + std::to_string(kPlayerQueue.count()), "--process-time-msec=100", "--verbose",
                           file.string()},
                          dir_ / ("player-" + std::to_string(files_) + ".log"));
        if (pid > 0) players_.push_back(pid);
        return pid;
    }

    pid_t pid_ = 0;
    std::string error_;
    std::string server_;
    std::filesystem::path dir_;
    std::vector<pid_t> players_;
    int files_ = 0;
    mutable size_t outputs_ = 0;

    static void write_raw(const std::filesystem::path& file, double frequency, double amplitude, double seconds, int channels) {
        std::vector<float> data(size_t(seconds * kRate) * channels);
        for (size_t i = 0; i < data.size() / channels; ++i)
            for (int c = 0; c < channels; ++c) data[i * channels + c] = sample(frequency, amplitude, i);
        std::ofstream(file, std::ios::binary).write(reinterpret_cast<const char*>(data.data()), std::streamsize(data.size() * 4));
    }

    // Runs a program with the daemon's environment, output to `log`; returns its pid or 0.
    pid_t spawn(const std::vector<std::string>& args, const std::filesystem::path& log) const {
        std::vector<std::string> env_text;
        for (char** e = environ; *e; ++e) {
            std::string entry(*e);
            for (const char* key : {"PULSE_SERVER=", "HOME=", "XDG_RUNTIME_DIR=", "PULSE_RUNTIME_PATH=", "PULSE_STATE_PATH=",
                                    "PULSE_CONFIG_PATH=", "PULSE_COOKIE="})
                if (entry.starts_with(key)) entry.clear();
            if (!entry.empty()) env_text.push_back(entry);
        }
        env_text.push_back("PULSE_SERVER=" + server_);
        env_text.push_back("HOME=" + dir_.string());
        env_text.push_back("XDG_RUNTIME_DIR=" + dir_.string());
        env_text.push_back("PULSE_RUNTIME_PATH=" + (dir_ / "runtime").string());
        env_text.push_back("PULSE_STATE_PATH=" + (dir_ / "state").string());
        env_text.push_back("PULSE_CONFIG_PATH=" + (dir_ / "config").string());
        std::vector<char*> argv, envp;
        for (auto& a : args) argv.push_back(const_cast<char*>(a.c_str()));
        argv.push_back(nullptr);
        for (auto& e : env_text) envp.push_back(const_cast<char*>(e.c_str()));
        envp.push_back(nullptr);
        posix_spawn_file_actions_t actions;
        posix_spawn_file_actions_init(&actions);
        posix_spawn_file_actions_addopen(&actions, 0, "/dev/null", O_RDONLY, 0);
        posix_spawn_file_actions_addopen(&actions, 1, log.c_str(), O_WRONLY | O_CREAT | O_APPEND, 0600);
        posix_spawn_file_actions_adddup2(&actions, 1, 2);
        pid_t pid = 0;
        int rc = posix_spawnp(&pid, argv[0], &actions, nullptr, argv.data(), envp.data());
        posix_spawn_file_actions_destroy(&actions);
        return rc == 0 ? pid : 0;
    }

    // Waits (bounded) for a child; its exit status, or -1 when it had to be killed.
    static int reap(pid_t pid, std::chrono::milliseconds limit) {
        const auto deadline = std::chrono::steady_clock::now() + limit;
        int status = 0;
        while (std::chrono::steady_clock::now() < deadline) {
            pid_t r = waitpid(pid, &status, WNOHANG);
            if (r == pid) return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
            if (r < 0) return -1;
            std::this_thread::sleep_for(std::chrono::milliseconds(10));
        }
        kill(pid, SIGKILL);
        waitpid(pid, &status, 0);
        return -1;
    }

    // The private directory and configuration; the server itself is started by start_server.
    bool prepare() {
        const char* tmp = std::getenv("TMPDIR");
        std::string templ = std::string(tmp && *tmp ? tmp : "/tmp") + "/auralith-pulse.XXXXXX";
        if (!mkdtemp(templ.data())) {
            error_ = "could not create a private directory for the sound server";
            return false;
        }
        dir_ = templ;  // mkdtemp makes it 0700
        for (auto sub : {"runtime", "state", "config"}) std::filesystem::create_directory(dir_ / sub);
        server_ = "unix:" + (dir_ / "native").string();
        std::ofstream(dir_ / "default.pa")
            << "load-module module-native-protocol-unix auth-anonymous=1 socket=" << (dir_ / "native").string() << "\n"
            << "load-module module-null-sink sink_name=" << kSink
            << " rate=48000 format=float32le channels=2 sink_properties=device.description=Auralith-Test-Sink\n"
            << "set-default-sink " << kSink << "\n";
        return true;
    }

    void stop() {
        for (pid_t p : std::vector<pid_t>(players_)) stop_player(p);
        if (pid_ > 0) {
            resume_server();  // a paused server would take its SIGTERM only once resumed
            kill(pid_, SIGTERM);
            reap(pid_, std::chrono::milliseconds(3000));
            pid_ = 0;
        }
        unsetenv("PULSE_SERVER");
        std::error_code ec;
        if (!dir_.empty()) std::filesystem::remove_all(dir_, ec);
    }
};
