// The pitch-class, tuning and pitch-salience nodes through the real engine, each ear on its own.
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <vector>

#include "analysis/engine/processor.hpp"
#include "engine_test_support.hpp"

namespace {

using namespace engine_test;

constexpr std::size_t kHops = 20;

std::vector<float> partials(std::initializer_list<double> frequencies) {
    std::vector<float> x(kHops * 512, 0.0f);
    for (double hz : frequencies) {
        const auto s = sine(x.size(), hz, 48000.0, 0.2);
        for (std::size_t i = 0; i < x.size(); ++i) x[i] += s[i];
    }
    return x;
}

// The two registers (up to 500 Hz, above) are normalised apart, so each ear gets a note in both: in
// a register without one, the weakest maxima of the spectrum would be raised to full weight.
TEST(PitchNodes, HpcpOfANoteInEachEar) {
    auto p = make_processor(set_of({latest(FeatureId::HpcpStereo)}));
    const double e3 = 440.0 * std::exp2(-17.0 / 12.0);
    const auto snapshots = run_in_blocks(p, {partials({220.0, 880.0}), partials({e3, 4.0 * e3})}, 4096);
    ASSERT_EQ(snapshots.size(), kHops);
    const auto& s = snapshots.back();
    EXPECT_EQ(s.stft_frame_index, kHops * 512);
    ASSERT_EQ(s.hpcp_left->size(), 36u);
    EXPECT_EQ((*s.hpcp_left)[27], 1.0f);
    EXPECT_NEAR((*s.hpcp_left)[26], 0.25f, 0.01f);
    EXPECT_NEAR((*s.hpcp_left)[28], 0.25f, 0.01f);
    EXPECT_EQ((*s.hpcp_right)[12], 1.0f);  // E
    // Published copies, not the engine's buffers.
    EXPECT_EQ(*s.hpcp_left, p.views.hpcp.left);
    EXPECT_NE(s.hpcp_left->data(), p.views.hpcp.left.data());
}

// 450 Hz is 38.9 cents sharp of A; the left ear's A is in tune.
TEST(PitchNodes, TuningOfEachEar) {
    auto p = make_processor(set_of({latest(FeatureId::TuningStereo)}));
    const auto snapshots = run_in_blocks(p, {partials({440.0}), partials({450.0})}, 4096);
    ASSERT_EQ(snapshots.size(), kHops);
    const auto& t = *snapshots.back().tuning;
    EXPECT_NEAR(t.left.offset_cents, 0.0f, 0.2f);
    EXPECT_NEAR(t.right.offset_cents, 38.9f, 0.2f);
    EXPECT_GT(t.left.histogram[18], 0.99f);
    EXPECT_GT(t.right.histogram[32], 0.99f);
    EXPECT_GT(t.right.strength, 0.99f);
    EXPECT_EQ(t.timing, analysis::store::block_timing(kHops * 512, 8192, 512, 48000.0f));
}

TEST(PitchNodes, SalienceFindsTheFundamentalOfAHarmonicSeries) {
    auto p = make_processor(set_of({latest(FeatureId::PitchSalienceStereo)}));
    const auto snapshots =
        run_in_blocks(p, {partials({220.0, 440.0, 660.0, 880.0}), partials({330.0, 660.0, 990.0})}, 4096);
    ASSERT_EQ(snapshots.size(), kHops);
    const auto& f = *snapshots.back().pitch_salience;
    EXPECT_EQ(f.pitch_axis_hz, p.state.pitch_axis);  // the engine's axis, shared
    ASSERT_FALSE(f.left.candidates->empty());
    ASSERT_FALSE(f.right.candidates->empty());
    EXPECT_NEAR((*f.left.candidates)[0].frequency_hz, 220.0f, 1.0f);
    EXPECT_NEAR((*f.right.candidates)[0].frequency_hz, 330.0f, 1.5f);
    EXPECT_GT(f.left.harmonicity, 0.95f);
    EXPECT_EQ(f.left.salience->size(), 1296u);
    EXPECT_EQ(f.timing, analysis::store::block_timing(kHops * 512, 8192, 512, 48000.0f));
}

// Fold bin j is j / 12 semitones above A: A (440 Hz, constant-Q bin 576) folds onto bin 0, E
// (659.26 Hz, bin 660) onto bin 84. Constant-Q frames from the first hop (the scene's flag).
TEST(PitchNodes, OctaveFoldOfEachEar) {
    AnalysisOptions options;
    options.scene_analyzer_flag = 1;
    auto p = make_processor(set_of({latest(FeatureId::CqtOctaveFoldStereo)}), 48000.0f, options);
    const std::size_t n = 60 * 512;
    const auto snapshots = run_in_blocks(p, {sine(n, 440.0, 48000.0, 0.2), sine(n, 659.255, 48000.0, 0.2)}, 4096);
    ASSERT_EQ(snapshots.size(), 60u);
    const auto& s = snapshots.back();
    EXPECT_EQ(s.cqt_frame_index, n);
    ASSERT_EQ(s.cqt_octave_fold_left->size(), 144u);
    const auto argmax = [](const std::vector<float>& v) { return std::max_element(v.begin(), v.end()) - v.begin(); };
    EXPECT_EQ(argmax(*s.cqt_octave_fold_left), 0);
    EXPECT_EQ(argmax(*s.cqt_octave_fold_right), 84);
    EXPECT_EQ(*s.cqt_octave_fold_left, p.views.cqt_octave_fold.left);
}

// Features that are not asked for are neither computed into the snapshot nor make a hop emit.
TEST(PitchNodes, UnrequestedOutputsStayAbsent) {
    auto p = make_processor(set_of({latest(FeatureId::SpectralPeaksStereo)}));
    const auto snapshots = run_in_blocks(p, {partials({440.0}), partials({440.0})}, 4096);
    const auto& s = snapshots.back();
    EXPECT_FALSE(s.tuning.has_value());
    EXPECT_FALSE(s.pitch_salience.has_value());
    EXPECT_EQ(*s.hpcp_left, std::vector<float>(36, 0.0f));
}

}  // namespace
