/*
 * Runs the roughness, tonality and annoyance nodes. Each feed run appends samples to per-ear
 * pending lists. At a hop, push_pending hands those lists to the model pair through the ear-split
 * worker, left ear on this thread and right ear on the worker. Roughness then computes at most
 * every fourth hop. Tonality moves each model's readings into per-ear queues and pairs them by
 * grid step. Annoyance combines the values earlier nodes left in annoyance_inputs with the Zwicker
 * sharpness. When a models-ahead hop is current, the nodes take its precomputed results and push
 * nothing themselves.
 */
#include "analysis/engine/psycho_node.hpp"

#include <algorithm>
#include <cmath>
#include <limits>
#include <memory>

#include "analysis/engine/processor.hpp"
#include "analysis/rate_gates.hpp"
#include "util/numeric.hpp"

namespace analysis::engine {

namespace {

// Readings waiting per ear: a hop at 48 kHz brings about two per ear, and the ears advance together.
constexpr std::size_t kReadingQueueCapacity = 64;

constexpr double kReadingHop = static_cast<double>(tonality::kReadingHop);  // 48 kHz samples per grid step
constexpr double kModelRate = tonality::frontend::kModelRate;
constexpr double kTonalityWindowSeconds = 8192.0 / kModelRate;  // the first analysis block of the model

// Clamps at the int64 maximum so a huge count cannot turn negative in the timing arithmetic.
int64_t to_signed(uint64_t x) {
    return x > static_cast<uint64_t>(std::numeric_limits<int64_t>::max()) ? std::numeric_limits<int64_t>::max()
                                                                          : static_cast<int64_t>(x);
}

// Both lists always grow by the left run's length. Without binaural models the right input is
// ignored and the right model is fed zeros.
void append_ear(std::vector<float>& left_pending, std::vector<float>& right_pending, bool binaural,
                std::span<const float> left, std::span<const float> right) {
    left_pending.insert(left_pending.end(), left.begin(), left.end());
    if (binaural) {
        right_pending.insert(right_pending.end(), right.begin(), right.end());
    } else {
        right_pending.resize(right_pending.size() + left.size(), 0.0f);
    }
}

// One paired push of the pending samples (left ear here, right ear on the worker), then both lists
// are emptied; without models the lists are only emptied. False when there are no models.
template <class Pair>
bool push_pending(AnalysisProcessor& p, std::optional<Pair>& models, std::vector<float>& left,
                  std::vector<float>& right) {
    // The lambdas read the lists by reference, and the lists are cleared only after the paired
    // push.
    if (models) {
        p.ear_split->run_pair([&] { models->left.push_samples(left); }, [&] { models->right.push_samples(right); });
    }
    // The lists are cleared even without models, so pending samples never pile up when the rate
    // gate kept the models from being built.
    left.clear();
    right.clear();
    return models.has_value();
}

}  // namespace

RoughnessPair::RoughnessPair(float sample_rate, const calibration::PsychoacousticCalibration& calibration)
    : left(sample_rate, calibration), right(sample_rate, calibration) {}

TonalityPair::TonalityPair(float sample_rate, double pascal_scale, uint8_t sound_field)
    : left(sample_rate, pascal_scale, sound_field),
      right(sample_rate, pascal_scale, sound_field) {
    // Reserving up front lets hops queue readings without allocating while the queues stay within
    // this size.
    left_queue.reserve(kReadingQueueCapacity);
    right_queue.reserve(kReadingQueueCapacity);
}

void build_psycho(AnalysisProcessor& p, const AnalysisOptions& options) {
    // A model pair is built only when its node is active and the input rate is supported.
    // Otherwise the optional stays empty and the node returns early every hop.
    if (p.outputs.roughness_active && roughness::RoughnessProcessor::supports_input_rate(p.sample_rate)) {
        p.roughness.emplace(p.sample_rate, options.calibration);
    }
    if (p.outputs.tonality_active && tonality::TonalityHmsProcessor::supports_input_rate(p.sample_rate)) {
        p.tonality.emplace(p.sample_rate, options.calibration.pascal_scale(), options.sound_field);
    }
    // The worker exists exactly when some pair does, and push_pending only reaches ear_split when
    // its models exist.
    if (p.roughness || p.tonality) p.ear_split = std::make_unique<ear_split::EarSplitWorker>();
}

void feed_roughness(AnalysisProcessor& p, std::span<const float> left, std::span<const float> right) {
    append_ear(p.roughness_pending_left, p.roughness_pending_right, p.binaural_models, left, right);
}

void feed_tonality(AnalysisProcessor& p, std::span<const float> left, std::span<const float> right) {
    append_ear(p.tonality_pending_left, p.tonality_pending_right, p.binaural_models, left, right);
}

void cancel_tonality(AnalysisProcessor& p) {
    // Samples that never reach the left model still count, so later reading times stay aligned.
    p.tonality_sample_offset += p.tonality_pending_left.size();
}

void run_roughness_node(AnalysisProcessor& p, HopContext& ctx) {
    roughness::RoughnessResult left;
    roughness::RoughnessResult right;
    // The ahead path returns on hops where the ahead run produced no roughness result, leaving the
    // annoyance inputs at their last values.
    if (const AheadHop* ahead = current_ahead_hop(p)) {
        if (!p.roughness || !ahead->roughness_left_computed) return;
        left = ahead->roughness_left;
        right = ahead->roughness_right;
    } else {
        if (!push_pending(p, p.roughness, p.roughness_pending_left, p.roughness_pending_right)) return;
        RoughnessPair& models = *p.roughness;

        // A computation held back (cold window, nobody asking) happens in the first hop that allows it.
        ++p.roughness_hop_counter;
        const bool wanted = p.outputs.emit_roughness || p.outputs.annoyance_active;
        if (p.roughness_hop_counter < 4 || !wanted || !models.left.ready()) return;
        p.roughness_hop_counter = 0;
        p.ear_split->run_pair([&] { left = models.left.compute(); }, [&] { right = models.right.compute(); });
    }
    // Annoyance inputs change only on hops that produced a result, even when roughness itself is
    // not emitted.
    const RoughnessPair& models = *p.roughness;
    p.annoyance_inputs.left_roughness_asper = left.total;
    p.annoyance_inputs.right_roughness_asper = right.total;
    if (!p.outputs.emit_roughness) return;

    // The window length in input samples is floored, and the saturating cast bounds it within
    // uint64.
    const uint64_t window = util::saturating_cast<uint64_t>(std::floor(roughness::kWindowSeconds * p.sample_rate));
    // The specific-roughness vectors are moved out of the locals, which are not used afterwards.
    p.snapshot.roughness = store::RoughnessFrame{
        .bark_axis = models.left.bark_axis(),
        .left_specific_roughness = std::move(left.specific),
        .left_roughness_asper = left.total,
        .right_specific_roughness = std::move(right.specific),
        .right_roughness_asper = right.total,
        .timing = store::block_timing(p.samples_seen, window, p.hop, p.sample_rate),
        .decimated_rate = models.left.decimated_rate(),
    };
    ctx.emitted = true;
}

// Example: left steps [3, 4], right steps [4, 5]. First 3 < 4 drops the left 3. Then 4 == 4 pairs
// and pops both. Left is now empty, so the loop stops with step 5 still waiting on the right.
std::optional<ReadingPair> pair_newest_readings(ReadingQueue& left, ReadingQueue& right) {
    std::optional<ReadingPair> newest;
    while (!left.empty() && !right.empty()) {
        const uint64_t l = left.front().hop_index;
        const uint64_t r = right.front().hop_index;
        if (l == r) {
            newest = ReadingPair{left.front(), right.front()};
            left.pop_front();
            right.pop_front();
        } else if (l < r) {
            left.pop_front();
        } else {
            right.pop_front();
        }
    }
    return newest;
}

// Example with an input rate equal to the model rate and a 256-sample step: window 8192 and
// hop_index 10 give instant 2560. With offset 0, start = 2560 - 4096 = -1536, and warm_up = 2560 /
// 8192 = 0.3125.
store::BlockTiming tonality_timing(uint64_t hop_index, uint64_t position, uint64_t sample_offset, uint64_t hop,
                                   float sample_rate) {
    const double sr = static_cast<double>(sample_rate);
    // The window and the instant are rounded to the nearest input sample after rescaling from the
    // model rate.
    const int64_t window = util::nint_to<int64_t>(sr * kTonalityWindowSeconds);
    const double instant_48k = kReadingHop * static_cast<double>(hop_index);
    const int64_t instant = util::nint_to<int64_t>(instant_48k / kModelRate * sr);
    const int64_t start = to_signed(sample_offset) + instant - window / 2;
    // Latency is clamped to 0 if the computed start lies after the current position.
    const int64_t since_start = to_signed(position) - start;
    return store::BlockTiming{
        .position = position,
        .start = start,
        .window = static_cast<uint64_t>(window),
        .hop = hop,
        .latency = static_cast<uint64_t>(std::max<int64_t>(since_start, 0)),
        .sample_rate = sample_rate,
        .warm_up = static_cast<float>(std::min(instant_48k / 8192.0, 1.0)),
    };
}

void run_tonality_hms_node(AnalysisProcessor& p, HopContext& ctx) {
    // On the ahead path the readings are copied from the ahead hop, so the models' own reading
    // lists are left untouched.
    if (const AheadHop* ahead = current_ahead_hop(p)) {
        if (!p.tonality) return;
        TonalityPair& models = *p.tonality;
        for (const auto& reading : ahead->tonality_left) models.left_queue.push_back(reading);
        for (const auto& reading : ahead->tonality_right) models.right_queue.push_back(reading);
    } else {
        if (!push_pending(p, p.tonality, p.tonality_pending_left, p.tonality_pending_right)) return;
        TonalityPair& models = *p.tonality;
        // The models' readings are drained into the queues and cleared, so no reading is queued
        // twice.
        for (const auto& reading : models.left.readings) models.left_queue.push_back(reading);
        for (const auto& reading : models.right.readings) models.right_queue.push_back(reading);
        models.left.readings.clear();
        models.right.readings.clear();
    }
    TonalityPair& models = *p.tonality;

    const std::optional<ReadingPair> pair = pair_newest_readings(models.left_queue, models.right_queue);
    // Pairing runs before the emit check, so the queues are consumed every hop even when tonality
    // is not published.
    if (!pair || !p.outputs.emit_tonality_hms) return;

    const tonality::TonalityReading& l = pair->left;
    const tonality::TonalityReading& r = pair->right;
    p.snapshot.tonality_hms = store::TonalityHmsFrame{
        .left_specific_tonality = store::share_copy(std::span<const float>(l.specific_tonality)),
        .left_tonality_tuhms = static_cast<float>(l.tonality),
        .left_mean_tonality_tuhms = static_cast<float>(l.mean_tonality),
        .left_smoothed_tonality_tuhms = static_cast<float>(l.smoothed_tonality),
        .left_tonal_frequency_hz = static_cast<float>(l.frequency_hz),
        .right_specific_tonality = store::share_copy(std::span<const float>(r.specific_tonality)),
        .right_tonality_tuhms = static_cast<float>(r.tonality),
        .right_mean_tonality_tuhms = static_cast<float>(r.mean_tonality),
        .right_smoothed_tonality_tuhms = static_cast<float>(r.smoothed_tonality),
        .right_tonal_frequency_hz = static_cast<float>(r.frequency_hz),
        .band_centres_hz = p.tonality_band_centres,
        .timing = tonality_timing(l.hop_index, p.samples_seen, p.tonality_sample_offset, p.hop, p.sample_rate),
    };
    ctx.emitted = true;
}

// The annoyance is n5 x (1 + sqrt(ws^2 + wfr^2)). Example: n5 = 10, sharpness 2.75, no modulation
// gives ws = 1 x 0.25 x log10(20) ≈ 0.325, wfr = 0, annoyance ≈ 13.25.
EarAnnoyance psychoacoustic_annoyance(float n5, float sharpness, float fluctuation, float roughness) {
    if (!std::isfinite(n5) || n5 < 0.1f) return {};
    EarAnnoyance out;
    // The sharpness weight stays 0 at or below 1.75 acum.
    if (sharpness > 1.75f) out.sharpness_weight = (sharpness - 1.75f) * 0.25f * std::log10(n5 + 10.0f);
    // max_num turns negative or NaN modulation inputs into 0, per the header, so only positive
    // fluctuation and roughness contribute.
    const float modulation = 0.4f * util::max_num(fluctuation, 0.0f) + 0.6f * util::max_num(roughness, 0.0f);
    out.fluctuation_roughness_weight = (2.18f / std::pow(n5, 0.4f)) * modulation;
    const float ws = out.sharpness_weight;
    const float wfr = out.fluctuation_roughness_weight;
    out.annoyance = n5 * (1.0f + std::sqrt(ws * ws + wfr * wfr));
    return out;
}

void run_annoyance_node(AnalysisProcessor& p, HopContext& ctx) {
    // This needs the roughness and Zwicker models and a short-STFT frame this hop, whose timing
    // the frame reuses. The fluctuation inputs refresh only every fourth hop, per their field
    // comments.
    if (!p.roughness || ctx.short_stft == nullptr || !p.zwicker || !p.outputs.emit_annoyance) return;
    const AnnoyanceInputs& in = p.annoyance_inputs;
    const EarAnnoyance left = psychoacoustic_annoyance(in.left_n5_sone, p.zwicker->left.sharpness_din_acum,
                                                       in.left_fluctuation_vacil, in.left_roughness_asper);
    const EarAnnoyance right = psychoacoustic_annoyance(in.right_n5_sone, p.zwicker->right.sharpness_din_acum,
                                                        in.right_fluctuation_vacil, in.right_roughness_asper);
    const stft::ComplexStftFrame& frame = *ctx.short_stft;
    p.snapshot.annoyance = store::AnnoyanceFrame{
        .timing = store::block_timing(frame.sample_index, frame.size, frame.hop, frame.sample_rate),
        .left_annoyance = left.annoyance,
        .right_annoyance = right.annoyance,
        .left_sharpness_weight = left.sharpness_weight,
        .right_sharpness_weight = right.sharpness_weight,
        .left_fluctuation_roughness_weight = left.fluctuation_roughness_weight,
        .right_fluctuation_roughness_weight = right.fluctuation_roughness_weight,
    };
    ctx.emitted = true;
}

}  // namespace analysis::engine
