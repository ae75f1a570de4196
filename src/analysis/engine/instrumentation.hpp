#pragma once
// Per-node call counts and run times, and the count of snapshots handed out. Written only by the
// engine's thread, read concurrently by the metrics reader; every counter only ever grows.
#include <array>
#include <atomic>
#include <cstdint>
#include <string_view>

#include "analysis/engine/plan.hpp"

namespace analysis::engine {

// A plain copy of one node's counters. Each counter is read on its own, so a row is not one
// consistent cut.
struct NodeTimingSnapshot {
    std::string_view name;  // the node's text form
    uint64_t calls = 0;
    uint64_t total_ns = 0;
    uint64_t max_ns = 0;
};

struct AnalysisInstrumentation {
    std::array<std::atomic<uint64_t>, kNodeCount> calls{};
    std::array<std::atomic<uint64_t>, kNodeCount> total_ns{};
    std::array<std::atomic<uint64_t>, kNodeCount> max_ns{};
    std::atomic<uint64_t> snapshot_clones{0};

    // One run of a node: adds to its call count and total, and raises its maximum (never lowers it).
    void record_run(AnalysisNodeId id, uint64_t ns);

    // One row per node in evaluation order, active or not.
    std::array<NodeTimingSnapshot, kNodeCount> node_timing_snapshots() const;
};

}  // namespace analysis::engine
