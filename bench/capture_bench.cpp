// Capture front end: the tap worker's work per packet (decode, audibility scan, ring writes) at
// 512 and 4096 frames, the input callback's conversion per sample format, and the p99 of the
// source monitor's per-frame poll.
#include <benchmark/benchmark.h>

#include <algorithm>
#include <cmath>
#include <cstring>

#include "audio/core_audio_tap.hpp"
#include "audio/input_convert.hpp"
#include "audio/source_monitor.hpp"
#include "platform/coreaudio/control.hpp"

namespace {

void BM_TapWorkerPacket(benchmark::State& state) {
    const size_t frames = size_t(state.range(0));
    // One interleaved stereo 32-bit float packet, as the stand-in's taps deliver.
    orvex::capture::CaptureChunkBuffer chunk;
    chunk.bytes.resize(frames * 8);
    std::vector<float> samples(frames * 2);
    for (size_t i = 0; i < samples.size(); ++i) samples[i] = 0.25f * std::sin(0.01f * float(i));
    std::memcpy(chunk.bytes.data(), samples.data(), chunk.bytes.size());
    chunk.planes.push_back({0, chunk.bytes.size(), 2});
    chunk.frames = frames;
    const auto format = coreaudio::control::float32_format(48000.0, 2);
    orvex::capture::CapturedAudioChunk packet(chunk, format);
    auto rings = audio::StereoAudioBuffer::create(65536);
    std::vector<float> left, right;
    left.reserve(4096);
    right.reserve(4096);
    for (auto _ : state) {
        auto n = packet.decode_stereo_f32(left, right);
        const bool audible = audio::core_audio_tap::has_signal(left, right, *n);
        benchmark::DoNotOptimize(audible);
        audio::core_audio_tap::publish_packet(*rings, std::span<const float>(left), std::span<const float>(right), *n);
    }
    state.SetItemsProcessed(int64_t(state.iterations()) * int64_t(frames));
}
BENCHMARK(BM_TapWorkerPacket)->Arg(512)->Arg(4096);

template <audio::input::SampleFormat F>
void BM_InputConversion(benchmark::State& state) {
    using T = typename audio::input::Storage<F>::type;
    constexpr size_t kSamples = 2 * 512;  // one stereo callback of 512 frames
    std::vector<T> in(kSamples);
    for (size_t i = 0; i < kSamples; ++i) in[i] = T(i * 37);
    auto rings = audio::StereoAudioBuffer::create(65536);
    std::vector<float> sl(8192), sr(8192);
    for (auto _ : state)
        audio::input::write_interleaved<F>(*rings, 2, std::span<const T>(in), sl, sr);
    state.SetItemsProcessed(int64_t(state.iterations()) * int64_t(kSamples));
}
using enum audio::input::SampleFormat;
BENCHMARK(BM_InputConversion<I8>);
BENCHMARK(BM_InputConversion<I16>);
BENCHMARK(BM_InputConversion<I24>);
BENCHMARK(BM_InputConversion<I32>);
BENCHMARK(BM_InputConversion<I64>);
BENCHMARK(BM_InputConversion<U8>);
BENCHMARK(BM_InputConversion<U16>);
BENCHMARK(BM_InputConversion<U24>);
BENCHMARK(BM_InputConversion<U32>);
BENCHMARK(BM_InputConversion<U64>);
BENCHMARK(BM_InputConversion<F32>);
BENCHMARK(BM_InputConversion<F64>);

struct NoEvents : audio::SourceChangeEvents {
    bool try_recv() override { return false; }
};

// Poll once per simulated 16 ms frame; the discovery runs on its own thread as in the program.
// Reports the 99th percentile of one poll in nanoseconds.
void BM_MonitorPollP99(benchmark::State& state) {
    audio::SourceMonitorHooks hooks;
    hooks.events = []() -> std::expected<std::unique_ptr<audio::SourceChangeEvents>, std::string> {
        return std::make_unique<NoEvents>();
    };
    hooks.discover = [](const std::optional<audio::AudioSourceIdentity>&) {
        return std::vector<audio::AudioSourceInfo>(12, audio::system_source());
    };
    auto t = std::chrono::steady_clock::now();
    audio::AudioSourceMonitor monitor(t, hooks);
    std::vector<double> ns;
    ns.reserve(1 << 20);
    for (auto _ : state) {
        t += std::chrono::milliseconds(16);
        const auto a = std::chrono::steady_clock::now();
        auto list = monitor.poll(t, std::nullopt);
        const auto b = std::chrono::steady_clock::now();
        benchmark::DoNotOptimize(list);
        if (ns.size() < ns.capacity()) ns.push_back(double(std::chrono::duration_cast<std::chrono::nanoseconds>(b - a).count()));
    }
    std::sort(ns.begin(), ns.end());
    if (!ns.empty()) state.counters["p99_ns"] = ns[std::min(ns.size() - 1, size_t(double(ns.size()) * 0.99))];
}
BENCHMARK(BM_MonitorPollP99)->Iterations(20000);

}  // namespace
