/*
 * Times the sample ring's three uses: a writer adding one chunk per call, a reader copying
 * everything after a cursor, and a copy of the newest samples. Both readers first fill the ring
 * three times over, so it has wrapped before they are timed.
 */
#include <benchmark/benchmark.h>

#include <vector>

#include "audio/sample_rings.hpp"

namespace {

constexpr size_t kRing = 65536;

void fill(audio::AudioBuffer& ring, size_t samples, size_t chunk) {
    std::vector<float> buf(chunk, 0.25f);
    // Writes whole chunks only, so `samples` is rounded up to a multiple of `chunk`; 3 * 65536
    // samples at 512 per chunk make exactly 384 writes.
    for (size_t done = 0; done < samples; done += chunk) ring.write_chunk(buf);
}

// Writer: one chunk per call, the tap worker's packet size range.
void BM_RingWrite(benchmark::State& state) {
    const auto chunk = static_cast<size_t>(state.range(0));
    audio::AudioBuffer ring(kRing);
    std::vector<float> buf(chunk, 0.5f);
    for (auto _ : state) {
        ring.write_chunk(buf);
        benchmark::ClobberMemory();
    }
    state.SetItemsProcessed(static_cast<int64_t>(state.iterations() * chunk));
}
BENCHMARK(BM_RingWrite)->Arg(64)->Arg(512)->Arg(8192);

// Reader following a cursor: copies the newest `count` samples.
void BM_RingGetSince(benchmark::State& state) {
    const auto count = static_cast<size_t>(state.range(0));
    audio::AudioBuffer ring(kRing);
    fill(ring, 3 * kRing, 512);
    std::vector<float> out;
    // The cursor is fixed before the loop, so every iteration copies the same `count` newest
    // samples; the largest, 57344, is still less than the ring's 65536.
    const uint64_t since = ring.total_written() - count;
    for (auto _ : state) {
        auto r = ring.get_since_into(since, out);
        benchmark::DoNotOptimize(r);
        benchmark::DoNotOptimize(out.data());
    }
    state.SetItemsProcessed(static_cast<int64_t>(state.iterations() * count));
}
BENCHMARK(BM_RingGetSince)->Arg(512)->Arg(2048)->Arg(57344);

// Scope copy of the newest samples.
void BM_RingGetLatest(benchmark::State& state) {
    const auto n = static_cast<size_t>(state.range(0));
    audio::AudioBuffer ring(kRing);
    fill(ring, 3 * kRing, 512);
    std::vector<float> out(n);
    for (auto _ : state) {
        ring.get_latest_into(out);
        benchmark::DoNotOptimize(out.data());
    }
    state.SetItemsProcessed(static_cast<int64_t>(state.iterations() * n));
}
BENCHMARK(BM_RingGetLatest)->Arg(8192);

}  // namespace
