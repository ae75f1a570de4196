// The dissonance node through the real engine, weighted by the loudness model's audibility.
#include <gtest/gtest.h>

#include <cmath>
#include <vector>

#include "analysis/engine/dissonance.hpp"
#include "analysis/engine/processor.hpp"
#include "engine_test_support.hpp"

namespace {

using namespace engine_test;

std::vector<float> pair_of_tones(std::size_t n, double a, double b, double amplitude, double rate = 48000.0) {
    auto x = sine(n, a, rate, amplitude);
    const auto y = sine(n, b, rate, amplitude, 0.3);
    for (std::size_t i = 0; i < n; ++i) x[i] += y[i];
    return x;
}

// A semitone in the left ear, an octave in the right, at a comfortable level.
TEST(DissonanceNode, SemitoneAndOctave) {
    auto p = make_processor(set_of({latest(FeatureId::DissonanceStereo)}));
    const std::size_t n = 20 * 512;
    const auto snapshots =
        run_in_blocks(p, {pair_of_tones(n, 440.0, 466.16, 0.1), pair_of_tones(n, 440.0, 880.0, 0.1)}, 4096);
    ASSERT_EQ(snapshots.size(), 20u);
    const auto& f = *snapshots.back().dissonance;
    EXPECT_EQ(f.timing, analysis::store::block_timing(n, 8192, 512, 48000.0f));

    ASSERT_FALSE(f.left.dyads->empty());
    const auto& rough = (*f.left.dyads)[0];
    EXPECT_NEAR(rough.low_hz, 440.0f, 0.1f);
    EXPECT_NEAR(rough.high_hz, 466.16f, 0.1f);
    EXPECT_NEAR(rough.roughness, analysis::engine::plomp_levelt_roughness(440.0f, 466.16f), 1e-3f);
    EXPECT_NEAR(f.left.dissonance, 0.1808f, 0.005f);
    EXPECT_GT(f.left.interval_class_weights[1], 0.95f);
    EXPECT_LT(f.left.consonance, 0.05f);

    EXPECT_LT(f.right.dissonance, 0.005f);
    EXPECT_GT(f.right.interval_class_weights[0], 0.95f);
    EXPECT_GT(f.right.consonance, 0.95f);
}

// Far below the threshold of hearing every peak carries weight 0: no pair, nothing measured.
TEST(DissonanceNode, InaudiblePeaksTakeNoPart) {
    auto p = make_processor(set_of({latest(FeatureId::DissonanceStereo)}));
    const std::size_t n = 20 * 512;
    const auto quiet = pair_of_tones(n, 440.0, 466.16, 1e-7);
    const auto snapshots = run_in_blocks(p, {quiet, quiet}, 4096);
    const auto& f = *snapshots.back().dissonance;
    ASSERT_FALSE(p.views.peaks.left.empty());
    for (const auto* c : {&f.left, &f.right}) {
        EXPECT_TRUE(c->dyads->empty());
        EXPECT_EQ(c->dissonance, 0.0f);
        EXPECT_EQ(c->confidence, 0.0f);
    }
}

// At 8 kHz the audibility bins end at 4000 Hz, and the highest peaks lie within a bin or two of it:
// their lookups stay inside the list (the sanitizer build checks the reads; the lookup's own test
// covers a peak at and beyond the end exactly).
TEST(DissonanceNode, PeaksAtHalfAnEightKilohertzRate) {
    const double rate = 8000.0;
    auto p = make_processor(set_of({latest(FeatureId::DissonanceStereo)}), static_cast<float>(rate));
    const std::size_t n = 20 * 512;
    const auto high = pair_of_tones(n, 3998.0, 3990.0, 0.1, rate);
    const auto snapshots = run_in_blocks(p, {high, high}, 4096);
    ASSERT_EQ(snapshots.size(), 20u);
    bool at_top = false;
    for (const auto& peak : p.views.peaks.left) at_top = at_top || peak.frequency_hz >= 3997.0f;
    EXPECT_TRUE(at_top);
    const auto& f = *snapshots.back().dissonance;
    EXPECT_GE(f.left.dissonance, 0.0f);
    EXPECT_LE(f.left.dissonance, 1.0f);
}

}  // namespace
