#include "analysis/engine/processor.hpp"

#include <algorithm>
#include <cmath>
#include <string>
#include <utility>

#include "analysis/rate_gates.hpp"
#include "util/numeric.hpp"
#include "util/panic.hpp"

namespace analysis::engine {

namespace {

using feature::FeatureId;
using N = AnalysisNodeId;

// Capacities reserved at construction so that the hop loop's scratch lists never grow.
constexpr std::size_t kPeakCapacity = store::kStftBins / 2;  // local maxima of 4096 bins
constexpr std::size_t kDissonanceCandidates = 64;
constexpr std::size_t kDissonancePairs = kDissonanceCandidates * (kDissonanceCandidates - 1) / 2;

float mel_of(float hz) { return 2595.0f * std::log10(1.0f + hz / 700.0f); }
float hz_of_mel(float mel) { return 700.0f * (std::pow(10.0f, mel / 2595.0f) - 1.0f); }

}  // namespace

StereoF32Buffer StereoF32Buffer::zeros(std::size_t length) {
    return {std::vector<float>(length, 0.0f), std::vector<float>(length, 0.0f)};
}

OutputFlags compute_output_flags(const feature::FeatureRequestSet& requests, bool roughness_rate_supported,
                                 std::span<const AnalysisNodeId> plan) {
    const auto history = [&](FeatureId id) { return !requests.find(id).history.is_none(); };
    const auto gpu = [&](FeatureId id) { return !requests.find(id).gpu_history.is_none(); };
    const auto active = [&](N id) { return std::find(plan.begin(), plan.end(), id) != plan.end(); };

    OutputFlags f;
    f.emit_stft_views = history(FeatureId::StftComplexStereo) || history(FeatureId::StftMagnitudeStereo) ||
                        history(FeatureId::StftPhaseStereo) || history(FeatureId::StftPhaseDeltaStereo) ||
                        history(FeatureId::StftInstantaneousFrequencyStereo) ||
                        history(FeatureId::StftStereoPhaseDiff) || gpu(FeatureId::StftMagnitudeStereo);
    f.emit_onset_envelope = history(FeatureId::OnsetEnvelopeStereo);
    f.emit_onset_flux = history(FeatureId::OnsetFluxSpectrumStereo);
    f.emit_cqt_views = history(FeatureId::CqtComplexStereo) || history(FeatureId::CqtMagnitudeStereo) ||
                       gpu(FeatureId::CqtMagnitudeStereo);
    f.emit_cqt_octave_fold = history(FeatureId::CqtOctaveFoldStereo) || gpu(FeatureId::CqtOctaveFoldStereo);
    f.emit_spectral_peaks = history(FeatureId::SpectralPeaksStereo);
    f.emit_hpcp = history(FeatureId::HpcpStereo);
    f.emit_mel_bands = history(FeatureId::MelBandsStereo);
    f.emit_spectral_stats = history(FeatureId::SpectralCentroidStereo) ||
                            history(FeatureId::SpectralRolloffStereo) || history(FeatureId::SpectralFlatnessStereo);
    f.emit_broadcast_loudness = history(FeatureId::BroadcastLoudness);
    f.emit_short_time_power = history(FeatureId::ShortTimePowerStereo);
    f.emit_excitation = history(FeatureId::ExcitationStereo);
    f.emit_loudness = history(FeatureId::LoudnessStereo);
    f.emit_tuning = history(FeatureId::TuningStereo);
    f.emit_dissonance = history(FeatureId::DissonanceStereo);
    f.emit_pitch_salience = history(FeatureId::PitchSalienceStereo);
    f.emit_tonality_hms = history(FeatureId::TonalityHmsStereo);
    f.emit_modulation = history(FeatureId::ModulationStereo);
    f.emit_roughness = history(FeatureId::RoughnessStereo) && roughness_rate_supported;
    f.emit_partial_tracks = history(FeatureId::PartialTracksStereo);
    f.emit_annoyance = history(FeatureId::AnnoyanceStereo) && roughness_rate_supported;
    f.emit_vibrato = history(FeatureId::VibratoStereo);

    f.annoyance_active = active(N::Annoyance);
    f.vibrato_active = active(N::Vibrato);
    // Every node that reads the 8192-point transform has stft_views as a prerequisite.
    f.needs_stft = active(N::StftViews) || active(N::Onset) || active(N::Hpcp) || active(N::MelBands) ||
                   active(N::SpectralStats);
    f.needs_short_stft = active(N::ShortPower);
    f.needs_cqt = active(N::CqtViews) || active(N::CqtOctaveFold);
    f.broadcast_loudness_active = active(N::BroadcastLoudness);
    f.roughness_active = active(N::Roughness);
    f.tonality_active = active(N::TonalityHms);
    f.excitation_active = active(N::Excitation);
    f.excitation_detail = active(N::Dissonance) || active(N::Modulation) || f.emit_excitation;
    return f;
}

MelFilterBank MelFilterBank::build(float sample_rate) {
    constexpr std::size_t kEdges = kBands + 2;
    constexpr float kMelLow = 31.7484779f;  // mel(20 Hz)
    constexpr float kMinSpan = 1.1920929e-7f;  // 2^-23
    const float mel_high = mel_of(sample_rate / 2.0f);
    std::array<float, kEdges> edges{};
    for (std::size_t j = 0; j < kEdges; ++j) {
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
            const float w = f <= centre ? (f - lower) / std::max(centre - lower, kMinSpan)
                                        : (upper - f) / std::max(upper - centre, kMinSpan);
            const float clamped = util::clamp_nan_to(w, 0.0f, 1.0f, 0.0f);
            band.weights.push_back(clamped);
            sum += clamped;
        }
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
    if (p.outputs.needs_stft) {
        t.stft.emplace(kStftSize, hop);
        p.hop_buffers.stft.left.reserve(kStftSize / 2);
        p.hop_buffers.stft.right.reserve(kStftSize / 2);
    }
    if (p.outputs.needs_short_stft) {
        t.short_stft.emplace(kShortStftSize, hop);
        float power = -0.0f;
        for (const float w : t.short_stft->window()) power += w * w;
        t.short_window_power = power;
        p.hop_buffers.short_stft.left.reserve(kShortStftSize / 2);
        p.hop_buffers.short_stft.right.reserve(kShortStftSize / 2);
    }
    if (p.outputs.needs_cqt) {
        t.cqt.emplace(sample_rate);
        const auto longest = [](const cqt::CqtProcessor& c) { return c.bins().empty() ? 0 : c.bins()[0].window_len; };
        t.cqt_longest_window = std::max(longest(t.cqt->left), longest(t.cqt->right));
        p.hop_buffers.cqt.left.reserve(cqt::kBinCount);
        p.hop_buffers.cqt.right.reserve(cqt::kBinCount);
    }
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
    s.previous.left.assign(store::kStftBins, {});
    s.previous.right.assign(store::kStftBins, {});
    s.previous.left_phase.assign(store::kStftBins, 0.0f);
    s.previous.right_phase.assign(store::kStftBins, 0.0f);
    s.previous.sample_index = 0;
    s.smoothing_scratch = StereoF32Buffer::zeros(store::kStftBins);
    s.onset_previous = StereoF32Buffer::zeros(store::kStftBins);
    s.onset_flux_left.reserve(store::kStftBins);
    s.onset_flux_right.reserve(store::kStftBins);
    s.peak_power_scratch.reserve(store::kStftBins);
    s.peak_selection_scratch.reserve(kPeakCapacity);
    s.salience_curve_scratch.reserve(store::kPitchAxisPoints);
    s.salience_candidate_scratch.reserve(store::kPitchAxisPoints / 2);
    s.dissonance_candidates.reserve(kPeakCapacity);
    s.dissonance_weights.reserve(kDissonanceCandidates);
    s.dissonance_dyads.reserve(kDissonancePairs);
    s.pitch_axis = store::pitch_axis();

    p.snapshot = AnalysisSnapshot::silent(sample_rate);
    return p;
}

}  // namespace analysis::engine
