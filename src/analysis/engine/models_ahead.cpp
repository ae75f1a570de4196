/*
 * Runs the per-ear tonality and roughness models over batches of hops ahead of the hop loop and
 * keeps each hop's results in one of two alternating batches of slots. enable_models_ahead sets up
 * the task list, the slots and one scratch buffer per task. For each batch the caller calls
 * open_ahead_batch, runs every task with run_ahead_task, and then calls begin_ahead_batch. After
 * that, current_ahead_hop finds the hop loop's slot by hop number, which both sides derive from
 * samples_seen divided by hop.
 */
#include "analysis/engine/models_ahead.hpp"

#include <algorithm>
#include <cmath>

#include "analysis/engine/processor.hpp"
#include "util/panic.hpp"

namespace analysis::engine {

namespace {

// Readings one hop can bring: 512 samples at 32 kHz are 768 at 48 kHz, three grid steps.
constexpr std::size_t kReadingsPerHop = 8;

float finite_or_zero(float x) { return std::isfinite(x) ? x : 0.0f; }

// One hop of one ear as the hop loop hands it to the ear's model.
void ear_samples(std::span<const float> in, float gain, bool silent, std::vector<float>& out) {
    out.resize(in.size());
    // The right ear is fed zeros when the models are not binaural; otherwise a non-finite product
    // such as an infinite sample times the gain enters as 0.
    for (std::size_t i = 0; i < in.size(); ++i) out[i] = silent ? 0.0f : finite_or_zero(in[i] * gain);
}

}  // namespace

void enable_models_ahead(AnalysisProcessor& p, std::size_t batch_hops, bool tonality_group_tasks) {
    if (!p.tonality && !p.roughness) return;
    auto ahead = std::make_unique<ModelsAhead>();
    ahead->batch_hops = batch_hops;
    // Roughness results are only computed when roughness is emitted or annoyance needs them, but
    // the models are fed samples either way.
    ahead->wants_roughness = p.outputs.emit_roughness || p.outputs.annoyance_active;
    if (p.tonality) {
        ahead->tasks.push_back(AheadTask::TonalityLeft);
        ahead->tasks.push_back(AheadTask::TonalityRight);
        if (tonality_group_tasks) {
            p.tonality->left.run_groups_in_parallel();
            p.tonality->right.run_groups_in_parallel();
        }
    }
    if (p.roughness) {
        ahead->tasks.push_back(AheadTask::RoughnessLeft);
        ahead->tasks.push_back(AheadTask::RoughnessRight);
    }
    for (AheadBatch& batch : ahead->batches) {
        batch.slots.resize(batch_hops);
        for (AheadHop& slot : batch.slots) {
            slot.tonality_left.reserve(kReadingsPerHop);
            slot.tonality_right.reserve(kReadingsPerHop);
        }
    }
    for (auto& scratch : ahead->scratch) scratch.reserve(p.hop);
    // The first batch starts at the hop the engine has already reached, so switching mid-stream
    // keeps the numbering that current_ahead_hop expects.
    ahead->next_hop = p.samples_seen / p.hop;
    p.models_ahead = std::move(ahead);
}

std::span<const AheadTask> ahead_tasks(const AnalysisProcessor& p) {
    if (!p.models_ahead) return {};
    return p.models_ahead->tasks;
}

AheadBatch& open_ahead_batch(AnalysisProcessor& p, std::size_t hops) {
    ModelsAhead& ahead = *p.models_ahead;
    if (hops > ahead.batch_hops) util::panic("models-ahead batch longer than its slots");
    AheadBatch& batch = ahead.batches[ahead.next_batch];
    // The two batches alternate through next_batch ^= 1, and the batch the hop loop is reading is
    // never refilled under it.
    if (&batch == ahead.current) util::panic("models-ahead batch still being read");
    ahead.next_batch ^= 1;
    batch.first_hop = ahead.next_hop;
    batch.hops = hops;
    ahead.next_hop += hops;
    return batch;
}

void run_ahead_task(AnalysisProcessor& p, AheadTask task, std::span<const float> left,
                    std::span<const float> right, float gain, AheadBatch& batch) {
    ModelsAhead& ahead = *p.models_ahead;
    const std::size_t hops = batch.hops;
    if (std::min(left.size(), right.size()) < hops * p.hop) util::panic("models-ahead batch without its samples");
    const bool right_ear = task == AheadTask::TonalityRight || task == AheadTask::RoughnessRight;
    const std::span<const float> source = right_ear ? right : left;
    const bool silent = right_ear && !p.binaural_models;
    // Indexed by the task's enum value 0..3, so tasks running at the same time never share a
    // buffer.
    std::vector<float>& samples = ahead.scratch[static_cast<std::size_t>(task)];

    for (std::size_t h = 0; h < hops; ++h) {
        ear_samples(source.subspan(h * p.hop, p.hop), gain, silent, samples);
        AheadHop& slot = batch.slots[h];
        switch (task) {
            case AheadTask::TonalityLeft:
            case AheadTask::TonalityRight: {
                tonality::TonalityHmsProcessor& model = right_ear ? p.tonality->right : p.tonality->left;
                model.push_samples(samples);
                auto& out = right_ear ? slot.tonality_right : slot.tonality_left;
                // The hop's readings are copied out and then cleared from the model, so each slot
                // holds only the readings of its own hop.
                out.assign(model.readings.begin(), model.readings.end());
                model.readings.clear();
                break;
            }
            case AheadTask::RoughnessLeft:
            case AheadTask::RoughnessRight: {
                roughness::RoughnessProcessor& model = right_ear ? p.roughness->right : p.roughness->left;
                model.push_samples(samples);
                // Both ears hold the same number of samples, so each ear's readiness is the left's.
                uint64_t& counter = ahead.roughness_counter[right_ear ? 1 : 0];
                // The counter starts at 4, so the first ready hop computes at once. After a
                // computation it restarts from 0 and must climb back to 4, which limits results to
                // one every fourth hop. While the model is not ready or roughness is not wanted,
                // the counter keeps climbing, so the next ready hop computes immediately.
                ++counter;
                bool& computed = right_ear ? slot.roughness_right_computed : slot.roughness_left_computed;
                computed = counter >= 4 && ahead.wants_roughness && model.ready();
                if (!computed) break;
                counter = 0;
                (right_ear ? slot.roughness_right : slot.roughness_left) = model.compute();
                break;
            }
        }
    }
}

void begin_ahead_batch(AnalysisProcessor& p, const AheadBatch& batch) { p.models_ahead->current = &batch; }

const AheadHop* current_ahead_hop(const AnalysisProcessor& p) {
    if (!p.models_ahead) return nullptr;
    const AheadBatch* batch = p.models_ahead->current;
    // samples_seen already counts the hop being run, hence the minus one; for example, after three
    // hops of 512 samples, 1536 / 512 − 1 gives hop 2.
    const uint64_t hop_number = p.samples_seen / p.hop - 1;
    // The first test guards the unsigned subtraction in the second.
    if (batch == nullptr || hop_number < batch->first_hop || hop_number - batch->first_hop >= batch->hops) {
        util::panic("models-ahead hop outside the current batch");
    }
    return &batch->slots[hop_number - batch->first_hop];
}

}  // namespace analysis::engine
