/*
 * Checks that compile_plan turns a set of feature requests and a sample rate into the list of
 * analysis nodes to evaluate, ascending by node id and closed under prerequisites. Requests are
 * grouped by FeatureRequestSet::from_requests and handed to compile_plan, or nodes are marked on
 * an AnalysisPlan and compiled directly; names() turns the resulting ids into text for comparison.
 * The cases cover requests that need nothing, sample-rate gates, several features sharing one
 * node, request order, and every feature requested alone.
 */
#include <gtest/gtest.h>

#include <algorithm>
#include <string>
#include <vector>

#include "analysis/engine/plan.hpp"
#include "feature.hpp"

namespace {

using analysis::engine::AnalysisNodeId;
using analysis::engine::AnalysisPlan;
using analysis::engine::compile_plan;
using feature::FeatureId;
using feature::FeatureRequest;
using feature::FeatureRequestSet;
using feature::HistoryNeed;

// Keeps the list's order, so a mismatch is reported as readable node names rather than enum
// numbers.
std::vector<std::string> names(const std::vector<AnalysisNodeId>& list) {
    std::vector<std::string> out;
    for (auto id : list) out.emplace_back(analysis::engine::name(id));
    return out;
}

// The first need asks for the newest value and the second for nothing; in the cases below, onset
// flux asked for only through the second need compiles no nodes, while the same need on the
// constant-Q magnitude still compiles cqt_views.
FeatureRequest latest(FeatureId id) { return {id, HistoryNeed::latest(), HistoryNeed::none()}; }

TEST(AnalysisNodeId, TextFormsInEvaluationOrder) {
    const std::vector<std::string> expected{
        "stft_views",  "onset",      "cqt_views",  "cqt_octave_fold", "spectral_peaks", "hpcp",
        "tuning",      "pitch_salience", "mel_bands", "spectral_stats", "broadcast_loudness", "short_power",
        "excitation",  "loudness",   "dissonance", "tonality_hms",    "modulation",     "roughness",
        "partial_tracks", "annoyance", "vibrato",
    };
    const std::vector<AnalysisNodeId> all(analysis::engine::kAllNodes.begin(), analysis::engine::kAllNodes.end());
    EXPECT_EQ(names(all), expected);
    // Each id's number must equal its position in kAllNodes, which is what lets the later tests
    // treat an ascending list as evaluation order.
    for (std::size_t i = 0; i < all.size(); ++i) EXPECT_EQ(static_cast<std::size_t>(all[i]), i);
}

TEST(AnalysisPlan, CompiledNodeLists) {
    struct Case {
        const char* label;
        std::vector<FeatureRequest> requests;
        float sample_rate;
        std::vector<std::string> expected;
    };
    // Annoyance at 48 kHz pulls in its whole chain from short_power up, yet at 16 kHz it compiles
    // to nothing; roughness compiles at 32 kHz but not at 16 kHz, while tonality_hms still
    // compiles at 16 kHz.
    const std::vector<Case> cases{
        {"empty set", {}, 48000.0f, {}},
        {"waveform only", {latest(FeatureId::WaveformStereo)}, 48000.0f, {}},
        {"both needs none", {{FeatureId::HpcpStereo, HistoryNeed::none(), HistoryNeed::none()}}, 48000.0f, {}},
        {"gpu-only onset flux",
         {{FeatureId::OnsetFluxSpectrumStereo, HistoryNeed::none(), HistoryNeed::latest()}}, 48000.0f, {}},
        {"onset flux history", {latest(FeatureId::OnsetFluxSpectrumStereo)}, 48000.0f, {"stft_views", "onset"}},
        {"gpu-only cqt magnitude",
         {{FeatureId::CqtMagnitudeStereo, HistoryNeed::none(), HistoryNeed::latest()}}, 48000.0f, {"cqt_views"}},
        {"annoyance at 48 kHz", {latest(FeatureId::AnnoyanceStereo)}, 48000.0f,
         {"short_power", "excitation", "loudness", "modulation", "roughness", "annoyance"}},
        {"annoyance at 16 kHz", {latest(FeatureId::AnnoyanceStereo)}, 16000.0f, {}},
        {"roughness at 16 kHz", {latest(FeatureId::RoughnessStereo)}, 16000.0f, {}},
        {"roughness at 32 kHz", {latest(FeatureId::RoughnessStereo)}, 32000.0f, {"roughness"}},
        {"tonality is not gated here", {latest(FeatureId::TonalityHmsStereo)}, 16000.0f, {"tonality_hms"}},
        {"vibrato", {latest(FeatureId::VibratoStereo)}, 48000.0f,
         {"stft_views", "spectral_peaks", "partial_tracks", "vibrato"}},
        {"hpcp", {latest(FeatureId::HpcpStereo)}, 48000.0f, {"stft_views", "spectral_peaks", "hpcp"}},
        {"dissonance", {latest(FeatureId::DissonanceStereo)}, 48000.0f,
         {"stft_views", "spectral_peaks", "short_power", "excitation", "dissonance"}},
        {"spectral statistics share one node",
         {latest(FeatureId::SpectralFlatnessStereo), latest(FeatureId::SpectralCentroidStereo),
          latest(FeatureId::SpectralRolloffStereo)},
         48000.0f, {"stft_views", "spectral_stats"}},
        {"octave fold", {latest(FeatureId::CqtOctaveFoldStereo)}, 48000.0f, {"cqt_views", "cqt_octave_fold"}},
        {"mel bands and broadcast loudness",
         {latest(FeatureId::BroadcastLoudness), latest(FeatureId::MelBandsStereo)}, 48000.0f,
         {"stft_views", "mel_bands", "broadcast_loudness"}},
    };
    // The label is streamed so a failing row names its case.
    for (const auto& c : cases) {
        EXPECT_EQ(names(compile_plan(FeatureRequestSet::from_requests(c.requests), c.sample_rate)), c.expected)
            << c.label;
    }
}

TEST(AnalysisPlan, ChromaDisk2SetCompilesToFourteenNodesInIdOrder) {
    const std::vector<std::string> expected{
        "stft_views", "onset",     "cqt_views",    "spectral_peaks", "pitch_salience", "short_power", "excitation",
        "loudness",   "dissonance", "tonality_hms", "modulation",     "roughness",      "partial_tracks", "vibrato",
    };
    const auto set = FeatureRequestSet::from_requests(feature::requests::kChromaDisk2);
    EXPECT_EQ(names(compile_plan(set, 48000.0f)), expected);

    // Request order does not matter.
    std::vector<FeatureRequest> reversed(feature::requests::kChromaDisk2.rbegin(), feature::requests::kChromaDisk2.rend());
    // The reversed copy must give the identical list, so neither grouping nor compiling may depend
    // on request order.
    EXPECT_EQ(names(compile_plan(FeatureRequestSet::from_requests(reversed), 48000.0f)), expected);

    // Below the roughness gate only the roughness node drops out.
    auto without_roughness = expected;
    std::erase(without_roughness, "roughness");
    // At 22050 Hz modulation stays in even though it sits in the roughness chain; only the
    // roughness node itself is removed.
    EXPECT_EQ(names(compile_plan(set, 22050.0f)), without_roughness);
}

TEST(AnalysisPlan, OfflineSetCompilesToEverythingButTheConstantQFamilyAndMelBands) {
    const auto list = compile_plan(FeatureRequestSet::from_requests(feature::requests::kOffline), 48000.0f);
    std::vector<std::string> expected;
    for (auto id : analysis::engine::kAllNodes) {
        if (id != AnalysisNodeId::CqtViews && id != AnalysisNodeId::CqtOctaveFold && id != AnalysisNodeId::Hpcp &&
            id != AnalysisNodeId::MelBands) {
            expected.emplace_back(analysis::engine::name(id));
        }
    }
    // Pins the count at 21 nodes minus the 4 excluded, so a node added to kAllNodes shows up here
    // and its place in the offline set must be decided.
    EXPECT_EQ(expected.size(), 17u);
    EXPECT_EQ(names(list), expected);
}

TEST(AnalysisPlan, MarkingTwiceChangesNothing) {
    AnalysisPlan plan;
    // Marking one node also marks its prerequisites, as the expected three-node list below shows.
    plan.mark_active(AnalysisNodeId::Loudness);
    const auto once = plan.compile();
    plan.mark_active(AnalysisNodeId::Loudness);
    plan.mark_active(AnalysisNodeId::Excitation);
    // Excitation is already marked through Loudness, so neither marking adds anything and the
    // compiled list is unchanged.
    EXPECT_EQ(plan.compile(), once);
    EXPECT_EQ(names(once), (std::vector<std::string>{"short_power", "excitation", "loudness"}));
    // A plan with nothing marked compiles to an empty list.
    EXPECT_TRUE(AnalysisPlan{}.compile().empty());
}

// Every feature alone: the list is ascending, holds the feature's node and is closed under
// prerequisites (checked against the prerequisite table, not the marking code).
TEST(AnalysisPlan, EverySingleFeatureCompilesToAClosedAscendingList) {
    // Starts at index 1; every feature from there on must map to a node.
    for (std::size_t f = 1; f < feature::kFeatureCount; ++f) {
        const auto id = static_cast<FeatureId>(f);
        const auto list = compile_plan(FeatureRequestSet::from_requests(std::vector{latest(id)}), 48000.0f);
        const auto node = analysis::engine::node_for_feature(id);
        ASSERT_TRUE(node.has_value()) << feature::name(id);
        EXPECT_TRUE(std::ranges::is_sorted(list)) << feature::name(id);
        EXPECT_TRUE((std::ranges::find(list, *node) != list.end())) << feature::name(id);
        for (auto n : list) {
            // Checking one level of prerequisites for every listed node is enough: if each node's
            // direct prerequisites are present, the list is closed transitively.
            for (auto p : analysis::engine::prerequisites(n)) {
                EXPECT_TRUE((std::ranges::find(list, p) != list.end())) << feature::name(id) << " misses " << analysis::engine::name(p);
            }
        }
    }
    EXPECT_FALSE(analysis::engine::node_for_feature(FeatureId::WaveformStereo).has_value());
}

}  // namespace
