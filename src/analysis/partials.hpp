#pragma once
// Partial tracker: links the spectral peaks of successive hops into tracks that follow one
// sinusoidal component of one ear, keep their id while they live, survive short dropouts and are
// born from strong, well-resolved peaks. One tracker per ear, fed once per 8192-point frame.
#include <cstddef>
#include <cstdint>
#include <span>
#include <vector>

#include "analysis/store/frames.hpp"

namespace analysis::partials {

inline constexpr size_t kMaxTracks = 64;
// Relative half-width of the matching window: the 32-bit value of 2^(1/24) - 1, a quarter tone.
inline constexpr float kWindowRatio = 0.02930224f;
// A track goes after this many consecutive hops without a match plus one.
inline constexpr uint32_t kMaxMisses = 3;

struct TrackSlot {
    uint64_t id = 0;           // unique per tracker, in birth order, never reused
    float frequency_hz = 0.0f; // of the peak last matched (or the birth peak)
    float magnitude = 0.0f;    // linear, halved for every hop without a match
    uint32_t age = 0;          // hops since birth, saturating
    uint32_t misses = 0;       // consecutive hops without a match
};

class PartialTracker {
public:
    explicit PartialTracker(float sample_rate);

    // One hop: matching, ageing, pruning, births, then the tracks sorted by frequency.
    // Peaks are expected in ascending frequency order (as the peak search lists them).
    void push_hop(std::span<const store::SpectralPeak> peaks);

    // Current tracks, ascending in frequency.
    std::span<const TrackSlot> tracks() const { return tracks_; }
    uint64_t next_id() const { return next_id_; }
    float min_window_hz() const { return min_window_hz_; }

private:
    void match(std::span<const store::SpectralPeak> peaks);
    void age_and_prune();
    void give_births(std::span<const store::SpectralPeak> peaks);

    std::vector<TrackSlot> tracks_;
    std::vector<uint8_t> peak_claimed_;
    std::vector<uint8_t> track_matched_;
    uint64_t next_id_ = 0;
    float min_window_hz_ = 0.0f;
};

// The published form of a slot: `missed` when the slot went unmatched in the latest hop.
store::PartialTrack to_partial_track(const TrackSlot& slot);
// Clears `out` and fills it with the tracker's slots in slot order (no allocation once `out` has
// room for kMaxTracks).
void fill_partial_tracks(const PartialTracker& tracker, std::vector<store::PartialTrack>& out);

}  // namespace analysis::partials
