// Sound-to-snapshot latency of the live path: a client plays clicks into a private sound server's
// null sink; the system tap captures its monitor and the realtime analyzer publishes snapshots. Each click is timed from the moment its block was handed
// to the server to the first published snapshot whose newest spectrum holds it.
//
// Reports the mean, median, 99th percentile and worst latency, the drift (mean of the last minute
// minus mean of the first, or of the last and first quarter in runs shorter than four minutes),
// the analysis rate and the counted losses. AURALITH_LATENCY_SECONDS sets the length of the
// measured run (60 s by default; the soak run is 600).
#include <benchmark/benchmark.h>
#include <pulse/error.h>
#include <pulse/simple.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <deque>
#include <mutex>
#include <numeric>
#include <thread>
#include <vector>

#include "../tests/support/pulse_daemon.hpp"
#include "analysis/analysis.hpp"
#include "audio/audio.hpp"
#include "platform/coreaudio/control.hpp"
#include "scene/chroma_disk2/scene.hpp"

namespace {

using Clock = std::chrono::steady_clock;
constexpr size_t kBlockFrames = 240;  // 5 ms
constexpr size_t kClickEveryBlocks = 100;  // a click every 0.5 s
constexpr size_t kClickFrames = 48;

// Plays silence with a click every 0.5 s through a low-latency stream; notes when each click's
// block was handed to the server.
class ClickPlayer {
public:
    explicit ClickPlayer(const std::string& server) {
        pa_sample_spec spec{PA_SAMPLE_FLOAT32LE, PulseDaemon::kRate, 2};
        pa_buffer_attr attr{};
        attr.maxlength = uint32_t(-1);
        attr.tlength = uint32_t(pa_usec_to_bytes(10'000, &spec));
        attr.prebuf = uint32_t(-1);
        attr.minreq = uint32_t(-1);
        attr.fragsize = uint32_t(-1);
        int error = 0;
        stream_ = pa_simple_new(server.c_str(), "click-player", PA_STREAM_PLAYBACK, PulseDaemon::kSink, "clicks", &spec,
                                nullptr, &attr, &error);
        if (!stream_) error_ = pa_strerror(error);
        else thread_ = std::thread([this] { run(); });
    }
    ~ClickPlayer() {
        stop_ = true;
        if (thread_.joinable()) thread_.join();
        if (stream_) pa_simple_free(stream_);
    }
    const std::string& error() const { return error_; }
    // The newest click sent before `heard`, once (clicks come 0.5 s apart, far beyond any latency
    // worth measuring); older ones the analysis dropped are forgotten.
    std::optional<Clock::time_point> take_newest_before(Clock::time_point heard) {
        std::lock_guard lock(mutex_);
        std::optional<Clock::time_point> t;
        while (!sent_.empty() && sent_.front() <= heard) {
            t = sent_.front();
            sent_.pop_front();
        }
        return t;
    }
    void clear() {
        std::lock_guard lock(mutex_);
        sent_.clear();
    }
    uint64_t clicks_sent() const { return clicks_.load(); }

private:
    void run() {
        std::vector<float> silence(kBlockFrames * 2, 0.0f), click(kBlockFrames * 2, 0.0f);
        for (size_t i = 0; i < kClickFrames * 2; ++i) click[i] = (i / 2) % 2 ? -0.8f : 0.8f;
        int error = 0;
        for (uint64_t block = 0; !stop_; ++block) {
            const bool is_click = block % kClickEveryBlocks == kClickEveryBlocks - 1;
            const auto& data = is_click ? click : silence;
            if (pa_simple_write(stream_, data.data(), data.size() * sizeof(float), &error) < 0) return;
            if (is_click) {
                std::lock_guard lock(mutex_);
                sent_.push_back(Clock::now());
                ++clicks_;
            }
        }
    }
    pa_simple* stream_ = nullptr;
    std::string error_;
    std::thread thread_;
    std::atomic<bool> stop_{false};
    std::mutex mutex_;
    std::deque<Clock::time_point> sent_;
    std::atomic<uint64_t> clicks_{0};
};

double energy(const analysis::store::FeatureStoreSnapshot& s) {
    if (s.stft_magnitude.size() == 0) return 0.0;
    const auto& f = s.stft_magnitude.newest();
    if (!f.left) return 0.0;
    double e = 0.0;
    for (float v : *f.left) e += double(v) * v;
    return e;
}

double mean_of(const std::vector<double>& v, size_t from, size_t to) {
    if (to <= from) return 0.0;
    return std::accumulate(v.begin() + long(from), v.begin() + long(to), 0.0) / double(to - from);
}

void BM_ClickToSnapshotLatency(benchmark::State& state) {
    double seconds = 60.0;
    if (const char* s = std::getenv("AURALITH_LATENCY_SECONDS")) seconds = std::max(10.0, std::atof(s));
    PulseDaemon daemon;
    if (!daemon.ok()) {
        state.SkipWithError(("no private sound server: " + daemon.error()).c_str());
        return;
    }
    daemon.use();
    coreaudio::control::reset();
    coreaudio::control::use_sound_server(true);

    auto capture = audio::AudioCapture::create(std::nullopt, 65536);
    if (!capture) {
        state.SkipWithError(capture.error().c_str());
        return;
    }
    scene::chroma_disk2::ChromaDisk2Scene scene;
    analysis::RealtimeAnalyzerOptions options;
    options.sample_rate = float((*capture)->sample_rate());
    if (state.range(0) != 0) {
        options.requests = scene.requirements().requests;
        options.scene_analyzer_flag = scene.requirements().analyzer_flag;
    }
    options.requests.insert(feature::requests::latest_only(feature::FeatureId::StftMagnitudeStereo));
    auto analyzer = analysis::RealtimeAnalyzer::with_requests((*capture)->buffer(), options);

    ClickPlayer player(daemon.server());
    if (!player.error().empty()) {
        state.SkipWithError(("no playback stream: " + player.error()).c_str());
        return;
    }

    std::vector<double> latency_ms, at_s;
    uint64_t published_at_start = 0, overrun_at_start = 0, backlog_at_start = 0;
    for (auto _ : state) {
        // Warm-up: the stream settles and the analyzer leaves its first backlog behind.
        std::this_thread::sleep_for(std::chrono::seconds(2));
        player.clear();
        const auto m0 = analyzer.metrics_snapshot();
        published_at_start = m0.published_stores;
        overrun_at_start = m0.overrun_samples;
        backlog_at_start = m0.backlog_samples;
        const auto start = Clock::now();
        const auto end = start + std::chrono::duration<double>(seconds);
        const analysis::store::FeatureStoreSnapshot* seen = nullptr;
        std::shared_ptr<const analysis::store::FeatureStoreSnapshot> hold;
        bool loud = false;
        while (Clock::now() < end) {
            auto s = analyzer.latest_store();
            if (s.get() != seen) {
                seen = s.get();
                hold = s;
                const bool now_loud = energy(*s) > 1e-12;
                if (now_loud && !loud) {
                    const auto heard = Clock::now();
                    if (auto sent = player.take_newest_before(heard)) {
                        latency_ms.push_back(std::chrono::duration<double, std::milli>(heard - *sent).count());
                        at_s.push_back(std::chrono::duration<double>(*sent - start).count());
                    }
                }
                loud = now_loud;
            }
            std::this_thread::sleep_for(std::chrono::microseconds(250));
        }
        state.SetIterationTime(std::chrono::duration<double>(Clock::now() - start).count());
    }
    const auto m1 = analyzer.metrics_snapshot();
    if (latency_ms.empty()) {
        state.SkipWithError("no click arrived");
        return;
    }
    std::vector<double> sorted = latency_ms;
    std::ranges::sort(sorted);
    const size_t n = sorted.size();
    const double window = std::min(60.0, seconds / 4.0);
    const size_t first_end = size_t(std::ranges::lower_bound(at_s, window) - at_s.begin());
    const size_t last_begin = size_t(std::ranges::lower_bound(at_s, at_s.back() - window) - at_s.begin());
    state.counters["clicks"] = double(n);
    state.counters["clicks_sent"] = double(player.clicks_sent());
    state.counters["mean_ms"] = mean_of(latency_ms, 0, n);
    state.counters["p50_ms"] = sorted[n / 2];
    state.counters["p99_ms"] = sorted[std::min(n - 1, size_t(double(n) * 0.99))];
    state.counters["worst_ms"] = sorted.back();
    state.counters["drift_ms"] = mean_of(latency_ms, last_begin, n) - mean_of(latency_ms, 0, first_end);
    state.counters["analysis_hz"] = double(m1.published_stores - published_at_start) / seconds;
    state.counters["overrun_samples"] = double(m1.overrun_samples - overrun_at_start);
    state.counters["backlog_samples"] = double(m1.backlog_samples - backlog_at_start);
}
// Argument: 0 analyses the spectrum only (the path's own latency), 1 with the default scene's
// requests (the program's analysis cost on top).
BENCHMARK(BM_ClickToSnapshotLatency)->ArgName("scene")->Arg(0)->Arg(1)->Iterations(1)->UseManualTime()->Unit(benchmark::kSecond);

}  // namespace
