// Speed of the offline `analyze` command over 60 s of 48 kHz stereo with the full offline feature
// set: the whole command (WAV read, analysis, CSV files written) and the hop driver alone.
// Counters: `realtime_factor` = seconds of audio per second of wall time, `cpu_per_audio` = CPU
// seconds of the whole process per second of audio, `peak_rss_MiB` = the process's peak resident
// memory so far. The argument is the driver's thread count (0: as the affinity allows). For the
// one-core figure run it pinned:
//   taskset -c 0 build/release/bench/analyze_bench
#include <benchmark/benchmark.h>
#include <sndfile.h>
#include <sys/resource.h>
#include <unistd.h>

#include <cmath>
#include <filesystem>
#include <numbers>
#include <stdexcept>
#include <string>
#include <vector>

#include "analyze.hpp"

namespace {

constexpr double kSeconds = 60.0;
constexpr int kRate = 48000;

// A chord with harmonics, an amplitude-modulated tone and a little noise: every model has work.
analyze::StereoAudio program() {
    const auto n = static_cast<std::size_t>(kSeconds * kRate);
    analyze::StereoAudio a;
    a.left.resize(n);
    a.right.resize(n);
    a.sample_rate = static_cast<float>(kRate);
    uint32_t noise = 12345;
    for (std::size_t i = 0; i < n; ++i) {
        const double t = static_cast<double>(i) / kRate;
        double s = 0.0;
        for (double f0 : {220.0, 277.18, 329.63}) {
            for (int k = 1; k <= 5; ++k) s += 0.05 / k * std::sin(2.0 * std::numbers::pi * f0 * k * t);
        }
        s += 0.1 * (0.5 + 0.5 * std::sin(2.0 * std::numbers::pi * 70.0 * t)) * std::sin(2.0 * std::numbers::pi * 1000.0 * t);
        noise = noise * 1664525u + 1013904223u;
        const double r = (static_cast<double>(noise >> 8) / 16777216.0 - 0.5) * 0.01;
        a.left[i] = static_cast<float>(s + r);
        a.right[i] = static_cast<float>(0.9 * s - r);
    }
    return a;
}

double cpu_seconds() {
    rusage usage{};
    getrusage(RUSAGE_SELF, &usage);
    const auto seconds = [](const timeval& t) { return static_cast<double>(t.tv_sec) + 1e-6 * static_cast<double>(t.tv_usec); };
    return seconds(usage.ru_utime) + seconds(usage.ru_stime);
}

void report(benchmark::State& state, double cpu_start) {
    rusage usage{};
    getrusage(RUSAGE_SELF, &usage);
    state.counters["cpu_per_audio"] =
        (cpu_seconds() - cpu_start) / (kSeconds * static_cast<double>(state.iterations()));
    state.counters["realtime_factor"] = benchmark::Counter(kSeconds * static_cast<double>(state.iterations()),
                                                           benchmark::Counter::kIsRate);
    state.counters["peak_rss_MiB"] = static_cast<double>(usage.ru_maxrss) / 1024.0;
}

void BM_AnalyzeCommand(benchmark::State& state) {
    const auto dir = std::filesystem::temp_directory_path() / ("auralith-analyze-bench-" + std::to_string(::getpid()));
    std::filesystem::create_directories(dir);
    const auto wav = dir / "program.wav";
    {
        const auto audio = program();
        std::vector<float> interleaved(audio.left.size() * 2);
        for (std::size_t i = 0; i < audio.left.size(); ++i) {
            interleaved[2 * i] = audio.left[i];
            interleaved[2 * i + 1] = audio.right[i];
        }
        SF_INFO info{};
        info.samplerate = kRate;
        info.channels = 2;
        info.format = SF_FORMAT_WAV | SF_FORMAT_PCM_24;
        SNDFILE* f = sf_open(wav.c_str(), SFM_WRITE, &info);
        if (!f) throw std::runtime_error(sf_strerror(nullptr));
        sf_writef_float(f, interleaved.data(), static_cast<sf_count_t>(audio.left.size()));
        sf_close(f);
    }
    const std::vector<std::string> args{wav.string(), (dir / "program.features.csv").string(),
                                        "--specific-loudness-csv", (dir / "stationary.csv").string(),
                                        "--bark-matrix-left-csv", (dir / "left.csv").string(),
                                        "--bark-matrix-right-csv", (dir / "right.csv").string()};
    const double cpu_start = cpu_seconds();
    for (auto _ : state) {
        const auto r = analyze::run(args, static_cast<std::size_t>(state.range(0)));
        if (!r) state.SkipWithError(r.error().full().c_str());
    }
    report(state, cpu_start);
    std::filesystem::remove_all(dir);
}
BENCHMARK(BM_AnalyzeCommand)->Unit(benchmark::kSecond)->Iterations(1)->UseRealTime()->Arg(1)->Arg(0);

void BM_AnalyzeAudio(benchmark::State& state) {
    const auto audio = program();
    const double cpu_start = cpu_seconds();
    for (auto _ : state) {
        auto out = analyze::analyze_audio(audio, {}, {.left = false, .right = false},
                                          static_cast<std::size_t>(state.range(0)));
        benchmark::DoNotOptimize(out.features_csv.data());
    }
    report(state, cpu_start);
}
BENCHMARK(BM_AnalyzeAudio)->Unit(benchmark::kSecond)->Iterations(1)->UseRealTime()->Arg(1)->Arg(0);

}  // namespace
