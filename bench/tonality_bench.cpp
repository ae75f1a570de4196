// Cost of the tonality model per hop of 512 input samples, stage by stage, and of its kernels.
#include <benchmark/benchmark.h>

#include <cmath>
#include <numbers>
#include <random>
#include <string>
#include <vector>

#include "analysis/tonality/core_.hpp"
#include "analysis/tonality/processor.hpp"
#include "analysis/tonality/streaming.hpp"
#include "calibration.hpp"
#include "util/simd.hpp"

namespace {

using namespace analysis::tonality;

constexpr size_t kHop = 512;

// Four seconds of a 1 kHz tone in noise at the given rate, around 60 dB SPL.
const std::vector<float>& program(int rate) {
    static std::vector<float> signals[2];
    auto& x = signals[rate == 48000 ? 0 : 1];
    if (x.empty()) {
        std::mt19937 rng(1);
        std::normal_distribution<float> noise(0.0f, 0.003f);
        x.resize(static_cast<size_t>(rate) * 4);
        for (size_t i = 0; i < x.size(); ++i) {
            x[i] = 0.02f * static_cast<float>(std::sin(2.0 * std::numbers::pi * 1000.0 * static_cast<double>(i) / rate)) +
                   noise(rng);
        }
    }
    return x;
}

struct Feed {
    const std::vector<float>& x;
    size_t pos = 0;
    std::span<const float> next() {
        if (pos + kHop > x.size()) pos = 0;
        auto s = std::span<const float>(x).subspan(pos, kHop);
        pos += kHop;
        return s;
    }
};

// The vector path of a benchmark's last argument (0 scalar, 1 AVX2, 2 AVX-512), forced while its
// processors and plans are built; false when this processor lacks it.
bool force_path(benchmark::State& state, int64_t arg) {
    const auto path = static_cast<util::SimdPath>(arg);
    if (!util::simd_path_supported(path)) {
        state.SkipWithError("vector path not supported here");
        return false;
    }
    util::force_simd_path(path);
    state.SetLabel(util::simd_path_name(path));
    return true;
}

struct PathRestore {
    ~PathRestore() { util::force_simd_path(std::nullopt); }
};

void paths(benchmark::internal::Benchmark* b, std::vector<int64_t> first) {
    for (int64_t path = 0; path < 3; ++path) {
        auto args = first;
        args.push_back(path);
        b->Args(args);
    }
}

TonalityHmsProcessor warm_processor(int rate, Feed& feed) {
    TonalityHmsProcessor p(static_cast<float>(rate), calibration::PsychoacousticCalibration{}.pascal_scale(), 0);
    for (int i = 0; i < 100; ++i) {
        p.push_samples(feed.next());
        p.readings.clear();
    }
    return p;
}

void BM_TonalityPushSamples(benchmark::State& state) {
    const int rate = static_cast<int>(state.range(0));
    PathRestore restore;
    if (!force_path(state, state.range(1))) return;
    Feed feed{program(rate)};
    auto p = warm_processor(rate, feed);
    for (auto _ : state) {
        p.push_samples(feed.next());
        benchmark::DoNotOptimize(p.readings.data());
        p.readings.clear();
    }
}
BENCHMARK(BM_TonalityPushSamples)
    ->Apply([](auto* b) { paths(b, {48000}); })
    ->Apply([](auto* b) { paths(b, {44100}); })
    ->Unit(benchmark::kMicrosecond);

// One stage timed, the others run untimed so the state advances as in use.
enum class Stage { FrontEnd, BandGroups, Readings };

void BM_TonalityStage(benchmark::State& state) {
    const auto stage = static_cast<Stage>(state.range(0));
    PathRestore restore;
    if (!force_path(state, state.range(1))) return;
    Feed feed{program(48000)};
    auto p = warm_processor(48000, feed);
    for (auto _ : state) {
        auto samples = feed.next();
        if (stage != Stage::FrontEnd) state.PauseTiming();
        p.run_front_end(samples);
        if (stage == Stage::FrontEnd) state.PauseTiming();
        if (stage == Stage::BandGroups) state.ResumeTiming();
        p.run_band_groups();
        if (stage == Stage::BandGroups) state.PauseTiming();
        if (stage == Stage::Readings) state.ResumeTiming();
        p.emit();
        if (stage == Stage::Readings) state.PauseTiming();
        p.trim();
        p.readings.clear();
        state.ResumeTiming();
    }
    state.SetLabel(std::string(stage == Stage::FrontEnd ? "front end" : stage == Stage::BandGroups ? "band groups" : "readings") +
                   ", " + util::simd_path_name(static_cast<util::SimdPath>(state.range(1))));
}
// The untimed stages cost far more than the timed one, so the iteration count is fixed.
BENCHMARK(BM_TonalityStage)
    ->Apply([](auto* b) {
        for (int64_t stage = 0; stage < 3; ++stage) paths(b, {stage});
    })
    ->Iterations(300)
    ->Unit(benchmark::kMicrosecond);

void BM_TonalPeakEstimate(benchmark::State& state) {
    const size_t lo = static_cast<size_t>(state.range(0)), hi = static_cast<size_t>(state.range(1));
    PathRestore restore;
    if (!force_path(state, state.range(2))) return;
    core_::TonalPeakPlan plan;
    std::vector<double> acf(hi + 1);
    for (size_t k = 0; k < acf.size(); ++k) acf[k] = std::cos(0.13 * static_cast<double>(k)) * std::exp(-0.001 * static_cast<double>(k));
    for (auto _ : state) benchmark::DoNotOptimize(core_::tonal_loudness_estimate(acf, lo, hi, plan));
}
BENCHMARK(BM_TonalPeakEstimate)
    ->Apply([](auto* b) {
        for (auto [lo, hi] : {std::pair<int64_t, int64_t>{96, 144}, {96, 563}, {150, 1194}, {292, 2335}}) paths(b, {lo, hi});
    })
    ->Unit(benchmark::kMicrosecond);

// One block of a group per iteration, as the band groups run it: the next chunk of a stream
// of noise, then the autocorrelation over the group's lag window.
void BM_BlockAcf(benchmark::State& state) {
    const size_t g = static_cast<size_t>(state.range(0));
    const size_t h = streaming::kGroups[g].hop, b = 4 * h;
    const size_t lags = streaming::GroupState(g).acf_len;
    PathRestore restore;
    if (!force_path(state, state.range(1))) return;
    core_::AcfPlans plans(h);
    core_::BlockChunks chunks(h);
    std::mt19937 rng(2);
    std::normal_distribution<double> noise(0.0, 1.0);
    std::vector<double> x(64 * h), out(lags);
    for (auto& v : x) v = noise(rng);
    size_t n = 0;
    for (auto _ : state) {
        if ((n + 4) * h > x.size()) n = 0;
        const std::span<const double> block(x.data() + n * h, b);
        core_::push_chunk(plans, chunks, block.last(h));
        core_::block_acf(plans, chunks, block, 1.0, lags / 5, lags - 1, out);
        benchmark::DoNotOptimize(out.data());
        ++n;
    }
    state.SetLabel("B = " + std::to_string(b) + ", " + util::simd_path_name(plans.kernels->path));
}
BENCHMARK(BM_BlockAcf)
    ->Apply([](auto* b) {
        for (int64_t g = 0; g < 4; ++g) paths(b, {g});
    })
    ->Unit(benchmark::kMicrosecond);

}  // namespace
