/*
 * Links each hop's ascending spectral peaks to the existing tracks, then ages the unmatched
 * tracks, drops stale ones and starts new tracks from strong peaks that are left over. push_hop
 * zero-fills two per-hop flag vectors, peak_claimed_ sized to the peaks and track_matched_ sized
 * to the tracks, and then runs match, age_and_prune and give_births in that order: pruning reads
 * the match flags, and births skip claimed peaks. The final sort restores the ascending track
 * order that the single forward cursor in match relies on in the next hop. fill_partial_tracks
 * copies the slots into their published form.
 */
#include "analysis/partials.hpp"

#include <algorithm>
#include <cmath>
#include <limits>

#include "util/numeric.hpp"

namespace analysis::partials {

namespace {

// Peaks of the spectral search are at most half the bins of the 8192-point frame.
constexpr size_t kPeakCapacity = 4096;
// Sentinel for "no peak": a real index is always below the span size, so it never collides.
constexpr size_t kNone = std::numeric_limits<size_t>::max();

// NaN fails every comparison here, so a peak with any NaN field is rejected. Unusable peaks take
// no part in matching, in births or in the strongest-magnitude search.
bool usable(const store::SpectralPeak& p) {
    return std::isfinite(p.frequency_hz) && p.frequency_hz > 0.0f && std::isfinite(p.magnitude) &&
           p.magnitude >= 0.0f && std::isfinite(p.agreement) && p.agreement >= 0.0f && p.agreement <= 1.0f;
}

// Stops age and misses from wrapping to 0, which would reset an old track's age or clear a stale
// track's miss count.
uint32_t add_one_saturating(uint32_t v) {
    return v == std::numeric_limits<uint32_t>::max() ? v : v + 1;
}

// Closest usable, unclaimed peak to f inside [lo, hi], scanning from `from` up to (not including)
// `end`; the scan stops at the first usable peak above hi. First of equal distances wins.
size_t closest_in_window(std::span<const store::SpectralPeak> peaks, const std::vector<uint8_t>& claimed,
                         size_t from, size_t end, float f, float lo, float hi) {
    size_t best = kNone;
    float best_distance = 0.0f;
    for (size_t i = from; i < end; ++i) {
        const auto& p = peaks[i];
        if (!usable(p)) continue;
        // The peaks are ascending, so no later peak can fall inside the window. Only a usable peak
        // ends the scan; unusable ones are skipped before this test.
        if (p.frequency_hz > hi) break;
        if (p.frequency_hz < lo || claimed[i]) continue;
        float distance = std::fabs(p.frequency_hz - f);
        // The strict < keeps the earlier, lower peak on a tie: for f = 100 with peaks at 98 and
        // 102, the peak at 98 wins.
        if (best == kNone || distance < best_distance) {
            best = i;
            best_distance = distance;
        }
    }
    return best;
}

}  // namespace

// The window floor is two bins of an 8192-point frame, so at 48000 Hz it is 2 * 48000 / 8192 ≈
// 11.72 Hz. The reserves cover kMaxTracks tracks and up to kPeakCapacity peaks per hop.
PartialTracker::PartialTracker(float sample_rate) : min_window_hz_(2.0f * sample_rate / 8192.0f) {
    tracks_.reserve(kMaxTracks);
    track_matched_.reserve(kMaxTracks);
    peak_claimed_.reserve(kPeakCapacity);
}

void PartialTracker::push_hop(std::span<const store::SpectralPeak> peaks) {
    peak_claimed_.assign(peaks.size(), 0);
    track_matched_.assign(tracks_.size(), 0);
    match(peaks);
    age_and_prune();
    give_births(peaks);
    // Births were appended at the end, displacements moved the last slot and matches changed
    // frequencies, so ascending order has to be rebuilt here.
    std::sort(tracks_.begin(), tracks_.end(),
              [](const TrackSlot& a, const TrackSlot& b) { return util::total_less(a.frequency_hz, b.frequency_hz); });
}

void PartialTracker::match(std::span<const store::SpectralPeak> peaks) {
    // Tracks and peaks are both ascending, so one forward cursor serves every track.
    size_t cursor = 0;
    for (size_t k = 0; k < tracks_.size(); ++k) {
        const float f = tracks_[k].frequency_hz;
        // At 48 kHz the 11.72 Hz floor wins below about 400 Hz (11.72 / 0.0293). For example, f =
        // 1000 gives w ≈ 29.3 Hz and a window of [970.7, 1029.3].
        float w = std::fmax(kWindowRatio * f, min_window_hz_);
        if (std::isnan(w)) w = kWindowRatio * f;
        const float lo = f - w;
        const float hi = f + w;

        while (cursor < peaks.size() && (!usable(peaks[cursor]) || peaks[cursor].frequency_hz < lo)) ++cursor;
        // The cursor skips unusable peaks and peaks below lo, but it does not skip claimed ones.
        // Later tracks have no lower lo, so a skipped peak cannot serve them either. Once every
        // peak is passed, the remaining tracks stay unmatched in this hop.
        if (cursor == peaks.size()) break;

        size_t chosen = closest_in_window(peaks, peak_claimed_, cursor, peaks.size(), f, lo, hi);
        if (chosen == kNone) continue;

        // Hand-over: a peak nearer the next track is left to it unless a closer one below it fits.
        if (k + 1 < tracks_.size()) {
            const float p = peaks[chosen].frequency_hz;
            // When the chosen peak lies nearer the next track, the search is repeated only below
            // it (end = chosen). Example: tracks at 100 and 104 with peaks at 97 and 102.5. The
            // first pick is 102.5 (2.5 away against 3), and 102.5 is only 1.5 from 104, so 97 is
            // taken instead. If nothing lies below, this track goes unmatched and 102.5 stays
            // free.
            if (std::fabs(p - tracks_[k + 1].frequency_hz) < std::fabs(p - f)) {
                chosen = closest_in_window(peaks, peak_claimed_, cursor, chosen, f, lo, hi);
                if (chosen == kNone) continue;
            }
        }

        // Claiming keeps one peak from feeding two tracks and from giving birth.
        peak_claimed_[chosen] = 1;
        track_matched_[k] = 1;
        TrackSlot& t = tracks_[k];
        t.frequency_hz = peaks[chosen].frequency_hz;
        t.magnitude = peaks[chosen].magnitude;
        t.age = add_one_saturating(t.age);
        t.misses = 0;
    }
}

void PartialTracker::age_and_prune() {
    for (size_t k = 0; k < tracks_.size(); ++k) {
        if (track_matched_[k]) continue;
        TrackSlot& t = tracks_[k];
        t.misses = add_one_saturating(t.misses);
        // An unmatched track keeps its frequency, halves its magnitude and still ages. On the
        // fourth consecutive miss, misses (4) exceeds kMaxMisses (3) and the erase below removes
        // the track.
        t.magnitude *= 0.5f;
        t.age = add_one_saturating(t.age);
    }
    std::erase_if(tracks_, [](const TrackSlot& t) { return t.misses > kMaxMisses; });
}

void PartialTracker::give_births(std::span<const store::SpectralPeak> peaks) {
    float strongest = 0.0f;
    for (const auto& p : peaks) {
        if (usable(p)) strongest = std::max(strongest, p.magnitude);
    }
    // If the strongest usable peak is 2.0, the threshold is 0.02. If it is 0.05, the 0.0005 result
    // is raised to 0.001, and with no usable peaks the threshold is also 0.001.
    float threshold = 0.01f * strongest;
    if (threshold <= 0.001f) threshold = 0.001f;

    for (size_t i = 0; i < peaks.size(); ++i) {
        const auto& p = peaks[i];
        if (!usable(p) || p.agreement < 0.5f || peak_claimed_[i] || p.magnitude < threshold) continue;
        if (tracks_.size() >= kMaxTracks) {
            // Full: a stronger peak displaces the weakest track, whose place the last track takes.
            auto weakest = std::min_element(tracks_.begin(), tracks_.end(), [](const TrackSlot& a, const TrackSlot& b) {
                return util::total_less(a.magnitude, b.magnitude);
            });
            // An equal magnitude does not displace the track. The displaced slot's id is
            // discarded, and the track count drops to kMaxTracks - 1 before the push.
            if (!(p.magnitude > weakest->magnitude)) continue;
            *weakest = tracks_.back();
            tracks_.pop_back();
        }
        // Ids come from next_id_ in peak-index order, so within one hop they run in ascending
        // frequency. next_id_ only ever increases, so an id is never reused.
        tracks_.push_back(TrackSlot{next_id_, p.frequency_hz, p.magnitude, 0, 0});
        ++next_id_;
    }
}

store::PartialTrack to_partial_track(const TrackSlot& slot) {
    // match resets misses to 0, so missed is true exactly when the slot went unmatched in the
    // latest hop.
    return store::PartialTrack{.id = slot.id,
                               .frequency_hz = slot.frequency_hz,
                               .magnitude = slot.magnitude,
                               .age_hops = slot.age,
                               .missed = slot.misses != 0};
}

void fill_partial_tracks(const PartialTracker& tracker, std::vector<store::PartialTrack>& out) {
    out.clear();
    for (const auto& slot : tracker.tracks()) out.push_back(to_partial_track(slot));
}

}  // namespace analysis::partials
