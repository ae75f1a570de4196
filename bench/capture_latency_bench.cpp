// Sound-to-snapshot latency of the live path: a client plays clicks into a private sound server's
// null sink; the system tap captures its monitor and the realtime analyzer publishes snapshots. Each click is timed from the moment its block was handed
// to the server to the first published snapshot whose newest spectrum holds it.
//
// Reports the mean, median, 99th percentile and worst latency, the drift (mean of the last minute
// minus mean of the first, or of the last and first quarter in runs shorter than four minutes),
// the analysis rate and the counted losses. AURALITH_LATENCY_SECONDS sets the length of the
// measured run (60 s by default; the soak run is 600).
//
// Where each click's time went: an independent client records the sink's monitor as the capture
// does (when the server hands the click out), a watcher polls the capture's sample rings (when the
// capture path delivered it), and the snapshot poll sees it analysed. For the slowest clicks
// (AURALITH_LATENCY_WORST, 10 by default) it prints that breakdown and, per thread of this process
// and of the sound server, the time spent waiting for a CPU, running, and the page faults taken
// between the click's send and its snapshot.
#include <benchmark/benchmark.h>
#include <pulse/error.h>
#include <pulse/simple.h>
#include <dirent.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <deque>
#include <fstream>
#include <map>
#include <sstream>
#include <string>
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

// Times at which clicks were seen at one point of the path, matched to a later point's click.
class Onsets {
public:
    void add(Clock::time_point t) {
        std::lock_guard lock(mutex_);
        times_.push_back(t);
    }
    // The newest click seen before `heard`, once (clicks come 0.5 s apart, far beyond any
    // latency worth measuring); older ones a later point missed are forgotten, and one seen
    // before `after` belongs to an earlier click.
    std::optional<Clock::time_point> take_newest_before(Clock::time_point heard,
                                                        Clock::time_point after = Clock::time_point::min()) {
        std::lock_guard lock(mutex_);
        std::optional<Clock::time_point> t;
        while (!times_.empty() && times_.front() <= heard) {
            t = times_.front();
            times_.pop_front();
        }
        if (t && *t < after) t.reset();
        return t;
    }
    void clear() {
        std::lock_guard lock(mutex_);
        times_.clear();
    }

private:
    std::mutex mutex_;
    std::deque<Clock::time_point> times_;
};

bool loud(const float* samples, size_t n) {
    for (size_t i = 0; i < n; ++i)
        if (std::abs(samples[i]) > 0.1f) return true;
    return false;
}

pa_sample_spec stereo_spec() { return {PA_SAMPLE_FLOAT32LE, PulseDaemon::kRate, 2}; }

pa_buffer_attr default_attr() {
    pa_buffer_attr attr{};
    attr.maxlength = attr.tlength = attr.prebuf = attr.minreq = attr.fragsize = uint32_t(-1);
    return attr;
}

// Plays silence with a click every 0.5 s through a low-latency stream; notes when each click's
// block was handed to the server.
class ClickPlayer {
public:
    explicit ClickPlayer(const std::string& server) {
        const pa_sample_spec spec = stereo_spec();
        pa_buffer_attr attr = default_attr();
        attr.tlength = uint32_t(pa_usec_to_bytes(10'000, &spec));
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
    uint64_t clicks_sent() const { return clicks_.load(); }
    Onsets sent;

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
                sent.add(Clock::now());
                ++clicks_;
            }
        }
    }
    pa_simple* stream_ = nullptr;
    std::string error_;
    std::thread thread_;
    std::atomic<bool> stop_{false};
    std::atomic<uint64_t> clicks_{0};
};

