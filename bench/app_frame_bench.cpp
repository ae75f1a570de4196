// The frame time of the whole program: a profile run in this process on a private X server, per
// window size, GUI shown or hidden, render scale and audio (live from a private sound server
// playing a tone, or none). Reports the redraw rate of the measured interval and the CPU time the
// main thread spent per frame in it (read on the main thread when the profile run logs the start
// and the end of its measured interval), and beside the redraw rate the analysis rate of the same
// interval (snapshots published per second; 93.75 Hz at 48 kHz when the analysis keeps up).
#include <benchmark/benchmark.h>
#include <time.h>

#include <cstdlib>
#include <mutex>
#include <regex>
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

// Notes the main thread's CPU time when the measured interval starts and ends, and the rate line.
class ProfileSink : public spdlog::sinks::base_sink<std::mutex> {
public:
    double cpu_at_start = 0.0, cpu_at_end = 0.0;
    uint64_t published_at_start = 0, published_at_end = 0;
    std::string complete;

protected:
    void sink_it_(const spdlog::details::log_msg& msg) override {
        const std::string text(msg.payload.begin(), msg.payload.end());
        if (text.starts_with("Profile measured interval started")) {
            cpu_at_start = thread_cpu_seconds();
            published_at_start = analysis::published_stores_in_process();
        }
        if (text.starts_with("Profile run complete")) {
            cpu_at_end = thread_cpu_seconds();
            published_at_end = analysis::published_stores_in_process();
            complete = text;
        }
    }
    void flush_() override {}
};

struct World {
    test_support::Xvfb x{"1920x1200x24"};
    test_support::TempDir runtime, home;
    PulseDaemon pulse;
    pid_t tone = 0;
    World() {
        setenv("DISPLAY", x.display().c_str(), 1);
        setenv("XDG_RUNTIME_DIR", runtime.path().c_str(), 1);
        setenv("HOME", home.path().c_str(), 1);
        if (pulse.ok()) tone = pulse.play_tone(220.0, 0.3, 600.0);
    }
};

World& world() {
    static World w;
    return w;
}

// Arguments: width, GUI shown, render scale in percent, live audio.
void BM_ProfileRun(benchmark::State& state) {
    World& w = world();
    if (state.range(3) != 0 && !w.pulse.ok()) {
        state.SkipWithError(("no private sound server: " + w.pulse.error()).c_str());
        return;
    }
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
    util::log::shared_sinks()->add_sink(sink);
    for (auto _ : state) {
        auto result = app::run_windowed(run);
        if (!result) state.SkipWithError(result.error().full().c_str());
    }
    util::log::shared_sinks()->remove_sink(sink);
    std::smatch m;
    static const std::regex numbers(R"(measured_elapsed=([0-9.]+) s, redraw_attempts=([0-9]+))");
    if (!std::regex_search(sink->complete, m, numbers)) {
        state.SkipWithError("the profile run did not complete");
        return;
    }
    const double elapsed = std::stod(m[1]);
    const double frames = std::stod(m[2]);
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

}  // namespace
