/*
 * Turns the analyzer's cumulative counters into per-interval figures for the health display. Each
 * update compares the new counter snapshot with the one kept from the previous update, over the
 * time between the two calls. Counter growth over that interval gives the overrun, backlog, clone
 * and per-node rates. The publication rate is smoothed across updates, and the time of the last
 * growth in publications drives the time since last publication. Calls are expected in time order
 * after a reset.
 */
#include "analysis/health.hpp"

#include <algorithm>
#include <cmath>

namespace analysis {
namespace {

// Growth of a counter; a counter that went down (a restart without a reset) counts as no growth.
uint64_t growth(uint64_t now, uint64_t before) { return now > before ? now - before : 0; }

// Callers pass dt only when it is positive.
float per_second(uint64_t count, double dt) { return static_cast<float>(count) / static_cast<float>(dt); }

}  // namespace

void AnalysisHealthTracker::reset() { *this = AnalysisHealthTracker{}; }

AnalysisHealthSnapshot AnalysisHealthTracker::update(const AnalysisMetricsSnapshot& metrics, double t) {
    // Negative times clamp to 0. A time at or before the previous update gives dt <= 0, so the
    // rates and node rows keep their last values.
    const double now = std::isfinite(t) ? std::max(t, 0.0) : last_update.value_or(0.0);

    AnalysisHealthSnapshot out;
    if (previous && last_update) {
        const uint64_t published = growth(metrics.published_stores, previous->published_stores);
        if (published > 0) last_publish = now;
        const double dt = now - *last_update;
        if (dt > 0.0) {
            const float rate = per_second(published, dt);
            // The publication rate settles only once publications first grow. Until then it stays
            // 0, so the first real rate is taken as is instead of being blended with that 0.
            if (publish_rate_ready) {
                // Exponential average with a time constant of 0.5 s.
                const float a = static_cast<float>(1.0 - std::exp(-2.0 * dt));
                publish_rate = a * rate + (1.0f - a) * publish_rate;
            } else if (published > 0) {
                publish_rate = rate;
                publish_rate_ready = true;
            }
            // Node rows are replaced only over a positive interval, so a repeated time shows the
            // previous rows again.
            nodes = recent_node_timings(metrics.node_timings, previous->node_timings, dt);
            out.overrun_rate = per_second(growth(metrics.overrun_samples, previous->overrun_samples), dt);
            out.backlog_rate = per_second(growth(metrics.backlog_samples, previous->backlog_samples), dt);
            out.clone_rate = per_second(growth(metrics.snapshot_clones, previous->snapshot_clones), dt);
        }
    } else if (metrics.published_stores > 0) {
        // With no earlier snapshot there is no interval to measure. Any publications already
        // counted still start the clock for the time since the last one.
        last_publish = now;
    }
    // Clamped to 0 in case the caller's time moves back before the last publication.
    if (last_publish) out.since_last_publish = std::chrono::duration<double>(std::max(now - *last_publish, 0.0));
    previous = metrics;
    last_update = now;

    out.nodes = nodes;
    out.published_stores = metrics.published_stores;
    out.overrun_samples = metrics.overrun_samples;
    out.backlog_samples = metrics.backlog_samples;
    out.skipped_samples = metrics.skipped_samples;
    out.snapshot_clones = metrics.snapshot_clones;
    out.publish_rate = publish_rate;
    // The sum of this interval's two loss rates, unlike skipped_samples, which comes straight from
    // the counters.
    out.skipped_rate = out.overrun_rate + out.backlog_rate;
    return out;
}

std::vector<AnalysisNodeHealth> recent_node_timings(std::span<const engine::NodeTimingSnapshot> current,
                                                    std::span<const engine::NodeTimingSnapshot> previous,
                                                    double dt) {
    std::vector<AnalysisNodeHealth> rows;
    for (const engine::NodeTimingSnapshot& node : current) {
        // A linear search by name per node, so the cost is quadratic in the node count.
        const auto before = std::ranges::find(previous, node.name, &engine::NodeTimingSnapshot::name);
        const uint64_t calls_before = before == previous.end() ? 0 : before->calls;
        const uint64_t ns_before = before == previous.end() ? 0 : before->total_ns;
        const uint64_t calls = growth(node.calls, calls_before);
        if (calls == 0) continue;
        const uint64_t ns = growth(node.total_ns, ns_before);
        // The mean covers only this interval while calls and max are totals. For example, 40 new
        // calls taking 2,000,000 ns give a mean of 0.05 ms.
        rows.push_back({
            .name = node.name,
            .calls = node.calls,
            .mean_ms = static_cast<float>(ns) / static_cast<float>(calls) / 1e6f,
            .max_ms = static_cast<float>(node.max_ns) / 1e6f,
            .calls_per_second = per_second(calls, dt),
        });
    }
    return rows;
}

}  // namespace analysis
