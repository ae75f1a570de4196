// Scene requirements and their union; the analysis epoch's identity and debug text.
#include <gtest/gtest.h>

#include <cmath>
#include <limits>

#include "scene/chroma_disk/scene.hpp"
#include "scene/frame.hpp"
#include "scene/scene.hpp"

namespace {

using feature::FeatureId;
using feature::FeatureRequest;
using feature::HistoryNeed;
using scene::SceneRequirements;

SceneRequirements chroma2_requirements() {
    SceneRequirements r;
    r.requests = feature::FeatureRequestSet::from_requests(feature::requests::kChromaDisk2);
    r.analyzer_flag = 1;
    r.needs_global_resources = 1;
    return r;
}

TEST(SceneRequirements, UnionWithItselfKeepsOneRequestPerFeatureAndTheFlags) {
    const auto chroma = scene::chroma_disk::ChromaDiskScene().requirements();
    const auto twice = chroma.union_(chroma);
    EXPECT_EQ(twice, chroma);
    const auto c2 = chroma2_requirements();
    EXPECT_EQ(c2.union_(c2), c2);
}

TEST(SceneRequirements, UnionWithTheEmptyRecordIsTheOtherRecordInItsOrder) {
    const auto chroma = scene::chroma_disk::ChromaDiskScene().requirements();
    EXPECT_EQ(SceneRequirements{}.union_(chroma), chroma);
    EXPECT_EQ(chroma.union_(SceneRequirements{}), chroma);
    SceneRequirements flags_only;
    flags_only.needs_global_resources = 1;
    const auto u = SceneRequirements{}.union_(flags_only);
    EXPECT_EQ(u.analyzer_flag, 0);
    EXPECT_EQ(u.needs_global_resources, 1);
}

TEST(SceneRequirements, ChromaRequestsCqtWithoutHistoryAndAnEightFrameFold) {
    const auto r = scene::chroma_disk::ChromaDiskScene().requirements();
    ASSERT_EQ(r.requests.size(), 2u);
    EXPECT_EQ(r.requests.requests()[0],
              (FeatureRequest{FeatureId::CqtMagnitudeStereo, HistoryNeed::none(), HistoryNeed::latest()}));
    EXPECT_EQ(r.requests.requests()[1],
              (FeatureRequest{FeatureId::CqtOctaveFoldStereo, HistoryNeed::frames(8), HistoryNeed::latest()}));
    EXPECT_EQ(r.analyzer_flag, 1);
    EXPECT_EQ(r.needs_global_resources, 1);
}

// The start-up fold over the catalog: empty, then Chroma, then Chroma 2.
TEST(SceneRequirements, ChromaWithChroma2GivesThirteenRequests) {
    const auto all =
        SceneRequirements{}.union_(scene::chroma_disk::ChromaDiskScene().requirements()).union_(chroma2_requirements());
    const auto latest = HistoryNeed::latest();
    const auto none = HistoryNeed::none();
    const std::vector<FeatureRequest> expected{
        {FeatureId::CqtMagnitudeStereo, latest, latest},  // Chroma's GPU need meets Chroma 2's CPU need
        {FeatureId::CqtOctaveFoldStereo, HistoryNeed::frames(8), latest},
        {FeatureId::CqtComplexStereo, latest, none},
        {FeatureId::ExcitationStereo, latest, none},
        {FeatureId::TonalityHmsStereo, latest, none},
        {FeatureId::LoudnessStereo, latest, none},
        {FeatureId::PitchSalienceStereo, latest, none},
        {FeatureId::DissonanceStereo, latest, none},
        {FeatureId::RoughnessStereo, latest, none},
        {FeatureId::ModulationStereo, latest, none},
        {FeatureId::VibratoStereo, latest, none},
        {FeatureId::OnsetEnvelopeStereo, HistoryNeed::frames(8), none},
        {FeatureId::OnsetFluxSpectrumStereo, HistoryNeed::frames(8), none},
    };
    EXPECT_EQ(all.requests.requests(), expected);
    EXPECT_EQ(all.analyzer_flag, 1);
    EXPECT_EQ(all.needs_global_resources, 1);
}

TEST(SceneRequirements, UnionMergesNeedsByTheLargerNeed) {
    SceneRequirements a, b;
    a.requests.insert({FeatureId::CqtOctaveFoldStereo, HistoryNeed::frames(8), HistoryNeed::none()});
    b.requests.insert({FeatureId::CqtOctaveFoldStereo, HistoryNeed::samples(1000), HistoryNeed::frames(3)});
    b.analyzer_flag = 1;
    const auto u = a.union_(b);
    ASSERT_EQ(u.requests.size(), 1u);
    EXPECT_EQ(u.requests.requests()[0].history, HistoryNeed::samples(4096));  // 8 frames x 512 > 1000
    EXPECT_EQ(u.requests.requests()[0].gpu_history, HistoryNeed::frames(3));
    EXPECT_EQ(u.analyzer_flag, 1);
}

TEST(AnalysisEpoch, DebugTextHasTheDerivedStructureForm) {
    EXPECT_EQ(scene::debug_text(scene::AnalysisEpoch::at(1024, 512, 48000.0f)),
              "AnalysisEpoch { sample_index: 1024, hop_index: 2, hop_size: 512, sample_rate_hz: 48000.0 }");
    EXPECT_EQ(scene::debug_text(scene::AnalysisEpoch::at(7, 0, 44100.5f)),
              "AnalysisEpoch { sample_index: 7, hop_index: 0, hop_size: 0, sample_rate_hz: 44100.5 }");
    EXPECT_EQ(scene::debug_text(scene::AnalysisEpoch::at(0, 512, std::numeric_limits<float>::quiet_NaN())),
              "AnalysisEpoch { sample_index: 0, hop_index: 0, hop_size: 512, sample_rate_hz: NaN }");
}

TEST(AnalysisEpoch, EqualityComparesTheRateBitForBit) {
    const auto a = scene::AnalysisEpoch::at(2048, 512, 48000.0f);
    EXPECT_EQ(a, scene::AnalysisEpoch::at(2048, 512, 48000.0f));
    EXPECT_NE(a, scene::AnalysisEpoch::at(2560, 512, 48000.0f));
    EXPECT_NE(a, scene::AnalysisEpoch::at(2048, 512, std::nextafter(48000.0f, 0.0f)));
    EXPECT_NE(scene::AnalysisEpoch::at(0, 512, 0.0f), scene::AnalysisEpoch::at(0, 512, -0.0f));
    const float nan = std::numeric_limits<float>::quiet_NaN();
    EXPECT_EQ(scene::AnalysisEpoch::at(0, 512, nan), scene::AnalysisEpoch::at(0, 512, nan));
}

}  // namespace
