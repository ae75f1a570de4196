#pragma once
// The realtime analyzer's counters: written by the analysis thread with atomic additions, read
// without a lock by the main thread every 250 ms for the health display.
#include <array>
#include <atomic>
#include <cstdint>
#include <memory>

#include "analysis/engine/instrumentation.hpp"
#include "analysis/engine/plan.hpp"

namespace analysis {

// A plain copy of the counters. Each is read once on its own, so the copy is not one consistent cut.
struct AnalysisMetricsSnapshot {
    std::array<engine::NodeTimingSnapshot, engine::kNodeCount> node_timings{};  // every node, in order
    uint64_t paused_polls = 0;
    uint64_t idle_polls = 0;
    uint64_t synthetic_samples = 0;
    uint64_t overrun_samples = 0;
    uint64_t backlog_samples = 0;
    uint64_t skipped_samples = 0;  // overrun plus backlog, saturating
    uint64_t published_stores = 0;
    uint64_t snapshot_clones = 0;  // snapshots the engine produced
};

// Totals since the analyzer started; they only ever grow.
struct AnalysisMetrics {
    std::shared_ptr<engine::AnalysisInstrumentation> instrumentation;  // the engine's own counters
    std::atomic<uint64_t> paused_polls{0};       // turns spent disabled
    std::atomic<uint64_t> idle_polls{0};         // turns that found no new sample pair
    std::atomic<uint64_t> synthetic_samples{0};  // silent samples per channel fed for missing input
    std::atomic<uint64_t> overrun_samples{0};    // lost in the rings, or cut to align the channels
    std::atomic<uint64_t> backlog_samples{0};    // dropped beyond the pending limit
    std::atomic<uint64_t> published_stores{0};

    AnalysisMetricsSnapshot snapshot() const;
};

}  // namespace analysis
