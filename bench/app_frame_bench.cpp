// The frame time of the whole program: a profile run in this process on a private X server, per
// window size, GUI shown or hidden, render scale and audio (live from a private sound server
// playing a tone, or none). Reports the redraw rate of the measured interval and the CPU time the
// main thread spent per frame in it (read on the main thread when the profile run logs the start
// and the end of its measured interval), and beside the redraw rate the analysis rate of the same
// interval (snapshots published per second; 93.75 Hz at 48 kHz when the analysis keeps up).
//
// BM_AnalysisBesideDrawing measures the analysis rate next to the frame rate at 1280x720 with the
// panel shown, Chroma 2 and music playing, with the drawing threads lowered as the program does it
// and with them put back to the main thread's priority (this needs CAP_SYS_NICE: run it as root).
// It reports the CPU each group of threads used in the measured interval, in cores, and how many
// drawing threads ran at the main thread's priority at its end.
#include <benchmark/benchmark.h>
#include <sys/resource.h>
#include <time.h>
#include <unistd.h>

#include <cmath>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <map>
#include <mutex>
#include <numbers>
#include <optional>
#include <regex>
#include <sstream>
#include <spdlog/sinks/base_sink.h>

#include "../tests/support/pulse_daemon.hpp"
#include "../tests/support/xvfb.hpp"
#include "analysis/analysis.hpp"
#include "app/app.hpp"
#include "util/log.hpp"

