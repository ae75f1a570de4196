#pragma once
// The nodes of a hop side by side. A node waits only for its prerequisites in the node table, so
// once the hop's frames exist the families that do not read one another (the 8192-point family,
// the Zwicker family, broadcast loudness, the per-ear models' nodes) run as tasks of the task arena
// the caller runs in, each node starting as soon as its last prerequisite is done. Nodes that
// handle two ears alike may run the ears side by side too (both_ears).
//
// What keeps this race-free: a node writes only its own snapshot members, views and state, and
// reads those of its prerequisites; the flags a node leaves in the hop context (emitted, frame
// stamps) go to a context of its own and are gathered after the hop. The results are those of the
// nodes run one after another in plan order.
#include <array>
#include <atomic>
#include <cstddef>
#include <memory>
#include <vector>

#include <oneapi/tbb/parallel_invoke.h>

#include "analysis/engine/hop.hpp"
#include "analysis/engine/plan.hpp"
#include "platform/fp_control.hpp"

namespace analysis::engine {

struct HopTasks {
    std::array<std::vector<AnalysisNodeId>, kNodeCount> dependents;  // active nodes that need it
    std::array<int, kNodeCount> prerequisite_count{};                // of active nodes only
    std::vector<AnalysisNodeId> roots;                               // active, with no prerequisite
    std::array<std::atomic<int>, kNodeCount> waiting{};              // prerequisites not yet done
    std::array<HopContext, kNodeCount> contexts;                     // each node's own flags
    platform::FpControl fp;  // the caller's state, installed in every task
};

// Runs the nodes of every later hop as tasks of the arena the caller runs the engine in. Only for
// callers that never cancel a block (cancellation is asked only before the hop's nodes start), and
// for an engine with per-ear models only once they run ahead (enable_models_ahead); otherwise
// stops the program.
void enable_hop_tasks(AnalysisProcessor& p);

// One hop's active nodes side by side; the flags the nodes set are merged into `ctx`.
void run_nodes_side_by_side(AnalysisProcessor& p, HopContext& ctx);

// Runs `fn` under the caller's floating-point control state, whatever thread runs it.
template <class F>
void under_fp_control(platform::FpControl fp, F& fn) {
    const platform::FpControl own = platform::capture_fp_control();
    platform::install_fp_control(fp);
    fn();
    platform::install_fp_control(own);
}

// Runs `left` and `right` (work on one ear each that shares nothing) side by side when the engine
// runs its nodes as tasks (`tasks` not null), else one after the other.
template <class Left, class Right>
void both_ears(const HopTasks* tasks, Left&& left, Right&& right) {
    if (tasks == nullptr) {
        left();
        right();
        return;
    }
    const platform::FpControl fp = tasks->fp;
    tbb::parallel_invoke([&] { under_fp_control(fp, left); }, [&] { under_fp_control(fp, right); });
}

}  // namespace analysis::engine
