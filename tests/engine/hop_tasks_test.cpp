// The nodes of a hop run side by side as tasks (each node once its prerequisites are done, the two
// ears of the peaks and the pitch salience apart) give the snapshots of the nodes run one after
// another: every view and frame position, and the frames of the families that now overlap.
#include <gtest/gtest.h>

#include <oneapi/tbb/task_arena.h>

#include <bit>
#include <cstring>
#include <limits>
#include <vector>

#include "analysis/engine/hop_tasks.hpp"
#include "analysis/engine/models_ahead.hpp"
#include "../support/run_speed.hpp"
#include "analysis/engine/processor.hpp"
#include "engine_test_support.hpp"
#include "util/panic.hpp"

namespace {

using namespace engine_test;
namespace engine = analysis::engine;
namespace store = analysis::store;

constexpr std::size_t kHop = 512;
constexpr std::size_t kBatchHops = 16;

template <class T>
bool same_bits(const store::SharedArray<T>& a, const store::SharedArray<T>& b) {
    if (!a || !b) return a == b;
    // memcmp may not be handed the null data of an empty array.
    return a->size() == b->size() && (a->empty() || std::memcmp(a->data(), b->data(), a->size() * sizeof(T)) == 0);
}
bool same_bits(float a, float b) { return std::bit_cast<uint32_t>(a) == std::bit_cast<uint32_t>(b); }

template <class Frame, class Check>
void expect_frames(const std::optional<Frame>& a, const std::optional<Frame>& b, const char* what, Check check) {
    ASSERT_EQ(a.has_value(), b.has_value()) << what;
    if (a) check(*a, *b);
}

// The frames of the families that run side by side, bit for bit.
void expect_same_families(const AnalysisSnapshot& a, const AnalysisSnapshot& b) {
    expect_frames(a.spectral_peaks, b.spectral_peaks, "peaks", [](const auto& x, const auto& y) {
        EXPECT_TRUE(same_bits(x.left, y.left));
        EXPECT_TRUE(same_bits(x.right, y.right));
        EXPECT_EQ(x.timing, y.timing);
    });
    expect_frames(a.pitch_salience, b.pitch_salience, "pitch", [](const auto& x, const auto& y) {
        for (auto ear : {&store::PitchSalienceFrame::left, &store::PitchSalienceFrame::right}) {
            EXPECT_TRUE(same_bits((x.*ear).salience, (y.*ear).salience));
            EXPECT_TRUE(same_bits((x.*ear).candidates, (y.*ear).candidates));
            EXPECT_TRUE(same_bits((x.*ear).harmonicity, (y.*ear).harmonicity));
            EXPECT_TRUE(same_bits((x.*ear).confidence, (y.*ear).confidence));
        }
        EXPECT_EQ(x.timing, y.timing);
    });
    expect_frames(a.dissonance, b.dissonance, "dissonance", [](const auto& x, const auto& y) {
        for (auto ear : {&store::DissonanceFrame::left, &store::DissonanceFrame::right}) {
            EXPECT_TRUE(same_bits((x.*ear).dyads, (y.*ear).dyads));
            EXPECT_TRUE(same_bits((x.*ear).dissonance, (y.*ear).dissonance));
            EXPECT_TRUE(same_bits((x.*ear).confidence, (y.*ear).confidence));
        }
    });
    expect_frames(a.loudness, b.loudness, "loudness", [](const auto& x, const auto& y) {
        EXPECT_TRUE(same_bits(x.left_specific_loudness, y.left_specific_loudness));
        EXPECT_TRUE(same_bits(x.right_specific_loudness, y.right_specific_loudness));
        EXPECT_EQ(x.timing, y.timing);
    });
    expect_frames(a.modulation, b.modulation, "modulation", [](const auto& x, const auto& y) {
        EXPECT_TRUE(same_bits(x.left.spectrum, y.left.spectrum));
        EXPECT_TRUE(same_bits(x.right.spectrum, y.right.spectrum));
        EXPECT_TRUE(same_bits(x.left.fluctuation, y.left.fluctuation));
    });
    expect_frames(a.partial_tracks, b.partial_tracks, "partials", [](const auto& x, const auto& y) {
        EXPECT_TRUE(same_contents(x.left, y.left));
        EXPECT_TRUE(same_contents(x.right, y.right));
    });
    EXPECT_EQ(a.tuning, b.tuning);
    EXPECT_EQ(a.vibrato, b.vibrato);
    EXPECT_EQ(a.annoyance, b.annoyance);
    EXPECT_EQ(a.broadcast_loudness, b.broadcast_loudness);
}

// The engine with its models run ahead batch by batch (on the calling thread), the hop loop of each
// batch run inside `arena` when there is one.
std::vector<AnalysisSnapshot> run(AnalysisProcessor& p, const Stereo& s, tbb::task_arena* arena) {
    std::vector<AnalysisSnapshot> all;
    const std::size_t hops = s.left.size() / kHop;
    for (std::size_t first = 0; first < hops; first += kBatchHops) {
        const std::size_t count = std::min(kBatchHops, hops - first);
        const auto left = std::span(s.left).subspan(first * kHop, count * kHop);
        const auto right = std::span(s.right).subspan(first * kHop, count * kHop);
        if (!engine::ahead_tasks(p).empty()) {
            engine::AheadBatch& batch = engine::open_ahead_batch(p, count);
            for (const engine::AheadTask task : engine::ahead_tasks(p)) engine::run_ahead_task(p, task, left, right, 1.0f, batch);
            engine::begin_ahead_batch(p, batch);
        }
        const auto hop_loop = [&] {
            auto out = p.process_samples_cancellable(left, right, 1.0f, kNever);
            for (auto& snap : out.snapshots) all.push_back(std::move(snap));
        };
        if (arena) {
            arena->execute(hop_loop);
        } else {
            hop_loop();
        }
    }
    return all;
}

FeatureRequestSet every_feature() {
    std::vector<FeatureRequest> all;
    for (std::size_t i = 0; i < feature::kFeatureCount; ++i) all.push_back(latest(static_cast<FeatureId>(i)));
    return set_of(all);
}

TEST(HopTasks, SnapshotsAreThoseOfTheNodesInOrder) {
    struct Case {
        const char* name;
        FeatureRequestSet requests;
        float rate;
        uint8_t presentation;
        uint8_t scene_analyzer = 0;  // constant-Q frames from the first hop on
    };
    const Case cases[] = {
        {"every feature, ears, 48 kHz", every_feature(), 48000.0f, 1},
        {"offline set, microphone, 44.1 kHz", FeatureRequestSet::from_requests(feature::requests::kOffline), 44100.0f, 0},
        {"streamed views only, 48 kHz",
         set_of({gpu_only(FeatureId::StftMagnitudeStereo), gpu_only(FeatureId::CqtMagnitudeStereo),
                 gpu_only(FeatureId::CqtOctaveFoldStereo)}),
         48000.0f, 1, 1},
        {"every feature, constant-Q from the start, 44.1 kHz", every_feature(), 44100.0f, 1, 1},
    };
    // More than one batch, the infinity in the second; emulated and sanitized runs stop soon after it.
    const std::size_t hops = test_support::kReducedRun ? 24 : 40;
    Stereo signal = music_like(hops * kHop + 100);
    signal.right[9000] = std::numeric_limits<float>::infinity();  // reaches every node as 0
    tbb::task_arena arena(4);
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        AnalysisOptions options;
        options.presentation = c.presentation;
        options.scene_analyzer_flag = c.scene_analyzer;
        auto serial = make_processor(c.requests, c.rate, options);
        auto tasks = make_processor(c.requests, c.rate, options);
        engine::enable_models_ahead(serial, kBatchHops, false);
        engine::enable_models_ahead(tasks, kBatchHops, false);
        engine::enable_hop_tasks(tasks);

        const auto expected = run(serial, signal, nullptr);
        const auto got = run(tasks, signal, &arena);
        ASSERT_EQ(got.size(), expected.size());
        ASSERT_GT(got.size(), kBatchHops);
        for (std::size_t i = 0; i < got.size(); ++i) {
            SCOPED_TRACE(testing::Message() << "snapshot " << i);
            expect_same_snapshot(got[i], expected[i], c.name);
            expect_same_families(got[i], expected[i]);
        }
        // Every node ran as often as in the serial engine.
        const auto a = serial.instrumentation->node_timing_snapshots();
        const auto b = tasks.instrumentation->node_timing_snapshots();
        for (std::size_t n = 0; n < a.size(); ++n) EXPECT_EQ(a[n].calls, b[n].calls) << a[n].name;
    }
}

TEST(HopTasks, PerEarModelsMustRunAheadFirst) {
    auto p = make_processor(set_of({latest(FeatureId::RoughnessStereo)}));
    EXPECT_THROW(engine::enable_hop_tasks(p), util::Panic);
    engine::enable_models_ahead(p, 8, false);
    EXPECT_NO_THROW(engine::enable_hop_tasks(p));
}

}  // namespace
