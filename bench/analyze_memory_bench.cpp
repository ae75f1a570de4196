// Peak resident memory of the `analyze` command over 1, 10 and 60 minutes of 48 kHz stereo, all
// outputs asked for: the built binary in a child process, its peak taken from the kernel's account
// when it ends. The figure stays flat in the input's length: the input streams through in blocks
// and the rows go to disk as they come. Counters: `peak_rss_MiB` of the child, `realtime_factor`.
//   build/release/bench/analyze_memory_bench
#include <benchmark/benchmark.h>
#include <fcntl.h>
#include <sndfile.h>
#include <spawn.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cmath>
#include <filesystem>
#include <numbers>
#include <stdexcept>
#include <string>
#include <vector>

extern char** environ;

namespace {

constexpr int kRate = 48000;

// A chord with harmonics, an amplitude-modulated tone and a little noise, written one second at a
// time so that the bench itself stays small.
void write_program(const std::filesystem::path& path, int seconds) {
    SF_INFO info{};
    info.samplerate = kRate;
    info.channels = 2;
    info.format = SF_FORMAT_WAV | SF_FORMAT_PCM_24;
    SNDFILE* f = sf_open(path.c_str(), SFM_WRITE, &info);
    if (!f) throw std::runtime_error(sf_strerror(nullptr));
    std::vector<float> second(2 * kRate);
    uint32_t noise = 12345;
    for (int s = 0; s < seconds; ++s) {
        for (int i = 0; i < kRate; ++i) {
            const double t = s + static_cast<double>(i) / kRate;
            double x = 0.0;
            for (double f0 : {220.0, 277.18, 329.63}) {
                for (int k = 1; k <= 5; ++k) x += 0.05 / k * std::sin(2.0 * std::numbers::pi * f0 * k * t);
            }
            x += 0.1 * (0.5 + 0.5 * std::sin(2.0 * std::numbers::pi * 70.0 * t)) *
                 std::sin(2.0 * std::numbers::pi * 1000.0 * t);
            noise = noise * 1664525u + 1013904223u;
            const double r = (static_cast<double>(noise >> 8) / 16777216.0 - 0.5) * 0.01;
            second[2 * i] = static_cast<float>(x + r);
            second[2 * i + 1] = static_cast<float>(0.9 * x - r);
        }
        sf_writef_float(f, second.data(), kRate);
    }
    sf_close(f);
}

// The built program: benchmarks live in <build>/bench/, the program in <build>/.
std::string auralith_binary() {
    return (std::filesystem::read_symlink("/proc/self/exe").parent_path().parent_path() / "auralith").string();
}

// Runs `auralith args...` quietly and returns its peak resident memory in KiB.
long run_for_peak_kib(const std::vector<std::string>& args) {
    std::vector<std::string> argv_strings{auralith_binary()};
    argv_strings.insert(argv_strings.end(), args.begin(), args.end());
    std::vector<char*> argv;
    for (auto& s : argv_strings) argv.push_back(s.data());
    argv.push_back(nullptr);
    std::vector<std::string> env_strings{"SPDLOG_LEVEL=off"};
    for (char** e = environ; *e; ++e) {
        const std::string entry(*e);
        if (!entry.starts_with("HOME=") && !entry.starts_with("XDG_STATE_HOME=") && !entry.starts_with("SPDLOG_LEVEL=")) {
            env_strings.push_back(entry);
        }
    }
    std::vector<char*> envp;
    for (auto& s : env_strings) envp.push_back(s.data());
    envp.push_back(nullptr);
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_addopen(&actions, 0, "/dev/null", O_RDONLY, 0);
    posix_spawn_file_actions_addopen(&actions, 1, "/dev/null", O_WRONLY, 0);
    pid_t pid = 0;
    const int rc = posix_spawn(&pid, argv[0], &actions, nullptr, argv.data(), envp.data());
    posix_spawn_file_actions_destroy(&actions);
    if (rc != 0) throw std::runtime_error("could not start " + argv_strings[0]);
    int status = 0;
    rusage usage{};
    while (::wait4(pid, &status, 0, &usage) < 0) {
        if (errno != EINTR) throw std::runtime_error("wait4 failed");
    }
    if (!WIFEXITED(status) || WEXITSTATUS(status) != 0) throw std::runtime_error("analyze failed");
    return usage.ru_maxrss;
}

void BM_AnalyzePeakMemory(benchmark::State& state) {
    const int minutes = static_cast<int>(state.range(0));
    const auto dir = std::filesystem::temp_directory_path() / ("auralith-memory-bench-" + std::to_string(::getpid()));
    std::filesystem::create_directories(dir);
    const auto wav = dir / "program.wav";
    write_program(wav, minutes * 60);
    const std::vector<std::string> args{"analyze", wav.string(), (dir / "features.csv").string(),
                                        "--specific-loudness-csv", (dir / "stationary.csv").string(),
                                        "--bark-matrix-left-csv", (dir / "left.csv").string(),
                                        "--bark-matrix-right-csv", (dir / "right.csv").string()};
    long peak = 0;
    for (auto _ : state) {
        try {
            peak = run_for_peak_kib(args);
        } catch (const std::exception& e) {
            state.SkipWithError(e.what());
        }
    }
    state.counters["peak_rss_MiB"] = static_cast<double>(peak) / 1024.0;
    state.counters["realtime_factor"] =
        benchmark::Counter(minutes * 60.0 * static_cast<double>(state.iterations()), benchmark::Counter::kIsRate);
    std::filesystem::remove_all(dir);
}
BENCHMARK(BM_AnalyzePeakMemory)->Arg(1)->Arg(10)->Arg(60)->Unit(benchmark::kSecond)->Iterations(1)->UseRealTime();

}  // namespace
