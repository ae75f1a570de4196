#include "analysis/engine/plan.hpp"

#include "analysis/rate_gates.hpp"

namespace analysis::engine {

namespace {

using N = AnalysisNodeId;
using feature::FeatureId;

constexpr std::array<std::string_view, kNodeCount> kNames{
    "stft_views",     "onset",        "cqt_views",     "cqt_octave_fold",    "spectral_peaks", "hpcp",
    "tuning",         "pitch_salience", "mel_bands",   "spectral_stats",     "broadcast_loudness",
    "short_power",    "excitation",   "loudness",      "dissonance",         "tonality_hms",   "modulation",
    "roughness",      "partial_tracks", "annoyance",   "vibrato",
};

struct Prerequisites {
    std::array<AnalysisNodeId, 3> ids{};
    std::size_t count = 0;
};

constexpr Prerequisites none() { return {}; }
constexpr Prerequisites of(N a) { return {{a}, 1}; }
constexpr Prerequisites of(N a, N b) { return {{a, b}, 2}; }
constexpr Prerequisites of(N a, N b, N c) { return {{a, b, c}, 3}; }

constexpr std::array<Prerequisites, kNodeCount> kPrerequisites{
    none(),                                   // stft_views
    of(N::StftViews),                         // onset
    none(),                                   // cqt_views
    of(N::CqtViews),                          // cqt_octave_fold
    of(N::StftViews),                         // spectral_peaks
    of(N::StftViews, N::SpectralPeaks),       // hpcp
    of(N::SpectralPeaks),                     // tuning
    of(N::SpectralPeaks),                     // pitch_salience
    of(N::StftViews),                         // mel_bands
    of(N::StftViews),                         // spectral_stats
    none(),                                   // broadcast_loudness
    none(),                                   // short_power
    of(N::ShortPower),                        // excitation
    of(N::Excitation),                        // loudness
    of(N::SpectralPeaks, N::Excitation),      // dissonance
    none(),                                   // tonality_hms
    of(N::Loudness),                          // modulation
    none(),                                   // roughness
    of(N::SpectralPeaks),                     // partial_tracks
    of(N::Loudness, N::Modulation, N::Roughness),  // annoyance
    of(N::PartialTracks),                     // vibrato
};

// Evaluating in ascending order must find every prerequisite already done.
static_assert([] {
    for (std::size_t node = 0; node < kNodeCount; ++node) {
        for (std::size_t i = 0; i < kPrerequisites[node].count; ++i) {
            if (static_cast<std::size_t>(kPrerequisites[node].ids[i]) >= node) return false;
        }
    }
    return true;
}());

// Indexed by FeatureId; the waveform has no node.
constexpr std::array<std::optional<N>, feature::kFeatureCount> kNodeOfFeature{
    std::nullopt,                                                            // WaveformStereo
    N::StftViews, N::StftViews, N::StftViews, N::StftViews, N::StftViews, N::StftViews,
    N::CqtViews, N::CqtViews,                                                // CqtComplex, CqtMagnitude
    N::CqtOctaveFold, N::Hpcp, N::MelBands,
    N::Onset, N::Onset,                                                      // envelope, flux spectrum
    N::SpectralStats, N::SpectralStats, N::SpectralStats,
    N::BroadcastLoudness, N::SpectralPeaks, N::PartialTracks, N::ShortPower, N::Excitation, N::Loudness,
    N::Tuning, N::Dissonance, N::PitchSalience, N::TonalityHms, N::Modulation, N::Roughness,
    N::Annoyance, N::Vibrato,
};

}  // namespace

std::string_view name(AnalysisNodeId id) {
    return index(id) < kNames.size() ? kNames[index(id)] : std::string_view{"unknown_node"};
}

std::span<const AnalysisNodeId> prerequisites(AnalysisNodeId id) {
    const auto& p = kPrerequisites[index(id)];
    return {p.ids.data(), p.count};
}

std::optional<AnalysisNodeId> node_for_feature(FeatureId id) {
    const auto i = static_cast<std::size_t>(id);
    return i < kNodeOfFeature.size() ? kNodeOfFeature[i] : std::nullopt;
}

std::optional<AnalysisNodeId> activated_node(const feature::FeatureRequest& request, bool roughness_rate_supported) {
    const bool wanted = !request.history.is_none() ||
                        (!request.gpu_history.is_none() && request.feature != FeatureId::OnsetFluxSpectrumStereo);
    if (!wanted) return std::nullopt;
    if (!roughness_rate_supported &&
        (request.feature == FeatureId::RoughnessStereo || request.feature == FeatureId::AnnoyanceStereo)) {
        return std::nullopt;
    }
    return node_for_feature(request.feature);
}

void AnalysisPlan::mark_active(AnalysisNodeId id) {
    if (active_[index(id)]) return;
    active_[index(id)] = true;
    for (const auto prerequisite : prerequisites(id)) mark_active(prerequisite);
}

std::vector<AnalysisNodeId> AnalysisPlan::compile() const {
    std::vector<AnalysisNodeId> list;
    list.reserve(8);
    for (const auto id : kAllNodes) {
        if (active_[index(id)]) list.push_back(id);
    }
    return list;
}

void AnalysisPlan::activate_requests(const feature::FeatureRequestSet& requests, bool roughness_rate_supported) {
    for (const auto& request : requests) {
        if (const auto node = activated_node(request, roughness_rate_supported)) mark_active(*node);
    }
}

std::vector<AnalysisNodeId> compile_plan(const feature::FeatureRequestSet& requests, float sample_rate) {
    AnalysisPlan plan;
    plan.activate_requests(requests, roughness_supports_input_rate(sample_rate));
    return plan.compile();
}

}  // namespace analysis::engine
