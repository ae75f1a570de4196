#include "analysis/engine/hop_tasks.hpp"

#include <chrono>

#include <oneapi/tbb/task_arena.h>
#include <oneapi/tbb/task_group.h>

#include "analysis/engine/instrumentation.hpp"
#include "analysis/engine/node_table.hpp"
#include "analysis/engine/processor.hpp"
#include "util/panic.hpp"

namespace analysis::engine {

namespace {

void run_timed(AnalysisProcessor& p, AnalysisNodeId id, HopContext& ctx) {
    const auto started = std::chrono::steady_clock::now();
    node_table::node(id).run(p, ctx);
    const auto elapsed = std::chrono::steady_clock::now() - started;
    p.instrumentation->record_run(id, static_cast<uint64_t>(std::chrono::duration_cast<std::chrono::nanoseconds>(elapsed).count()));
}

// Runs `id`, then follows the chain of dependents it makes ready: the first here, the others as
// new tasks of `group`.
void run_from(AnalysisProcessor& p, HopTasks& t, tbb::task_group& group, AnalysisNodeId id) {
    for (;;) {
        HopContext& ctx = t.contexts[index(id)];
        const platform::FpControl own = platform::capture_fp_control();
        platform::install_fp_control(t.fp);
        run_timed(p, id, ctx);
        platform::install_fp_control(own);

        bool continued = false;
        AnalysisNodeId next = id;
        for (const AnalysisNodeId dependent : t.dependents[index(id)]) {
            // The last prerequisite to finish starts the node; acq_rel hands over every
            // prerequisite's writes.
            if (t.waiting[index(dependent)].fetch_sub(1, std::memory_order_acq_rel) != 1) continue;
            if (!continued) {
                next = dependent;
                continued = true;
            } else {
                group.run([&p, &t, &group, dependent] { run_from(p, t, group, dependent); });
            }
        }
        if (!continued) return;
        id = next;
    }
}

}  // namespace

void enable_hop_tasks(AnalysisProcessor& p) {
    // Hop by hop, the two per-ear models' nodes would share the one ear-split worker.
    if ((p.tonality || p.roughness) && !p.models_ahead) util::panic("hop tasks need the per-ear models run ahead");
    auto t = std::make_unique<HopTasks>();
    std::array<bool, kNodeCount> active{};
    for (const AnalysisNodeId id : p.plan) active[index(id)] = true;
    for (const AnalysisNodeId id : p.plan) {
        for (const AnalysisNodeId prerequisite : node_table::node(id).prerequisites) {
            // The plan holds every prerequisite of its nodes; a missing one would never start.
            if (!active[index(prerequisite)]) continue;
            t->dependents[index(prerequisite)].push_back(id);
            ++t->prerequisite_count[index(id)];
        }
        if (t->prerequisite_count[index(id)] == 0) t->roots.push_back(id);
    }
    p.hop_tasks = std::move(t);
}

void run_nodes_side_by_side(AnalysisProcessor& p, HopContext& ctx) {
    HopTasks& t = *p.hop_tasks;
    t.fp = platform::capture_fp_control();
    for (const AnalysisNodeId id : p.plan) {
        t.waiting[index(id)].store(t.prerequisite_count[index(id)], std::memory_order_relaxed);
        t.contexts[index(id)] = HopContext{.stft = ctx.stft, .short_stft = ctx.short_stft, .cqt = ctx.cqt};
    }
    // Isolated: while it waits for this hop's tasks, the calling thread takes no other work of the
    // arena (such as a model's batch), which would hold up the hop.
    tbb::this_task_arena::isolate([&] {
        tbb::task_group group;
        for (const AnalysisNodeId root : t.roots) {
            group.run([&p, &t, &group, root] { run_from(p, t, group, root); });
        }
        group.wait();
    });
    for (const AnalysisNodeId id : p.plan) {
        const HopContext& own = t.contexts[index(id)];
        ctx.emitted = ctx.emitted || own.emitted;
        ctx.stamp_stft = ctx.stamp_stft || own.stamp_stft;
        ctx.stamp_cqt = ctx.stamp_cqt || own.stamp_cqt;
    }
}

}  // namespace analysis::engine
