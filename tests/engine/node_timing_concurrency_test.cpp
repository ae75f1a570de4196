/*
 * Checks that node timing counters stay consistent while threads share them. In the first test, a
 * reader thread polls timing snapshots and the clone counter while the engine processes audio; it
 * flags any value that ever goes down, and the final counts must match the hops run. In the second
 * test, four threads record runs for one node at once; no call may be lost, and the largest
 * duration must win.
 */
#include <gtest/gtest.h>

#include <atomic>
#include <thread>
#include <vector>

#include "analysis/engine/processor.hpp"
#include "engine_test_support.hpp"

namespace {

using namespace engine_test;
using analysis::engine::AnalysisNodeId;
using analysis::engine::index;
using analysis::engine::kNodeCount;

TEST(NodeTimingConcurrency, ReaderSeesCountersThatNeverDecrease) {
    auto timing = std::make_shared<AnalysisInstrumentation>();
    // The shared instrumentation is handed to the processor, so the engine writes into the same
    // object the reader polls.
    auto p = make_processor(stft_family_requests(), 48000.0f, {}, timing);
    const Stereo signal = music_like(24 * 512);
    std::atomic<bool> done{false};
    std::atomic<uint64_t> reads{0};
    std::atomic<bool> went_down{false};

    std::thread reader([&] {
        // The values from the previous poll, one slot per node, compared against each new
        // snapshot.
        std::array<uint64_t, kNodeCount> last_calls{};
        std::array<uint64_t, kNodeCount> last_max{};
        std::array<uint64_t, kNodeCount> last_total{};
        uint64_t last_clones = 0;
        // The acquire load pairs with the release store after processing, so the reader stops only
        // once every block has run.
        while (!done.load(std::memory_order_acquire)) {
            const auto rows = timing->node_timing_snapshots();
            const uint64_t clones = timing->snapshot_clones.load();
            for (std::size_t i = 0; i < kNodeCount; ++i) {
                // A drop in any of the three fields between two polls means a snapshot mixed old
                // and new values.
                if (rows[i].calls < last_calls[i] || rows[i].max_ns < last_max[i] || rows[i].total_ns < last_total[i]) {
                    went_down = true;
                }
                last_calls[i] = rows[i].calls;
                last_max[i] = rows[i].max_ns;
                last_total[i] = rows[i].total_ns;
            }
            if (clones < last_clones) went_down = true;
            last_clones = clones;
            reads.fetch_add(1);
        }
    });
    // 24 × 512 samples fed in blocks of 256 complete one hop every two blocks, giving 24
    // snapshots.
    const auto snapshots = run_in_blocks(p, signal, 256);
    done.store(true, std::memory_order_release);
    reader.join();

    EXPECT_FALSE(went_down.load());
    // Proves at least one poll overlapped the run, so the monotonic check was not vacuous.
    EXPECT_GT(reads.load(), 0u);
    EXPECT_EQ(snapshots.size(), 24u);
    // One snapshot clone per published snapshot, and the StftViews node ran exactly once per hop.
    EXPECT_EQ(timing->snapshot_clones.load(), 24u);
    EXPECT_EQ(timing->calls[index(AnalysisNodeId::StftViews)].load(), 24u);
}

TEST(NodeTimingConcurrency, CompetingWritersKeepTheLargestRun) {
    // The engine has one writer, but the compare-and-swap must hold its ground against any other.
    AnalysisInstrumentation timing;
    constexpr int kThreads = 4;
    constexpr uint64_t kRuns = 20000;
    std::vector<std::thread> writers;
    for (int t = 0; t < kThreads; ++t) {
        writers.emplace_back([&timing, t] {
            // Seeds t + 1 give each thread its own sequence of durations.
            Lcg random(static_cast<uint32_t>(t + 1));
            for (uint64_t i = 0; i < kRuns; ++i) {
                const auto ns = static_cast<uint64_t>((random.next() + 1.0f) * 1e6f);
                timing.record_run(AnalysisNodeId::Roughness, ns);
            }
            // A single extra run, larger than the random ones, which accounts for the + 1 in the
            // expected call count.
            if (t == 2) timing.record_run(AnalysisNodeId::Roughness, 5'000'000);
        });
    }
    for (auto& w : writers) w.join();
    const auto row = timing.node_timing_snapshots()[index(AnalysisNodeId::Roughness)];
    // Every increment from every thread must land; a lost update would leave fewer than 80001
    // calls.
    EXPECT_EQ(row.calls, kThreads * kRuns + 1);
    EXPECT_EQ(row.max_ns, 5'000'000u);
}

}  // namespace
