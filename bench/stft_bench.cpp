// Stereo STFT cost per hop: 512 pushed samples and one snapshot of both channels.
#include <benchmark/benchmark.h>

#include <random>
#include <vector>

#include "stft.hpp"

namespace {

void BM_StftHop(benchmark::State& state) {
    const uint64_t size = static_cast<uint64_t>(state.range(0));
    const uint64_t hop = 512;
    stft::StereoStftProcessor p(size, hop);
    std::mt19937 gen(1);
    std::uniform_real_distribution<float> dist(-1.0f, 1.0f);
    std::vector<float> input(hop);
    for (auto& x : input) x = dist(gen);
    for (uint64_t i = 0; i < size; ++i) p.push_sample(input[i % hop], -input[i % hop]);
    uint64_t pushed = size;
    for (auto _ : state) {
        for (float x : input) p.push_sample(x, -x);
        pushed += hop;
        auto frame = p.snapshot(pushed, 48000.0f);
        benchmark::DoNotOptimize(frame);
    }
    // Share of one core at 48 kHz: 93.75 hops per second.
    state.counters["core_share_48k"] = benchmark::Counter(
        static_cast<double>(state.iterations()) / (48000.0 / hop), benchmark::Counter::kIsRate | benchmark::Counter::kInvert);
}
BENCHMARK(BM_StftHop)->Arg(2048)->Arg(8192);

}  // namespace
