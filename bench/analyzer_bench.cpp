// The realtime analyzer end to end: CPU time its threads spend per second of audio for the
// "chroma_disk2" scene's requests, and the delay from a ring write to the snapshot holding it.
#include <benchmark/benchmark.h>

#include <algorithm>
#include <chrono>
#include <cmath>
#include <ctime>
#include <memory>
#include <thread>
#include <vector>

#include "analysis/analysis.hpp"
#include "analysis/engine/plan.hpp"
#include "audio/sample_rings.hpp"
#include "feature.hpp"
#include "util/simd.hpp"

namespace {

using analysis::RealtimeAnalyzer;
using Clock = std::chrono::steady_clock;

constexpr float kRate = 48000.0f;
constexpr uint64_t kHop = 512;

double process_cpu_seconds() {
    timespec ts{};
    clock_gettime(CLOCK_PROCESS_CPUTIME_ID, &ts);
    return static_cast<double>(ts.tv_sec) + static_cast<double>(ts.tv_nsec) * 1e-9;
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
// ear-split worker and this feeding thread) per second of audio. The argument is the vector path
// forced while the engine is built (0 scalar, 1 AVX2, 2 AVX-512); the tonality node's longest
// call is its worst hop.
void BM_AnalyzerCpuPerAudioSecond(benchmark::State& state) {
    const auto path = static_cast<util::SimdPath>(state.range(0));
    if (!util::simd_path_supported(path)) {
        state.SkipWithError("vector path not supported here");
        return;
    }
    state.SetLabel(util::simd_path_name(path));
    double worst_tonality_ms = 0.0;
    const double seconds = 4.0;
    const uint64_t blocks = static_cast<uint64_t>(seconds * kRate) / kHop;
    double cpu = 0.0, wall = 0.0, audio = 0.0;
    uint64_t skipped = 0, synthetic = 0;
    for (auto _ : state) {
        auto rings = audio::StereoAudioBuffer::create(65536);
        util::force_simd_path(path);
        RealtimeAnalyzer analyzer = start(rings, chroma_disk2());
        Signal signal;
        std::vector<float> block;
        // Warm-up: the thread builds its engine and runs the first hops.
        for (int i = 0; i < 4; ++i) {
            signal.next_block(block);
            rings->left.write_chunk(block);
            rings->right.write_chunk(block);
        }
        while (hops_run(analyzer) < 4) std::this_thread::sleep_for(std::chrono::microseconds(100));
        util::force_simd_path(std::nullopt);

        const double cpu0 = process_cpu_seconds();
        const auto wall0 = Clock::now();
        uint64_t written = 4;
        while (written < 4 + blocks) {
            if (written < hops_run(analyzer) + 4) {
                signal.next_block(block);
                rings->left.write_chunk(block);
                rings->right.write_chunk(block);
                ++written;
            } else {
                std::this_thread::sleep_for(std::chrono::microseconds(100));
            }
        }
        while (hops_run(analyzer) < written) std::this_thread::sleep_for(std::chrono::microseconds(100));
        cpu += process_cpu_seconds() - cpu0;
        wall += std::chrono::duration<double>(Clock::now() - wall0).count();
        audio += static_cast<double>(blocks * kHop) / kRate;
        const auto m = analyzer.metrics_snapshot();
        skipped += m.skipped_samples;
        synthetic += m.synthetic_samples;
        const auto& tonality = m.node_timings[analysis::engine::index(analysis::engine::AnalysisNodeId::TonalityHms)];
        worst_tonality_ms = std::max(worst_tonality_ms, static_cast<double>(tonality.max_ns) * 1e-6);
    }
    state.counters["cpu_s_per_audio_s"] = cpu / audio;
    state.counters["wall_s_per_audio_s"] = wall / audio;
    state.counters["skipped_samples"] = static_cast<double>(skipped);
    state.counters["synthetic_samples"] = static_cast<double>(synthetic);
    state.counters["worst_tonality_hop_ms"] = worst_tonality_ms;
}
BENCHMARK(BM_AnalyzerCpuPerAudioSecond)->DenseRange(0, 2)->Unit(benchmark::kMillisecond)->Iterations(2)->UseRealTime();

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
