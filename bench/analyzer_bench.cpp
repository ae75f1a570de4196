// The realtime analyzer end to end: CPU time per second of audio for the "chroma_disk2" scene's
// requests, and the delay from a ring write to the snapshot holding it. The engine the analyzer
// runs, driven hop by hop on this thread: its per-hop time (worst, mean) and the constant-Q pair's
// cost inside it against alone. Benchmarks taking `path` build their processors on that vector
// path (0 scalar, 1 AVX2, 2 AVX-512); a path the processor lacks is skipped.
#include <benchmark/benchmark.h>

#include <algorithm>
#include <chrono>
#include <cmath>
#include <ctime>
#include <memory>
#include <optional>
#include <thread>
#include <vector>

#include "analysis/analysis.hpp"
#include "analysis/engine/plan.hpp"
#include "analysis/engine/processor.hpp"
#include "analysis/input.hpp"
#include "audio/sample_rings.hpp"
#include "cqt.hpp"
#include "feature.hpp"
#include "platform/fp_control.hpp"
#include "util/simd.hpp"

namespace {

using analysis::RealtimeAnalyzer;
using Clock = std::chrono::steady_clock;

constexpr float kRate = 48000.0f;
constexpr uint64_t kHop = 512;

double cpu_seconds(clockid_t clock) {
    timespec ts{};
    clock_gettime(clock, &ts);
    return static_cast<double>(ts.tv_sec) + static_cast<double>(ts.tv_nsec) * 1e-9;
}
double process_cpu_seconds() { return cpu_seconds(CLOCK_PROCESS_CPUTIME_ID); }
double thread_cpu_seconds() { return cpu_seconds(CLOCK_THREAD_CPUTIME_ID); }

// The vector path named by the benchmark's argument, forced for the processors built while this
// lives; false (and the benchmark skipped) when the processor lacks it.
class ForcedPath {
public:
    explicit ForcedPath(benchmark::State& state) : path_(static_cast<util::SimdPath>(state.range(0))) {
        if (!util::simd_path_supported(path_)) {
            state.SkipWithError("path not supported on this processor");
            return;
        }
        util::force_simd_path(path_);
        state.SetLabel(util::simd_path_name(path_));
        forced_ = true;
    }
    ~ForcedPath() { release(); }
    ForcedPath(const ForcedPath&) = delete;
    ForcedPath& operator=(const ForcedPath&) = delete;

