/*
 * These tests cover AnalysisHealthTracker, which takes cumulative metrics and a time on each
 * update. The first update only records. Later updates turn the counter differences into
 * per-second rates over the interval, smooth the publication rate, and track the time since the
 * last publication. reset returns the tracker to the unrecorded state. recent_node_timings is
 * checked on its own: it builds per-node rows from the differences between two timing lists.
 */
#include "analysis/health.hpp"

#include <gtest/gtest.h>

#include <cmath>
#include <limits>
#include <vector>

#include "analysis/engine/instrumentation.hpp"
#include "analysis/metrics.hpp"

namespace {

using analysis::AnalysisHealthTracker;
using analysis::AnalysisMetricsSnapshot;
using analysis::AnalysisNodeHealth;
using analysis::engine::NodeTimingSnapshot;

// The result is a snapshot in which only the cumulative publication count is set.
AnalysisMetricsSnapshot published(uint64_t stores) {
    AnalysisMetricsSnapshot m;
    m.published_stores = stores;
    return m;
}

void expect_no_interval_rates(const analysis::AnalysisHealthSnapshot& h) {
    EXPECT_EQ(h.overrun_rate, 0.0f);
    EXPECT_EQ(h.backlog_rate, 0.0f);
    EXPECT_EQ(h.skipped_rate, 0.0f);
    EXPECT_EQ(h.clone_rate, 0.0f);
}

TEST(AnalysisHealth, FirstUpdateOnlyRecords) {
    for (uint64_t stores : {uint64_t{0}, uint64_t{40}}) {
        SCOPED_TRACE(stores);
        AnalysisHealthTracker tracker;
        AnalysisMetricsSnapshot m = published(stores);
        m.overrun_samples = 700;
        // The timing fields are name, cumulative calls, total nanoseconds, and maximum
        // nanoseconds, going by the millisecond values expected in the node-row test.
        m.node_timings[0] = {"stft_views", 40, 4'000'000, 300'000};
        const auto h = tracker.update(m, 12.5);
        expect_no_interval_rates(h);
        EXPECT_EQ(h.publish_rate, 0.0f);
        EXPECT_TRUE(h.nodes.empty());
        EXPECT_EQ(h.overrun_samples, 700u);
        EXPECT_EQ(h.published_stores, stores);
        if (stores > 0) {
            ASSERT_TRUE(h.since_last_publish.has_value());
            EXPECT_EQ(h.since_last_publish->count(), 0.0);
        } else {
            // With no publication yet there is no time since the last one, rather than a zero
            // time.
            EXPECT_FALSE(h.since_last_publish.has_value());
        }
        EXPECT_EQ(tracker.last_update, 12.5);
    }
}

// 117 publications in 0.25 s set the rate to 468 exactly; from then on it is smoothed with a time
// constant of 0.5 s: 94 more in the next 0.25 s give 0.3935 x 376 + 0.6065 x 468.
TEST(AnalysisHealth, PublishRateStartsUnsmoothedThenAverages) {
    AnalysisHealthTracker tracker;
    tracker.update(published(0), 0.0);
    const auto second = tracker.update(published(117), 0.25);
    EXPECT_EQ(second.publish_rate, 468.0f);
    ASSERT_TRUE(second.since_last_publish.has_value());
    EXPECT_EQ(second.since_last_publish->count(), 0.0);
    const auto third = tracker.update(published(211), 0.5);
    const double a = 1.0 - std::exp(-0.5);
    EXPECT_NEAR(third.publish_rate, a * 376.0 + (1.0 - a) * 468.0, 1e-3);
    EXPECT_NEAR(third.publish_rate, 431.8, 0.01);

    // A stalled analyzer: the rate decays towards 0 and the time since the last publication grows.
    const auto stalled = tracker.update(published(211), 1.5);
    EXPECT_NEAR(stalled.publish_rate, std::exp(-2.0) * third.publish_rate, 1e-3);
    EXPECT_DOUBLE_EQ(stalled.since_last_publish->count(), 1.0);
}

TEST(AnalysisHealth, RateStaysUnknownUntilAnIntervalWithPublications) {
    AnalysisHealthTracker tracker;
    tracker.update(published(0), 0.0);
    EXPECT_EQ(tracker.update(published(0), 0.25).publish_rate, 0.0f);
    EXPECT_FALSE(tracker.publish_rate_ready);
    // 50 publications over the 0.5 s since the last update give 100 per second.
    EXPECT_EQ(tracker.update(published(50), 0.75).publish_rate, 100.0f);  // set, not smoothed from 0
    EXPECT_TRUE(tracker.publish_rate_ready);
}

TEST(AnalysisHealth, IntervalRatesOfTheLossCounters) {
    AnalysisHealthTracker tracker;
    AnalysisMetricsSnapshot m;
    m.overrun_samples = 100;
    m.backlog_samples = 50;
    m.snapshot_clones = 10;
    tracker.update(m, 1.0);
    m.overrun_samples += 1000;
    m.backlog_samples += 500;
    m.skipped_samples = m.overrun_samples + m.backlog_samples;
    m.snapshot_clones += 25;
    const auto h = tracker.update(m, 1.25);
    EXPECT_EQ(h.overrun_rate, 4000.0f);
    EXPECT_EQ(h.backlog_rate, 2000.0f);
    // The expected skipped rate is the sum of the overrun and backlog rates, 4000 + 2000. It is
    // not the change in skipped_samples, which would be 1650 / 0.25 = 6600. Clones are 25 / 0.25 =
    // 100.
    EXPECT_EQ(h.skipped_rate, 6000.0f);
    EXPECT_EQ(h.clone_rate, 100.0f);
    EXPECT_EQ(h.skipped_samples, 1650u);
    EXPECT_EQ(h.snapshot_clones, 35u);

    // Counters below the previous ones (a restart without a reset) give 0, not a huge rate.
    const auto lower = tracker.update(published(0), 1.5);
    expect_no_interval_rates(lower);
}

// Same time as the previous update, or a time that is not a number: no interval, rates 0, the rows
// of the last positive interval again, the publication rate unchanged.
TEST(AnalysisHealth, NoIntervalKeepsTheLastRows) {
    // Infinity is treated like a repeated time or NaN: last_update stays at 2.0.
    for (double repeat : {2.0, std::numeric_limits<double>::quiet_NaN(), std::numeric_limits<double>::infinity()}) {
        SCOPED_TRACE(repeat);
        AnalysisHealthTracker tracker;
        AnalysisMetricsSnapshot m = published(0);
        m.node_timings[0] = {"stft_views", 0, 0, 0};
        tracker.update(m, 1.75);
        m = published(100);
        m.overrun_samples = 50;
        m.node_timings[0] = {"stft_views", 100, 50'000'000, 900'000};
        const auto first = tracker.update(m, 2.0);
        ASSERT_EQ(first.nodes.size(), 1u);
        m.published_stores = 300;
        m.overrun_samples = 90;
        m.node_timings[0] = {"stft_views", 200, 90'000'000, 900'000};
        const auto again = tracker.update(m, repeat);
        expect_no_interval_rates(again);
        EXPECT_EQ(again.nodes, first.nodes);
        EXPECT_EQ(again.publish_rate, first.publish_rate);
        // The store count rose from 100 to 300, yet the time since publication stays 0, because no
        // interval passed.
        EXPECT_EQ(again.since_last_publish->count(), 0.0);
        EXPECT_EQ(tracker.last_update, 2.0);
    }
}

TEST(AnalysisHealth, NegativeTimeCountsAsZero) {
    AnalysisHealthTracker tracker;
    // The clamped time 0 also becomes the publication time, since one store is already counted.
    tracker.update(published(1), -3.0);
    EXPECT_EQ(tracker.last_update, 0.0);
    EXPECT_EQ(tracker.last_publish, 0.0);
}

TEST(AnalysisHealth, ResetForgetsEverything) {
    AnalysisHealthTracker tracker;
    tracker.update(published(0), 0.0);
    AnalysisMetricsSnapshot m = published(117);
    m.node_timings[3] = {"cqt_octave_fold", 5, 5000, 2000};
    tracker.update(m, 0.25);
    ASSERT_FALSE(tracker.nodes.empty());
    tracker.reset();
    EXPECT_FALSE(tracker.last_update || tracker.last_publish || tracker.previous);
    EXPECT_TRUE(tracker.nodes.empty());
    EXPECT_EQ(tracker.publish_rate, 0.0f);
    EXPECT_FALSE(tracker.publish_rate_ready);
    // A time of 0.0 right after the reset is accepted as a first update, not treated as a repeat.
    const auto h = tracker.update(published(3), 0.0);  // the first update after a reset only records
    EXPECT_TRUE(h.nodes.empty());
    EXPECT_EQ(h.publish_rate, 0.0f);
}

TEST(AnalysisHealth, NodeRowsCoverOnlyTheInterval) {
    const std::vector<NodeTimingSnapshot> previous{
        {"stft_views", 100, 40'000'000, 2'000'000},
        {"onset", 100, 1'000'000, 50'000},
        {"cqt_views", 0, 0, 0},
    };
    const std::vector<NodeTimingSnapshot> current{
        {"stft_views", 150, 65'000'000, 3'500'000},  // 50 calls, 25 ms in the interval
        {"onset", 100, 1'000'000, 50'000},           // not called: no row
        {"cqt_views", 20, 2'000'000, 400'000},
        {"roughness", 5, 500'000, 250'000},          // missing before: counted from 0
    };
    // stft_views did 50 calls in 25 ms, giving a mean of 0.5 ms and 50 / 0.5 = 100 per second. The
    // row's calls field keeps the cumulative 150, and max_ms is the cumulative maximum of 3.5 ms.
    // cqt_views gives 2 ms / 20 = 0.1 ms and 40 per second.
    const auto rows = analysis::recent_node_timings(current, previous, 0.5);
    const std::vector<AnalysisNodeHealth> expected{
        {"stft_views", 150, 0.5f, 3.5f, 100.0f},
        {"cqt_views", 20, 0.1f, 0.4f, 40.0f},
        {"roughness", 5, 0.1f, 0.25f, 10.0f},
    };
    ASSERT_EQ(rows.size(), expected.size());
    for (size_t i = 0; i < rows.size(); ++i) {
        SCOPED_TRACE(rows[i].name);
        EXPECT_EQ(rows[i].name, expected[i].name);
        EXPECT_EQ(rows[i].calls, expected[i].calls);
        EXPECT_FLOAT_EQ(rows[i].mean_ms, expected[i].mean_ms);
        EXPECT_FLOAT_EQ(rows[i].max_ms, expected[i].max_ms);
        EXPECT_FLOAT_EQ(rows[i].calls_per_second, expected[i].calls_per_second);
    }

    // Total time that went down (no reset between analyzers) gives a mean of 0, not a huge one.
    const std::vector<NodeTimingSnapshot> lower_time{{"stft_views", 160, 1'000, 3'500'000}};
    // The 60 new calls over 0.25 s still give 240 per second; only the mean is zeroed.
    const auto odd = analysis::recent_node_timings(lower_time, previous, 0.25);
    ASSERT_EQ(odd.size(), 1u);
    EXPECT_EQ(odd[0].mean_ms, 0.0f);
    EXPECT_EQ(odd[0].calls_per_second, 240.0f);
}

}  // namespace
