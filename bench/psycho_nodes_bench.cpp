// The roughness and tonality nodes per hop of 512 samples at 48 kHz: roughness push and compute,
// the tonality model's stages, and both ears paired through the engine's ear-split worker
// against the same steps run one ear after the other.
#include <benchmark/benchmark.h>

#include <chrono>
#include <random>
#include <span>
#include <vector>

#include "analysis/engine/processor.hpp"
#include "analysis/engine/psycho_node.hpp"
#include "platform/fp_control.hpp"

namespace {

using analysis::engine::AnalysisOptions;
using analysis::engine::AnalysisProcessor;
using analysis::engine::HopContext;
using feature::FeatureId;

constexpr float kRate = 48000.0f;
constexpr std::size_t kHop = 512;

std::vector<float> noise(std::size_t n, unsigned seed) {
    std::mt19937 rng(seed);
    std::normal_distribution<float> d(0.0f, 0.1f);
    std::vector<float> x(n);
    for (auto& v : x) v = d(rng);
    return x;
}

// Noise plus a tone in each ear, so the tonality model finds tonal components to weigh.
struct Signal {
    std::vector<float> left = noise(kHop, 1);
    std::vector<float> right = noise(kHop, 2);
    Signal() {
        for (std::size_t i = 0; i < kHop; ++i) {
            left[i] += 0.1f * std::sin(0.13f * static_cast<float>(i));
            right[i] += 0.1f * std::sin(0.29f * static_cast<float>(i));
        }
    }
};

// An engine with the requested feature, its models warmed with one second of signal.
AnalysisProcessor warm_engine(FeatureId id) {
    platform::enable_flush_to_zero();
    const feature::FeatureRequest request{id, feature::HistoryNeed::latest(), feature::HistoryNeed::none()};
    auto p = AnalysisProcessor::with_options(kHop, feature::FeatureRequestSet::from_requests({&request, 1}),
                                             AnalysisOptions{}, nullptr, kRate);
    const auto l = noise(static_cast<std::size_t>(kRate), 3);
    const auto r = noise(static_cast<std::size_t>(kRate), 4);
    p.process_samples_cancellable(l, r, 1.0f, [] { return false; });
    return p;
}

void fill_pending(AnalysisProcessor& p, const Signal& s, bool tonality) {
    const std::span<const float> left(s.left.data(), kHop);
    const std::span<const float> right(s.right.data(), kHop);
    if (tonality) {
        analysis::engine::feed_tonality(p, left, right);
    } else {
        analysis::engine::feed_roughness(p, left, right);
    }
}

// Argument 0: serial (one thread), 1: paired through the ear-split worker.
const char* mode_label(bool paired) { return paired ? "paired" : "serial"; }

template <class Left, class Right>
void run_ears(AnalysisProcessor& p, bool paired, Left&& left, Right&& right) {
    if (paired) {
        p.ear_split->run_pair(left, right);
    } else {
        left();
        right();
    }
}

void BM_RoughnessPush(benchmark::State& state) {
    const bool paired = state.range(0) != 0;
    auto p = warm_engine(FeatureId::RoughnessStereo);
    auto& m = *p.roughness;
    const Signal s;
    for (auto _ : state) {
        run_ears(p, paired, [&] { m.left.push_samples(s.left); }, [&] { m.right.push_samples(s.right); });
    }
    state.SetLabel(mode_label(paired));
}
BENCHMARK(BM_RoughnessPush)->Arg(0)->Arg(1)->UseRealTime();

void BM_RoughnessCompute(benchmark::State& state) {
    const bool paired = state.range(0) != 0;
    auto p = warm_engine(FeatureId::RoughnessStereo);
    auto& m = *p.roughness;
    analysis::roughness::RoughnessResult l, r;
    for (auto _ : state) {
        run_ears(p, paired, [&] { l = m.left.compute(); }, [&] { r = m.right.compute(); });
        benchmark::DoNotOptimize(l.total + r.total);
    }
    state.SetLabel(mode_label(paired));
}
BENCHMARK(BM_RoughnessCompute)->Arg(0)->Arg(1)->UseRealTime();

// One ear's tonality stages per hop; the iteration time is that of the stage named by the argument.
void BM_TonalityStage(benchmark::State& state) {
    const int stage = static_cast<int>(state.range(0));
    auto p = warm_engine(FeatureId::TonalityHmsStereo);
    auto& m = p.tonality->left;
    const Signal s;
    using Clock = std::chrono::steady_clock;
    for (auto _ : state) {
        Clock::duration spent{};
        const auto timed = [&](int which, auto&& step) {
            const auto t0 = Clock::now();
            step();
            if (which == stage) spent = Clock::now() - t0;
        };
        timed(0, [&] { m.run_front_end(s.left); });
        timed(1, [&] { m.run_band_groups(); });
        timed(2, [&] { m.emit(); });
        timed(3, [&] { m.trim(); });
        m.readings.clear();
        state.SetIterationTime(std::chrono::duration<double>(spent).count());
    }
    static constexpr const char* kNames[] = {"front end", "band groups", "readings", "trim"};
    state.SetLabel(kNames[stage]);
}
// A fixed count: the untimed stages dominate each iteration, so a time target would take minutes.
BENCHMARK(BM_TonalityStage)->DenseRange(0, 3)->UseManualTime()->Iterations(256);

void BM_TonalityPush(benchmark::State& state) {
    const bool paired = state.range(0) != 0;
    auto p = warm_engine(FeatureId::TonalityHmsStereo);
    auto& m = *p.tonality;
    const Signal s;
    for (auto _ : state) {
        run_ears(p, paired, [&] { m.left.push_samples(s.left); }, [&] { m.right.push_samples(s.right); });
        m.left.readings.clear();
        m.right.readings.clear();
    }
    state.SetLabel(mode_label(paired));
}
BENCHMARK(BM_TonalityPush)->Arg(0)->Arg(1)->UseRealTime();

// A node as the hop loop runs it (argument 0: roughness, 1: tonality): paired push every hop;
// roughness computes and publishes every fourth hop, tonality pairs readings and publishes the
// newest pair of hops that complete one.
void BM_NodeHop(benchmark::State& state) {
    const bool tonality = state.range(0) != 0;
    auto p = warm_engine(tonality ? FeatureId::TonalityHmsStereo : FeatureId::RoughnessStereo);
    const Signal s;
    for (auto _ : state) {
        fill_pending(p, s, tonality);
        HopContext ctx;
        if (tonality) {
            analysis::engine::run_tonality_hms_node(p, ctx);
        } else {
            analysis::engine::run_roughness_node(p, ctx);
        }
    }
    state.SetLabel(tonality ? "tonality" : "roughness");
}
BENCHMARK(BM_NodeHop)->Arg(0)->Arg(1)->UseRealTime();

}  // namespace
