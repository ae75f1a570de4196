// The Chroma 2 scene's CPU step per displayed frame on scripted streams. Each benchmark steps
// 10,000 display frames at 60 Hz (one or two analysis hops each at 48 kHz); only the step is timed,
// and the median and 99th percentile frame times are reported as counters (microseconds).
#include <benchmark/benchmark.h>

#include <algorithm>
#include <chrono>
#include <cmath>
#include <memory>
#include <random>
#include <vector>

#include "../tests/support/snapshot_builder.hpp"
#include "scene/chroma_disk2/stages.hpp"

namespace cd2 = scene::chroma_disk2;

namespace {

// The five scripted input kinds; each one changes which frames a hop writes and how often onsets
// and dyads appear.
enum class Stream { steady_tone, noise, onsets, dense_dyads, two_ears };

// Builds the snapshot for each hop. The random generator is seeded with 11, so every run gets the
// same sequence of frames.
struct Script {
    Stream kind;
    std::mt19937 rng{11};
    SnapshotBuilder b{8};
    uint64_t pos = 0;
    int hop_count = 0;
    std::vector<float> cqt = std::vector<float>(cd2::kTotalBins, 0.0f);
    std::vector<float> flux = std::vector<float>(4096, 0.0f);

    explicit Script(Stream k) : kind(k) {
        // Must come before the other setup calls so that the fixed frames below are built with the
        // two-ears setting.
        if (kind == Stream::two_ears) b.two_ears();
        b.excitation(std::vector<float>(1024, 0.9f), std::vector<float>(1024, 0.8f))
            .loudness(12, 11, 14, 13, 1.4f, 1.3f)
            .vibrato(440, 5.5f, 30, 0.6f)
            .modulation({1, 2, 4, 8, 16}, {{0.1f, 0.5f, 0.3f, 0.2f, 0.1f}, 0.4f, 0.6f, 2.0f},
                        {{0.2f, 0.2f, 0.6f, 0.1f, 0.1f}, 0.5f, 0.5f, 2.0f});
    }

    float unit() { return std::uniform_real_distribution<float>(0.0f, 1.0f)(rng); }