    bool forced() const { return forced_; }
    void release() {
        if (forced_) util::force_simd_path(std::nullopt);
    }

private:
    util::SimdPath path_;
    bool forced_ = false;
};

void path_args(benchmark::internal::Benchmark* b) {
    b->ArgName("path");
    for (int path = 0; path <= 2; ++path) b->Arg(path);
}

// A chord with a little noise, so that peaks, partials and the models all have work.
class Signal {
public:
    void next_block(std::vector<float>& out) {
        out.resize(kHop);
        for (float& x : out) {
            const float t = static_cast<float>(n_++) / kRate;
            seed_ = seed_ * 1664525u + 1013904223u;
            const float noise = static_cast<float>(seed_ >> 8) / 16777216.0f - 0.5f;
            x = 0.2f * std::sin(6.2831853f * 220.0f * t) + 0.15f * std::sin(6.2831853f * 277.18f * t) +
                0.1f * std::sin(6.2831853f * 329.63f * t) + 0.01f * noise;
        }
    }

private:
    uint64_t n_ = 0;
    uint32_t seed_ = 1;
};

feature::FeatureRequestSet chroma_disk2() {
    return feature::FeatureRequestSet::from_requests(feature::requests::kChromaDisk2);
}

RealtimeAnalyzer start(const std::shared_ptr<audio::StereoAudioBuffer>& rings, feature::FeatureRequestSet requests) {
    // Both scenes set the analyzer flag, so constant-Q output starts at the first hop.
    return RealtimeAnalyzer::with_requests(
        rings, {.sample_rate = kRate, .requests = std::move(requests), .scene_analyzer_flag = 1});
}

// Hops the engine has run: the STFT view node runs at every hop of this request set.
uint64_t hops_run(const RealtimeAnalyzer& analyzer) {
    return analyzer.metrics_snapshot().node_timings[analysis::engine::index(analysis::engine::AnalysisNodeId::StftViews)].calls;
}

// Feeds `seconds` of audio as fast as the analyzer takes it, never more than four hops ahead of it
// (so nothing is dropped), and reports the CPU time of the whole process (analysis thread, its
// ear-split worker and this feeding thread) per second of audio, and the same without this thread.
void BM_AnalyzerCpuPerAudioSecond(benchmark::State& state) {
    ForcedPath path(state);
    if (!path.forced()) return;
    const double seconds = 4.0;
    const uint64_t blocks = static_cast<uint64_t>(seconds * kRate) / kHop;
    double cpu = 0.0, feeder_cpu = 0.0, wall = 0.0, audio = 0.0;
    uint64_t skipped = 0, synthetic = 0;
    for (auto _ : state) {
        auto rings = audio::StereoAudioBuffer::create(65536);
        RealtimeAnalyzer analyzer = start(rings, chroma_disk2());
        Signal signal;
        std::vector<float> block;
        // Warm-up: the thread builds its engine (on the forced path) and runs the first hops.
        for (int i = 0; i < 4; ++i) {
            signal.next_block(block);
            rings->left.write_chunk(block);
            rings->right.write_chunk(block);
        }
        while (hops_run(analyzer) < 4) std::this_thread::sleep_for(std::chrono::microseconds(100));

        const double cpu0 = process_cpu_seconds();
        const double feeder0 = thread_cpu_seconds();
        const auto wall0 = Clock::now();
        uint64_t written = 4;
        while (written < 4 + blocks) {
            if (written < hops_run(analyzer) + 4) {
                signal.next_block(block);
                rings->left.write_chunk(block);
                rings->right.write_chunk(block);
                ++written;
            } else {
                // A hop takes milliseconds; polling much faster only costs this thread's time.
                std::this_thread::sleep_for(std::chrono::microseconds(500));
            }
        }
        while (hops_run(analyzer) < written) std::this_thread::sleep_for(std::chrono::microseconds(500));
        cpu += process_cpu_seconds() - cpu0;
        feeder_cpu += thread_cpu_seconds() - feeder0;
        wall += std::chrono::duration<double>(Clock::now() - wall0).count();
        audio += static_cast<double>(blocks * kHop) / kRate;
        const auto m = analyzer.metrics_snapshot();
        skipped += m.skipped_samples;
        synthetic += m.synthetic_samples;
    }
    path.release();
    state.counters["cpu_s_per_audio_s"] = cpu / audio;
    state.counters["analyzer_cpu_s_per_audio_s"] = (cpu - feeder_cpu) / audio;
    state.counters["wall_s_per_audio_s"] = wall / audio;
    state.counters["skipped_samples"] = static_cast<double>(skipped);
    state.counters["synthetic_samples"] = static_cast<double>(synthetic);
}
BENCHMARK(BM_AnalyzerCpuPerAudioSecond)->Apply(path_args)->Unit(benchmark::kMillisecond)->Iterations(2)->UseRealTime();

// The engine as the analysis thread builds it, on this thread (with the thread's flush-to-zero
// setting, which its ear-split worker adopts).
analysis::engine::AnalysisProcessor analysis_engine() {
    platform::enable_flush_to_zero();
    analysis::engine::AnalysisOptions options;
    options.calibration = {-20.0f, 120.0f, analysis::kDefaultFullScaleSineSplDb};
    options.presentation = 1;
    options.scene_analyzer_flag = 1;
    options.sound_field = 0;
    return analysis::engine::AnalysisProcessor::with_options(analysis::kAnalysisHop, chroma_disk2(), options,
                                                            std::make_shared<analysis::engine::AnalysisInstrumentation>(),
                                                            kRate);
}

// One hop of the signal per call.
class HopFeed {
public:
    void next() {
        signal_.next_block(block_);
    }
    std::span<const float> block() const { return block_; }

private:
    Signal signal_;
    std::vector<float> block_;
};

constexpr int kWarmupHops = 94;    // about a second: the models are past their first readings
constexpr int kMeasuredHops = 375;  // four seconds

double ms_per_hop(double seconds, int hops) { return seconds * 1e3 / static_cast<double>(hops); }

// Each call of the engine with one hop of samples (the feeds of 512 pairs, then the hop's nodes),
// timed on the wall clock as the analysis thread would see it: the worst and the mean hop, against
// a budget of 512 / 48000 s = 10.67 ms. Also the process CPU time per second of audio (this thread
// and the ear-split worker: the analyzer without its polling and publishing).
void BM_EngineHop(benchmark::State& state) {
    ForcedPath path(state);
    if (!path.forced()) return;
    double worst = 0.0, total = 0.0, cpu = 0.0;
    int hops = 0;
    for (auto _ : state) {
        auto engine = analysis_engine();
        HopFeed feed;
        for (int h = 0; h < kWarmupHops; ++h) {
            feed.next();
            engine.process_samples_cancellable(feed.block(), feed.block(), 1.0f, [] { return false; });
        }
        const double cpu0 = process_cpu_seconds();
        for (int h = 0; h < kMeasuredHops; ++h) {
            feed.next();
            const auto t0 = Clock::now();
            auto out = engine.process_samples_cancellable(feed.block(), feed.block(), 1.0f, [] { return false; });
            const double took = std::chrono::duration<double>(Clock::now() - t0).count();
            benchmark::DoNotOptimize(out);
            worst = std::max(worst, took);
            total += took;
        }
        cpu += process_cpu_seconds() - cpu0;
        hops += kMeasuredHops;
    }
    path.release();
    const double audio = static_cast<double>(hops) * static_cast<double>(kHop) / kRate;
    state.counters["worst_hop_ms"] = worst * 1e3;
    state.counters["mean_hop_ms"] = ms_per_hop(total, hops);
    state.counters["cpu_s_per_audio_s"] = cpu / audio;
}
BENCHMARK(BM_EngineHop)->Apply(path_args)->Unit(benchmark::kMillisecond)->Iterations(1)->Repetitions(3)->UseRealTime();

// The constant-Q pair's cost per hop, side by side in one run (process CPU time, in this order):
// - alone_ms_per_hop: the pair fed one hop of samples per channel and asked for both spectra, as the
//   engine does at each hop;
// - engine_ms_per_hop: the engine with the "chroma_disk2" requests;
// - engine_without_cqt_ms_per_hop: the same engine with its constant-Q pair taken out (the nodes that
//   read the constant-Q spectra then find none and return at once);
// - inside_ms_per_hop: engine less engine without, less what those nodes took (their own timings):
//   what the pair costs the engine, including what its memory traffic costs the other nodes.
void BM_CqtAloneAndInsideEngine(benchmark::State& state) {
    using analysis::engine::AnalysisNodeId;
    ForcedPath path(state);
    if (!path.forced()) return;
    double alone = 0.0, with = 0.0, without = 0.0, cqt_nodes = 0.0;
    int hops = 0;
    for (auto _ : state) {
        {
            platform::enable_flush_to_zero();
            cqt::StereoCqtProcessor pair(kRate);
            HopFeed feed;
            const auto hop = [&] {
                feed.next();
                pair.left.push_samples(feed.block());
                pair.right.push_samples(feed.block());
                benchmark::DoNotOptimize(pair.left.complex_spectrum().data());
                benchmark::DoNotOptimize(pair.right.complex_spectrum().data());
            };
            for (int h = 0; h < kWarmupHops; ++h) hop();
            const double cpu0 = process_cpu_seconds();
            for (int h = 0; h < kMeasuredHops; ++h) hop();
            alone += process_cpu_seconds() - cpu0;
        }
        for (const bool keep_cqt : {true, false}) {
            auto engine = analysis_engine();
            if (!keep_cqt) engine.transforms.cqt.reset();
            HopFeed feed;
            const auto hop = [&] {
                feed.next();
                benchmark::DoNotOptimize(
                    engine.process_samples_cancellable(feed.block(), feed.block(), 1.0f, [] { return false; }));
            };
            for (int h = 0; h < kWarmupHops; ++h) hop();
            const auto nodes_ns = [&] {
                double ns = 0.0;
                for (const auto id : {AnalysisNodeId::CqtViews, AnalysisNodeId::CqtOctaveFold, AnalysisNodeId::PitchSalience}) {
                    ns += static_cast<double>(engine.instrumentation->total_ns[analysis::engine::index(id)].load());
                }
                return ns;
            };
            const double nodes0 = nodes_ns();
            const double cpu0 = process_cpu_seconds();
            for (int h = 0; h < kMeasuredHops; ++h) hop();
            (keep_cqt ? with : without) += process_cpu_seconds() - cpu0;
            if (keep_cqt) cqt_nodes += (nodes_ns() - nodes0) * 1e-9;
        }
        hops += kMeasuredHops;
    }
    path.release();
    state.counters["alone_ms_per_hop"] = ms_per_hop(alone, hops);
    state.counters["engine_ms_per_hop"] = ms_per_hop(with, hops);
    state.counters["engine_without_cqt_ms_per_hop"] = ms_per_hop(without, hops);
    state.counters["inside_ms_per_hop"] = ms_per_hop(with - without - cqt_nodes, hops);
}
BENCHMARK(BM_CqtAloneAndInsideEngine)->Apply(path_args)->Unit(benchmark::kMillisecond)->Iterations(1)->Repetitions(3)->UseRealTime();

// From writing the block that completes a hop to the publication of that hop's snapshot. The
// analyzer polls every 2 ms when it finds nothing new, so the delay includes up to one such sleep.
void BM_WriteToSnapshotLatency(benchmark::State& state) {
    auto rings = audio::StereoAudioBuffer::create(65536);
    feature::FeatureRequestSet requests = chroma_disk2();
    if (state.range(0) == 0) {
        requests = {};
        requests.insert(feature::requests::latest_only(feature::FeatureId::SpectralCentroidStereo));
    }
    RealtimeAnalyzer analyzer = start(rings, std::move(requests));
    Signal signal;
    std::vector<float> block;
    for (auto _ : state) {
        const uint64_t before = analyzer.metrics_snapshot().published_stores;
        signal.next_block(block);
        const auto t0 = Clock::now();
        rings->left.write_chunk(block);
        rings->right.write_chunk(block);
        while (analyzer.metrics_snapshot().published_stores == before) {
            if (Clock::now() - t0 > std::chrono::seconds(2)) {
                state.SkipWithError("no snapshot published for the hop");
                return;
            }
            std::this_thread::yield();
        }
        state.SetIterationTime(std::chrono::duration<double>(Clock::now() - t0).count());
    }
    state.counters["synthetic_samples"] = static_cast<double>(analyzer.metrics_snapshot().synthetic_samples);
}
BENCHMARK(BM_WriteToSnapshotLatency)->Arg(0)->Arg(1)->ArgName("chroma_disk2")->UseManualTime()->Unit(benchmark::kMicrosecond)->Iterations(400);

}  // namespace
