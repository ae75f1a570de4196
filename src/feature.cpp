/*
 * Gives the feature identifiers their debug names, merges two history needs and turns a need into
 * a frame count. FeatureRequestSet keeps one entry per feature in a vector. insert scans that
 * vector and folds a repeated feature into its entry with merge_needs, separately for the store
 * history and the GPU history. from_requests and insert_all are repeated inserts.
 */
#include "feature.hpp"

#include <algorithm>
#include <limits>

namespace feature {

namespace {

// Indexed by the FeatureId value, so the order here must match the enum's.
constexpr std::array<std::string_view, kFeatureCount> kNames{
    "WaveformStereo",
    "StftComplexStereo",
    "StftMagnitudeStereo",
    "StftPhaseStereo",
    "StftPhaseDeltaStereo",
    "StftInstantaneousFrequencyStereo",
    "StftStereoPhaseDiff",
    "CqtComplexStereo",
    "CqtMagnitudeStereo",
    "CqtOctaveFoldStereo",
    "HpcpStereo",
    "MelBandsStereo",
    "OnsetEnvelopeStereo",
    "OnsetFluxSpectrumStereo",
    "SpectralCentroidStereo",
    "SpectralRolloffStereo",
    "SpectralFlatnessStereo",
    "BroadcastLoudness",
    "SpectralPeaksStereo",
    "PartialTracksStereo",
    "ShortTimePowerStereo",
    "ExcitationStereo",
    "LoudnessStereo",
    "TuningStereo",
    "DissonanceStereo",
    "PitchSalienceStereo",
    "TonalityHmsStereo",
    "ModulationStereo",
    "RoughnessStereo",
    "AnnoyanceStereo",
    "VibratoStereo",
};

// Frames to samples at 512 per frame, clamped instead of wrapping: 3 frames give 1536, and any
// count above max / 512 gives the maximum.
uint64_t frames_to_samples_saturating(uint64_t frames) {
    constexpr uint64_t kMax = std::numeric_limits<uint64_t>::max();
    return frames > kMax / kAnalysisHop ? kMax : frames * kAnalysisHop;
}

}  // namespace

std::string_view name(FeatureId id) {
    const auto index = static_cast<std::size_t>(id);
    // A value outside the table, such as one cast from a stray integer, gets the placeholder
    // instead of reading past the array.
    return index < kNames.size() ? kNames[index] : std::string_view{"FeatureId(?)"};
}

HistoryNeed merge_needs(HistoryNeed existing, HistoryNeed incoming) {
    using Kind = HistoryNeed::Kind;
    // By kind: None yields to anything; an incoming None or Latest never lowers what exists; an
    // existing Latest yields to any count; two counts of one kind keep the larger, e.g. Frames(8)
    // and Frames(4) give Frames(8).
    if (existing.kind == Kind::None) return incoming;
    if (incoming.kind == Kind::None || incoming.kind == Kind::Latest) return existing;
    if (existing.kind == Kind::Latest) return incoming;
    if (existing.kind == incoming.kind) return {existing.kind, std::max(existing.count, incoming.count)};
    // Mixed kinds are compared in samples: Samples(3000) against Frames(8) compares 3000 with 8 x
    // 512 = 4096 and gives Samples(4096).
    const uint64_t samples = existing.kind == Kind::Samples ? existing.count : incoming.count;
    const uint64_t frames = existing.kind == Kind::Frames ? existing.count : incoming.count;
    return HistoryNeed::samples(std::max(samples, frames_to_samples_saturating(frames)));
}

uint64_t frames_kept(HistoryNeed need) {
    switch (need.kind) {
        case HistoryNeed::Kind::None: return 0;
        case HistoryNeed::Kind::Latest: return 1;
        // Written so that n near the 64-bit maximum cannot overflow.
        case HistoryNeed::Kind::Samples:
            // Ceiling division without forming n + 511: 1000 samples give 1 + 1 = 2 frames, 1024
            // give exactly 2, and 0 gives 0, raised to 1 by the max.
            return std::max<uint64_t>(need.count / kAnalysisHop + (need.count % kAnalysisHop != 0), 1);
        case HistoryNeed::Kind::Frames: return std::max<uint64_t>(need.count, 1);
    }
    // Reached only for a kind value outside the four enumerators.
    return 0;
}

FeatureRequestSet FeatureRequestSet::from_requests(std::span<const FeatureRequest> requests) {
    FeatureRequestSet set;
    for (const auto& request : requests) set.insert(request);
    return set;
}

void FeatureRequestSet::insert(const FeatureRequest& request) {
    // A linear scan; an existing entry is merged where it stands, so first-insertion order is
    // kept.
    for (auto& entry : requests_) {
        if (entry.feature == request.feature) {
            entry.history = merge_needs(entry.history, request.history);
            entry.gpu_history = merge_needs(entry.gpu_history, request.gpu_history);
            return;
        }
    }
    requests_.push_back(request);
}

void FeatureRequestSet::insert_all(const FeatureRequestSet& other) {
    for (const auto& request : other.requests_) insert(request);
}

FeatureRequest FeatureRequestSet::find(FeatureId id) const {
    for (const auto& entry : requests_) {
        if (entry.feature == id) return entry;
    }
    // An absent feature comes back with both needs None instead of an error, the same as an
    // explicit empty request.
    return {id, HistoryNeed::none(), HistoryNeed::none()};
}

}  // namespace feature
