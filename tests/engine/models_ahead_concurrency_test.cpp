// The per-ear models run ahead of the hop loop, each ear's tonality and roughness on a thread of its
// own while the hop loop works through the batch before, give frames bit-identical to the hop-by-hop
// engine's: the same snapshots at the same hops, for ear signals and for a single microphone. (The
// tonality band groups as tasks are checked in tonality_group_tasks_test, apart: the task
// library's own hand-offs are invisible to the thread sanitizer.)
#include <gtest/gtest.h>

#include <bit>
#include <cstring>
#include <thread>
#include <vector>

#include "analysis/engine/models_ahead.hpp"
#include "analysis/engine/processor.hpp"
#include "engine_test_support.hpp"

namespace {

using namespace engine_test;
namespace engine = analysis::engine;

constexpr std::size_t kHop = 512;

// Two absent arrays match, and one absent array does not. Otherwise the sizes and raw bytes must
// match, so a differing NaN payload or the sign of a zero counts as a difference. memcmp is
// skipped on an empty array.
bool same_bits(const analysis::store::SharedF32& a, const analysis::store::SharedF32& b) {
    if (!a || !b) return a == b;
    return a->size() == b->size() && (a->empty() || std::memcmp(a->data(), b->data(), a->size() * sizeof(float)) == 0);
}
// Comparing the bit patterns makes NaN equal to itself and +0 differ from -0, which a
// floating-point == would not.
bool same_bits(float a, float b) { return std::bit_cast<uint32_t>(a) == std::bit_cast<uint32_t>(b); }

void expect_same_models(const analysis::AnalysisSnapshot& a, const analysis::AnalysisSnapshot& b) {
    ASSERT_EQ(a.tonality_hms.has_value(), b.tonality_hms.has_value());
    if (a.tonality_hms) {
        const auto& x = *a.tonality_hms;
        const auto& y = *b.tonality_hms;
        EXPECT_TRUE(same_bits(x.left_specific_tonality, y.left_specific_tonality));
        EXPECT_TRUE(same_bits(x.right_specific_tonality, y.right_specific_tonality));
        // Pointers to members let a single loop compare all eight per-ear scalar fields.
        for (auto m : {&analysis::store::TonalityHmsFrame::left_tonality_tuhms,
                       &analysis::store::TonalityHmsFrame::left_mean_tonality_tuhms,
                       &analysis::store::TonalityHmsFrame::left_smoothed_tonality_tuhms,
                       &analysis::store::TonalityHmsFrame::left_tonal_frequency_hz,
                       &analysis::store::TonalityHmsFrame::right_tonality_tuhms,
                       &analysis::store::TonalityHmsFrame::right_mean_tonality_tuhms,
                       &analysis::store::TonalityHmsFrame::right_smoothed_tonality_tuhms,
                       &analysis::store::TonalityHmsFrame::right_tonal_frequency_hz}) {
            EXPECT_TRUE(same_bits(x.*m, y.*m));
        }
        EXPECT_EQ(x.timing, y.timing);
    }
    ASSERT_EQ(a.roughness.has_value(), b.roughness.has_value());
    if (a.roughness) {
        EXPECT_TRUE(same_bits(a.roughness->left_specific_roughness, b.roughness->left_specific_roughness));
        EXPECT_TRUE(same_bits(a.roughness->right_specific_roughness, b.roughness->right_specific_roughness));
        EXPECT_TRUE(same_bits(a.roughness->left_roughness_asper, b.roughness->left_roughness_asper));
        EXPECT_TRUE(same_bits(a.roughness->right_roughness_asper, b.roughness->right_roughness_asper));
        EXPECT_TRUE(same_contents(a.roughness->bark_axis, b.roughness->bark_axis));
        EXPECT_EQ(a.roughness->timing, b.roughness->timing);
        EXPECT_EQ(a.roughness->decimated_rate, b.roughness->decimated_rate);
    }
    // The annoyance inputs are compared with plain equality, not bit by bit.
    EXPECT_EQ(a.annoyance, b.annoyance);
}

// As a caller runs it: batch n's models on their threads while the hop loop runs batch n - 1.
std::vector<analysis::AnalysisSnapshot> run_ahead(engine::AnalysisProcessor& p, const Stereo& s, std::size_t batch_hops) {
    std::vector<analysis::AnalysisSnapshot> all;
    const auto hop_loop = [&](std::size_t first_sample, std::size_t hops) {
        const std::size_t n = hops * kHop;
        auto out = p.process_samples_cancellable(std::span(s.left).subspan(first_sample, n),
                                                 std::span(s.right).subspan(first_sample, n), 1.0f, kNever);
        for (auto& snap : out.snapshots) all.push_back(std::move(snap));
    };
    // The hop count rounds down, so trailing samples short of a hop are never fed here.
    const std::size_t hops = s.left.size() / kHop;
    const engine::AheadBatch* waiting = nullptr;
    std::size_t waiting_first = 0;
    for (std::size_t first = 0; first < hops; first += batch_hops) {
        // The last batch may be short. For 72 hops, batches of 16 give 16, 16, 16, 16, 8, and
        // batches of 25 give 25, 25, 22.
        const std::size_t count = std::min(batch_hops, hops - first);
        // The waiting batch is begun before the next one is opened, and its hop loop runs while
        // the new batch's models are on their threads.
        if (waiting) engine::begin_ahead_batch(p, *waiting);
        engine::AheadBatch& batch = engine::open_ahead_batch(p, count);
        // Batches are opened in order, so each one must start at the hop after the previous batch
        // ended.
        EXPECT_EQ(batch.first_hop, first);
        const auto left = std::span(s.left).subspan(first * kHop, count * kHop);
        const auto right = std::span(s.right).subspan(first * kHop, count * kHop);
        std::vector<std::thread> threads;
        for (const engine::AheadTask task : engine::ahead_tasks(p)) {
            // The task is copied into each thread, while the batch and the span locals are
            // captured by reference. They must outlive the threads, which is why the join comes
            // before the end of the iteration.
            threads.emplace_back([&, task] { engine::run_ahead_task(p, task, left, right, 1.0f, batch); });
        }
        // The hop loop for batch n − 1 runs on this thread, concurrently with batch n's model
        // threads.
        if (waiting) hop_loop(waiting_first * kHop, waiting->hops);
        for (auto& t : threads) t.join();
        waiting = &batch;
        waiting_first = first;
    }
    // The final batch has no successor to overlap with, so it is begun and run on its own.
    if (waiting) {
        engine::begin_ahead_batch(p, *waiting);
        hop_loop(waiting_first * kHop, waiting->hops);
    }
    return all;
}

TEST(ModelsAheadConcurrency, FramesAreTheHopByHopFrames) {
    const auto requests = set_of({latest(FeatureId::RoughnessStereo), latest(FeatureId::TonalityHmsStereo),
                                  latest(FeatureId::AnnoyanceStereo)});
    struct Case {
        const char* name;
        float rate;
        uint8_t presentation;
        std::size_t batch_hops;
    };
    // One case uses ear signals at 48 kHz in batches of 16 hops. The other uses a single
    // microphone at 44.1 kHz in batches of 25, so that batches end on different hops.
    for (const Case c : {Case{"ears, 48 kHz", 48000.0f, 1, 16}, Case{"microphone, 44.1 kHz", 44100.0f, 0, 25}}) {
        SCOPED_TRACE(c.name);
        Stereo signal = music_like(72 * kHop + 300);  // the partial hop at the end reaches no model
        // Sample 7000 lies in hop 13, which is inside the first batch of either case.
        signal.left[7000] = std::numeric_limits<float>::quiet_NaN();  // reaches the models as 0
        analysis::engine::AnalysisOptions options;
        options.presentation = c.presentation;
        auto serial = make_processor(requests, c.rate, options);
        auto ahead = make_processor(requests, c.rate, options);
        engine::enable_models_ahead(ahead, c.batch_hops, false);
        // Four tasks run ahead: tonality and roughness for each ear.
        ASSERT_EQ(engine::ahead_tasks(ahead).size(), 4u);

        // The reference run feeds the same signal one hop per call, with models ahead off.
        const auto expected = run_in_blocks(serial, signal, kHop);
        const auto got = run_ahead(ahead, signal, c.batch_hops);
        ASSERT_EQ(got.size(), expected.size());
        std::size_t tonality = 0, roughness = 0;
        for (std::size_t i = 0; i < got.size(); ++i) {
            SCOPED_TRACE(testing::Message() << "snapshot " << i);
            expect_same_models(got[i], expected[i]);
            tonality += got[i].tonality_hms.has_value();
            roughness += got[i].roughness.has_value();
        }
        // These counts show that tonality and roughness frames were actually produced, so the
        // bitwise comparison was not made only on absent frames.
        EXPECT_GT(tonality, 50u);
        EXPECT_GT(roughness, 3u);
    }
}

// A request without per-ear models gives no ahead tasks, even with models ahead enabled, and no
// current ahead hop.
TEST(ModelsAheadConcurrency, OnlyEnginesWithPerEarModelsRunAhead) {
    auto p = make_processor(set_of({latest(FeatureId::MelBandsStereo)}));
    engine::enable_models_ahead(p, 8, false);
    EXPECT_TRUE(engine::ahead_tasks(p).empty());
    EXPECT_EQ(engine::current_ahead_hop(p), nullptr);
}

}  // namespace
