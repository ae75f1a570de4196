#pragma once
// Feature identifiers and the requests consumers make for them. Plain values only: every consumer
// (scenes, analyzer, offline command, GPU rings) states its needs as a FeatureRequestSet, and sets
// from several consumers are merged by the larger need.
#include <array>
#include <cstddef>
#include <cstdint>
#include <span>
#include <string_view>
#include <vector>

namespace feature {

// Numbered 0..30; the order is also the order of the feature-store histories.
enum class FeatureId : uint8_t {
    WaveformStereo = 0,
    StftComplexStereo,
    StftMagnitudeStereo,
    StftPhaseStereo,
    StftPhaseDeltaStereo,
    StftInstantaneousFrequencyStereo,
    StftStereoPhaseDiff,
    CqtComplexStereo,
    CqtMagnitudeStereo,
    CqtOctaveFoldStereo,
    HpcpStereo,
    MelBandsStereo,
    OnsetEnvelopeStereo,
    OnsetFluxSpectrumStereo,
    SpectralCentroidStereo,
    SpectralRolloffStereo,
    SpectralFlatnessStereo,
    BroadcastLoudness,
    SpectralPeaksStereo,
    PartialTracksStereo,
    ShortTimePowerStereo,
    ExcitationStereo,
    LoudnessStereo,
    TuningStereo,
    DissonanceStereo,
    PitchSalienceStereo,
    TonalityHmsStereo,
    ModulationStereo,
    RoughnessStereo,
    AnnoyanceStereo,
    VibratoStereo,
};

inline constexpr std::size_t kFeatureCount = 31;

// The debug form of an identifier: exactly its variant name ("CqtMagnitudeStereo").
std::string_view name(FeatureId id);

// The analysis hop in samples, the unit in which sample needs turn into frames.
inline constexpr uint64_t kAnalysisHop = 512;

// One need of a request. The kind's number is the order the merge rules use.
struct HistoryNeed {
    enum class Kind : uint8_t { None = 0, Latest = 1, Samples = 2, Frames = 3 };
    Kind kind = Kind::None;
    uint64_t count = 0;  // only meaningful for Samples and Frames

    static constexpr HistoryNeed none() { return {Kind::None, 0}; }
    static constexpr HistoryNeed latest() { return {Kind::Latest, 0}; }
    static constexpr HistoryNeed samples(uint64_t n) { return {Kind::Samples, n}; }
    static constexpr HistoryNeed frames(uint64_t n) { return {Kind::Frames, n}; }

    constexpr bool is_none() const { return kind == Kind::None; }
    friend constexpr bool operator==(const HistoryNeed&, const HistoryNeed&) = default;
};

// Merge of an existing need with an incoming one; the larger need wins, and a frame count meeting
// a sample count becomes a sample count (frames x 512, saturating).
HistoryNeed merge_needs(HistoryNeed existing, HistoryNeed incoming);

// History length in frames for a need: None 0, Latest 1, Samples ceil(n / 512), Frames n; a zero
// count still keeps one frame.
uint64_t frames_kept(HistoryNeed need);

struct FeatureRequest {
    FeatureId feature = FeatureId::WaveformStereo;
    HistoryNeed history;      // feature-store history
    HistoryNeed gpu_history;  // renderer GPU ring
    friend constexpr bool operator==(const FeatureRequest&, const FeatureRequest&) = default;
};

// At most one request per feature, in first-insertion order.
class FeatureRequestSet {
public:
    FeatureRequestSet() = default;
    static FeatureRequestSet from_requests(std::span<const FeatureRequest> requests);

    // Merges into an existing entry of the same feature in place, otherwise appends.
    void insert(const FeatureRequest& request);
    // Inserts every request of `other` in its order (how scene requirements are merged).
    void insert_all(const FeatureRequestSet& other);

    // The first entry for `id`; a feature without an entry has both needs None.
    FeatureRequest find(FeatureId id) const;

    const std::vector<FeatureRequest>& requests() const { return requests_; }
    std::size_t size() const { return requests_.size(); }
    bool empty() const { return requests_.empty(); }
    auto begin() const { return requests_.begin(); }
    auto end() const { return requests_.end(); }

    friend bool operator==(const FeatureRequestSet&, const FeatureRequestSet&) = default;

private:
    std::vector<FeatureRequest> requests_;
};

// Request arrays of this system's consumers, defined once here.
namespace requests {

inline constexpr FeatureRequest latest_only(FeatureId id) {
    return {id, HistoryNeed::latest(), HistoryNeed::none()};
}

// The "chroma_disk2" scene's requirements.
inline constexpr std::array<FeatureRequest, 12> kChromaDisk2{{
    latest_only(FeatureId::CqtMagnitudeStereo),
    latest_only(FeatureId::CqtComplexStereo),
    latest_only(FeatureId::ExcitationStereo),
    latest_only(FeatureId::TonalityHmsStereo),
    latest_only(FeatureId::LoudnessStereo),
    latest_only(FeatureId::PitchSalienceStereo),
    latest_only(FeatureId::DissonanceStereo),
    latest_only(FeatureId::RoughnessStereo),
    latest_only(FeatureId::ModulationStereo),
    latest_only(FeatureId::VibratoStereo),
    {FeatureId::OnsetEnvelopeStereo, HistoryNeed::frames(8), HistoryNeed::none()},
    {FeatureId::OnsetFluxSpectrumStereo, HistoryNeed::frames(8), HistoryNeed::none()},
}};

// The "chroma_disk" scene's two requests, inserted one by one; the only GPU needs of the system.
inline constexpr std::array<FeatureRequest, 2> kChromaDisk{{
    {FeatureId::CqtMagnitudeStereo, HistoryNeed::none(), HistoryNeed::latest()},
    {FeatureId::CqtOctaveFoldStereo, HistoryNeed::frames(8), HistoryNeed::latest()},
}};

// The offline `analyze` command's request set.
inline constexpr std::array<FeatureRequest, 14> kOffline{{
    latest_only(FeatureId::BroadcastLoudness),
    latest_only(FeatureId::OnsetEnvelopeStereo),
    latest_only(FeatureId::SpectralCentroidStereo),
    latest_only(FeatureId::SpectralRolloffStereo),
    latest_only(FeatureId::SpectralFlatnessStereo),
    latest_only(FeatureId::LoudnessStereo),
    latest_only(FeatureId::TuningStereo),
    latest_only(FeatureId::DissonanceStereo),
    latest_only(FeatureId::PitchSalienceStereo),
    latest_only(FeatureId::TonalityHmsStereo),
    latest_only(FeatureId::ModulationStereo),
    latest_only(FeatureId::RoughnessStereo),
    latest_only(FeatureId::AnnoyanceStereo),
    latest_only(FeatureId::VibratoStereo),
}};

}  // namespace requests

}  // namespace feature
