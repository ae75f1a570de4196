/*
 * Copies each atomic counter of the realtime analyzer and the engine's node timings into a plain
 * snapshot for the main thread. Relaxed loads give each value atomically but impose no ordering
 * between counters. The instrumentation pointer must be set before this is called.
 */
#include "analysis/metrics.hpp"

#include <limits>

namespace analysis {

AnalysisMetricsSnapshot AnalysisMetrics::snapshot() const {
    constexpr auto relaxed = std::memory_order_relaxed;
    AnalysisMetricsSnapshot s;
    s.paused_polls = paused_polls.load(relaxed);
    s.idle_polls = idle_polls.load(relaxed);
    s.synthetic_samples = synthetic_samples.load(relaxed);
    s.overrun_samples = overrun_samples.load(relaxed);
    s.backlog_samples = backlog_samples.load(relaxed);
    // The sum saturates at the largest value instead of wrapping, so a huge overrun count cannot
    // make skipped_samples small.
    s.skipped_samples = s.overrun_samples > std::numeric_limits<uint64_t>::max() - s.backlog_samples
                            ? std::numeric_limits<uint64_t>::max()
                            : s.overrun_samples + s.backlog_samples;
    s.published_stores = published_stores.load(relaxed);
    s.node_timings = instrumentation->node_timing_snapshots();
    s.snapshot_clones = instrumentation->snapshot_clones.load(relaxed);
    return s;
}

}  // namespace analysis
