#pragma once
// The figures the settings panel shows about the realtime analyzer: publication rate, samples lost
// to overruns and to the backlog limit, snapshots produced, time since the last publication, and
// per node its call rate and mean and maximum time per call. Kept by the shell on the main thread.
#include <chrono>
#include <cstdint>
#include <optional>
#include <span>
#include <string_view>
#include <vector>

#include "analysis/engine/instrumentation.hpp"
#include "analysis/metrics.hpp"

namespace analysis {

// One row of the node table.
struct AnalysisNodeHealth {
    std::string_view name;
    uint64_t calls = 0;            // since the analyzer started
    float mean_ms = 0.0f;          // per call, over the last interval
    float max_ms = 0.0f;           // longest single call since the analyzer started
    float calls_per_second = 0.0f;  // over the last interval
    bool operator==(const AnalysisNodeHealth&) const = default;
};

struct AnalysisHealthSnapshot {
    std::vector<AnalysisNodeHealth> nodes;
    std::optional<std::chrono::duration<double>> since_last_publish;  // absent until a publication is seen
    uint64_t published_stores = 0;
    uint64_t overrun_samples = 0;
    uint64_t backlog_samples = 0;
    uint64_t skipped_samples = 0;
    uint64_t snapshot_clones = 0;
    float publish_rate = 0.0f;  // smoothed, per second
    float overrun_rate = 0.0f;  // per second over the last interval, like the three below
    float backlog_rate = 0.0f;
    float skipped_rate = 0.0f;
    float clone_rate = 0.0f;
};

struct AnalysisHealthTracker {
    std::optional<double> last_update;   // seconds
    std::optional<double> last_publish;  // time of the update that last saw publications grow
    std::vector<AnalysisNodeHealth> nodes;  // rows of the last interval with a positive length
    std::optional<AnalysisMetricsSnapshot> previous;
    float publish_rate = 0.0f;
    bool publish_rate_ready = false;

    // Back to the initial state; called whenever a new analyzer starts its counters from 0.
    void reset();

    // Takes the analyzer's counters at time `t` (seconds on the caller's monotonic clock; a non-finite
    // time repeats the previous one). The first update after a reset only records its snapshot.
    AnalysisHealthSnapshot update(const AnalysisMetricsSnapshot& metrics, double t);
};

// Rows for the nodes whose call count grew between `previous` and `current`, matched by name (a
// node missing from `previous` counts from 0), over an interval of `dt` seconds.
std::vector<AnalysisNodeHealth> recent_node_timings(std::span<const engine::NodeTimingSnapshot> current,
                                                    std::span<const engine::NodeTimingSnapshot> previous,
                                                    double dt);

}  // namespace analysis
