#pragma once
// The per-frame view of the newest snapshot that the active scene reads: the newest frame of each
// feature family it asked for, borrowed from the snapshot's shared payloads and the scope buffers,
// checked once so that a scene can rely on consistent, finite data. Nothing is copied.
#include <array>
#include <cstdint>
#include <optional>
#include <span>

#include "analysis/store/snapshot.hpp"
#include "scene/frame.hpp"
#include "scene/scene.hpp"
#include "util/error.hpp"

namespace scene {

using analysis::store::Complex32;

struct OnsetView {
    uint64_t frame_index = 0;      // the snapshot's newest STFT frame index
    std::array<float, 7> values{};  // envelope L, R, mean, flux centroid L, R, flux density L, R
};

struct SpectralStatsView {
    uint64_t frame_index = 0;       // the snapshot's newest STFT frame index
    std::array<float, 6> values{};  // centroid L, R, rolloff L, R, flatness L, R
};

struct WaveformView {
    std::span<const float> left;
    std::span<const float> right;
    std::size_t sample_count = 0;  // the longer of the two
    float sample_rate = 0.0f;
};

struct StftView {
    std::span<const float> magnitude_left, magnitude_right;
    std::span<const Complex32> complex_left, complex_right;
    std::span<const float> phase_left, phase_right;
    std::span<const float> phase_delta_left, phase_delta_right;
    std::span<const float> instantaneous_frequency_left, instantaneous_frequency_right;
    std::span<const float> stereo_phase_diff;
    uint64_t frame_index = 0;
    uint64_t hop = 0;
    float sample_rate = 0.0f;
};

struct CqtView {
    std::span<const float> magnitude_left, magnitude_right;
    std::span<const Complex32> complex_left, complex_right;
    uint64_t frame_index = 0;
    uint64_t hop = 0;
    float sample_rate = 0.0f;
};

// Octave fold (newest CQT frame index), HPCP and mel bands (newest STFT frame index).
struct StereoBinsView {
    std::span<const float> left, right;
    uint64_t frame_index = 0;
};

class SceneAnalysis {
public:
    // Builds the view for a scene's requirements. Fails with a fixed message when the hop, the rate
    // or a wanted family is unusable; the first failing check decides.
    static util::Result<SceneAnalysis> assemble(std::span<const float> scope_left, std::span<const float> scope_right,
                                                const analysis::store::FeatureStoreSnapshot& snapshot,
                                                const SceneRequirements& requirements);

    const analysis::store::FeatureStoreSnapshot& snapshot() const { return *snapshot_; }
    const AnalysisEpoch& epoch() const { return epoch_; }

    // Absent exactly when the scene did not ask for the family.
    const std::optional<OnsetView>& onset() const { return onset_; }
    const std::optional<SpectralStatsView>& spectral_stats() const { return spectral_stats_; }
    const std::optional<WaveformView>& waveform() const { return waveform_; }
    const std::optional<StftView>& stft() const { return stft_; }
    const std::optional<CqtView>& cqt() const { return cqt_; }
    const std::optional<StereoBinsView>& hpcp() const { return hpcp_; }
    const std::optional<StereoBinsView>& mel_bands() const { return mel_bands_; }
    bool has_octave_fold() const { return octave_fold_.has_value(); }

    // The octave fold; stops the program when the host did not provide it.
    const StereoBinsView& octave_fold() const;

private:
    explicit SceneAnalysis(const analysis::store::FeatureStoreSnapshot& snapshot) : snapshot_(&snapshot) {}

    std::optional<OnsetView> onset_;
    std::optional<SpectralStatsView> spectral_stats_;
    const analysis::store::FeatureStoreSnapshot* snapshot_;
    AnalysisEpoch epoch_;
    std::optional<WaveformView> waveform_;
    std::optional<StftView> stft_;
    std::optional<CqtView> cqt_;
    std::optional<StereoBinsView> octave_fold_;
    std::optional<StereoBinsView> hpcp_;
    std::optional<StereoBinsView> mel_bands_;
};

}  // namespace scene
