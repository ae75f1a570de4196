#pragma once
// Vibrato analyzer: follows the dominant partial of one ear, fits a line through its recent pitch
// (the glide) and looks for a periodic pitch modulation up to 16 Hz in the spectrum of the
// detrended, windowed pitch history (the vibrato rate and depth). One analyzer per ear.
#include <array>
#include <cstddef>
#include <cstdint>
#include <optional>
#include <span>
#include <vector>

#include "analysis/store/frames.hpp"
#include "analysis/vibrato_estimate.hpp"
#include "util/fft.hpp"

namespace analysis::vibrato {

inline constexpr size_t kHistoryLength = 256;
// Hops of age before a track may become dominant, and history before anything is measured.
inline constexpr uint32_t kMinDominantAge = 24;
inline constexpr size_t kMinHistory = 64;
inline constexpr float kMaxRateHz = 16.0f;
// Depth below which no rate is reported.
inline constexpr float kMinDepthCents = 2.0f;

// Pitch history of one track: log2(max(frequency, 1)) per hop, newest at write_pos - 1.
struct TrackRing {
    std::array<float, kHistoryLength> log2_hz{};
    uint64_t track_id = 0;
    uint64_t write_pos = 0;
    uint64_t filled = 0;
    uint64_t last_seen_hop = 0;
    float magnitude = 0.0f;
    float frequency_hz = 0.0f;
};

class VibratoAnalyzer {
public:
    VibratoAnalyzer(uint64_t hop, float sample_rate);

    // One hop with the ear's current tracks (slot order). All zero when no track is dominant.
    VibratoEstimate push_hop(std::span<const store::PartialTrack> tracks);

    std::optional<uint64_t> dominant() const { return dominant_; }
    std::span<const TrackRing> rings() const { return rings_; }
    uint64_t hop_count() const { return hop_count_; }
    float hop_rate() const { return hop_rate_; }

private:
    void record_histories(std::span<const store::PartialTrack> tracks);
    std::optional<uint64_t> choose_dominant(std::span<const store::PartialTrack> tracks) const;
    void measure(const TrackRing& ring, VibratoEstimate& estimate);

    std::optional<uint64_t> dominant_;
    std::vector<TrackRing> rings_;
    std::vector<float> history_;
    fft::ComplexF32 fft_;  // its input buffer is the transform buffer
    uint64_t hop_count_ = 0;
    float hop_rate_ = 0.0f;
};

}  // namespace analysis::vibrato
