/*
 * Checks PartialTracker at 48 kHz as it follows spectral peaks from hop to hop as partial tracks.
 * Each push_hop matches existing tracks to the nearest unclaimed usable peak inside their window.
 * It starts new tracks with fresh ids from strong, agreeing peaks, keeps tracks sorted by
 * frequency and at most 64, and removes a track on its fourth consecutive miss. Hand-built peaks
 * pin down each rule, a seeded random run checks that ids are never reused, and
 * fill_partial_tracks is checked for the missed flag it publishes.
 */
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <limits>
#include <map>
#include <random>
#include <set>
#include <string>
#include <vector>

#include "analysis/partials.hpp"

namespace {

using analysis::partials::PartialTracker;
using analysis::partials::TrackSlot;
using analysis::store::SpectralPeak;

// Non-finite values for building peaks the tracker must ignore.
const float kNaN = std::numeric_limits<float>::quiet_NaN();
const float kInf = std::numeric_limits<float>::infinity();

// parabolic_hz equals frequency_hz, so whichever field the tracker reads gives the same frequency.
SpectralPeak peak(float f, float magnitude = 1.0f, float agreement = 1.0f) {
    return SpectralPeak{.frequency_hz = f, .parabolic_hz = f, .magnitude = magnitude, .agreement = agreement};
}

// Half-width of the window of a track at f, as the tracker computes it at 48 kHz.
float half_width(float f) { return std::max(analysis::partials::kWindowRatio * f, 11.71875f); }

// Looks a track up by id; nullptr means it has died or was never born.
const TrackSlot* find_id(const PartialTracker& t, uint64_t id) {
    for (const auto& s : t.tracks()) {
        if (s.id == id) return &s;
    }
    return nullptr;
}

// Frequencies in tracker order, used both to compare births and to check sorting.
std::vector<float> frequencies(const PartialTracker& t) {
    std::vector<float> out;
    for (const auto& s : t.tracks()) out.push_back(s.frequency_hz);
    return out;
}

TEST(PartialTracker, MinimumWindowIsTwoBinsOfTheLongTransform) {
    // 11.71875 Hz is 2 * 48000 / 8192: two bins of an 8192-point transform.
    EXPECT_EQ(PartialTracker(48000.0f).min_window_hz(), 11.71875f);
    EXPECT_EQ(PartialTracker(44100.0f).min_window_hz(), 2.0f * 44100.0f / 8192.0f);
    // The quarter tone takes over at 11.71875 / 0.02930224 = 399.9 Hz.
    EXPECT_LT(analysis::partials::kWindowRatio * 399.0f, 11.71875f);
    EXPECT_GT(analysis::partials::kWindowRatio * 400.0f, 11.71875f);
    // A quarter tone: 2^(1/24) - 1 in 32-bit arithmetic.
    EXPECT_EQ(analysis::partials::kWindowRatio, static_cast<float>(std::exp2(1.0 / 24.0)) - 1.0f);
}

// Births from an empty tracker: which peaks of one hop start a track.
TEST(PartialTracker, Births) {
    struct Case {
        std::string name;
        std::vector<SpectralPeak> peaks;
        std::vector<float> born;
    };
    // Birth needs agreement of at least 0.5 and a magnitude of at least 1% of the strongest usable
    // peak, with a 0.001 floor. Strongest 1 gives 0.01, so 0.0099 is dropped. Strongest 0.05 would
    // give 0.0005, so the 0.001 floor decides instead.
    const std::vector<Case> cases{
        {"agreement at least one half", {peak(500, 1, 0.5f), peak(600, 1, 0.49f), peak(700, 1, 1.0f)}, {500, 700}},
        {"one percent of the strongest", {peak(500, 1.0f), peak(600, 0.01f), peak(700, 0.0099f)}, {500, 600}},
        {"absolute floor 0.001 for weak hops", {peak(500, 0.05f), peak(600, 0.001f), peak(700, 0.00099f)}, {500, 600}},
        {"zero magnitude never born", {peak(500, 0.0f)}, {}},
        {"unusable peaks ignored",
         {peak(0, 1), peak(-100, 1), peak(kNaN, 1), peak(kInf, 1), peak(300, -1), peak(400, kNaN), peak(500, kInf),
          peak(600, 1, kNaN), peak(700, 1, 1.5f), peak(800, 1, -0.1f)},
         {}},
        // An unusable peak does not raise the threshold: only 0.5 counts, so t = 0.005.
        {"unusable peaks do not set the threshold", {peak(500, 0.5f), peak(600, 100.0f, 1.5f), peak(700, 0.006f)}, {500, 700}},
        {"sorted by frequency after births", {peak(900), peak(300), peak(600)}, {300, 600, 900}},
        {"empty hop", {}, {}},
    };
    for (const auto& c : cases) {
        PartialTracker t(48000.0f);
        t.push_hop(c.peaks);
        EXPECT_EQ(frequencies(t), c.born) << c.name;
        // Ids start at 0 and each birth takes the next one, so next_id equals the number born.
        EXPECT_EQ(t.next_id(), c.born.size()) << c.name;
        for (const auto& s : t.tracks()) {
            EXPECT_EQ(s.age, 0u) << c.name;
            EXPECT_EQ(s.misses, 0u) << c.name;
        }
    }
}

// Matching in the hop after the tracks were born: which peak each existing track takes.
TEST(PartialTracker, Matching) {
    struct Expect {
        float frequency;  // frequency after the hop
        uint32_t misses;
    };
    struct Case {
        std::string name;
        std::vector<float> tracks;  // born in hop 0, ids 0.. in this order
        std::vector<SpectralPeak> peaks;
        std::vector<Expect> expect;  // per id
    };
    // The window is inclusive: edge is exactly f + w and low_edge f - w; nextafter moves one float
    // past edge. Below 400 Hz the 11.71875 Hz minimum sets w, hence min_edge.
    const float edge = 1000.0f + half_width(1000.0f);
    const float low_edge = 1000.0f - half_width(1000.0f);
    const float min_edge = 200.0f + 11.71875f;
    // Hand-over: 446 is 6 Hz from 440 but 4 Hz from 450, so the 450 track takes it. 1004 is 4 Hz
    // from 1000 and 6 Hz from 1010, so the 1000 track takes it and 1010 misses.
    const std::vector<Case> cases{
        {"peak exactly at f + w matches", {1000}, {peak(edge)}, {{edge, 0}}},
        {"peak exactly at f - w matches", {1000}, {peak(low_edge)}, {{low_edge, 0}}},
        {"peak just above f + w does not", {1000}, {peak(std::nextafter(edge, kInf))}, {{1000, 1}}},
        {"minimum window below 400 Hz", {200}, {peak(min_edge)}, {{min_edge, 0}}},
        {"just outside the minimum window", {200}, {peak(std::nextafter(min_edge, kInf))}, {{200, 1}}},
        {"closest peak wins", {1000}, {peak(990), peak(1005)}, {{1005, 0}}},
        {"first of equal distances", {1000}, {peak(995), peak(1005)}, {{995, 0}}},
        {"hand-over to the nearer next track", {440, 450}, {peak(446)}, {{440, 1}, {446, 0}}},
        {"hand-over keeps a closer lower peak", {440, 450}, {peak(432), peak(446)}, {{432, 0}, {446, 0}}},
        {"a claimed peak is not taken twice", {1000, 1010}, {peak(1004)}, {{1004, 0}, {1010, 1}}},
        {"unusable peaks are skipped", {1000}, {peak(1000, kNaN), peak(1000, 1, 2.0f), peak(1010)}, {{1010, 0}}},
        {"weak peaks still match", {1000}, {peak(1001, 1e-6f, 0.0f)}, {{1001, 0}}},
        {"cursor at the end leaves the rest unmatched", {300, 1000, 2000}, {peak(301)}, {{301, 0}, {1000, 1}, {2000, 1}}},
        {"neighbouring tracks each take their own peak", {500, 520}, {peak(505), peak(515)}, {{505, 0}, {515, 0}}},
        {"empty hop ages every track", {500, 900}, {}, {{500, 1}, {900, 1}}},
    };
    for (const auto& c : cases) {
        PartialTracker t(48000.0f);
        std::vector<SpectralPeak> birth;
        // Born at magnitude 0.5, so one miss shows as 0.25 below.
        for (float f : c.tracks) birth.push_back(peak(f, 0.5f));
        t.push_hop(birth);
        ASSERT_EQ(t.tracks().size(), c.tracks.size()) << c.name;
        t.push_hop(c.peaks);
        for (size_t id = 0; id < c.expect.size(); ++id) {
            const TrackSlot* s = find_id(t, id);
            ASSERT_NE(s, nullptr) << c.name << " id " << id;
            EXPECT_EQ(s->frequency_hz, c.expect[id].frequency) << c.name << " id " << id;
            EXPECT_EQ(s->misses, c.expect[id].misses) << c.name << " id " << id;
            // Age counts hops since birth, matched or missed alike.
            EXPECT_EQ(s->age, 1u) << c.name << " id " << id;
            // A match takes the peak's magnitude, a miss halves the old one.
            if (c.expect[id].misses == 0) {
                auto it = std::find_if(c.peaks.begin(), c.peaks.end(),
                                       [&](const SpectralPeak& p) { return p.frequency_hz == s->frequency_hz; });
                EXPECT_EQ(s->magnitude, it->magnitude) << c.name;
            } else {
                EXPECT_EQ(s->magnitude, 0.25f) << c.name;
            }
        }
        auto f = frequencies(t);
        EXPECT_TRUE(std::is_sorted(f.begin(), f.end())) << c.name;
    }
}

// Dropouts: matched again after three misses, gone after four.
TEST(PartialTracker, SurvivesThreeMissesNotFour) {
    struct Case {
        int misses_before_match;
        bool alive_after;
    };
    // 1 or 3 misses are followed by a match; after 4 misses there is no track left to match.
    for (auto c : std::vector<Case>{{1, true}, {3, true}, {4, false}}) {
        PartialTracker t(48000.0f);
        t.push_hop(std::vector{peak(1000, 0.8f)});
        for (int h = 1; h <= c.misses_before_match; ++h) {
            t.push_hop({});
            if (h < 4) {
                ASSERT_EQ(t.tracks().size(), 1u);
                // Each miss halves the magnitude: 0.4, 0.2, 0.1 after one, two, three misses.
                EXPECT_EQ(t.tracks()[0].magnitude, 0.8f / static_cast<float>(1 << h));
                EXPECT_EQ(t.tracks()[0].misses, static_cast<uint32_t>(h));
            }
        }
        EXPECT_EQ(t.tracks().size(), c.alive_after ? 1u : 0u) << c.misses_before_match;
        // A weak peak (no birth possible) shows whether the track still exists to take it.
        t.push_hop(std::vector{peak(1003, 0.5f, 0.0f)});
        if (c.alive_after) {
            ASSERT_EQ(t.tracks().size(), 1u);
            const auto& s = t.tracks()[0];
            EXPECT_EQ(s.id, 0u);
            EXPECT_EQ(s.misses, 0u);
            // Age keeps counting through misses: 3 misses plus the match give age 4.
            EXPECT_EQ(s.age, static_cast<uint32_t>(c.misses_before_match + 1));
            EXPECT_EQ(s.frequency_hz, 1003.0f);
            EXPECT_EQ(s.magnitude, 0.5f);
        } else {
            EXPECT_TRUE(t.tracks().empty());
        }
    }
}

TEST(PartialTracker, LowAgreementMatchesButGivesNoBirth) {
    PartialTracker t(48000.0f);
    t.push_hop(std::vector{peak(1000)});
    // Both peaks fall below the 0.5 agreement needed for birth; only the one inside the 1000 Hz
    // track's window is used.
    t.push_hop(std::vector{peak(1002, 1.0f, 0.4f), peak(3000, 1.0f, 0.4f)});
    ASSERT_EQ(t.tracks().size(), 1u);
    EXPECT_EQ(t.tracks()[0].frequency_hz, 1002.0f);
    EXPECT_EQ(t.tracks()[0].misses, 0u);
    // No id was spent on the 3000 Hz peak.
    EXPECT_EQ(t.next_id(), 1u);
}

// 64 tracks, smallest magnitude 0.2 (twice: ids 0 and 5). A new peak must be stronger than the
// weakest track to displace it; the first of equal weakest goes.
TEST(PartialTracker, FullTrackerDisplacesOnlyForAStrongerPeak) {
    struct Case {
        float new_magnitude;
        bool born;
    };
    for (auto c : std::vector<Case>{{0.2f, false}, {0.21f, true}}) {
        std::vector<SpectralPeak> hop;
        for (int i = 0; i < 64; ++i) {
            float m = (i == 0 || i == 5) ? 0.2f : 0.3f + 0.01f * static_cast<float>(i);
            hop.push_back(peak(200.0f + 60.0f * static_cast<float>(i), m));
        }
        PartialTracker t(48000.0f);
        t.push_hop(hop);
        ASSERT_EQ(t.tracks().size(), 64u);
        // The same 64 peaks rematch every track, leaving the 5000 Hz peak unclaimed; it can enter
        // only by displacing the weakest track.
        hop.push_back(peak(5000.0f, c.new_magnitude));
        t.push_hop(hop);
        ASSERT_EQ(t.tracks().size(), 64u) << c.new_magnitude;
        EXPECT_EQ(find_id(t, 0) == nullptr, c.born) << c.new_magnitude;
        EXPECT_NE(find_id(t, 5), nullptr) << c.new_magnitude;
        // A birth takes id 64, the next unused id.
        EXPECT_EQ(find_id(t, 64) != nullptr, c.born) << c.new_magnitude;
        EXPECT_EQ(t.next_id(), c.born ? 65u : 64u);
        // 5000 Hz sorts after the highest existing track at 200 + 60 * 63 = 3980 Hz.
        EXPECT_EQ(t.tracks().back().frequency_hz, c.born ? 5000.0f : 200.0f + 60.0f * 63.0f);
        auto f = frequencies(t);
        EXPECT_TRUE(std::is_sorted(f.begin(), f.end()));
    }
}

// Random births, deaths and displacements: an id is never seen again once its track has gone,
// new ids only grow, and the tracker stays within 64 sorted tracks.
TEST(PartialTracker, IdsAreNeverReused) {
    // A fixed seed makes the run repeatable.
    std::mt19937 rng(1234);
    std::uniform_real_distribution<float> freq(60.0f, 4000.0f);
    std::uniform_real_distribution<float> mag(0.0f, 1.0f);
    std::uniform_int_distribution<int> count(0, 120);
    PartialTracker t(48000.0f);
    std::set<uint64_t> gone;
    std::set<uint64_t> alive;
    uint64_t highest_seen = 0;
    bool any_seen = false;
    size_t most = 0;
    std::vector<SpectralPeak> hop;
    for (int h = 0; h < 400; ++h) {
        hop.clear();
        for (int i = count(rng); i > 0; --i) hop.push_back(peak(freq(rng), mag(rng), mag(rng)));
        // Peaks are passed in ascending frequency.
        std::sort(hop.begin(), hop.end(), [](auto& a, auto& b) { return a.frequency_hz < b.frequency_hz; });
        t.push_hop(hop);
        ASSERT_LE(t.tracks().size(), 64u);
        most = std::max(most, t.tracks().size());
        std::set<uint64_t> now;
        for (const auto& s : t.tracks()) {
            ASSERT_TRUE(now.insert(s.id).second) << "duplicate id " << s.id;
            ASSERT_FALSE(gone.contains(s.id)) << "reused id " << s.id;
            if (!alive.contains(s.id)) {
                // An id not alive in the previous hop must be above every id seen so far.
                ASSERT_TRUE(!any_seen || s.id > highest_seen) << "new id " << s.id << " not above " << highest_seen;
            }
            ASSERT_LT(s.id, t.next_id());
        }
        // Ids alive in the last hop but absent now have died and must never return.
        for (auto id : alive) {
            if (!now.contains(id)) gone.insert(id);
        }
        for (auto id : now) {
            highest_seen = any_seen ? std::max(highest_seen, id) : id;
            any_seen = true;
        }
        alive = now;
        auto f = frequencies(t);
        ASSERT_TRUE(std::is_sorted(f.begin(), f.end()));
    }
    // The run must have exercised deaths and a full tracker.
    EXPECT_EQ(most, 64u);
    EXPECT_GT(gone.size(), 100u);
    EXPECT_GT(t.next_id(), 1000u);
}

TEST(PartialTracker, PublishedTracksCarryTheMissedFlag) {
    PartialTracker t(48000.0f);
    t.push_hop(std::vector{peak(500, 0.4f), peak(900, 0.6f)});
    // Agreement 0 rules out a birth, so 501 can only be taken by the 500 Hz track; the 900 Hz
    // track misses.
    t.push_hop(std::vector{peak(501, 0.5f, 0.0f)});
    // The stale element shows that filling replaces the vector's contents rather than appending.
    std::vector<analysis::store::PartialTrack> out{analysis::store::PartialTrack{}};
    analysis::partials::fill_partial_tracks(t, out);
    ASSERT_EQ(out.size(), 2u);
    EXPECT_EQ(out[0].id, 0u);
    EXPECT_EQ(out[0].frequency_hz, 501.0f);
    EXPECT_EQ(out[0].magnitude, 0.5f);
    EXPECT_EQ(out[0].age_hops, 1u);
    EXPECT_FALSE(out[0].missed);
    EXPECT_EQ(out[1].id, 1u);
    EXPECT_EQ(out[1].frequency_hz, 900.0f);
    // 0.6 halved by one miss.
    EXPECT_EQ(out[1].magnitude, 0.3f);
    EXPECT_TRUE(out[1].missed);
}

}  // namespace
