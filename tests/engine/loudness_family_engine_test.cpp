// The loudness-family nodes through the real engine: requests, construction, hop loop and frames.
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <numbers>
#include <vector>

#include "analysis/engine/broadcast_node.hpp"
#include "analysis/engine/loudness_node.hpp"
#include "analysis/engine/modulation_node.hpp"
#include "engine_test_support.hpp"

namespace {

using namespace engine_test;
using analysis::engine::AnalysisNodeId;
using analysis::engine::HopContext;

// Every generated signal uses this rate, and the block_timing expectations below pass 48000 as
// well, so the processors must run at 48 kHz too.
constexpr double kRate = 48000.0;

// Peak amplitude of a sine at `spl` dB under the default 96 dB full-scale-sine anchor.
double amplitude_at(double spl) { return std::pow(10.0, (spl - 96.0) / 20.0); }

// Feeding the same samples to both ears lets the tests demand exactly equal left and right
// results.
Stereo both(std::vector<float> x) { return Stereo{x, x}; }

// With loudness and short-time power requested, the Zwicker state and the sone percentile windows
// are built, but no modulation state is.
TEST(LoudnessFamilyEngine, ReferenceToneReadsOneSoneAndFortyPhonAndSilenceReadsZero) {
    auto p = make_processor(set_of({latest(FeatureId::LoudnessStereo), latest(FeatureId::ShortTimePowerStereo)}));
    ASSERT_TRUE(p.zwicker.has_value());
    ASSERT_TRUE(p.loudness_stats.has_value());
    EXPECT_FALSE(p.modulation.has_value());
    // 1 kHz at 40 dB SPL, 1.5 s: long past the loudness model's temporal weighting.
    const double a = amplitude_at(40.0);
    // 512 × 141 = 72192 samples is about 1.5 s. The 1000-sample blocks do not line up with the
    // 512-sample hops, yet each completed hop still gives exactly one snapshot.
    auto snaps = run_in_blocks(p, both(sine(512 * 141, 1000.0, kRate, a)), 1000);
    ASSERT_EQ(snaps.size(), 141u);
    const auto& last = snaps.back();
    ASSERT_TRUE(last.loudness.has_value());
    const auto& l = *last.loudness;
    EXPECT_NEAR(l.left_loudness_sone, 1.0f, 0.03f);
    EXPECT_NEAR(l.left_loudness_level_phon, 40.0f, 0.5f);
    EXPECT_EQ(l.right_loudness_sone, l.left_loudness_sone);
    // There are 240 specific-loudness values per ear, one per point of the Zwicker state's Bark
    // axis.
    EXPECT_EQ(l.left_specific_loudness->size(), 240u);
    EXPECT_EQ(l.bark_axis, p.zwicker->bark_axis);
    // The percentile rings still hold mostly zeros: N5 is the tone (the 48th largest of its 141
    // values, taken once the temporal weighting had settled), N95 is 0.
    EXPECT_NEAR(l.left_n5_sone, l.left_loudness_sone, 0.01f);
    // At 48 kHz the ring holds 938 values, and after 141 hops 797 of them are still zeros. N95
    // sits at rank 47 counted from the bottom, which lands on a zero.
    EXPECT_EQ(l.left_n95_sone, 0.0f);
    // The timing is built from the samples fed so far, the 2048-point window, the 512-sample hop
    // and the rate.
    EXPECT_EQ(l.timing, analysis::store::block_timing(512 * 141, 2048, 512, 48000.0f));
    // The short-time power adds up to the tone's mean square.
    ASSERT_TRUE(last.short_time_power.has_value());
    double total = 0.0;
    for (float v : *last.short_time_power->left) total += v;
    // A sine of amplitude a has mean square a²/2, and the one-sided bins must sum to that within
    // 0.1 %.
    EXPECT_NEAR(total, a * a / 2.0, 1e-3 * a * a);
    // The bin width is 48000 / 2048 = 23.4375 Hz.
    EXPECT_FLOAT_EQ(last.short_time_power->bin_width_hz, 48000.0f / 2048.0f);

    // This processor requests loudness only. Its snapshots therefore carry no power or excitation
    // frame, even though those steps still run inside the engine.
    auto quiet = make_processor(set_of({latest(FeatureId::LoudnessStereo)}));
    // Twenty hops of digital silence are fed in hop-sized blocks.
    auto silent = run_in_blocks(quiet, both(std::vector<float>(512 * 20, 0.0f)), 512);
    ASSERT_EQ(silent.size(), 20u);
    EXPECT_EQ(silent.back().loudness->left_loudness_sone, 0.0f);
    EXPECT_EQ(silent.back().loudness->right_loudness_sone, 0.0f);
    // Zero sone maps to about 2.797 phon rather than minus infinity.
    EXPECT_NEAR(silent.back().loudness->left_loudness_level_phon, 2.797f, 1e-3f);
    EXPECT_FALSE(silent.back().short_time_power.has_value());
    EXPECT_FALSE(silent.back().excitation.has_value());
}

// Calling every loudness-family node with a context that carries no short-transform frame must
// emit nothing and leave all of their state exactly as it was.
TEST(LoudnessFamilyEngine, HopWithoutShortTransformFrameChangesNothing) {
    auto p = make_processor(set_of({latest(FeatureId::ExcitationStereo), latest(FeatureId::LoudnessStereo),
                                    latest(FeatureId::ModulationStereo)}));
    // Six hops of a tone first make the state non-trivial, so that any change the nodes made would
    // show.
    run_in_blocks(p, both(sine(512 * 6, 1000.0, kRate, 0.1)), 512);
    // These copies of the power view, loudness, ring cursor, modulation write index and last frame
    // are compared after the calls.
    const auto power = p.views.short_time_power.left;
    const float sone = p.zwicker->left.loudness_sone;
    const auto cursor = p.loudness_stats->left.cursor;
    const auto write_index = p.modulation->write_index;
    const auto frame = p.snapshot.loudness->left_specific_loudness;
    HopContext ctx;  // no frames at all
    analysis::engine::run_short_power_node(p, ctx);
    analysis::engine::run_excitation_node(p, ctx);
    analysis::engine::run_loudness_node(p, ctx);
    analysis::engine::run_modulation_node(p, ctx);
    EXPECT_FALSE(ctx.emitted);
    EXPECT_EQ(p.views.short_time_power.left, power);
    EXPECT_EQ(p.zwicker->left.loudness_sone, sone);
    EXPECT_EQ(p.loudness_stats->left.cursor, cursor);
    EXPECT_EQ(p.modulation->write_index, write_index);
    EXPECT_EQ(p.snapshot.loudness->left_specific_loudness, frame);
}

// When only excitation is requested, the power and excitation steps still run every hop, yet only
// the excitation frame reaches the snapshots.
TEST(LoudnessFamilyEngine, UnrequestedOutputsStillRunTheirState) {
    // Excitation only: the power lists change every hop, but no power or loudness frame is written
    // and no percentile windows exist.
    auto p = make_processor(set_of({latest(FeatureId::ExcitationStereo)}));
    // Without a loudness or annoyance request, no percentile windows are built.
    EXPECT_FALSE(p.loudness_stats.has_value());
    EXPECT_TRUE(p.outputs.excitation_detail);
    auto snaps = run_in_blocks(p, both(sine(512 * 4, 1000.0, kRate, 0.1)), 512);
    ASSERT_EQ(snaps.size(), 4u);
    EXPECT_FALSE(snaps.back().short_time_power.has_value());
    EXPECT_FALSE(snaps.back().loudness.has_value());
    ASSERT_TRUE(snaps.back().excitation.has_value());
    // There are 1024 audibility values per ear, matching the 1024 one-sided power bins of the
    // 2048-point transform.
    EXPECT_EQ(snaps.back().excitation->left_audibility->size(), 1024u);
    // The internal power view is refreshed even though no power frame is written.
    EXPECT_GT(*std::max_element(p.views.short_time_power.left.begin(), p.views.short_time_power.left.end()), 1e-4f);
    // Amplitude 0.1 is 20 dB under the 96 dB anchor, i.e. 76 dB. Its excitation must therefore
    // peak above 60 dB.
    EXPECT_GT(*std::max_element(snaps.back().excitation->left_excitation_db->begin(),
                                snaps.back().excitation->left_excitation_db->end()),
              60.0f);

    // Annoyance only: N5 and fluctuation reach the annoyance inputs without loudness or modulation
    // frames; fluctuation is refreshed on hops 1, 5, 9, ...
    auto a = make_processor(set_of({latest(FeatureId::AnnoyanceStereo)}));
    ASSERT_TRUE(a.loudness_stats.has_value());
    ASSERT_TRUE(a.modulation.has_value());
    const auto tone = sine(512 * 9, 1000.0, kRate, 0.1);
    Stereo ramp = both(tone);
    // The left ear is scaled by i / 4608, where 4608 = 512 × 9 is the whole signal. Its level
    // therefore rises from 0 to nearly full over the nine hops and fluctuates, while the right ear
    // stays steady (checked further down).
    for (std::size_t i = 0; i < ramp.left.size(); ++i) ramp.left[i] *= static_cast<float>(i) / 4608.0f;
    std::vector<float> fluctuation;
    // The signal is fed one hop per call, so that annoyance_inputs can be read after each
    // individual hop.
    for (std::size_t hop = 0; hop < 9; ++hop) {
        const auto l = std::span(ramp.left).subspan(hop * 512, 512);
        const auto r = std::span(ramp.right).subspan(hop * 512, 512);
        auto out = a.process_samples_cancellable(l, r, 1.0f, kNever);
        for (const auto& s : out.snapshots) {
            EXPECT_FALSE(s.loudness.has_value());
            EXPECT_FALSE(s.modulation.has_value());
        }
        // fluctuation[k] holds the value after hop k + 1. A refresh on hops 1, 5 and 9 therefore
        // shows up as a change at indices 0, 4 and 8.
        fluctuation.push_back(a.annoyance_inputs.left_fluctuation_vacil);
    }
    EXPECT_EQ(fluctuation[1], fluctuation[0]);
    EXPECT_EQ(fluctuation[3], fluctuation[1]);
    EXPECT_NE(fluctuation[4], fluctuation[3]);  // hop 5
    EXPECT_EQ(fluctuation[7], fluctuation[4]);
    EXPECT_NE(fluctuation[8], fluctuation[7]);  // hop 9
    EXPECT_LT(a.annoyance_inputs.right_fluctuation_vacil, a.annoyance_inputs.left_fluctuation_vacil);
    // N5 leaves 0 once 48 of the 938 ring values are real.
    EXPECT_EQ(a.annoyance_inputs.right_n5_sone, 0.0f);
    // 9 + 38 = 47 real values, one short of the 48 that N5 needs.
    run_in_blocks(a, both(sine(512 * 38, 1000.0, kRate, 0.1)), 512);
    EXPECT_EQ(a.annoyance_inputs.right_n5_sone, 0.0f);  // 47 hops
    run_in_blocks(a, both(sine(512, 1000.0, kRate, 0.1)), 512);
    // The 48th real value makes N5 the tone's loudness, which at 76 dB is well above 1 sone.
    EXPECT_GT(a.annoyance_inputs.right_n5_sone, 1.0f);  // 48 hops
}

// A GPU-only modulation request keeps the Modulation node in the plan and keeps the Zwicker state
// that feeds it. It builds no CPU modulation state, so four hops produce no snapshot at all.
TEST(LoudnessFamilyEngine, GpuOnlyModulationRunsTheNodeWithoutState) {
    auto p = make_processor(set_of({gpu_only(FeatureId::ModulationStereo)}));
    EXPECT_NE(std::find(p.plan.begin(), p.plan.end(), AnalysisNodeId::Modulation), p.plan.end());
    EXPECT_TRUE(p.zwicker.has_value());
    EXPECT_FALSE(p.modulation.has_value());
    auto snaps = run_in_blocks(p, both(sine(512 * 4, 1000.0, kRate, 0.1)), 512);
    EXPECT_TRUE(snaps.empty());
    EXPECT_FALSE(p.snapshot.modulation.has_value());
}

TEST(LoudnessFamilyEngine, ModulatedToneGivesAFourHertzPulseEveryFourthHop) {
    auto p = make_processor(set_of({latest(FeatureId::ModulationStereo)}));
    // 280 hops are enough to fill the 256-hop histories. The 4096-sample blocks deliver eight hops
    // per call.
    constexpr std::size_t kHops = 280;
    Stereo s{std::vector<float>(512 * kHops), std::vector<float>(512 * kHops)};
    // Modulated at depth 1, the signal's mean square is carrier² × 1.5 / 2. Dividing by √1.5
    // therefore gives it the mean square of a 60 dB sine. The unmodulated right ear ends up about
    // 1.76 dB quieter.
    const double carrier = amplitude_at(60.0) / std::sqrt(1.5);  // 60 dB SPL when fully modulated
    for (std::size_t i = 0; i < s.left.size(); ++i) {
        const double t = static_cast<double>(i) / kRate;
        s.left[i] = static_cast<float>(carrier * (1.0 + std::sin(2.0 * std::numbers::pi * 4.0 * t)) *
                                       std::sin(2.0 * std::numbers::pi * 1000.0 * t));
        s.right[i] = static_cast<float>(carrier * std::sin(2.0 * std::numbers::pi * 1000.0 * t));
    }
    auto snaps = run_in_blocks(p, s, 4096);
    // One frame is emitted every fourth hop: 280 / 4 = 70 frames.
    ASSERT_EQ(snaps.size(), kHops / 4);  // hops 1, 5, ..., 277
    // The position counts samples fed, so hop 1 ends at sample 512.
    EXPECT_EQ(snaps.front().modulation->timing.position, 512u);
    EXPECT_EQ(snaps[1].modulation->timing.position, 512u * 5);
    const auto& m = *snaps.back().modulation;
    // The modulation frame's window spans the 256-hop history, i.e. 256 × 512 samples.
    EXPECT_EQ(m.timing, analysis::store::block_timing(512 * 277, 256 * 512, 512, 48000.0f));
    EXPECT_EQ(m.modulation_axis_hz, p.modulation->modulation_axis);
    // At 48 kHz the bin step is 48000 / 512 / 256 ≈ 0.3662 Hz, and bins run up to 32 Hz: 87 ×
    // 0.3662 ≈ 31.86 Hz.
    EXPECT_EQ(m.modulation_axis_hz->size(), 87u);
    // 4.0283 Hz = 11 × 0.3662 Hz, the bin nearest the 4 Hz modulation.
    EXPECT_NEAR(m.left.pulse_hz, 4.0283f, 1e-3f);
    EXPECT_GT(m.left.pulse_clarity, 0.8f);
    EXPECT_NEAR(m.left.fluctuation, 1.0f, 0.1f);
    // The steady right ear: no pulse, no fluctuation to speak of.
    EXPECT_EQ(m.right.pulse_hz, 0.0f);
    EXPECT_LT(m.right.fluctuation, 1e-4f);
    // The annoyance inputs take the left ear's fluctuation straight from this frame.
    EXPECT_EQ(p.annoyance_inputs.left_fluctuation_vacil, m.left.fluctuation);
}

TEST(LoudnessFamilyEngine, BroadcastLoudnessOfTheTech3341Tones) {
    struct Case {
        double dbfs;
        float expected;
    };
    for (const Case c : {Case{-23.0, -23.0f}, Case{-33.0, -33.0f}}) {
        SCOPED_TRACE(c.dbfs);
        auto p = make_processor(set_of({latest(FeatureId::BroadcastLoudness)}));
        ASSERT_TRUE(p.broadcast.has_value());
        // Broadcast loudness builds no short transform.
        EXPECT_FALSE(p.transforms.short_stft.has_value());
        // An amplitude of 10^(dBFS / 20) sets each tone's level. The 700-sample blocks do not
        // align with the hops.
        auto snaps = run_in_blocks(p, both(sine(512 * 300, 1000.0, kRate, std::pow(10.0, c.dbfs / 20.0))), 700);
        // A frame every hop, even while the values are absent.
        ASSERT_EQ(snaps.size(), 300u);
        for (std::size_t h = 0; h < snaps.size(); ++h) {
            const auto& b = *snaps[h].broadcast_loudness;
            const uint64_t fed = 512 * (h + 1);
            // After hop h, 512 × (h + 1) samples have been fed. Momentary loudness first appears
            // at h = 37, because 512 × 38 = 19456 reaches 19200. Short-term loudness first appears
            // at h = 281, because 512 × 282 = 144384 reaches 144000.
            EXPECT_EQ(b.momentary_lufs.has_value(), fed >= 19200) << h;      // 40 blocks of 480
            EXPECT_EQ(b.short_term_lufs.has_value(), fed >= 144000) << h;    // 300 blocks
            EXPECT_EQ(b.timing, analysis::store::block_timing(fed, 19200, 512, 48000.0f)) << h;
        }
        const auto& last = *snaps.back().broadcast_loudness;
        EXPECT_NEAR(*last.momentary_lufs, c.expected, 0.02f);
        EXPECT_NEAR(*last.short_term_lufs, c.expected, 0.02f);
        // 512 × 300 = 153600 is exactly 320 blocks of 480 samples, so no samples are left waiting
        // in either ear.
        EXPECT_TRUE(p.broadcast_pending_left.empty());
        EXPECT_TRUE(p.broadcast_pending_right.empty());
    }
}

}  // namespace
