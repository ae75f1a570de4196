#pragma once
// Roughness, tonality and annoyance: the processor's model pairs (run per ear through the
// ear-split worker), their per-sample feeds and cancellation step, and the three nodes.
#include <cstddef>
#include <cstdint>
#include <optional>
#include <span>
#include <vector>

#include "analysis/engine/options.hpp"
#include "analysis/roughness.hpp"
#include "analysis/store/frames.hpp"
#include "analysis/tonality/processor.hpp"
#include "analysis/tonality/readings.hpp"
#include "util/reusing_queue.hpp"

namespace analysis::engine {

class AnalysisProcessor;
struct HopContext;

// The processor's `roughness` member: one model per ear, built left then right.
struct RoughnessPair {
    roughness::RoughnessProcessor left;
    roughness::RoughnessProcessor right;

    RoughnessPair(float sample_rate, const calibration::PsychoacousticCalibration& calibration);
};

// Readings of one ear waiting for the other ear's reading of the same grid step; a hop allocates
// nothing once the queue has reached its working size.
using ReadingQueue = util::ReusingQueue<tonality::TonalityReading>;

// The processor's `tonality` member: one model per ear, built left then right, and per ear the
// readings not yet paired with the other ear's.
struct TonalityPair {
    tonality::TonalityHmsProcessor left;
    tonality::TonalityHmsProcessor right;
    ReadingQueue left_queue;
    ReadingQueue right_queue;

    TonalityPair(float sample_rate, double pascal_scale, uint8_t sound_field);
};

// Construction, node-family step: the roughness models, the tonality models, the ear-split worker.
void build_psycho(AnalysisProcessor& p, const AnalysisOptions& options);
// A run of sample pairs (equal lengths), while `roughness` exists.
void feed_roughness(AnalysisProcessor& p, std::span<const float> left, std::span<const float> right);
// A run of sample pairs (equal lengths), while `tonality` exists.
void feed_tonality(AnalysisProcessor& p, std::span<const float> left, std::span<const float> right);
// When the hop loop abandons a block; the loop empties the pending lists afterwards.
void cancel_tonality(AnalysisProcessor& p);

// Node `roughness`: pushes every hop, computes every fourth hop once the left model is warm and
// someone needs the result.
void run_roughness_node(AnalysisProcessor& p, HopContext& ctx);
// Node `tonality_hms`: pushes every hop, pairs the ears' readings by grid step and publishes the
// newest pair of the hop.
void run_tonality_hms_node(AnalysisProcessor& p, HopContext& ctx);
// Node `annoyance`.
void run_annoyance_node(AnalysisProcessor& p, HopContext& ctx);

// --- Node math ---

struct ReadingPair {
    tonality::TonalityReading left;
    tonality::TonalityReading right;
};

// Matches the queues' fronts by grid step: equal steps pair (a later match replaces an earlier
// one), the smaller front is dropped since its partner can no longer come. Stops when either queue
// is empty, so an unmatched reading waits for the next hop. Returns the newest pair, if any.
std::optional<ReadingPair> pair_newest_readings(ReadingQueue& left, ReadingQueue& right);

// Timing of a tonality frame for a reading of grid step `hop_index` (256 samples at 48 kHz each):
// its instant at the input rate, moved back by half of an 8192-sample window at 48 kHz, plus the
// input samples that never reached the model. The start can be negative.
store::BlockTiming tonality_timing(uint64_t hop_index, uint64_t position, uint64_t sample_offset, uint64_t hop,
                                   float sample_rate);

// Psychoacoustic annoyance of one ear (Zwicker and Fastl), 32-bit arithmetic.
struct EarAnnoyance {
    float annoyance = 0.0f;
    float sharpness_weight = 0.0f;
    float fluctuation_roughness_weight = 0.0f;
};
// n5: loudness exceeded 5 % of the time (sone); sharpness: DIN sharpness (acum); fluctuation
// (vacil) and roughness (asper) count as 0 when negative or NaN. Zero below 0.1 sone or for a
// non-finite n5.
EarAnnoyance psychoacoustic_annoyance(float n5, float sharpness, float fluctuation, float roughness);

}  // namespace analysis::engine