    // Advances one analysis hop: new constant-Q, onset and (by stream) other frames.
    void hop() {
        // Each hop moves 512 samples; at 48 kHz that gives 93.75 hops per second.
        pos += 512;
        ++hop_count;
        const bool noisy = kind == Stream::noise;
        if (noisy) {
            for (float& x : cqt) x = 0.02f * unit();
        } else {
            std::fill(cqt.begin(), cqt.end(), 0.0005f);
            // Harmonic h goes to bin 576 + round(144·log2 h), capped at 1295, with level 0.5/h.
            // For example, h=3 lands on bin 804 and h=8 on bin 1008. This needs cqt to have at
            // least 1296 bins.
            for (int h = 1; h <= 8; ++h) cqt[static_cast<std::size_t>(std::min(576 + std::lround(144 * std::log2(h)), 1295L))] = 0.5f / h;
        }
        b.cqt_frame(pos, cqt, cqt);
        b.tonality(std::vector<float>(53, noisy ? 0.01f : 0.3f), std::vector<float>(53, noisy ? 0.02f : 0.25f));
        b.pitch({{440, 1.0f, noisy ? 0.1f : 0.9f}, {220, 0.5f, 0.5f}, {660, 0.4f, 0.4f}}, noisy ? 0.2f : 0.9f,
                {{441, 0.9f, 0.8f}}, 0.8f);

        // Onsets and two_ears spike on every 23rd hop, about 0.245 s apart. Noise spikes on about
        // 5% of hops at random. Steady tone and dense dyads never spike.
        const bool spike = (kind == Stream::onsets || kind == Stream::two_ears) ? hop_count % 23 == 0 : noisy && unit() < 0.05f;
        b.onset(pos, spike ? 1.0f : 0.05f + 0.02f * unit(), spike ? 0.9f : 0.05f);
        std::fill(flux.begin(), flux.end(), noisy ? 0.01f : 0.0f);
        if (spike) {
            // unit() is below 1, so each of the three marked bins falls in 20..619, well inside
            // the 4096 flux bins.
            for (int l = 0; l < 3; ++l) flux[static_cast<std::size_t>(20 + unit() * 600)] = 1.0f;
        }
        b.flux(pos, flux, flux, 8192);

        // Dense dyads and two_ears refresh dissonance and roughness on every hop with 16 dyads.
        // The other streams do it on every 4th hop with 3 dyads.
        if (kind == Stream::dense_dyads || kind == Stream::two_ears || hop_count % 4 == 0) {
            std::vector<analysis::store::Dyad> dyads;
            const int n = kind == Stream::dense_dyads || kind == Stream::two_ears ? 16 : 3;
            for (int i = 0; i < n; ++i) {
                // The lower tone spans 110 to 1760 Hz, four octaves. The upper tone sits 2% to 32%
                // above it.
                const float lo = 110.0f * std::exp2(unit() * 4.0f);
                dyads.push_back({lo, lo * (1.02f + 0.3f * unit()), 0.0f, 0.2f + unit(), 0.18f * unit()});
            }
            b.dissonance(pos, dyads, 0.9f, dyads, 0.8f);
            std::vector<float> rough(47, 0.0f);
            for (float& r : rough) r = unit();
            b.roughness(pos, rough, 0.8f, rough, 0.7f);
        }
    }
};

void run_stream(benchmark::State& state, Stream kind) {
    Script script(kind);
    auto scene_state = std::make_unique<cd2::Chroma2State>();
    cd2::Chroma2Settings settings;
    auto uniforms = std::make_unique<cd2::SceneUniforms>();
    std::vector<double> micros;
    micros.reserve(10000);
    int frame = 0;
    for (auto _ : state) {
        script.hop();
        // Two hops on even frames and one on odd frames gives 1.5 per frame, or 90 per second at
        // 60 Hz.
        if (frame % 2 == 0) script.hop();  // 60 Hz display over 93.75 hops per second
        const auto& snap = script.b.peek();
        // Only the step is timed. Building the snapshot stays outside because the benchmark uses
        // manual time.
        const auto t0 = std::chrono::steady_clock::now();
        cd2::step(*scene_state, settings, snap, 1.0f / 60.0f, 60.0f, *uniforms);
        const auto t1 = std::chrono::steady_clock::now();
        benchmark::DoNotOptimize(uniforms->counts);
        const double s = std::chrono::duration<double>(t1 - t0).count();
        state.SetIterationTime(s);
        micros.push_back(s * 1e6);
        ++frame;
    }
    std::sort(micros.begin(), micros.end());
    // With 10,000 samples this picks sorted element 5000.
    state.counters["median_us"] = micros[micros.size() / 2];
    // With 10,000 samples this picks index 9900. The min keeps the index inside the vector when
    // there are fewer samples.
    state.counters["p99_us"] = micros[std::min(micros.size() - 1, micros.size() * 99 / 100)];
}

}  // namespace

// The fixed 10,000 iterations match the reserve on micros, so the percentiles always come from
// exactly that many frames.
BENCHMARK_CAPTURE(run_stream, steady_tone, Stream::steady_tone)->Iterations(10000)->UseManualTime()->Unit(benchmark::kMicrosecond);
BENCHMARK_CAPTURE(run_stream, noise, Stream::noise)->Iterations(10000)->UseManualTime()->Unit(benchmark::kMicrosecond);
BENCHMARK_CAPTURE(run_stream, onsets_every_quarter_second, Stream::onsets)->Iterations(10000)->UseManualTime()->Unit(benchmark::kMicrosecond);
BENCHMARK_CAPTURE(run_stream, dense_dyads, Stream::dense_dyads)->Iterations(10000)->UseManualTime()->Unit(benchmark::kMicrosecond);
BENCHMARK_CAPTURE(run_stream, two_ears, Stream::two_ears)->Iterations(10000)->UseManualTime()->Unit(benchmark::kMicrosecond);
