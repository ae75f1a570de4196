// Resident memory across source switches, done as the program does them: a new capture and a new
// analyzer (with the default scene's requests) start, then the old capture and the old analyzer
// go to the retirer, which stops them off the switching thread. A private sound server plays a
// tone throughout; the switches alternate between all system audio and the null sink's device.
//
// Reports the resident set after a warm-up (the reference) and after the switches, the growth in
// percent, the highest resident set seen between switches (replaced analyzers that pile up instead
// of stopping show there), the anonymous mappings of 32 MB or more (allocator arenas) before and
// after, the allocator's account of memory in use before and after, what stays resident beyond
// it, and the resident set split into the main heap, the other arenas and the rest.
// The heap settings are applied as the program's main applies them, unless MALLOC_ARENA_MAX is set:
// then the allocator's defaults rule (MALLOC_ARENA_MAX=64, the default of an 8-core machine, shows
// the unconfigured behaviour).
#include <benchmark/benchmark.h>

#include <malloc.h>

#include <algorithm>
#include <fstream>
#include <sstream>
#include <thread>

#include "../tests/support/pulse_daemon.hpp"
#include "analysis/analysis.hpp"
#include "app/retirer.hpp"
#include "audio/audio.hpp"
#include "audio/sources.hpp"
#include "platform/memory.hpp"
#include "scene/chroma_disk2/scene.hpp"

