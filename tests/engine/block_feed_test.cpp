// The engine feeds its transforms and models a run of samples at a time; every node family must
// give the same bits whatever the length of the calls, down to one sample pair per call (where
// each run is a single sample, as a sample-by-sample feed would be).
#include <gtest/gtest.h>

#include <bit>
#include <cstdint>
#include <string>

#include "analysis/engine/processor.hpp"
#include "analyze.hpp"
#include "engine_test_support.hpp"
#include "feature.hpp"

namespace {

using namespace engine_test;

bool same_bits(const analysis::store::SharedF32& a, const analysis::store::SharedF32& b) {
    if (!a || !b) return a == b;
    if (a->size() != b->size()) return false;
    for (std::size_t i = 0; i < a->size(); ++i) {
        if (std::bit_cast<uint32_t>((*a)[i]) != std::bit_cast<uint32_t>((*b)[i])) return false;
    }
    return true;
}

bool same_bits(float a, float b) { return std::bit_cast<uint32_t>(a) == std::bit_cast<uint32_t>(b); }

// The outputs of the families fed sample by sample (low-band filter banks, broadcast loudness,
// roughness, tonality), to the bit; the offline feature row for everything else it prints.
void expect_same_families(const AnalysisSnapshot& a, const AnalysisSnapshot& b) {
    expect_same_snapshot(a, b, "engine views");
    ASSERT_EQ(a.excitation.has_value(), b.excitation.has_value());
    if (a.excitation) {
        EXPECT_TRUE(same_bits(a.excitation->left_excitation_db, b.excitation->left_excitation_db));
        EXPECT_TRUE(same_bits(a.excitation->right_excitation_db, b.excitation->right_excitation_db));
    }
    ASSERT_EQ(a.loudness.has_value(), b.loudness.has_value());
    if (a.loudness) {
        EXPECT_TRUE(same_bits(a.loudness->left_specific_loudness, b.loudness->left_specific_loudness));
        EXPECT_TRUE(same_bits(a.loudness->right_loudness_sone, b.loudness->right_loudness_sone));
    }
    ASSERT_EQ(a.broadcast_loudness.has_value(), b.broadcast_loudness.has_value());
    EXPECT_EQ(a.broadcast_loudness, b.broadcast_loudness);
    ASSERT_EQ(a.roughness.has_value(), b.roughness.has_value());
    if (a.roughness) {
        EXPECT_TRUE(same_bits(a.roughness->left_specific_roughness, b.roughness->left_specific_roughness));
        EXPECT_TRUE(same_bits(a.roughness->right_roughness_asper, b.roughness->right_roughness_asper));
    }
    ASSERT_EQ(a.tonality_hms.has_value(), b.tonality_hms.has_value());
    if (a.tonality_hms) {
        EXPECT_TRUE(same_bits(a.tonality_hms->left_specific_tonality, b.tonality_hms->left_specific_tonality));
        EXPECT_TRUE(same_bits(a.tonality_hms->right_specific_tonality, b.tonality_hms->right_specific_tonality));
    }
    std::string row_a, row_b;
    analyze::append_feature_row(row_a, {}, a);
    analyze::append_feature_row(row_b, {}, b);
    EXPECT_EQ(row_a, row_b);
}

FeatureRequestSet every_family() {
    FeatureRequestSet set = FeatureRequestSet::from_requests(feature::requests::kOffline);
    for (const auto& r : feature::requests::kChromaDisk2) set.insert(r);
    return set;
}

TEST(BlockFeed, EveryFamilyGivesTheSameBitsForAnyCallLength) {
    // Long enough for the first tonality and roughness readings and the momentary loudness.
    const Stereo signal = music_like(30 * 512 + 100, 11);
    AnalysisOptions options;
    options.scene_analyzer_flag = 1;  // constant-Q spectra from the first hop
    auto reference_engine = make_processor(every_family(), 48000.0f, options);
    const auto reference = run_in_blocks(reference_engine, signal, 512);
    ASSERT_EQ(reference.size(), 30u);
    ASSERT_TRUE(reference.back().tonality_hms.has_value());
    ASSERT_TRUE(reference.back().roughness.has_value());
    ASSERT_TRUE(reference.back().broadcast_loudness.has_value());
    for (const std::size_t block : {1u, 333u, 1000u, 30u * 512u + 100u}) {
        SCOPED_TRACE("blocks of " + std::to_string(block));
        auto engine = make_processor(every_family(), 48000.0f, options);
        const auto got = run_in_blocks(engine, signal, block);
        ASSERT_EQ(got.size(), reference.size());
        for (std::size_t i = 0; i < got.size(); ++i) expect_same_families(got[i], reference[i]);
        EXPECT_EQ(engine.samples_seen, signal.left.size());
        EXPECT_EQ(engine.broadcast_pending_left.size(), 100u);
        EXPECT_EQ(engine.tonality_pending_right.size(), 100u);
    }
}

// A presentation to one ear hands the right-ear models silence, in runs as one at a time.
TEST(BlockFeed, MonauralPresentationQueuesSilenceForTheRightEar) {
    const Stereo signal = music_like(700, 3);
    AnalysisOptions options;
    options.presentation = 0;
    auto engine = make_processor(set_of({latest(FeatureId::RoughnessStereo), latest(FeatureId::TonalityHmsStereo)}),
                                 48000.0f, options);
    ASSERT_FALSE(engine.binaural_models);
    run_in_blocks(engine, signal, 700);
    ASSERT_EQ(engine.roughness_pending_right.size(), 700u - 512u);
    for (const float x : engine.roughness_pending_right) EXPECT_EQ(std::bit_cast<uint32_t>(x), 0u);
    for (const float x : engine.tonality_pending_right) EXPECT_EQ(std::bit_cast<uint32_t>(x), 0u);
    ASSERT_EQ(engine.tonality_pending_left.size(), 700u - 512u);
    for (std::size_t i = 0; i < engine.tonality_pending_left.size(); ++i) {
        EXPECT_EQ(engine.tonality_pending_left[i], signal.left[512 + i]);
    }
}

}  // namespace
