// The tracker and the vibrato analyzer run on the analysis thread once per hop and must not
// allocate there: every buffer is sized at construction. Global operator new is counted while a
// hop runs.
#include <gtest/gtest.h>

#include <cmath>
#include <vector>

#include "analysis/partials.hpp"
#include "analysis/vibrato.hpp"
#include "../support/allocation_counter.hpp"

namespace {
using allocation_counter::allocations;
using allocation_counter::counting;

// A busy scene: 64 tracks present, a few born and dying every hop, some peaks unmatched, and the
// dominant track old enough for the full vibrato measurement.
TEST(PartialsAllocation, HopsAllocateNothing) {
    analysis::partials::PartialTracker tracker(48000.0f);
    analysis::vibrato::VibratoAnalyzer analyzer(512, 48000.0f);
    std::vector<analysis::store::SpectralPeak> peaks;
    peaks.reserve(4096);
    std::vector<analysis::store::PartialTrack> tracks;
    tracks.reserve(analysis::partials::kMaxTracks);

    long during_hops = 0;
    for (int hop = 0; hop < 400; ++hop) {
        peaks.clear();
        // A vibrato partial, steady partials and a set of short-lived ones that change every hop.
        analysis::store::SpectralPeak p{};
        p.agreement = 0.9f;
        p.frequency_hz = 440.0f * std::exp2(0.04f * std::sin(0.4f * static_cast<float>(hop)));
        p.magnitude = 1.0f;
        peaks.push_back(p);
        for (int i = 0; i < 90; ++i) {
            p.frequency_hz = 600.0f + 50.0f * static_cast<float>(i) + ((hop + i) % 7 == 0 ? 20.0f : 0.0f);
            p.magnitude = (hop + i) % 5 == 0 ? 0.0f : 0.1f + 0.001f * static_cast<float>(i);
            peaks.push_back(p);
        }
        counting = true;
        tracker.push_hop(peaks);
        analysis::partials::fill_partial_tracks(tracker, tracks);
        auto estimate = analyzer.push_hop(tracks);
        counting = false;
        during_hops += allocations.exchange(0);
        if (hop == 399) {
            EXPECT_EQ(estimate.track_id, std::optional<uint64_t>(0));
            EXPECT_GT(estimate.depth_cents, 0.0f);
        }
    }
    EXPECT_EQ(tracker.tracks().size(), analysis::partials::kMaxTracks);
    EXPECT_GT(tracker.next_id(), 200u);
    EXPECT_EQ(during_hops, 0);
}

}  // namespace
