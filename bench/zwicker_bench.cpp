// Cost of one loudness hop per ear (with and without the detail outputs) and of the low-band
// filter bank per sample, at 48 kHz with the engine's hop of 512.
#include <benchmark/benchmark.h>

#include <cmath>
#include <numbers>
#include <optional>
#include <random>
#include <vector>

#include "zwicker.hpp"

namespace {

// A broadband spectrum with a few strong partials, so every stage has work to do.
std::vector<float> program_spectrum() {
    std::vector<float> power(1024);
    std::mt19937 rng(7);
    std::uniform_real_distribution<float> jitter(0.5f, 1.5f);
    for (size_t k = 1; k < power.size(); ++k) power[k] = 1e-6f * jitter(rng) / static_cast<float>(k);
    for (size_t k : {9u, 19u, 43u, 87u, 171u}) power[k] += 1e-2f;
    return power;
}

void BM_AnalyzeChannel(benchmark::State& st) {
    const bool detailed = st.range(0) != 0;
    zwicker::ZwickerAnalyzer analyzer(48000.0f, 512, calibration::PsychoacousticCalibration{}, 0);
    zwicker::ZwickerChannelState channel;
    channel.audibility.assign(1024, 0.0f);
    const auto power = program_spectrum();
    zwicker::LowBandPowers low{};
    low.fill(1e-4f);
    for (auto _ : st) {
        analyzer.analyze_channel(power, low, channel, detailed);
        benchmark::DoNotOptimize(channel.loudness_sone);
    }
    st.SetLabel(detailed ? "detailed" : "plain");
}
BENCHMARK(BM_AnalyzeChannel)->Arg(0)->Arg(1);

void BM_LowBandFilterBankPush(benchmark::State& st) {
    zwicker::LowBandFilterBank bank(48000.0f, 512);
    std::vector<float> samples(512);
    for (size_t i = 0; i < samples.size(); ++i) {
        samples[i] = 0.3f * std::sin(2.0f * std::numbers::pi_v<float> * 100.0f * static_cast<float>(i) / 48000.0f);
    }
    for (auto _ : st) {
        for (float s : samples) bank.push(s);
        bank.finish_hop();
        benchmark::DoNotOptimize(bank.hop_ring.data());
    }
    st.SetItemsProcessed(st.iterations() * static_cast<int64_t>(samples.size()));
}
BENCHMARK(BM_LowBandFilterBankPush);

}  // namespace
