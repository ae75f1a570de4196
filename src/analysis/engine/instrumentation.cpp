/*
 * Accumulates each node's call count, total time and longest run in relaxed atomics, and copies
 * them into one plain row per node; relaxed order suffices because each counter is read and
 * updated on its own.
 */
#include "analysis/engine/instrumentation.hpp"

namespace analysis::engine {

void AnalysisInstrumentation::record_run(AnalysisNodeId id, uint64_t ns) {
    const std::size_t i = index(id);
    calls[i].fetch_add(1, std::memory_order_relaxed);
    total_ns[i].fetch_add(ns, std::memory_order_relaxed);
    uint64_t current = max_ns[i].load(std::memory_order_relaxed);
    // A failed exchange reloads `current`; stop once it is at least ns.
    while (ns > current && !max_ns[i].compare_exchange_weak(current, ns, std::memory_order_relaxed)) {
    }
}

std::array<NodeTimingSnapshot, kNodeCount> AnalysisInstrumentation::node_timing_snapshots() const {
    std::array<NodeTimingSnapshot, kNodeCount> rows{};
    for (const auto id : kAllNodes) {
        const std::size_t i = index(id);
        // Rows are placed by the node's index, not by loop position, so row i always describes
        // node index i.
        rows[i] = {name(id), calls[i].load(std::memory_order_relaxed), total_ns[i].load(std::memory_order_relaxed),
                   max_ns[i].load(std::memory_order_relaxed)};
    }
    return rows;
}

}  // namespace analysis::engine
