#include <gtest/gtest.h>

#include <cmath>
#include <numbers>
#include <optional>
#include <string>
#include <vector>

#include "analysis/partials.hpp"
#include "analysis/vibrato.hpp"

namespace {

using analysis::store::PartialTrack;
using analysis::vibrato::VibratoAnalyzer;
using analysis::vibrato::VibratoEstimate;

constexpr float kRate = 48000.0f;
constexpr uint64_t kHop = 512;
constexpr double kHopRate = 93.75;      // hops per second at 48 kHz
constexpr double kBinHz = 93.75 / 256;  // resolution of the 256-hop transform

PartialTrack track(uint64_t id, float f, float magnitude = 1.0f, uint32_t age = 100, bool missed = false) {
    return PartialTrack{.id = id, .frequency_hz = f, .magnitude = magnitude, .age_hops = age, .missed = missed};
}

// Frequency at hop j of a tone of 440 Hz with a sinusoidal vibrato (depth = peak deviation in
// cents) on a linear glide (cents per second).
float pitch(int j, double rate_hz, double depth_cents, double glide_cents_per_s = 0.0) {
    const double t = j / kHopRate;
    const double cents = depth_cents * std::sin(2.0 * std::numbers::pi * rate_hz * t) + glide_cents_per_s * t;
    return static_cast<float>(440.0 * std::exp2(cents / 1200.0));
}

// Shows one track of the given pitch contour for `hops` hops; returns the last estimate.
VibratoEstimate run_contour(int hops, double rate_hz, double depth_cents, double glide = 0.0) {
    VibratoAnalyzer a(kHop, kRate);
    VibratoEstimate e{};
    for (int j = 0; j < hops; ++j) {
        PartialTrack t = track(7, pitch(j, rate_hz, depth_cents, glide), 1.0f, 24 + static_cast<uint32_t>(j));
        e = a.push_hop({&t, 1});
    }
    return e;
}

void expect_all_zero(const VibratoEstimate& e, const std::string& what) {
    EXPECT_FALSE(e.track_id.has_value()) << what;
    EXPECT_EQ(e.frequency_hz, 0.0f) << what;
    EXPECT_EQ(e.rate_hz, 0.0f) << what;
    EXPECT_EQ(e.depth_cents, 0.0f) << what;
    EXPECT_EQ(e.glide_cents_per_s, 0.0f) << what;
    EXPECT_EQ(e.confidence, 0.0f) << what;
}

TEST(VibratoAnalyzer, HopRate) {
    EXPECT_EQ(VibratoAnalyzer(512, 48000.0f).hop_rate(), 93.75f);
    EXPECT_EQ(VibratoAnalyzer(512, 44100.0f).hop_rate(), 44100.0f / 512.0f);
    // Guards: a rate below 1 Hz counts as 1, a hop of 0 as 1.
    EXPECT_EQ(VibratoAnalyzer(512, 0.0f).hop_rate(), 1.0f / 512.0f);
    EXPECT_EQ(VibratoAnalyzer(512, std::nanf("")).hop_rate(), 1.0f / 512.0f);
    EXPECT_EQ(VibratoAnalyzer(0, 48000.0f).hop_rate(), 48000.0f);
}

// The reference case end to end: peaks of a 440 Hz tone with a 6 Hz vibrato of 50 cents peak
// deviation pass through the partial tracker and the analyzer, as the engine chains them.
TEST(VibratoAnalyzer, SixHertzFiftyCentsThroughTheTracker) {
    analysis::partials::PartialTracker tracker(kRate);
    VibratoAnalyzer analyzer(kHop, kRate);
    std::vector<PartialTrack> tracks;
    VibratoEstimate e{};
    for (int j = 0; j < 300; ++j) {
        analysis::store::SpectralPeak p{};
        p.frequency_hz = pitch(j, 6.0, 50.0);
        p.magnitude = 0.5f;
        p.agreement = 0.9f;
        tracker.push_hop({&p, 1});
        analysis::partials::fill_partial_tracks(tracker, tracks);
        e = analyzer.push_hop(tracks);
        if (j < 24) {
            EXPECT_FALSE(e.track_id.has_value()) << j;  // too young to follow
        }
    }
    ASSERT_EQ(tracker.next_id(), 1u);  // one track followed the whole contour
    ASSERT_EQ(e.track_id, std::optional<uint64_t>(0));
    EXPECT_EQ(e.frequency_hz, pitch(299, 6.0, 50.0));
    // 6 Hz lies 0.38 of a bin from bin 16 of the 256-hop transform: the depth reads about 4.5 % low.
    EXPECT_NEAR(e.rate_hz, 6.0, 0.1 * kBinHz);
    EXPECT_GE(e.depth_cents, 0.93 * 50.0);
    EXPECT_LE(e.depth_cents, 50.5);
    EXPECT_NEAR(e.glide_cents_per_s, 0.0, 1.0);
    EXPECT_GT(e.confidence, 0.9f);
    EXPECT_LE(e.confidence, 1.0f);
}

// Rate and depth over the rate window, full history (256 hops: rates 0.732 .. 16.18 Hz) and the
// shortest one (64 hops: from 2.93 Hz). Between bins the parabolic readout of the Hann-windowed
// spectrum reads the depth up to 7 % low and the rate within a tenth of a bin. The confidence is
// the history share (n / 256) times the share of the energy in the three peak bins, about half for
// the short history, whose zero-padded main lobe is four times wider.
TEST(VibratoAnalyzer, RateAndDepth) {
    struct Case {
        int hops;
        double rate, depth;
        bool reported;
        double rate_tolerance;
        double depth_low, depth_high;  // relative
        float min_confidence;
    };
    const double full = 0.1 * kBinHz;
    for (auto c : std::vector<Case>{
             {256, 6.0, 50.0, true, full, 0.93, 1.01, 0.9f},
             {256, 6.5, 50.0, true, full, 0.93, 1.01, 0.9f},
             {256, 4.0, 20.0, true, full, 0.93, 1.01, 0.9f},
             {256, 10.0, 100.0, true, full, 0.93, 1.01, 0.9f},
             {256, 1.5, 40.0, true, full, 0.93, 1.01, 0.9f},
             {256, 16.1, 50.0, true, full, 0.93, 1.01, 0.9f},   // just inside the top of the window
             {256, 2.0, 2.5, true, full, 0.93, 1.01, 0.9f},     // shallow but above 2 cents
             {256, 0.5, 50.0, false, 0, 0, 0, 0},            // under two cycles over the history
             {256, 17.0, 50.0, false, 0, 0, 0, 0},           // above 16 Hz
             {64, 6.0, 50.0, true, 0.5 * kBinHz, 0.9, 1.1, 0.1f},
             {64, 4.0, 50.0, true, 0.5 * kBinHz, 0.9, 1.1, 0.1f},
             {64, 2.0, 50.0, false, 0, 0, 0, 0},             // under 2.93 Hz for the short history
         }) {
        const std::string what = std::to_string(c.hops) + " hops, " + std::to_string(c.rate) + " Hz";
        VibratoEstimate e = run_contour(c.hops, c.rate, c.depth);
        ASSERT_TRUE(e.track_id.has_value()) << what;
        if (!c.reported) {
            EXPECT_EQ(e.rate_hz, 0.0f) << what;
            EXPECT_LT(e.depth_cents, 2.0f) << what;
            continue;
        }
        EXPECT_NEAR(e.rate_hz, c.rate, c.rate_tolerance) << what;
        EXPECT_GE(e.depth_cents, c.depth_low * c.depth) << what;
        EXPECT_LE(e.depth_cents, c.depth_high * c.depth) << what;
        EXPECT_GT(e.confidence, c.min_confidence) << what;
        EXPECT_LE(e.confidence, static_cast<float>(c.hops) / 256.0f) << what;
    }
}

TEST(VibratoAnalyzer, ShallowModulationGivesDepthButNoRate) {
    VibratoEstimate e = run_contour(256, 6.0, 1.0);
    EXPECT_EQ(e.rate_hz, 0.0f);
    EXPECT_GE(e.depth_cents, 0.93f);
    EXPECT_LE(e.depth_cents, 1.01f);
    EXPECT_GT(e.confidence, 0.5f);
}

TEST(VibratoAnalyzer, LinearGlideGivesSlopeAndNoRate) {
    struct Case {
        int hops;
        double glide;
    };
    for (auto c : std::vector<Case>{{256, 100.0}, {300, -100.0}, {64, 1200.0}, {100, 0.0}}) {
        VibratoEstimate e = run_contour(c.hops, 0.0, 0.0, c.glide);
        EXPECT_NEAR(e.glide_cents_per_s, c.glide, 0.01 * std::abs(c.glide) + 0.01) << c.glide;
        EXPECT_EQ(e.rate_hz, 0.0f) << c.glide;
        EXPECT_LT(e.depth_cents, 0.1f) << c.glide;
    }
}

// Under 64 values of history the estimate carries only the id and the frequency.
TEST(VibratoAnalyzer, NeedsSixtyFourHopsOfHistory) {
    VibratoAnalyzer a(kHop, kRate);
    for (int j = 0; j < 64; ++j) {
        PartialTrack t = track(3, pitch(j, 0.0, 0.0, 100.0));
        VibratoEstimate e = a.push_hop({&t, 1});
        ASSERT_EQ(e.track_id, std::optional<uint64_t>(3));
        EXPECT_EQ(e.frequency_hz, t.frequency_hz);
        if (j < 63) {
            EXPECT_EQ(e.glide_cents_per_s, 0.0f) << j;
            EXPECT_EQ(e.depth_cents, 0.0f) << j;
            EXPECT_EQ(e.confidence, 0.0f) << j;
        } else {
            EXPECT_NEAR(e.glide_cents_per_s, 100.0f, 1.0f);
        }
    }
}

// Which track is followed, given the track followed in the hop before.
TEST(VibratoAnalyzer, DominantChoice) {
    struct Case {
        std::string name;
        std::vector<PartialTrack> before;  // decides the held track
        std::vector<PartialTrack> now;
        std::optional<uint64_t> expect;
    };
    const std::vector<Case> cases{
        {"younger than 24 hops", {}, {track(0, 500, 1, 23)}, std::nullopt},
        {"24 hops old", {}, {track(0, 500, 1, 24)}, 0},
        {"missed", {}, {track(0, 500, 1, 100, true)}, std::nullopt},
        {"strongest eligible", {}, {track(0, 500, 0.5f), track(1, 600, 0.9f), track(2, 700, 2.0f, 10)}, 1},
        {"later of equal magnitudes", {}, {track(0, 500, 0.5f), track(1, 600, 0.5f)}, 1},
        {"held at half the candidate", {track(0, 500, 1)}, {track(0, 500, 0.5f), track(1, 600, 1.0f)}, 0},
        {"dropped below half", {track(0, 500, 1)}, {track(0, 500, 0.49f), track(1, 600, 1.0f)}, 1},
        {"held track missed", {track(0, 500, 1)}, {track(0, 500, 1.0f, 100, true), track(1, 600, 0.2f)}, 1},
        {"held track gone", {track(0, 500, 1)}, {track(1, 600, 0.2f)}, 1},
        {"held track missed, nothing else", {track(0, 500, 1)}, {track(0, 500, 1.0f, 100, true)}, std::nullopt},
        {"empty list", {track(0, 500, 1)}, {}, std::nullopt},
    };
    for (const auto& c : cases) {
        VibratoAnalyzer a(kHop, kRate);
        a.push_hop(c.before);
        VibratoEstimate e = a.push_hop(c.now);
        EXPECT_EQ(a.dominant(), c.expect) << c.name;
        if (!c.expect) {
            expect_all_zero(e, c.name);
            continue;
        }
        EXPECT_EQ(e.track_id, c.expect) << c.name;
        for (const auto& t : c.now) {
            if (t.id == *c.expect) {
                EXPECT_EQ(e.frequency_hz, t.frequency_hz) << c.name;
            }
        }
        EXPECT_EQ(e.rate_hz, 0.0f) << c.name;
        EXPECT_EQ(e.glide_cents_per_s, 0.0f) << c.name;
    }
}

// Every shown track gets a history, missed ones too; a vanished track's history goes at once.
TEST(VibratoAnalyzer, HistoriesFollowTheShownTracks) {
    VibratoAnalyzer a(kHop, kRate);
    a.push_hop(std::vector{track(4, 500), track(9, 900)});
    a.push_hop(std::vector{track(4, 0.5f, 1, 100, true)});
    ASSERT_EQ(a.rings().size(), 1u);
    EXPECT_EQ(a.rings()[0].track_id, 4u);
    EXPECT_EQ(a.rings()[0].filled, 2u);
    EXPECT_EQ(a.rings()[0].last_seen_hop, 2u);
    EXPECT_EQ(a.rings()[0].log2_hz[0], std::log2(500.0f));
    EXPECT_EQ(a.rings()[0].log2_hz[1], 0.0f);  // frequencies below 1 Hz count as 1 Hz

    a.push_hop(std::vector{track(9, 900), track(4, 500)});
    ASSERT_EQ(a.rings().size(), 2u);
    EXPECT_EQ(a.rings()[0].track_id, 4u);  // order of first appearance
    EXPECT_EQ(a.rings()[1].track_id, 9u);
    EXPECT_EQ(a.rings()[1].filled, 1u);  // 9 starts afresh
    EXPECT_EQ(a.rings()[1].write_pos, 1u);
    EXPECT_EQ(a.hop_count(), 3u);

    // The ring wraps after 256 values and keeps the newest 256.
    for (int j = 0; j < 300; ++j) a.push_hop(std::vector{track(4, 500)});
    ASSERT_EQ(a.rings().size(), 1u);
    EXPECT_EQ(a.rings()[0].filled, 256u);
    EXPECT_EQ(a.rings()[0].write_pos, (3u + 300u) % 256u);
}

}  // namespace
