#include "analysis/analysis.hpp"

#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cmath>
#include <cstdint>
#include <cstdio>
#include <functional>
#include <limits>
#include <memory>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include "analysis/engine/processor.hpp"
#include "audio/sample_rings.hpp"
#include "feature.hpp"
#include "platform/fp_control.hpp"
#include "platform/thread.hpp"
#include "../support/recording_sink.hpp"

namespace {

using analysis::AnalysisMetricsSnapshot;
using analysis::RealtimeAnalyzer;
using analysis::RealtimeAnalyzerOptions;
using StoreHandle = std::shared_ptr<const analysis::store::FeatureStoreSnapshot>;

// Waits for a condition with a deadline generous enough for a loaded two-core machine under a
// sanitizer. Tests never depend on how fast the analyzer is, only on what it eventually does.
bool eventually(const std::function<bool()>& condition) {
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(60);
    while (!condition()) {
        if (std::chrono::steady_clock::now() > deadline) return false;
        std::this_thread::sleep_for(std::chrono::milliseconds(1));
    }
    return true;
}

// A cheap feature whose node emits at every hop: spectral statistics of the 8192-point transform.
feature::FeatureRequestSet every_hop_requests() {
    feature::FeatureRequestSet set;
    set.insert(feature::requests::latest_only(feature::FeatureId::SpectralCentroidStereo));
    return set;
}

RealtimeAnalyzerOptions options_at(float sample_rate, bool enabled = true) {
    return {.sample_rate = sample_rate, .gain = 1.0f, .enabled = enabled, .requests = every_hop_requests()};
}

// Appends `count` samples of a 440 Hz tone to both rings, in chunks of at most an eighth of a ring.
void write_tone(audio::StereoAudioBuffer& rings, uint64_t count, float sample_rate = 48000.0f) {
    std::vector<float> chunk;
    uint64_t index = rings.left.total_written();
    while (count > 0) {
        const uint64_t k = std::min<uint64_t>(count, rings.left.margin());
        chunk.resize(k);
        for (uint64_t j = 0; j < k; ++j) {
            chunk[j] = 0.25f * std::sin(6.2831853f * 440.0f * static_cast<float>(index + j) / sample_rate);
        }
        rings.left.write_chunk(chunk);
        rings.right.write_chunk(chunk);
        index += k;
        count -= k;
    }
}

bool is_silent_store(const StoreHandle& store, float sample_rate) {
    return store->generation == 0 && store->presentation == analysis::store::kNoPresentation &&
           store->sample_rate == sample_rate && store->stft_frame_index == 0;
}

// Runs `hook` on the analysis thread after every copy from the right ring (before the overwrite
// re-check). Must be set before the analyzer starts.
void on_right_read(audio::StereoAudioBuffer& rings, std::function<void()> hook) {
    rings.right.set_after_copy_hook_for_test(std::move(hook));
}

TEST(RealtimeAnalyzerConcurrency, DisabledAnalyzerOnlyCountsPausedPolls) {
    auto rings = audio::StereoAudioBuffer::create(65536);
    write_tone(*rings, 4096);
    RealtimeAnalyzer analyzer = RealtimeAnalyzer::with_requests(rings, options_at(44100.0f, false));
    EXPECT_TRUE(is_silent_store(analyzer.latest_store(), 44100.0f));
    ASSERT_TRUE(eventually([&] { return analyzer.metrics_snapshot().paused_polls >= 3; }));
    const AnalysisMetricsSnapshot m = analyzer.metrics_snapshot();
    EXPECT_EQ(m.published_stores, 0u);
    EXPECT_EQ(m.idle_polls, 0u);
    EXPECT_EQ(m.synthetic_samples, 0u);
    EXPECT_EQ(m.overrun_samples + m.backlog_samples, 0u);
    EXPECT_TRUE(is_silent_store(analyzer.latest_store(), 44100.0f));
}

// Before the first hop completes the store is the silent one for the analyzer's rate; the 512th
// sample completes the hop and the first publication carries this analyzer's generation.
TEST(RealtimeAnalyzerConcurrency, SilentStoreUntilTheFirstHop) {
    auto rings = audio::StereoAudioBuffer::create(65536);
    write_tone(*rings, 511);
    RealtimeAnalyzer analyzer = RealtimeAnalyzer::with_requests(rings, options_at(48000.0f));
    // Every idle poll comes after the read of the 511 samples.
    ASSERT_TRUE(eventually([&] { return analyzer.metrics_snapshot().idle_polls >= 1; }));
    const StoreHandle before = analyzer.latest_store();
    const AnalysisMetricsSnapshot m = analyzer.metrics_snapshot();
    if (m.synthetic_samples == 0) {  // no silence fed yet, so no hop can have completed
        EXPECT_TRUE(is_silent_store(before, 48000.0f));
        EXPECT_EQ(m.published_stores, 0u);
    }

    write_tone(*rings, 1);
    ASSERT_TRUE(eventually([&] { return analyzer.metrics_snapshot().published_stores >= 1; }));
    const StoreHandle first = analyzer.latest_store();
    EXPECT_GE(first->generation, 1u);
    EXPECT_EQ(first->presentation, 1);
    EXPECT_EQ(first->stft_frame_index % 512, 0u);
    EXPECT_GE(first->stft_frame_index, 512u);
}

// A writer delivering 512-sample blocks in time: every block is one published hop, nothing is lost
// or dropped, no silence is made up, and every publication the reader sees is newer than the last.
TEST(RealtimeAnalyzerConcurrency, SteadyBlocksArePublishedHopByHop) {
    auto rings = audio::StereoAudioBuffer::create(65536);
    write_tone(*rings, 1024);
    std::optional<RealtimeAnalyzer> analyzer;
    analyzer.emplace(RealtimeAnalyzer::with_requests(rings, options_at(48000.0f)));

    // The writer stays at most three blocks ahead of what was published from its own blocks, so the
    // analyzer never has more than 2048 samples pending, and keeps writing until told to stop, so it
    // never goes idle. It notes its longest stall: a machine that starves it for longer than the
    // analyzer waits before it makes up silence leaves nothing to say about made-up silence.
    std::atomic<bool> writing{true};
    std::atomic<uint64_t> blocks{2};
    std::atomic<int64_t> longest_stall_us{0};
    std::thread writer([&] {
        auto last = std::chrono::steady_clock::now();
        while (writing.load()) {
            const auto now = std::chrono::steady_clock::now();
            const int64_t stall = std::chrono::duration_cast<std::chrono::microseconds>(now - last).count();
            if (stall > longest_stall_us.load()) longest_stall_us.store(stall);
            last = now;
            const AnalysisMetricsSnapshot m = analyzer->metrics_snapshot();
            if (blocks.load() + m.synthetic_samples / 512 < m.published_stores + 3) {
                write_tone(*rings, 512);
                blocks.fetch_add(1);
            } else {
                std::this_thread::sleep_for(std::chrono::microseconds(200));
            }
        }
    });

    uint64_t last_index = 0;
    uint64_t generation = 0;
    bool ordered = true;
    const bool reached = eventually([&] {
        const StoreHandle store = analyzer->latest_store();
        if (store->generation != 0) {
            if (generation == 0) generation = store->generation;
            ordered = ordered && store->generation == generation && store->stft_frame_index >= last_index;
            last_index = store->stft_frame_index;
        }
        return analyzer->metrics_snapshot().published_stores >= 200;
    });
    const AnalysisMetricsSnapshot during = analyzer->metrics_snapshot();
    writing.store(false);
    writer.join();
    ASSERT_TRUE(reached);
    EXPECT_TRUE(ordered);
    EXPECT_EQ(during.backlog_samples, 0u);
    EXPECT_EQ(during.overrun_samples, 0u);
    EXPECT_EQ(during.skipped_samples, 0u);
    if (longest_stall_us.load() < 25'000) {
        EXPECT_EQ(during.synthetic_samples, 0u);
    } else {
        std::printf("writer stalled for %lld us: made-up silence not checked\n",
                    static_cast<long long>(longest_stall_us.load()));
    }

    // Once the last block is analysed, every snapshot the engine produced has been published.
    const uint64_t written_hops = blocks.load();
    ASSERT_TRUE(eventually([&] {
        const AnalysisMetricsSnapshot m = analyzer->metrics_snapshot();
        return m.published_stores >= written_hops && m.published_stores == m.snapshot_clones;
    }));
    const AnalysisMetricsSnapshot settled = analyzer->metrics_snapshot();
    if (settled.synthetic_samples == 0) {
        EXPECT_EQ(settled.published_stores, written_hops);
    }
    const auto spectral_stats = settled.node_timings[9];
    EXPECT_EQ(spectral_stats.name, "spectral_stats");
    EXPECT_GE(spectral_stats.calls, written_hops);
}

// Built disabled, the analyzer keeps its start cursor (0); samples written meanwhile are, once it is
// enabled, either gone from the readable part of the ring (overrun) or beyond the newest 2048
// (backlog). The ring of 8192 keeps 7168 readable samples of the 20000 written.
TEST(RealtimeAnalyzerConcurrency, PauseTurnsIntoOverrunAndBacklog) {
    auto rings = audio::StereoAudioBuffer::create(8192);
    RealtimeAnalyzer analyzer = RealtimeAnalyzer::with_requests(rings, options_at(48000.0f, false));
    ASSERT_TRUE(eventually([&] { return analyzer.metrics_snapshot().paused_polls >= 1; }));
    write_tone(*rings, 20000);
    analyzer.set_enabled(true);
    ASSERT_TRUE(eventually([&] { return analyzer.metrics_snapshot().published_stores >= 4; }));
    const AnalysisMetricsSnapshot m = analyzer.metrics_snapshot();
    EXPECT_EQ(m.overrun_samples, 20000u - 7168u);
    EXPECT_EQ(m.backlog_samples, 7168u - 2048u);
    EXPECT_EQ(m.skipped_samples, 20000u - 2048u);
}

// Channels whose readable parts start at different indices are aligned to the later start: the
// cut of the earlier channel counts as overrun, and only the shorter length is analysed.
TEST(RealtimeAnalyzerConcurrency, ChannelsStartingApartAreAligned) {
    auto rings = audio::StereoAudioBuffer::create(8192);
    RealtimeAnalyzer analyzer = RealtimeAnalyzer::with_requests(rings, options_at(48000.0f, false));
    ASSERT_TRUE(eventually([&] { return analyzer.metrics_snapshot().paused_polls >= 1; }));
    std::vector<float> chunk(1000, 0.1f);
    for (int i = 0; i < 10; ++i) rings->left.write_chunk(chunk);
    for (int i = 0; i < 9; ++i) rings->right.write_chunk(chunk);
    analyzer.set_enabled(true);
    ASSERT_TRUE(eventually([&] { return analyzer.metrics_snapshot().published_stores >= 4; }));
    const AnalysisMetricsSnapshot m = analyzer.metrics_snapshot();
    EXPECT_EQ(m.overrun_samples, 10000u - 7168u);        // left's readable part starts at 2832
    EXPECT_EQ(m.backlog_samples, (9000u - 2832u) - 2048u);  // right ends at 9000
}

// Without input, the first 24 idle polls feed nothing; from then on silence goes in whole hops at
// 96 samples owed per poll (48 kHz), so the hops keep being published.
TEST(RealtimeAnalyzerConcurrency, SilenceIsSynthesisedInWholeHops) {
    auto rings = audio::StereoAudioBuffer::create(65536);
    write_tone(*rings, 1024);
    RealtimeAnalyzer analyzer = RealtimeAnalyzer::with_requests(rings, options_at(48000.0f));
    ASSERT_TRUE(eventually([&] { return analyzer.metrics_snapshot().synthetic_samples >= 1536; }));
    const uint64_t synthetic = analyzer.metrics_snapshot().synthetic_samples;
    const AnalysisMetricsSnapshot later = analyzer.metrics_snapshot();
    EXPECT_EQ(synthetic % 512, 0u);
    EXPECT_LE(synthetic, 96u * (later.idle_polls - 24));  // never ahead of real time
    EXPECT_GE(later.idle_polls, 40u);  // three hops owe 6 + 5 + 5 synthesising polls after the first 24
    EXPECT_EQ(later.overrun_samples + later.backlog_samples, 0u);
    // Every hop of silence is analysed and published like real input.
    EXPECT_TRUE(eventually([&] { return analyzer.metrics_snapshot().published_stores >= 2 + synthetic / 512; }));
}

TEST(RealtimeAnalyzerConcurrency, GenerationsStrictlyIncrease) {
    std::vector<uint64_t> generations;
    for (int run = 0; run < 3; ++run) {
        auto rings = audio::StereoAudioBuffer::create(65536);
        write_tone(*rings, 512);
        RealtimeAnalyzer analyzer = RealtimeAnalyzer::with_requests(rings, options_at(48000.0f));
        ASSERT_TRUE(eventually([&] { return analyzer.latest_store()->generation != 0; }));
        generations.push_back(analyzer.latest_store()->generation);
    }
    EXPECT_GE(generations[0], 1u);
    EXPECT_LT(generations[0], generations[1]);
    EXPECT_LT(generations[1], generations[2]);

    // Analyzers started at the same time from several threads get distinct generations.
    std::vector<std::optional<RealtimeAnalyzer>> analyzers(4);
    std::vector<std::shared_ptr<audio::StereoAudioBuffer>> rings(4);
    std::vector<std::thread> starters;
    for (size_t i = 0; i < analyzers.size(); ++i) {
        rings[i] = audio::StereoAudioBuffer::create(65536);
        write_tone(*rings[i], 512);
        starters.emplace_back([&, i] { analyzers[i].emplace(RealtimeAnalyzer::with_requests(rings[i], options_at(48000.0f))); });
    }
    for (std::thread& t : starters) t.join();
    std::vector<uint64_t> concurrent;
    for (auto& a : analyzers) {
        ASSERT_TRUE(eventually([&] { return a->latest_store()->generation != 0; }));
        EXPECT_GT(a->latest_store()->generation, generations[2]);
        concurrent.push_back(a->latest_store()->generation);
    }
    std::ranges::sort(concurrent);
    EXPECT_EQ(std::ranges::adjacent_find(concurrent), concurrent.end());
}

// The analyzer is told to stop between reading a block of four hops and analysing it: the block is
// abandoned and nothing more is published, and the last snapshot stays readable after the join.
TEST(RealtimeAnalyzerConcurrency, StopWithABlockInHandPublishesNothingMore) {
    auto rings = audio::StereoAudioBuffer::create(65536);
    write_tone(*rings, 512);
    std::atomic<RealtimeAnalyzer*> target{nullptr};
    std::atomic<bool> armed{false};
    std::atomic<bool> fired{false};
    std::atomic<uint64_t> published_at_stop{0};
    on_right_read(*rings, [&] {
        RealtimeAnalyzer* analyzer = target.load();
        if (analyzer == nullptr || !armed.load() || fired.load()) return;
        if (rings->right.total_written() < 512 + 2048) return;
        published_at_stop.store(analyzer->metrics_snapshot().published_stores);
        analyzer->request_stop();
        fired.store(true);
    });
    RealtimeAnalyzer analyzer = RealtimeAnalyzer::with_requests(rings, options_at(48000.0f));
    target.store(&analyzer);
    ASSERT_TRUE(eventually([&] { return analyzer.metrics_snapshot().published_stores >= 1; }));
    armed.store(true);
    write_tone(*rings, 2048);
    ASSERT_TRUE(eventually([&] { return fired.load(); }));
    analyzer.stop();
    const AnalysisMetricsSnapshot m = analyzer.metrics_snapshot();
    EXPECT_EQ(m.published_stores, published_at_stop.load());
    const StoreHandle last = analyzer.latest_store();
    EXPECT_LE(last->stft_frame_index, 512u + m.synthetic_samples);  // no hop of the abandoned block
    EXPECT_NE(last->generation, 0u);
}

// The thread names itself (cut to Linux's 15 bytes) and flushes denormals to zero.
TEST(RealtimeAnalyzerConcurrency, ThreadNameAndFloatingPointControl) {
    auto rings = audio::StereoAudioBuffer::create(65536);
    write_tone(*rings, 512);  // a read of nothing new copies nothing and skips the hook
    std::atomic<bool> seen{false};
    std::string name;
    platform::FpControl fp;
    on_right_read(*rings, [&] {
        if (seen.load()) return;
        name = platform::current_thread_name();
        fp = platform::capture_fp_control();
        seen.store(true);
    });
    RealtimeAnalyzer analyzer = RealtimeAnalyzer::with_requests(rings, options_at(48000.0f));
    ASSERT_TRUE(eventually([&] { return seen.load(); }));
    analyzer.stop();
    EXPECT_EQ(name, "auralith-analys");
    EXPECT_EQ(platform::flushes_to_zero(fp), platform::kFpControlSupported);
}

TEST(RealtimeAnalyzerConcurrency, StartAndStopAreLogged) {
    ScopedLogRecorder log;
    platform::script_qos_error(35);
    {
        auto rings = audio::StereoAudioBuffer::create(65536);
        RealtimeAnalyzer analyzer = RealtimeAnalyzer::with_requests(rings, options_at(44100.0f, false));
        ASSERT_TRUE(eventually([&] { return analyzer.metrics_snapshot().paused_polls >= 1; }));
    }
    platform::script_qos_error(std::nullopt);
    EXPECT_EQ(log.records(), (std::vector<std::string>{
                                 "auralith::analysis::ear_split|warning|Could not set user-initiated QoS for DSP "
                                 "thread (error 35)",
                                 "auralith::analysis|info|Starting fixed-hop analysis thread (sample_rate=44100 Hz, "
                                 "hop=512)",
                                 "auralith::analysis|info|Stopped fixed-hop analysis thread",
                             }));
}

// An engine that cannot be built ends the thread with an error line; the analyzer keeps serving the
// silent store and is dropped normally.
TEST(RealtimeAnalyzerConcurrency, EngineFailureIsLoggedNotHidden) {
    ScopedLogRecorder log;
    const float nan = std::numeric_limits<float>::quiet_NaN();
    auto rings = audio::StereoAudioBuffer::create(65536);
    write_tone(*rings, 4096);
    std::optional<RealtimeAnalyzer> analyzer;
    analyzer.emplace(RealtimeAnalyzer::with_requests(rings, options_at(nan)));
    const std::string failure =
        "auralith::analysis|error|Fixed-hop analysis thread failed: analysis sample rate must be finite and positive";
    ASSERT_TRUE(eventually([&] { return std::ranges::count(log.records(), failure) == 1; }));
    const StoreHandle store = analyzer->latest_store();
    EXPECT_EQ(store->generation, 0u);
    EXPECT_TRUE(std::isnan(store->sample_rate));
    EXPECT_EQ(analyzer->metrics_snapshot().published_stores, 0u);
    analyzer.reset();
    EXPECT_EQ(log.records(),
              (std::vector<std::string>{
                  "auralith::analysis|info|Starting fixed-hop analysis thread (sample_rate=NaN Hz, hop=512)", failure}));
}

// A sliding constant-Q transform forgets a sound only after its longest window (7.5 s) of silence;
// the reset clears it and its views, so the next hop of silence reads exactly zero.
TEST(RealtimeAnalyzer, ConstantQResetLeavesNoRinging) {
    using namespace analysis::engine;
    std::vector<float> tone(4096);
    for (size_t i = 0; i < tone.size(); ++i) tone[i] = 0.5f * std::sin(6.2831853f * 110.0f * static_cast<float>(i) / 48000.0f);
    const std::vector<float> silence(512, 0.0f);
    const auto never = [] { return false; };
    const auto all_zero = [](const std::vector<float>& v) { return std::ranges::all_of(v, [](float x) { return x == 0.0f; }); };
    for (bool reset : {false, true}) {
        SCOPED_TRACE(reset ? "reset" : "no reset");
        feature::FeatureRequestSet requests;
        requests.insert(feature::requests::latest_only(feature::FeatureId::CqtMagnitudeStereo));
        requests.insert(feature::requests::latest_only(feature::FeatureId::CqtOctaveFoldStereo));
        AnalysisOptions options;
        options.scene_analyzer_flag = 1;  // constant-Q output from the first hop
        AnalysisProcessor processor = AnalysisProcessor::with_options(
            512, requests, options, std::make_shared<AnalysisInstrumentation>(), 48000.0f);
        processor.process_samples_cancellable(tone, tone, 1.0f, never);
        ASSERT_FALSE(all_zero(processor.views.cqt_magnitude.left));
        if (reset) {
            analysis::reset_constant_q(processor);
            EXPECT_TRUE(all_zero(processor.views.cqt_magnitude.left) && all_zero(processor.views.cqt_magnitude.right));
            EXPECT_TRUE(all_zero(processor.views.cqt_octave_fold.left) && all_zero(processor.views.cqt_octave_fold.right));
        }
        const ProcessorOutput out = processor.process_samples_cancellable(silence, silence, 1.0f, never);
        ASSERT_EQ(out.snapshots.size(), 1u);
        const AnalysisSnapshot& hop = out.snapshots[0];
        EXPECT_EQ(all_zero(*hop.cqt_magnitude_left) && all_zero(*hop.cqt_magnitude_right), reset);
        if (reset) {
            EXPECT_TRUE(all_zero(*hop.cqt_octave_fold_left) && all_zero(*hop.cqt_octave_fold_right));
        }
    }
}

// The anchor in the thread's start-up: a custom valid one is announced, an invalid one is replaced
// by 96 with an error line naming it in debug form.
TEST(RealtimeAnalyzer, AnchorLogTexts) {
    struct Case {
        float anchor;
        float used;
        std::vector<std::string> lines;
    };
    const float inf = std::numeric_limits<float>::infinity();
    const std::vector<Case> cases{
        {96.0f, 96.0f, {}},
        {150.0f, 150.0f, {"auralith::analysis|info|Analysis using custom virtual-SPL anchor: 150.0 dB SPL at full-scale sine"}},
        {std::numeric_limits<float>::quiet_NaN(), 96.0f,
         {"auralith::analysis|error|Invalid realtime virtual-SPL anchor NaN (full-scale sine SPL must be finite); "
          "using the deterministic default"}},
        {inf, 96.0f,
         {"auralith::analysis|error|Invalid realtime virtual-SPL anchor inf (full-scale sine SPL must be finite); "
          "using the deterministic default"}},
        {-inf, 96.0f,
         {"auralith::analysis|error|Invalid realtime virtual-SPL anchor -inf (full-scale sine SPL must be finite); "
          "using the deterministic default"}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.anchor);
        ScopedLogRecorder log;
        EXPECT_EQ(analysis::realtime_anchor(c.anchor), c.used);
        EXPECT_EQ(log.records(), c.lines);
    }
}

}  // namespace
