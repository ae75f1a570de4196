#pragma once
// The per-ear models (tonality, roughness) run ahead of the hop loop. Neither feeds another node
// before its own node reads it, and each ear's model sees only its own ear's samples, so a caller
// that knows the coming samples can run each ear's model over a whole batch of hops on another
// thread while the hop loop works through the previous batch. What a model produced at each hop
// is kept in that hop's slot, and the hop loop's node takes it from there by hop number; the
// results are bit-identical to the hop-by-hop run, which pushes the same hop-sized pieces.
//
// A batch's slots are written only by its tasks (each task only its own ear's fields) and read
// only by the hop loop once the tasks are done; the models are touched only by their tasks.
#include <array>
#include <cstddef>
#include <cstdint>
#include <span>
#include <vector>

#include "analysis/roughness.hpp"
#include "analysis/tonality/readings.hpp"

namespace analysis::engine {

class AnalysisProcessor;

// What the models produced at one hop.
struct AheadHop {
    std::vector<tonality::TonalityReading> tonality_left;   // readings in production order
    std::vector<tonality::TonalityReading> tonality_right;
    bool roughness_left_computed = false;  // the two are equal; one per ear's task
    bool roughness_right_computed = false;
    roughness::RoughnessResult roughness_left;
    roughness::RoughnessResult roughness_right;
};

// The slots of one batch of consecutive whole hops.
struct AheadBatch {
    uint64_t first_hop = 0;  // the engine's hop number of slot 0 (hops counted from 0)
    std::size_t hops = 0;
    std::vector<AheadHop> slots;  // at least `hops`
};

// One ear of one model over a batch; tasks of different kinds are independent of one another.
enum class AheadTask : uint8_t { TonalityLeft, TonalityRight, RoughnessLeft, RoughnessRight };

struct ModelsAhead {
    std::size_t batch_hops = 0;
    // The roughness nodes' counters, one per ear so that each ear's task keeps its own.
    std::array<uint64_t, 2> roughness_counter{4, 4};
    std::array<AheadBatch, 2> batches;  // alternately filled by the tasks and read by the hop loop
    std::size_t next_batch = 0;            // index of the batch open_ahead_batch hands out next
    const AheadBatch* current = nullptr;   // the batch the hop loop reads
    uint64_t next_hop = 0;                 // the engine's number of the first hop of the next batch
    std::array<std::vector<float>, 4> scratch;  // one hop of samples per task
    bool wants_roughness = false;
    std::vector<AheadTask> tasks;  // the tasks the engine's models need
};

// Switches the engine to models run ahead, in batches of up to `batch_hops` hops. From then on the
// hop loop no longer feeds these models: for every batch, in order, the caller runs every task of
// `ahead_tasks` over the batch's samples and then hands the batch to the hop loop
// (open_ahead_batch, run_ahead_task, begin_ahead_batch) before feeding the hop loop exactly those
// samples. A no-op for an engine without
// per-ear models. Only for callers that never cancel a block.
// With `tonality_group_tasks` the tasks of the tonality ears spread their band groups as tasks
// of the task arena they run in (see TonalityHmsProcessor::run_groups_in_parallel).
void enable_models_ahead(AnalysisProcessor& p, std::size_t batch_hops, bool tonality_group_tasks);

// The tasks a batch needs, empty unless models are run ahead.
std::span<const AheadTask> ahead_tasks(const AnalysisProcessor& p);

// The next batch of `hops` whole hops (at most batch_hops), following the previous one; the batch
// the hop loop is reading is never handed out.
AheadBatch& open_ahead_batch(AnalysisProcessor& p, std::size_t hops);

// Runs one task over the batch's hops, given as `batch.hops` whole hops of `left` and `right`, as
// the hop loop would: times `gain`, non-finite products as 0. Distinct tasks may run at the same
// time as one another and as the hop loop over the other batch.
void run_ahead_task(AnalysisProcessor& p, AheadTask task, std::span<const float> left,
                    std::span<const float> right, float gain, AheadBatch& batch);

// The batch the hop loop reads from its next hop on; its tasks must have finished.
void begin_ahead_batch(AnalysisProcessor& p, const AheadBatch& batch);

// The slot of the hop being run, or null when models are not run ahead. Stops the program when
// the hop lies outside the current batch (a caller that broke the order above).
const AheadHop* current_ahead_hop(const AnalysisProcessor& p);

}  // namespace analysis::engine
