// The spectral-peak, partial-track and vibrato nodes through the real engine.
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <map>
#include <numbers>
#include <set>
#include <vector>

#include "analysis/engine/processor.hpp"
#include "engine_test_support.hpp"

namespace {

using namespace engine_test;
using analysis::store::SpectralPeak;

constexpr double kRate = 48000.0;
constexpr double kBinWidth = kRate / 8192.0;

// A sum of steady tones (frequency, amplitude), the same in both ears.
Stereo tones(std::size_t n, const std::vector<std::pair<double, double>>& partials) {
    std::vector<float> x(n, 0.0f);
    for (const auto& [hz, amplitude] : partials) {
        const auto s = sine(n, hz, kRate, amplitude);
        for (std::size_t i = 0; i < n; ++i) x[i] += s[i];
    }
    return {x, x};
}

Stereo concat(std::vector<Stereo> parts) {
    Stereo out;
    for (const auto& part : parts) {
        out.left.insert(out.left.end(), part.left.begin(), part.left.end());
        out.right.insert(out.right.end(), part.right.begin(), part.right.end());
    }
    return out;
}

std::size_t hops(std::size_t n) { return n * 512; }

TEST(SpectralPeaksNode, ToneOnAndBetweenBinsGivesOneDominantAgreeingPeak) {
    struct Case {
        const char* name;
        double bins;
        bool with_stft_views;  // instantaneous frequencies from the view node, else the phase advance here
    };
    for (const auto c : {Case{"on a bin", 170.0, false}, Case{"between bins", 170.5, false},
                         Case{"on a bin, views", 170.0, true}, Case{"between bins, views", 170.5, true},
                         Case{"1000 Hz", 1000.0 / kBinWidth, false}}) {
        SCOPED_TRACE(c.name);
        std::vector<FeatureRequest> requests{latest(FeatureId::SpectralPeaksStereo)};
        if (c.with_stft_views) requests.push_back(latest(FeatureId::StftInstantaneousFrequencyStereo));
        auto p = make_processor(set_of(requests));
        const double hz = c.bins * kBinWidth;
        const auto snapshots = run_in_blocks(p, tones(hops(20), {{hz, 0.5}}), 4096);
        ASSERT_EQ(snapshots.size(), 20u);

        // First hop: no previous frame, so the refined frequency is the bin's.
        const auto& first = (*snapshots.front().spectral_peaks->left)[0];
        EXPECT_FLOAT_EQ(first.frequency_hz, static_cast<float>(first.bin * kBinWidth));
        EXPECT_NEAR(first.agreement, 1.0f - std::fabs(first.parabolic_hz / kBinWidth - first.bin), 1e-4);

        const auto& frame = *snapshots.back().spectral_peaks;
        for (const auto* ear : {frame.left.get(), frame.right.get()}) {
            ASSERT_GE(ear->size(), 1u);
            const SpectralPeak& top = (*ear)[0];
            EXPECT_NEAR(top.frequency_hz, hz, 0.02 * kBinWidth);
            EXPECT_NEAR(top.parabolic_hz, hz, 0.1 * kBinWidth);
            EXPECT_GT(top.agreement, 0.9f);
            if (ear->size() > 1) {
                EXPECT_GT(top.magnitude, 1000.0f * (*ear)[1].magnitude);
            }
        }
        EXPECT_EQ(frame.timing, analysis::store::block_timing(hops(20), 8192, 512, 48000.0f));
    }
}

// Noise has hundreds of maxima: the published 64 are the strongest of the full list, largest first.
TEST(SpectralPeaksNode, PublishesTheSixtyFourStrongestOfTheFullList) {
    auto p = make_processor(set_of({latest(FeatureId::SpectralPeaksStereo)}));
    Stereo noise{std::vector<float>(hops(20)), std::vector<float>(hops(20))};
    Lcg lcg(3);
    for (std::size_t i = 0; i < noise.left.size(); ++i) {
        noise.left[i] = 0.3f * lcg.next();
        noise.right[i] = 0.3f * lcg.next();
    }
    const auto snapshots = run_in_blocks(p, noise, 1000);
    const auto& published = *snapshots.back().spectral_peaks;
    const std::pair<const std::vector<SpectralPeak>*, const std::vector<SpectralPeak>*> ears[] = {
        {published.left.get(), &p.views.peaks.left}, {published.right.get(), &p.views.peaks.right}};
    for (const auto& [top, full] : ears) {
        ASSERT_GT(full->size(), 100u);
        ASSERT_EQ(top->size(), 64u);
        std::vector<float> all;
        for (const auto& peak : *full) all.push_back(peak.magnitude);
        std::sort(all.rbegin(), all.rend());
        for (std::size_t i = 0; i < 64; ++i) EXPECT_EQ((*top)[i].magnitude, all[i]) << i;
        for (const auto& peak : *top) {
            EXPECT_NE(std::find(full->begin(), full->end(), peak), full->end());
        }
    }
}

// Every id is given once: a partial that ends and comes back is a new track, and ids rise in
// birth order. Partials fade in and out over 6000 samples, so their edges leave no spurious peaks.
TEST(PartialTracksNode, IdsAreNeverReused) {
    struct Partial {
        double hz, amplitude;
        std::size_t from, to;  // in hops
    };
    const Partial partials[] = {{1000.0, 0.5, 0, 40}, {2500.0, 0.3, 0, 40}, {1000.0, 0.5, 70, 190}, {1800.0, 0.4, 110, 190}};
    std::vector<float> x(hops(190), 0.0f);
    for (const auto& partial : partials) {
        const std::size_t from = hops(partial.from), to = hops(partial.to), fade = 6000;
        for (std::size_t i = from; i < to; ++i) {
            const std::size_t edge = std::min(i - from, to - 1 - i);
            const double g = edge < fade ? 0.5 - 0.5 * std::cos(std::numbers::pi * static_cast<double>(edge) / fade) : 1.0;
            x[i] += static_cast<float>(g * partial.amplitude * std::sin(2.0 * std::numbers::pi * partial.hz * static_cast<double>(i) / kRate));
        }
    }
    auto p = make_processor(set_of({latest(FeatureId::PartialTracksStereo)}));
    const auto snapshots = run_in_blocks(p, {x, x}, 2000);
    ASSERT_EQ(snapshots.size(), 190u);
    EXPECT_FALSE(snapshots.back().spectral_peaks.has_value());  // not requested

    std::set<uint64_t> alive;
    std::set<uint64_t> ended;
    std::map<uint64_t, double> first_frequency;  // by id, at birth
    for (const auto& s : snapshots) {
        std::set<uint64_t> now;
        for (const auto& t : *s.partial_tracks->left) {
            EXPECT_EQ(ended.count(t.id), 0u) << "id " << t.id << " came back";
            if (!alive.count(t.id) && !first_frequency.empty()) {
                EXPECT_GT(t.id, first_frequency.rbegin()->first) << "id " << t.id << " is not the newest";
            }
            first_frequency.emplace(t.id, t.frequency_hz);
            now.insert(t.id);
        }
        for (uint64_t id : alive) {
            if (!now.count(id)) ended.insert(id);
        }
        alive = now;
    }
    EXPECT_EQ(p.partials->left.next_id(), first_frequency.rbegin()->first + 1);
    // The 1000 Hz partial was born twice, under two ids; the one at the end is the second.
    std::vector<uint64_t> births_at_1000;
    for (const auto& [id, hz] : first_frequency) {
        if (std::fabs(hz - 1000.0) < 2.0 * kBinWidth) births_at_1000.push_back(id);
    }
    ASSERT_EQ(births_at_1000.size(), 2u);
    const auto& last = *snapshots[180].partial_tracks;
    ASSERT_EQ(last.left->size(), 2u);
    EXPECT_EQ((*last.left)[0].id, births_at_1000[1]);
    EXPECT_NEAR((*last.left)[0].frequency_hz, 1000.0, 0.5);
    EXPECT_NEAR((*last.left)[1].frequency_hz, 1800.0, 0.5);
    EXPECT_GT((*last.left)[1].id, births_at_1000[1]);
    EXPECT_EQ(*last.left, *last.right);
}

// The trackers see every peak, not only the 64 strongest: a quiet partial, born while alone, keeps
// its track among 63 loud partials and 10 medium ones (too weak for births, but stronger than it)
// that fade in around it.
TEST(PartialTracksNode, TrackersSeeEveryPeak) {
    std::vector<std::pair<double, double>> crowd{{150.0, 0.002}};
    for (int i = 0; i < 10; ++i) crowd.emplace_back(200.0 + 20.0 * i, 0.004);
    for (int i = 0; i < 63; ++i) crowd.emplace_back(420.0 + 70.0 * i, 0.5);
    auto p = make_processor(set_of({latest(FeatureId::PartialTracksStereo)}));
    Stereo signal = concat({tones(hops(20), {{150.0, 0.002}}), tones(hops(80), crowd)});
    const auto quiet = tones(hops(80), {{150.0, 0.002}});
    const std::size_t fade = 24000;
    for (std::size_t i = 0; i < hops(80); ++i) {
        // Fade the crowd in: the quiet partial keeps its level and phase.
        const double g = i < fade ? 0.5 - 0.5 * std::cos(std::numbers::pi * static_cast<double>(i) / fade) : 1.0;
        float& v = signal.left[hops(20) + i];
        v = static_cast<float>(quiet.left[i] + g * (v - quiet.left[i]));
        signal.right[hops(20) + i] = v;
    }
    const auto snapshots = run_in_blocks(p, signal, 4096);
    EXPECT_GT(p.views.peaks.left.size(), 64u);
    const auto& tracks = *snapshots.back().partial_tracks->left;
    EXPECT_EQ(tracks.size(), 64u);
    ASSERT_FALSE(tracks.empty());
    EXPECT_EQ(tracks[0].id, 0u);
    EXPECT_NEAR(tracks[0].frequency_hz, 150.0, 0.1);
    EXPECT_FALSE(tracks[0].missed);
    EXPECT_GT(tracks[0].age_hops, 80u);  // born before the crowd came
}

// A 440 Hz tone with a 6 Hz vibrato of 50 cents peak deviation (12.9 Hz, a modulation index of
// 2.1). The 8192-point window (171 ms, 5.86 Hz bins) spans a whole vibrato period, so the spectrum
// shows the modulation's sidebands 6 Hz apart rather than one moving line: the dominant partial
// alternates between neighbouring sidebands at the vibrato rate. The rate is found; the depth
// reads far below the 50 cents of the modulation (the analyzer's own tests measure depths on
// clean pitch contours).
TEST(VibratoNode, SixHertzFiftyCents) {
    const std::size_t n = hops(300);
    std::vector<float> x(n);
    double phase = 0.0;
    for (std::size_t i = 0; i < n; ++i) {
        const double t = static_cast<double>(i) / kRate;
        const double hz = 440.0 * std::exp2(50.0 / 1200.0 * std::sin(2.0 * std::numbers::pi * 6.0 * t));
        x[i] = static_cast<float>(0.5 * std::sin(phase));
        phase += 2.0 * std::numbers::pi * hz / kRate;
    }
    auto p = make_processor(set_of({latest(FeatureId::VibratoStereo)}));
    const auto snapshots = run_in_blocks(p, {x, x}, 8192);
    ASSERT_EQ(snapshots.size(), 300u);
    EXPECT_FALSE(snapshots.back().partial_tracks.has_value());  // tracked, but not published
    const auto& frame = *snapshots.back().vibrato;
    for (const auto& e : {frame.left, frame.right}) {
        ASSERT_TRUE(e.track_id.has_value());
        EXPECT_NEAR(e.rate_hz, 6.0, 0.1);
        EXPECT_GT(e.depth_cents, 2.0f);
        EXPECT_LT(e.depth_cents, 50.0f);
        EXPECT_NEAR(e.frequency_hz, 440.0, 440.0 * (std::exp2(50.0 / 1200.0) - 1.0));
        EXPECT_GT(e.confidence, 0.5f);
    }
    EXPECT_EQ(frame.left, frame.right);
    EXPECT_EQ(frame.timing, analysis::store::block_timing(n, 256 * 512, 512, 48000.0f));
    // The estimates of the first hops, before any track is old enough, are empty.
    EXPECT_FALSE(snapshots[10].vibrato->left.track_id.has_value());
}

}  // namespace