namespace {

double resident_mb() {
    std::ifstream status("/proc/self/status");
    std::string line;
    while (std::getline(status, line))
        if (line.starts_with("VmRSS:")) return std::stod(line.substr(6)) / 1024.0;
    return 0.0;
}

// Anonymous private mappings of at least 32 MB (the allocator reserves 64 MB per thread arena).
int large_anonymous_mappings() {
    std::ifstream maps("/proc/self/maps");
    std::string line;
    int count = 0;
    while (std::getline(maps, line)) {
        std::istringstream in(line);
        std::string range, perms, offset, dev, inode, path;
        in >> range >> perms >> offset >> dev >> inode >> path;
        if (!path.empty()) continue;
        const auto dash = range.find('-');
        const uint64_t lo = std::stoull(range.substr(0, dash), nullptr, 16);
        const uint64_t hi = std::stoull(range.substr(dash + 1), nullptr, 16);
        if (hi - lo >= (uint64_t(32) << 20)) ++count;
    }
    return count;
}

// Resident memory by kind of mapping, from smaps: the allocator's main heap, its other arenas, and
// everything else (code, stacks, blocks mapped on their own).
struct Resident {
    double main_heap_mb = 0.0, arenas_mb = 0.0, rest_mb = 0.0;
};

Resident resident_parts() {
    std::ifstream smaps("/proc/self/smaps");
    std::string line;
    Resident r;
    double* current = &r.rest_mb;
    while (std::getline(smaps, line)) {
        std::istringstream in(line);
        std::string first;
        in >> first;
        if (first.ends_with(':')) {
            if (first == "Rss:") {
                double kb = 0.0;
                in >> kb;
                *current += kb / 1024.0;
            }
            continue;
        }
        std::string perms, offset, dev, inode, path;
        in >> perms >> offset >> dev >> inode >> path;
        const auto dash = first.find('-');
        // An arena's heap starts on a 64 MB boundary; its used part is a mapping of its own.
        const uint64_t start = std::stoull(first.substr(0, dash), nullptr, 16);
        current = path == "[heap]"                                        ? &r.main_heap_mb
                  : path.empty() && start % (uint64_t(64) << 20) == 0 ? &r.arenas_mb
                                                                        : &r.rest_mb;
    }
    return r;
}

double heap_in_use_mb() {
    const struct mallinfo2 heap = mallinfo2();
    return double(heap.uordblks + heap.hblkhd) / 1048576.0;
}

struct Running {
    std::unique_ptr<audio::AudioCapture> capture;
    std::unique_ptr<analysis::RealtimeAnalyzer> analyzer;
    std::string error;  // why the capture did not start
};

void BM_SourceSwitchMemory(benchmark::State& state) {
    const int switches = int(state.range(0));
    if (!std::getenv("MALLOC_ARENA_MAX")) platform::configure_heap();  // as the program's main does
    PulseDaemon daemon;
    if (!daemon.ok()) {
        state.SkipWithError(("no private sound server: " + daemon.error()).c_str());
        return;
    }
    daemon.use();  // the program's capture finds the server by itself
    daemon.play_tone(220.0, 0.3, 600.0);

    std::optional<audio::AudioSourceInfo> device;
    for (auto& s : audio::list_audio_sources_retaining(std::nullopt))
        if (std::holds_alternative<audio::kind::OutputDevice>(s.kind)) device = s;
    if (!device) {
        state.SkipWithError("the null sink is not listed");
        return;
    }
    scene::chroma_disk2::ChromaDisk2Scene scene;
    const auto requirements = scene.requirements();
    app::Retirer retirer;
    auto start = [&](std::optional<audio::AudioSourceInfo> source) -> Running {
        auto capture = audio::AudioCapture::create(std::move(source), 65536);
        if (!capture) return {.error = capture.error()};
        analysis::RealtimeAnalyzerOptions options;
        options.sample_rate = float((*capture)->sample_rate());
        options.requests = requirements.requests;
        options.scene_analyzer_flag = requirements.analyzer_flag;
        auto analyzer = std::make_unique<analysis::RealtimeAnalyzer>(
            analysis::RealtimeAnalyzer::with_requests((*capture)->buffer(), options));
        return {std::move(*capture), std::move(analyzer)};
    };

    Running current = start(std::nullopt);
    if (!current.capture) {
        state.SkipWithError(("no capture: " + current.error).c_str());
        return;
    }
    // The reference: steady analysis after one switch there and back, so that what every run
    // allocates once (plans, tables, the server connection) is already in.
    for (int i = 0; i < 2; ++i) {
        std::this_thread::sleep_for(std::chrono::seconds(2));
        Running next = start(i % 2 == 0 ? device : std::nullopt);
        retirer.retire(std::exchange(current.capture, std::move(next.capture)));
        retirer.retire(std::exchange(current.analyzer, std::move(next.analyzer)));
    }
    // Both readings are taken with one analyzer that has run as long, so its histories are as full.
    std::this_thread::sleep_for(std::chrono::seconds(5));
    retirer.drain();
    const double before = resident_mb();
    const Resident parts_before = resident_parts();
    // What a trim now would still give back (free memory dirtied since the last one).
    platform::release_free_heap_memory();
    const double before_trimmed = resident_mb();
    const double in_use_before = heap_in_use_mb();
    const int mappings_before = large_anonymous_mappings();
    double peak = before;
    for (auto _ : state) {
        for (int i = 0; i < switches; ++i) {
            std::this_thread::sleep_for(std::chrono::milliseconds(300));
            peak = std::max(peak, resident_mb());
            // Like the program, a capture that fails to start (a busy server) is tried again.
            Running next = start(i % 2 == 0 ? device : std::nullopt);
            for (int retry = 0; retry < 5 && !next.capture; ++retry) {
                std::this_thread::sleep_for(std::chrono::seconds(2));
                next = start(i % 2 == 0 ? device : std::nullopt);
            }
            if (!next.capture) {
                state.SkipWithError(("a capture failed to start: " + next.error).c_str());
                return;
            }
            retirer.retire(std::exchange(current.capture, std::move(next.capture)));
            retirer.retire(std::exchange(current.analyzer, std::move(next.analyzer)));
        }
        std::this_thread::sleep_for(std::chrono::seconds(5));
        retirer.drain();
    }
    const double after = resident_mb();
    const Resident parts_after = resident_parts();
    platform::release_free_heap_memory();
    const double after_trimmed = resident_mb();
    const double in_use_after = heap_in_use_mb();
    // Resident beyond what the allocator hands out: what the arenas keep of freed memory, plus
    // code, stacks and the rest, which do not change with switches.
    state.counters["kept_before_mb"] = before - in_use_before;
    state.counters["kept_after_mb"] = after - in_use_after;
    state.counters["heap_in_use_before_mb"] = in_use_before;
    state.counters["heap_in_use_after_mb"] = in_use_after;
    state.counters["rss_before_mb"] = before;
    state.counters["rss_after_mb"] = after;
    state.counters["growth_pct"] = 100.0 * (after - before) / before;
    state.counters["rss_peak_mb"] = peak;
    state.counters["trimmed_before_mb"] = before_trimmed;
    state.counters["trimmed_after_mb"] = after_trimmed;
    state.counters["main_heap_before_mb"] = parts_before.main_heap_mb;
    state.counters["main_heap_after_mb"] = parts_after.main_heap_mb;
    state.counters["arenas_rss_before_mb"] = parts_before.arenas_mb;
    state.counters["arenas_rss_after_mb"] = parts_after.arenas_mb;
    state.counters["rest_before_mb"] = parts_before.rest_mb;
    state.counters["rest_after_mb"] = parts_after.rest_mb;
    state.counters["arenas_before"] = mappings_before;
    state.counters["arenas_after"] = large_anonymous_mappings();
    current = {};
    retirer.drain();
}
BENCHMARK(BM_SourceSwitchMemory)->Arg(20)->Arg(100)->Iterations(1)->Unit(benchmark::kSecond);

}  // namespace