namespace {

double thread_cpu_seconds() {
    timespec ts{};
    clock_gettime(CLOCK_THREAD_CPUTIME_ID, &ts);
    return double(ts.tv_sec) + double(ts.tv_nsec) * 1e-9;
}

// One thread of this process as /proc tells it.
struct ThreadSample {
    std::string name;
    int nice = 0;
    uint64_t ticks = 0;  // user and system time, in clock ticks
};

std::map<int, ThreadSample> thread_samples() {
    std::map<int, ThreadSample> threads;
    for (const auto& entry : std::filesystem::directory_iterator("/proc/self/task")) {
        std::ifstream stat(entry.path() / "stat");
        std::string text;
        std::getline(stat, text);
        const auto open = text.find('('), close = text.rfind(')');
        if (open == std::string::npos || close == std::string::npos) continue;
        ThreadSample t;
        t.name = text.substr(open + 1, close - open - 1);
        // Fields after the name, from the state (field 3): utime is 14, stime 15, nice 19.
        std::istringstream rest(text.substr(close + 2));
        std::string field;
        for (int i = 3; i <= 19 && rest >> field; ++i) {
            if (i == 14 || i == 15) t.ticks += std::stoull(field);
            if (i == 19) t.nice = std::stoi(field);
        }
        threads[std::stoi(entry.path().filename().string())] = t;
    }
    return threads;
}

enum class Group { Main, Analysis, Capture, Raster, OtherDrawing };

Group group_of(int tid, const std::string& name) {
    if (tid == getpid()) return Group::Main;
    if (name.starts_with("auralith-analys") || name.starts_with("auralith-ear")) return Group::Analysis;
    if (name.starts_with("pulse-") || name.starts_with("orvex-") || name.starts_with("ca-") ||
        name.starts_with("core-audio"))
        return Group::Capture;
    if (name.starts_with("llvmpipe")) return Group::Raster;
    return Group::OtherDrawing;  // the device's other threads, the window system's, the retirer
}

// Puts every thread whose nice is above the main thread's (and below the shader cache's own 19)
// back to the main thread's: undoes what the program did to its drawing threads.
bool restore_drawing_priority() {
    const int base = getpriority(PRIO_PROCESS, id_t(getpid()));
    for (const auto& [tid, t] : thread_samples())
        if (t.nice > base && t.nice < 19 && setpriority(PRIO_PROCESS, id_t(tid), base) != 0) return false;
    return true;
}

// Notes the main thread's CPU time when the measured interval starts and ends, and the rate line.
class ProfileSink : public spdlog::sinks::base_sink<std::mutex> {
public:
    double cpu_at_start = 0.0, cpu_at_end = 0.0;
    uint64_t published_at_start = 0, published_at_end = 0;
    std::string complete;
    bool restore_priority = false;  // put the drawing threads back when the warm-up starts
    bool restored = true;
    std::map<int, ThreadSample> threads_at_start, threads_at_end;

protected:
    void sink_it_(const spdlog::details::log_msg& msg) override {
        const std::string text(msg.payload.begin(), msg.payload.end());
        // Logged once the drawing threads run, before the capture and the analysis start.
        if (restore_priority && text.starts_with("Profile warmup started")) restored = restore_drawing_priority();
        if (text.starts_with("Profile measured interval started")) {
            cpu_at_start = thread_cpu_seconds();
            published_at_start = analysis::published_stores_in_process();
            threads_at_start = thread_samples();
        }
        if (text.starts_with("Profile run complete")) {
            cpu_at_end = thread_cpu_seconds();
            published_at_end = analysis::published_stores_in_process();
            threads_at_end = thread_samples();
            complete = text;
        }
    }
    void flush_() override {}
};

// Thirty seconds of stereo music: a four-chord progression of decaying harmonic notes over a bass,
// and a melody in eighth notes with vibrato, so that pitch, partials and roughness have work.
std::vector<float> music() {
    constexpr double kRate = PulseDaemon::kRate, kSeconds = 30.0, kTwoPi = 2.0 * std::numbers::pi;
    const std::vector<std::vector<int>> chords{{60, 64, 67}, {57, 60, 64}, {53, 57, 60}, {55, 59, 62}};
    const std::vector<int> melody{72, 74, 76, 79, 77, 76, 74, 72};
    const size_t frames = size_t(kRate * kSeconds);
    std::vector<float> out(2 * frames, 0.0f);
    const auto hz = [](double midi) { return 440.0 * std::pow(2.0, (midi - 69.0) / 12.0); };
    const auto add_note = [&](double start, double length, double f, double level, double pan, double vibrato) {
        const size_t first = size_t(start * kRate), count = size_t(length * kRate);
        double phase = 0.0;
        for (size_t i = 0; i < count && first + i < frames; ++i) {
            const double t = double(i) / kRate;
            phase += kTwoPi * f * (1.0 + vibrato * std::sin(kTwoPi * 5.5 * t)) / kRate;
            double v = 0.0;
            for (int k = 1; k <= 8; ++k) v += std::sin(double(k) * phase) * std::exp(-t * (1.5 + 0.6 * k)) / k;
            v *= level * std::min(1.0, t * 200.0);
            out[2 * (first + i)] += float(v * (1.0 - pan));
            out[2 * (first + i) + 1] += float(v * pan);
        }
    };
    for (int bar = 0; bar * 2.0 < kSeconds; ++bar) {
        const auto& chord = chords[size_t(bar) % chords.size()];
        for (size_t n = 0; n < chord.size(); ++n) add_note(bar * 2.0, 2.0, hz(chord[n]), 0.12, 0.3 + 0.2 * n, 0.0);
        add_note(bar * 2.0, 2.0, hz(chord[0] - 24), 0.2, 0.5, 0.0);
        for (int e = 0; e < 8; ++e)
            add_note(bar * 2.0 + e * 0.25, 0.3, hz(melody[size_t(e + bar) % melody.size()]), 0.1, 0.6, 0.004);
    }
    return out;
}

struct World {
    test_support::Xvfb x{"1920x1200x24"};
    test_support::TempDir runtime, home;
    PulseDaemon pulse;
    std::vector<float> clip = music();
    pid_t player = 0;
    World() {
        setenv("DISPLAY", x.display().c_str(), 1);
        setenv("XDG_RUNTIME_DIR", runtime.path().c_str(), 1);
        setenv("HOME", home.path().c_str(), 1);
    }
    // Music plays throughout a case: a clip that ended is started again.
    void keep_playing() {
        if (pulse.ok() && (player == 0 || pulse.player_done(player))) player = pulse.play_samples(clip, "music-player");
    }
};

World& world() {
    static World w;
    return w;
}

// Runs the profile once with `sink` attached; false (with the reason in `state`) when it failed.
bool profile_run(benchmark::State& state, const app::ProfileOptions& run, const std::shared_ptr<ProfileSink>& sink) {
    util::log::shared_sinks()->add_sink(sink);
    auto result = app::run_windowed(run);
    util::log::shared_sinks()->remove_sink(sink);
    if (!result) {
        state.SkipWithError(result.error().full().c_str());
        return false;
    }
    return true;
}

// The measured interval's length and redraws, from the closing line.
std::optional<std::pair<double, double>> elapsed_and_frames(const ProfileSink& sink) {
    std::smatch m;
    static const std::regex numbers(R"(measured_elapsed=([0-9.]+) s, redraw_attempts=([0-9]+))");
    if (!std::regex_search(sink.complete, m, numbers)) return std::nullopt;
    return std::pair{std::stod(m[1]), std::stod(m[2])};
}

// Arguments: width, GUI shown, render scale in percent, live audio.
void BM_ProfileRun(benchmark::State& state) {
    World& w = world();
    if (state.range(3) != 0 && !w.pulse.ok()) {
        state.SkipWithError(("no private sound server: " + w.pulse.error()).c_str());
        return;
    }
    w.keep_playing();
    app::ProfileOptions run;
    run.width = uint32_t(state.range(0));
    run.height = run.width * 9 / 16;
    run.refresh_hz = 60.0f;
    run.warmup = std::chrono::milliseconds(500);
    run.duration = std::chrono::seconds(3);
    run.gui_shown = state.range(1) != 0;
    run.render_scale = float(state.range(2)) / 100.0f;
    run.live_audio = state.range(3) != 0;
    auto sink = std::make_shared<ProfileSink>();
    for (auto _ : state)
        if (!profile_run(state, run, sink)) return;
    const auto measured = elapsed_and_frames(*sink);
    if (!measured) {
        state.SkipWithError("the profile run did not complete");
        return;
    }
    const auto [elapsed, frames] = *measured;
    state.SetIterationTime(elapsed);
    state.counters["fps"] = frames / elapsed;
    state.counters["frame_ms"] = 1000.0 * elapsed / frames;
    if (run.live_audio) state.counters["analysis_hz"] = double(sink->published_at_end - sink->published_at_start) / elapsed;
    state.counters["main_cpu_ms_per_frame"] = 1000.0 * (sink->cpu_at_end - sink->cpu_at_start) / frames;
}

BENCHMARK(BM_ProfileRun)
    ->ArgNames({"width", "gui", "scale%", "audio"})
    ->ArgsProduct({{640, 1280}, {0, 1}, {50, 100}, {0, 1}})
    ->Iterations(1)
    ->UseManualTime()
    ->Unit(benchmark::kMillisecond);

// Argument: whether the drawing threads keep the lower priority the program gives them.
void BM_AnalysisBesideDrawing(benchmark::State& state) {
    World& w = world();
    if (!w.pulse.ok()) {
        state.SkipWithError(("no private sound server: " + w.pulse.error()).c_str());
        return;
    }
    w.keep_playing();
    app::ProfileOptions run;
    run.width = 1280;
    run.height = 720;
    run.refresh_hz = 60.0f;
    run.gui_shown = true;
    run.live_audio = true;
    // The software GPU compiles the scene's shaders during the first frames; one run beforehand
    // leaves them in the shader cache, so that the measured interval draws at its steady rate.
    static bool primed = false;
    if (!primed) {
        run.warmup = std::chrono::seconds(1);
        run.duration = std::chrono::seconds(2);
        if (!profile_run(state, run, std::make_shared<ProfileSink>())) return;
        primed = true;
    }
    run.warmup = std::chrono::seconds(2);
    run.duration = std::chrono::seconds(10);
    auto sink = std::make_shared<ProfileSink>();
    sink->restore_priority = state.range(0) == 0;
    for (auto _ : state)
        if (!profile_run(state, run, sink)) return;
    if (!sink->restored) {
        state.SkipWithError("putting the drawing threads back to normal priority needs CAP_SYS_NICE");
        return;
    }
    const auto measured = elapsed_and_frames(*sink);
    if (!measured) {
        state.SkipWithError("the profile run did not complete");
        return;
    }
    const auto [elapsed, frames] = *measured;
    state.SetIterationTime(elapsed);
    state.counters["fps"] = frames / elapsed;
    state.counters["analysis_hz"] = double(sink->published_at_end - sink->published_at_start) / elapsed;
    // Cores each group used in the measured interval; threads that ended in it are not counted.
    std::map<Group, double> cores;
    const int base = getpriority(PRIO_PROCESS, id_t(getpid()));
    int drawing_at_normal = 0;
    for (const auto& [tid, t] : sink->threads_at_end) {
        const auto before = sink->threads_at_start.find(tid);
        const uint64_t ticks = t.ticks - (before != sink->threads_at_start.end() ? before->second.ticks : 0);
        const Group g = group_of(tid, t.name);
        cores[g] += double(ticks) / double(sysconf(_SC_CLK_TCK)) / elapsed;
        if ((g == Group::Raster || g == Group::OtherDrawing) && t.nice <= base && t.name != "auralith-retire")
            ++drawing_at_normal;
    }
    state.counters["main_cores"] = cores[Group::Main];
    state.counters["analysis_cores"] = cores[Group::Analysis];
    state.counters["capture_cores"] = cores[Group::Capture];
    state.counters["raster_cores"] = cores[Group::Raster];
    state.counters["other_draw_cores"] = cores[Group::OtherDrawing];
    state.counters["draw_threads_at_normal"] = drawing_at_normal;
}

BENCHMARK(BM_AnalysisBesideDrawing)
    ->ArgName("lowered")
    ->Arg(1)
    ->Arg(0)
    ->Iterations(1)
    ->UseManualTime()
    ->Unit(benchmark::kMillisecond);

}  // namespace