// Records the sink's monitor with the capture's fragment size: when the server hands a click to
// its record clients.
class MonitorListener {
public:
    explicit MonitorListener(const std::string& server) {
        const pa_sample_spec spec = stereo_spec();
        pa_buffer_attr attr = default_attr();
        attr.fragsize = uint32_t(pa_usec_to_bytes(5'000, &spec));
        const std::string monitor = std::string(PulseDaemon::kSink) + ".monitor";
        int error = 0;
        stream_ = pa_simple_new(server.c_str(), "click-monitor", PA_STREAM_RECORD, monitor.c_str(), "monitor", &spec,
                                nullptr, &attr, &error);
        if (!stream_) error_ = pa_strerror(error);
        else thread_ = std::thread([this] { run(); });
    }
    ~MonitorListener() {
        stop_ = true;
        if (thread_.joinable()) thread_.join();
        if (stream_) pa_simple_free(stream_);
    }
    const std::string& error() const { return error_; }
    Onsets heard;

private:
    void run() {
        std::vector<float> block(kClickFrames * 2);  // small reads: a fragment is seen as it arrives
        bool was_loud = false;
        int error = 0;
        while (!stop_) {
            if (pa_simple_read(stream_, block.data(), block.size() * sizeof(float), &error) < 0) return;
            const bool now_loud = loud(block.data(), block.size());
            if (now_loud && !was_loud) heard.add(Clock::now());
            was_loud = now_loud;
        }
    }
    pa_simple* stream_ = nullptr;
    std::string error_;
    std::thread thread_;
    std::atomic<bool> stop_{false};
};

// Polls the capture's left ring: when the capture path delivered a click to the analysis.
class RingWatcher {
public:
    explicit RingWatcher(const audio::AudioBuffer& ring) : ring_(ring), thread_([this] { run(); }) {}
    ~RingWatcher() {
        stop_ = true;
        thread_.join();
    }
    // The longest gap between two polls since the last call, in ms.
    double take_max_gap_ms() { return double(max_gap_ns_.exchange(0)) / 1e6; }
    Onsets arrived;

private:
    void run() {
        std::vector<float> samples;
        samples.reserve(1 << 16);
        uint64_t since = ring_.total_written();
        bool was_loud = false;
        auto last = Clock::now();
        while (!stop_) {
            const auto now = Clock::now();
            const uint64_t gap = uint64_t(std::chrono::nanoseconds(now - last).count());
            if (gap > max_gap_ns_.load(std::memory_order_relaxed)) max_gap_ns_.store(gap);
            last = now;
            if (ring_.total_written() != since) {
                const auto got = ring_.get_since_into(since, samples);
                since = got.total;
                const bool now_loud = loud(samples.data(), samples.size());
                if (now_loud && !was_loud) arrived.add(now);
                was_loud = now_loud;
            }
            std::this_thread::sleep_for(std::chrono::microseconds(200));
        }
    }
    const audio::AudioBuffer& ring_;
    std::atomic<bool> stop_{false};
    std::atomic<uint64_t> max_gap_ns_{0};
    std::thread thread_;
};

// CPU time, time waiting for a CPU, and page faults of every thread of a process.
struct ThreadTimes {
    std::string name;
    uint64_t run_ns = 0, wait_ns = 0, minor_faults = 0, major_faults = 0;
};
using TaskTimes = std::map<std::string, ThreadTimes>;  // "pid/tid"

std::string read_small_file(const std::string& path) {
    std::ifstream in(path);
    std::stringstream ss;
    ss << in.rdbuf();
    return ss.str();
}

void read_task_times(pid_t pid, TaskTimes& out) {
    const std::string dir = "/proc/" + std::to_string(pid) + "/task";
    DIR* d = opendir(dir.c_str());
    if (!d) return;
    while (const dirent* e = readdir(d)) {
        if (e->d_name[0] < '0' || e->d_name[0] > '9') continue;
        const std::string base = dir + "/" + e->d_name;
        ThreadTimes t;
        t.name = read_small_file(base + "/comm");
        if (!t.name.empty() && t.name.back() == '\n') t.name.pop_back();
        std::istringstream(read_small_file(base + "/schedstat")) >> t.run_ns >> t.wait_ns;
        const std::string stat = read_small_file(base + "/stat");
        if (auto close = stat.rfind(')'); close != std::string::npos) {
            std::istringstream fields(stat.substr(close + 2));
            std::string f;
            for (int i = 0; i < 10 && fields >> f; ++i) {
                if (i == 7) t.minor_faults = std::stoull(f);
                if (i == 9) t.major_faults = std::stoull(f);
            }
        }
        out[std::to_string(pid) + "/" + e->d_name] = std::move(t);
    }
    closedir(d);
}

// The sound server this process started (the child named pulseaudio), or 0.
pid_t sound_server_pid() {
    pid_t found = 0;
    DIR* d = opendir("/proc");
    if (!d) return 0;
    while (const dirent* e = readdir(d)) {
        if (e->d_name[0] < '0' || e->d_name[0] > '9') continue;
        const std::string stat = read_small_file(std::string("/proc/") + e->d_name + "/stat");
        const auto open = stat.find('('), close = stat.rfind(')');
        if (open == std::string::npos || close == std::string::npos) continue;
        int ppid = 0;
        char state = 0;
        std::istringstream(stat.substr(close + 2)) >> state >> ppid;
        if (ppid == getpid() && stat.substr(open + 1, close - open - 1) == "pulseaudio") found = pid_t(std::atoi(e->d_name));
    }
    closedir(d);
    return found;
}

TaskTimes task_times(pid_t server) {
    TaskTimes t;
    read_task_times(getpid(), t);
    if (server) read_task_times(server, t);
    return t;
}

// One click: where its time went, and what the threads did between its send and its snapshot.
struct ClickRecord {
    double sent_s = 0, total_ms = 0;
    double server_ms = -1, capture_ms = -1, analysis_ms = -1;  // -1: that point missed the click
    double poll_gap_ms = 0, watch_gap_ms = 0;
    std::vector<ThreadTimes> threads;  // differences over the click
};

double ms_between(std::optional<Clock::time_point> a, std::optional<Clock::time_point> b) {
    if (!a || !b) return -1.0;
    return std::chrono::duration<double, std::milli>(*b - *a).count();
}

std::vector<ThreadTimes> difference(const TaskTimes& before, const TaskTimes& after) {
    std::vector<ThreadTimes> out;
    for (const auto& [key, a] : after) {
        ThreadTimes d = a;
        d.name = a.name + " " + key;
        if (auto it = before.find(key); it != before.end()) {
            d.run_ns -= std::min(d.run_ns, it->second.run_ns);
            d.wait_ns -= std::min(d.wait_ns, it->second.wait_ns);
            d.minor_faults -= std::min(d.minor_faults, it->second.minor_faults);
            d.major_faults -= std::min(d.major_faults, it->second.major_faults);
        }
        if (d.run_ns >= 500'000 || d.wait_ns >= 500'000 || d.minor_faults || d.major_faults) out.push_back(d);
    }
    std::ranges::sort(out, [](auto& x, auto& y) { return x.wait_ns + x.run_ns > y.wait_ns + y.run_ns; });
    return out;
}

double percentile(std::vector<double> v, double q) {
    std::erase_if(v, [](double x) { return x < 0; });
    if (v.empty()) return -1.0;
    std::ranges::sort(v);
    return v[std::min(v.size() - 1, size_t(double(v.size()) * q))];
}

void print_worst(const std::vector<ClickRecord>& clicks, int scene) {
    size_t n = 10;
    if (const char* s = std::getenv("AURALITH_LATENCY_WORST")) n = size_t(std::max(0, std::atoi(s)));
    std::vector<size_t> order(clicks.size());
    std::iota(order.begin(), order.end(), 0);
    std::ranges::sort(order, [&](size_t a, size_t b) { return clicks[a].total_ms > clicks[b].total_ms; });
    std::fprintf(stderr, "scene=%d: the %zu slowest clicks (ms; server = send to the monitor client, capture = to the "
                 "sample rings, analysis = to the snapshot)\n", scene, std::min(n, clicks.size()));
    for (size_t i = 0; i < std::min(n, order.size()); ++i) {
        const ClickRecord& c = clicks[order[i]];
        std::fprintf(stderr, "  %.1f ms at %.1f s: server %.1f, capture %.1f, analysis %.1f; poll gaps %.2f (snapshot) %.2f (rings)\n",
                     c.total_ms, c.sent_s, c.server_ms, c.capture_ms, c.analysis_ms, c.poll_gap_ms, c.watch_gap_ms);
        for (const ThreadTimes& t : c.threads)
            std::fprintf(stderr, "      %-40s wait %6.2f run %6.2f faults %llu/%llu\n", t.name.c_str(), double(t.wait_ns) / 1e6,
                         double(t.run_ns) / 1e6, (unsigned long long)t.minor_faults, (unsigned long long)t.major_faults);
    }
}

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
    MonitorListener monitor(daemon.server());
    for (const std::string* e : {&player.error(), &monitor.error()})
        if (!e->empty()) {
            state.SkipWithError(("no stream: " + *e).c_str());
            return;
        }
    RingWatcher watcher((*capture)->buffer()->left);
    const pid_t server_pid = sound_server_pid();

    std::vector<ClickRecord> clicks;
    uint64_t published_at_start = 0, overrun_at_start = 0, backlog_at_start = 0;
    for (auto _ : state) {
        // Warm-up: the stream settles and the analyzer leaves its first backlog behind.
        std::this_thread::sleep_for(std::chrono::seconds(2));
        player.sent.clear();
        monitor.heard.clear();
        watcher.arrived.clear();
        const auto m0 = analyzer.metrics_snapshot();
        published_at_start = m0.published_stores;
        overrun_at_start = m0.overrun_samples;
        backlog_at_start = m0.backlog_samples;
        const auto start = Clock::now();
        const auto end = start + std::chrono::duration<double>(seconds);
        const analysis::store::FeatureStoreSnapshot* seen = nullptr;
        std::shared_ptr<const analysis::store::FeatureStoreSnapshot> hold;
        bool was_loud = false;
        uint64_t sent_count = player.clicks_sent();
        TaskTimes at_send = task_times(server_pid);
        double poll_gap_ms = 0;
        auto last_poll = Clock::now();
        while (Clock::now() < end) {
            const auto poll = Clock::now();
            poll_gap_ms = std::max(poll_gap_ms, std::chrono::duration<double, std::milli>(poll - last_poll).count());
            last_poll = poll;
            if (const uint64_t n = player.clicks_sent(); n != sent_count) {
                sent_count = n;
                at_send = task_times(server_pid);
                poll_gap_ms = 0;
                watcher.take_max_gap_ms();
                last_poll = Clock::now();
            }
            auto s = analyzer.latest_store();
            if (s.get() != seen) {
                seen = s.get();
                hold = s;
                const bool now_loud = energy(*s) > 1e-12;
                if (now_loud && !was_loud) {
                    const auto heard = Clock::now();
                    if (auto sent = player.sent.take_newest_before(heard)) {
                        const auto mon = monitor.heard.take_newest_before(heard, *sent);
                        const auto ring = watcher.arrived.take_newest_before(heard, *sent);
                        ClickRecord c;
                        c.sent_s = std::chrono::duration<double>(*sent - start).count();
                        c.total_ms = ms_between(sent, heard);
                        c.server_ms = ms_between(sent, mon);
                        c.capture_ms = ms_between(mon, ring);
                        c.analysis_ms = ms_between(ring, heard);
                        c.poll_gap_ms = poll_gap_ms;
                        c.watch_gap_ms = watcher.take_max_gap_ms();
                        c.threads = difference(at_send, task_times(server_pid));
                        clicks.push_back(std::move(c));
                        last_poll = Clock::now();
                    }
                }
                was_loud = now_loud;
            }
            std::this_thread::sleep_for(std::chrono::microseconds(250));
        }
        state.SetIterationTime(std::chrono::duration<double>(Clock::now() - start).count());
    }
    const auto m1 = analyzer.metrics_snapshot();
    if (clicks.empty()) {
        state.SkipWithError("no click arrived");
        return;
    }
    std::vector<double> latency_ms, at_s, server_ms, capture_ms, analysis_ms;
    for (const ClickRecord& c : clicks) {
        latency_ms.push_back(c.total_ms);
        at_s.push_back(c.sent_s);
        server_ms.push_back(c.server_ms);
        capture_ms.push_back(c.capture_ms);
        analysis_ms.push_back(c.analysis_ms);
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
    state.counters["server_p99_ms"] = percentile(server_ms, 0.99);
    state.counters["capture_p99_ms"] = percentile(capture_ms, 0.99);
    state.counters["analysis_p99_ms"] = percentile(analysis_ms, 0.99);
    print_worst(clicks, int(state.range(0)));
    state.counters["analysis_hz"] = double(m1.published_stores - published_at_start) / seconds;
    state.counters["overrun_samples"] = double(m1.overrun_samples - overrun_at_start);
    state.counters["backlog_samples"] = double(m1.backlog_samples - backlog_at_start);
}
// Argument: 0 analyses the spectrum only (the path's own latency), 1 with the default scene's
// requests (the program's analysis cost on top).
BENCHMARK(BM_ClickToSnapshotLatency)->ArgName("scene")->Arg(0)->Arg(1)->Iterations(1)->UseManualTime()->Unit(benchmark::kSecond);

}  // namespace
