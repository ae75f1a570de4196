// Cost of one publish per emitting hop: frame headers and reference counts only, never spectra.
#include <benchmark/benchmark.h>

#include <vector>

#include "analysis/store/publisher.hpp"

namespace {

using analysis::engine::AnalysisSnapshot;
using namespace analysis::store;

// Times one publish per iteration for the kChromaDisk2 requests together with the kChromaDisk
// requests inserted into the same set.
void BM_PublishChromaDisk2Hop(benchmark::State& state) {
    auto requests = feature::FeatureRequestSet::from_requests(feature::requests::kChromaDisk2);
    for (const auto& r : feature::requests::kChromaDisk) requests.insert(r);
    auto publisher = FeatureStorePublisher::with_generation(requests, 1, 1, 48000.0f);
    auto analysis = AnalysisSnapshot::silent(48000.0f);
    // Gives the snapshot a default loudness frame, whose timing position is then kept equal to the
    // STFT frame index on each iteration.
    analysis.loudness = LoudnessFrame{};
    for (auto _ : state) {
        // Both indices advance by the 512-sample hop, so iterations see 512, 1024, 1536 and so on,
        // and each publish gets a new frame position.
        analysis.stft_frame_index += 512;
        analysis.cqt_frame_index += 512;
        analysis.loudness->timing.position = analysis.stft_frame_index;
        auto published = publisher.publish(analysis);
        benchmark::DoNotOptimize(published);
    }
}
BENCHMARK(BM_PublishChromaDisk2Hop);

// Times cloning a silent 48 kHz snapshot.
void BM_AnalysisSnapshotClone(benchmark::State& state) {
    const auto live = AnalysisSnapshot::silent(48000.0f);
    for (auto _ : state) {
        auto copy = live.clone();
        benchmark::DoNotOptimize(copy);
    }
}
BENCHMARK(BM_AnalysisSnapshotClone);

// Times building a silent store snapshot from scratch on each iteration.
void BM_SilentFeatureStore(benchmark::State& state) {
    for (auto _ : state) {
        auto s = FeatureStoreSnapshot::silent(48000.0f);
        benchmark::DoNotOptimize(s);
    }
}
BENCHMARK(BM_SilentFeatureStore);

}  // namespace
