/*
 * Builds an AnalysisProcessor for a hop size, a request set and a sample rate. It first panics on
 * a non-finite or non-positive rate, a zero hop, or an invalid calibration. It then compiles the
 * plan, derives output flags from the requests and the plan, and creates only the transforms those
 * flags need. Next it builds the node families in a fixed order and sizes the views, state buffers
 * and scratch lists ahead of time so the hop loop does not grow them. The mel filter bank turns
 * STFT bins into triangular bands whose weights sum to 1.
 */
#include "analysis/engine/processor.hpp"

#include <algorithm>
#include <cmath>
#include <string>
#include <utility>

#include "analysis/engine/node_table.hpp"
#include "analysis/rate_gates.hpp"
#include "util/numeric.hpp"
#include "util/panic.hpp"

namespace analysis::engine {

namespace {

using N = AnalysisNodeId;

// Capacities reserved at construction so that the hop loop's scratch lists never grow.
constexpr std::size_t kPeakCapacity = store::kStftBins / 2;  // local maxima of 4096 bins
// Sixty-four candidates give 64 × 63 / 2 = 2016 unordered pairs, which is the capacity reserved
// for the dyad list.
constexpr std::size_t kDissonanceCandidates = 64;
constexpr std::size_t kDissonancePairs = kDissonanceCandidates * (kDissonanceCandidates - 1) / 2;

// Mel scale and its inverse: for example, mel_of(700) = 2595 log10 2 ≈ 781.2, and hz_of_mel(781.2)
// ≈ 700.
float mel_of(float hz) { return 2595.0f * std::log10(1.0f + hz / 700.0f); }
float hz_of_mel(float mel) { return 700.0f * (std::pow(10.0f, mel / 2595.0f) - 1.0f); }

}  // namespace

StereoF32Buffer StereoF32Buffer::zeros(std::size_t length) {
    return {std::vector<float>(length, 0.0f), std::vector<float>(length, 0.0f)};
}

OutputFlags compute_output_flags(const feature::FeatureRequestSet& requests, bool roughness_rate_supported,
                                 std::span<const AnalysisNodeId> plan) {
    // Linear search of the compiled plan, which holds at most 21 ids.
    const auto active = [&](N id) { return std::find(plan.begin(), plan.end(), id) != plan.end(); };
    OutputFlags f;
    for (const auto& node : node_table::kNodes) {
        const bool gated_off = node.behind_roughness_gate && !roughness_rate_supported;
        for (const auto& output : node.outputs) {
            bool wanted = false;
            for (const auto& p : output.features) {
                const auto& request = requests.find(p.feature);
                // An output is wanted when any of its features has a history need, or has a GPU
                // need on an entry whose gpu_need_emits is set.
                wanted = wanted || !request.history.is_none() || (p.gpu_need_emits && !request.gpu_history.is_none());
            }
            // A node behind the roughness gate never emits at a rate the gate rejects, even when
            // requested, matching activated_node.
            if (!wanted || gated_off) continue;
            // Each output names its flag field through a pointer to member; `also`, when present,
            // sets a second flag.
            f.*output.emit = true;
            if (output.also) f.*output.also = true;
        }
        // These flags follow the plan rather than the requests, so they are also set for a node
        // that runs only as another node's prerequisite.
        if (active(node.id)) {
            for (const auto flag : node.active_sets) f.*flag = true;
        }
    }
    return f;
}

MelFilterBank MelFilterBank::build(float sample_rate) {
    constexpr std::size_t kEdges = kBands + 2;
    constexpr float kMelLow = 31.7484779f;  // mel(20 Hz)
    // This floor keeps the slope divisions finite when two adjacent edges coincide.
    constexpr float kMinSpan = 1.1920929e-7f;  // 2^-23
    const float mel_high = mel_of(sample_rate / 2.0f);
    std::array<float, kEdges> edges{};
    for (std::size_t j = 0; j < kEdges; ++j) {
        // Edges are evenly spaced in mel: j = 0 gives 20 Hz, and each step adds (mel_high -
        // kMelLow) / 41.
        const float m = kMelLow + (static_cast<float>(j) / 41.0f) * (mel_high - kMelLow);
        edges[j] = hz_of_mel(m);
    }
    const float bin_width = sample_rate / static_cast<float>(kStftSize);
    const float bins = static_cast<float>(store::kStftBins);

    MelFilterBank bank;
    bank.bands.resize(kBands);
    for (std::size_t b = 0; b < kBands; ++b) {
        const float lower = edges[b];
        const float centre = edges[b + 1];
        const float upper = edges[b + 2];
        // The bin range is floor(lower / width) up to ceil(upper / width), clipped to the
        // spectrum. For example, with 5 Hz bins a 100–200 Hz band covers bins 20 to 39.
        const float first = std::max(std::floor(lower / bin_width), 0.0f);
        const float end = std::min(std::ceil(upper / bin_width), bins);
        MelBand& band = bank.bands[b];
        band.start_bin = util::saturating_cast<uint64_t>(first);
        // A NaN bound fails the comparison and leaves the band empty.
        if (!(first < end)) continue;
        const uint64_t end_bin = util::saturating_cast<uint64_t>(end);
        band.weights.reserve(end_bin - band.start_bin);
        float sum = 0.0f;
        for (uint64_t k = band.start_bin; k < end_bin; ++k) {
            const float f = (static_cast<float>(k) * sample_rate) / static_cast<float>(kStftSize);
            // A triangle rising from 0 at lower to 1 at centre and falling back to 0 at upper;
            // bins that the rounding pulls outside the triangle come out negative and are clamped
            // to 0.
            const float w = f <= centre ? (f - lower) / std::max(centre - lower, kMinSpan)
                                        : (upper - f) / std::max(upper - centre, kMinSpan);
            const float clamped = util::clamp_nan_to(w, 0.0f, 1.0f, 0.0f);
            band.weights.push_back(clamped);
            sum += clamped;
        }
        // Normalising makes each band a weighted average of its bins; a band whose weights are all
        // 0 keeps them.
        if (sum > 1e-12f) {
            for (float& w : band.weights) w /= sum;
        }
    }
    return bank;
}

AnalysisProcessor AnalysisProcessor::with_options(uint64_t hop, feature::FeatureRequestSet requests,
                                                  const AnalysisOptions& options,
                                                  std::shared_ptr<AnalysisInstrumentation> instrumentation,
                                                  float sample_rate) {
    // The negated test also rejects a NaN rate.
    if (!(std::isfinite(sample_rate) && sample_rate > 0.0f)) {
        util::panic("analysis sample rate must be finite and positive");
    }
    if (hop == 0) util::panic("analysis hop size must be positive");
    if (const auto message = options.calibration.validation_error()) {
        util::panic("invalid psychoacoustic calibration: " + std::string(*message));
    }
    const bool roughness_rate_supported = roughness_supports_input_rate(sample_rate);

    AnalysisProcessor p;
    p.instrumentation = std::move(instrumentation);
    // Without a caller-supplied instrumentation, the processor creates its own, so the pointer is
    // never null afterwards.
    if (!p.instrumentation) p.instrumentation = std::make_shared<AnalysisInstrumentation>();
    p.hop = hop;
    p.sample_rate = sample_rate;
    p.binaural_models = options.presentation != 0;

    AnalysisPlan plan;
    plan.activate_requests(requests, roughness_rate_supported);
    p.plan = plan.compile();
    p.outputs = compute_output_flags(requests, roughness_rate_supported, p.plan);

    // Transforms.
    TransformRoots& t = p.transforms;
    // The reserves cover half a frame of bins per ear for the hop buffers.
    if (p.outputs.needs_stft) {
        t.stft.emplace(kStftSize, hop);
        p.hop_buffers.stft.left.reserve(kStftSize / 2);
        p.hop_buffers.stft.right.reserve(kStftSize / 2);
    }
    if (p.outputs.needs_short_stft) {
        t.short_stft.emplace(kShortStftSize, hop);
        // The sum of the squared short-window samples is stored as the window power.
        float power = -0.0f;
        for (const float w : t.short_stft->window()) power += w * w;
        t.short_window_power = power;
        p.hop_buffers.short_stft.left.reserve(kShortStftSize / 2);
        p.hop_buffers.short_stft.right.reserve(kShortStftSize / 2);
    }
    if (p.outputs.needs_cqt) {
        t.cqt.emplace(sample_rate);
        // The window length of bin 0 is taken as the longest, 0 when a processor has no bins, and
        // the larger value of the two ears is kept.
        const auto longest = [](const cqt::CqtProcessor& c) { return c.bins().empty() ? 0 : c.bins()[0].window_len; };
        t.cqt_longest_window = std::max(longest(t.cqt->left), longest(t.cqt->right));
        p.hop_buffers.cqt.left.reserve(cqt::kBinCount);
        p.hop_buffers.cqt.right.reserve(cqt::kBinCount);
    }
    // This flag is set whether or not a constant-Q transform was built.
    t.cqt_without_warmup = options.scene_analyzer_flag != 0;

    // Node families with models of their own, in their fixed order.
    build_broadcast(p, options);
    build_loudness(p, options);
    build_modulation(p, options);
    build_partials(p, options);
    build_psycho(p, options);

    // Pending raw-sample lists: one hop of room each, always.
    for (auto* pending : {&p.broadcast_pending_left, &p.broadcast_pending_right, &p.roughness_pending_left,
                          &p.roughness_pending_right, &p.tonality_pending_left, &p.tonality_pending_right}) {
        pending->reserve(hop);
    }

    p.tonality_band_centres = store::tonality_band_centres();
    p.mel_bank = MelFilterBank::build(sample_rate);

    DerivedViews& v = p.views;
    // Views start zero-filled at full length, so before the first hop each view reads as silence.
    v.stft.phase = StereoF32Buffer::zeros(store::kStftBins);
    v.stft.phase_delta = StereoF32Buffer::zeros(store::kStftBins);
    v.stft.instantaneous_frequency = StereoF32Buffer::zeros(store::kStftBins);
    v.stft.stereo_phase_diff.assign(store::kStftBins, 0.0f);
    v.stft.magnitude = StereoF32Buffer::zeros(store::kStftBins);
    v.stft.display_magnitude = StereoF32Buffer::zeros(store::kStftBins);
    v.cqt_magnitude = StereoF32Buffer::zeros(store::kCqtBins);
    v.cqt_octave_fold = StereoF32Buffer::zeros(store::kOctaveFoldBins);
    v.peaks.left.reserve(kPeakCapacity);
    v.peaks.right.reserve(kPeakCapacity);
    v.hpcp = StereoF32Buffer::zeros(store::kHpcpBins);
    v.mel_bands = StereoF32Buffer::zeros(store::kMelBands);
    v.short_time_power = StereoF32Buffer::zeros(store::kShortStftBins);

    FeatureState& s = p.state;
    // Previous bins, phases and sample index start at zero, as if the frame before the first were
    // silent.
    s.previous.left.assign(store::kStftBins, {});
    s.previous.right.assign(store::kStftBins, {});
    s.previous.left_phase.assign(store::kStftBins, 0.0f);
    s.previous.right_phase.assign(store::kStftBins, 0.0f);
    s.previous.sample_index = 0;
    s.smoothing_scratch = StereoF32Buffer::zeros(store::kStftBins);
    s.onset_previous = StereoF32Buffer::zeros(store::kStftBins);
    s.onset_flux_left.reserve(store::kStftBins);
    s.onset_flux_right.reserve(store::kStftBins);
    // Per-ear scratch uses index 0 for the left ear and 1 for the right, the indexing the
    // pitch-salience node relies on.
    for (std::size_t ear = 0; ear < 2; ++ear) {
        s.peak_power_scratch[ear].reserve(store::kStftBins);
        s.peak_selection_scratch[ear].reserve(kPeakCapacity);
        s.salience_curve_scratch[ear].reserve(store::kPitchAxisPoints);
        s.salience_candidate_scratch[ear].reserve(store::kPitchAxisPoints / 2);
    }
    s.dissonance_candidates.reserve(kPeakCapacity);
    s.dissonance_weights.reserve(kDissonanceCandidates);
    s.dissonance_dyads.reserve(kDissonancePairs);
    s.pitch_axis = store::pitch_axis();

    // The snapshot starts out silent at this sample rate.
    p.snapshot = AnalysisSnapshot::silent(sample_rate);
    return p;
}

}  // namespace analysis::engine
