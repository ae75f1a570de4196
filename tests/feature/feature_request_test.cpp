/*
 * Checks how two history needs of one feature are combined, and the request set that is built on
 * those rules. merge_needs is tested as a table of existing and incoming pairs. Frames meeting
 * samples is checked in both argument orders and at the 64-bit saturation edge. frames_kept is
 * checked for each kind of need. The set tests insert single requests, build sets from arrays that
 * contain duplicates, and check the predefined request arrays. They also merge two sets in both
 * orders, showing that each entry keeps the position of its first insertion while its needs merge.
 */
#include <gtest/gtest.h>

#include <limits>
#include <vector>

#include "feature.hpp"

namespace {

using feature::FeatureId;
using feature::FeatureRequest;
using feature::FeatureRequestSet;
using feature::HistoryNeed;

// The largest count; a merged sample count that overflows is expected to saturate here.
constexpr uint64_t kMax = std::numeric_limits<uint64_t>::max();
// The smallest power of two whose product with 512 samples per frame, 2^64, no longer fits in
// uint64_t; one less gives 2^64 - 512, which still fits.
constexpr uint64_t k2Pow55 = uint64_t{1} << 55;

// Short factories that keep the case tables below readable.
HistoryNeed none() { return HistoryNeed::none(); }
HistoryNeed latest() { return HistoryNeed::latest(); }
HistoryNeed samples(uint64_t n) { return HistoryNeed::samples(n); }
HistoryNeed frames(uint64_t n) { return HistoryNeed::frames(n); }

// Gives gtest failure messages a readable form of a need; the final return covers a kind value
// outside the four enumerators, since the switch has no default.
std::string show(HistoryNeed n) {
    switch (n.kind) {
        case HistoryNeed::Kind::None: return "None";
        case HistoryNeed::Kind::Latest: return "Latest";
        case HistoryNeed::Kind::Samples: return "Samples(" + std::to_string(n.count) + ")";
        case HistoryNeed::Kind::Frames: return "Frames(" + std::to_string(n.count) + ")";
    }
    return "?";
}

TEST(FeatureNeedMerge, FollowsTheMergeRules) {
    struct Case { HistoryNeed existing, incoming, expected; };
    const std::vector<Case> cases{
        // Anything merged into None replaces it.
        {none(), none(), none()},
        {none(), latest(), latest()},
        {none(), samples(7), samples(7)},
        {none(), frames(3), frames(3)},
        {none(), frames(0), frames(0)},
        // None or Latest merged into something leaves it.
        {latest(), none(), latest()},
        {samples(7), none(), samples(7)},
        {frames(3), none(), frames(3)},
        {latest(), latest(), latest()},
        {frames(8), latest(), frames(8)},
        {samples(100), latest(), samples(100)},
        // Latest gives way to a count.
        {latest(), frames(8), frames(8)},
        {latest(), samples(100), samples(100)},
        // Same kinds keep the larger count.
        {samples(10), samples(20), samples(20)},
        {samples(20), samples(10), samples(20)},
        {frames(3), frames(9), frames(9)},
        {frames(9), frames(3), frames(9)},
    };
    // On a failure each case prints both inputs and the actual merge, so the broken row of the
    // table can be identified.
    for (const auto& c : cases) {
        EXPECT_EQ(feature::merge_needs(c.existing, c.incoming), c.expected)
            << show(c.existing) << " <- " << show(c.incoming) << " gave "
            << show(feature::merge_needs(c.existing, c.incoming));
    }
}

// The expected counts treat one frame as 512 samples and keep the larger of the converted count
// and the sample count: frames(8) gives 8 * 512 = 4096, which beats 1000; frames(1) gives 512,
// which loses to 100000; frames(4) equals 2048 exactly.
TEST(FeatureNeedMerge, FramesMeetingSamplesBecomeSamplesInEitherOrder) {
    struct Case { HistoryNeed frames_need, samples_need, expected; };
    const std::vector<Case> cases{
        {frames(8), samples(1000), samples(4096)},
        {frames(1), samples(100000), samples(100000)},
        {frames(4), samples(2048), samples(2048)},
        {frames(0), samples(0), samples(0)},
        // Saturation: 2^55 frames no longer fit in 64-bit samples.
        {frames(k2Pow55), samples(5), samples(kMax)},
        {frames(kMax), samples(kMax), samples(kMax)},
        {frames(k2Pow55 - 1), samples(0), samples((k2Pow55 - 1) * 512)},
    };
    // Both argument orders must agree, so the conversion cannot depend on which need was already
    // stored.
    for (const auto& c : cases) {
        EXPECT_EQ(feature::merge_needs(c.frames_need, c.samples_need), c.expected)
            << show(c.frames_need) << " <- " << show(c.samples_need);
        EXPECT_EQ(feature::merge_needs(c.samples_need, c.frames_need), c.expected)
            << show(c.samples_need) << " <- " << show(c.frames_need);
    }
}

// Frames kept use the same 512-sample frame, rounded up, with at least one frame for any need
// beyond None: samples(513) needs 2, samples(4096) exactly 8, and samples(kMax) gives kMax / 512 +
// 1 because kMax is not a multiple of 512; frames(0) and samples(0) still keep 1.
TEST(FeatureNeedMerge, FramesKept) {
    struct Case { HistoryNeed need; uint64_t frames; };
    const std::vector<Case> cases{
        {none(), 0},           {latest(), 1},       {samples(0), 1},         {samples(1), 1},
        {samples(512), 1},     {samples(513), 2},   {samples(4096), 8},      {samples(kMax), kMax / 512 + 1},
        {frames(0), 1},        {frames(1), 1},      {frames(8), 8},          {frames(kMax), kMax},
    };
    for (const auto& c : cases) EXPECT_EQ(feature::frames_kept(c.need), c.frames) << show(c.need);
}

// LoudnessStereo goes from Latest to Frames(8), and the CqtMagnitudeStereo entry combines the
// Latest history of its second request with the Latest gpu_history of its first.
TEST(FeatureRequestSet, InsertMergesInPlaceAndAppendsNewFeatures) {
    FeatureRequestSet set;
    set.insert({FeatureId::LoudnessStereo, latest(), none()});
    set.insert({FeatureId::CqtMagnitudeStereo, none(), latest()});
    set.insert({FeatureId::OnsetEnvelopeStereo, frames(2), none()});
    // The two needs merge independently and the entry keeps its place.
    set.insert({FeatureId::CqtMagnitudeStereo, latest(), none()});
    set.insert({FeatureId::LoudnessStereo, frames(8), none()});

    const std::vector<FeatureRequest> expected{
        {FeatureId::LoudnessStereo, frames(8), none()},
        {FeatureId::CqtMagnitudeStereo, latest(), latest()},
        {FeatureId::OnsetEnvelopeStereo, frames(2), none()},
    };
    // requests() gives the entries in insertion order, which is why the expected vector follows
    // the first inserts.
    EXPECT_EQ(set.requests(), expected);
    EXPECT_EQ(set.find(FeatureId::CqtMagnitudeStereo), expected[1]);
    // A feature without an entry has both needs None.
    EXPECT_EQ(set.find(FeatureId::HpcpStereo), (FeatureRequest{FeatureId::HpcpStereo, none(), none()}));
}

// TuningStereo merges from left to right: Latest with Samples(1000) gives Samples(1000), then
// Frames(8) turns that into Samples(max(8 * 512, 1000)) = Samples(4096). DissonanceStereo keeps an
// entry even though both its needs are None.
TEST(FeatureRequestSet, FromRequestsMergesDuplicatesOfTheArray) {
    const std::vector<FeatureRequest> array{
        {FeatureId::TuningStereo, latest(), none()},
        {FeatureId::DissonanceStereo, none(), none()},
        {FeatureId::TuningStereo, samples(1000), none()},
        {FeatureId::TuningStereo, frames(8), none()},
    };
    const auto set = FeatureRequestSet::from_requests(array);
    const std::vector<FeatureRequest> expected{
        {FeatureId::TuningStereo, samples(4096), none()},
        {FeatureId::DissonanceStereo, none(), none()},
    };
    EXPECT_EQ(set.requests(), expected);
    // An empty array gives an empty set.
    EXPECT_TRUE(FeatureRequestSet::from_requests({}).empty());
}

// Element-wise equality with the array shows that kChromaDisk2 holds no duplicate features, since
// a duplicate would have merged and shortened the set.
TEST(FeatureRequestSet, ChromaDisk2SetKeepsArrayOrder) {
    const auto set = FeatureRequestSet::from_requests(feature::requests::kChromaDisk2);
    ASSERT_EQ(set.size(), 12u);
    for (std::size_t i = 0; i < set.size(); ++i) EXPECT_EQ(set.requests()[i], feature::requests::kChromaDisk2[i]);
    EXPECT_EQ(set.requests()[0].feature, FeatureId::CqtMagnitudeStereo);
    EXPECT_EQ(set.requests()[11], (FeatureRequest{FeatureId::OnsetFluxSpectrumStereo, frames(8), none()}));
}

// A size of 14 after from_requests means kOffline lists fourteen distinct features.
TEST(FeatureRequestSet, OfflineSetAsksLatestOfFourteenFeatures) {
    const auto set = FeatureRequestSet::from_requests(feature::requests::kOffline);
    ASSERT_EQ(set.size(), 14u);
    EXPECT_EQ(set.requests().front().feature, FeatureId::BroadcastLoudness);
    EXPECT_EQ(set.requests().back().feature, FeatureId::VibratoStereo);
    for (const auto& r : set) {
        EXPECT_EQ(r.history, latest()) << feature::name(r.feature);
        EXPECT_EQ(r.gpu_history, none()) << feature::name(r.feature);
    }
}

// kChromaDisk is loaded with insert in a loop while kChromaDisk2 uses from_requests; insert_all
// then merges one whole set into a copy of the other. Both orders must give the twelve
// kChromaDisk2 entries plus CqtOctaveFoldStereo, whose last place in disk2_then_disk shows it is
// not in kChromaDisk2.
TEST(FeatureRequestSet, ChromaDiskAndChromaDisk2MergeToThirteenEntriesInEitherOrder) {
    const auto disk2 = FeatureRequestSet::from_requests(feature::requests::kChromaDisk2);
    FeatureRequestSet disk;
    for (const auto& r : feature::requests::kChromaDisk) disk.insert(r);

    // The copies leave disk2 and disk unchanged, so each merge order starts from the same inputs.
    auto disk2_then_disk = disk2;
    disk2_then_disk.insert_all(disk);
    auto disk_then_disk2 = disk;
    disk_then_disk2.insert_all(disk2);

    for (const auto* merged : {&disk2_then_disk, &disk_then_disk2}) {
        EXPECT_EQ(merged->size(), 13u);
        EXPECT_EQ(merged->find(FeatureId::CqtMagnitudeStereo),
                  (FeatureRequest{FeatureId::CqtMagnitudeStereo, latest(), latest()}));
        EXPECT_EQ(merged->find(FeatureId::CqtOctaveFoldStereo),
                  (FeatureRequest{FeatureId::CqtOctaveFoldStereo, frames(8), latest()}));
        // Counts entries by feature to show that the merge did not append a second
        // CqtOctaveFoldStereo.
        int folds = 0;
        for (const auto& r : *merged) folds += r.feature == FeatureId::CqtOctaveFoldStereo;
        EXPECT_EQ(folds, 1);
        // Every other entry is the chroma_disk2 request unchanged.
        for (const auto& r : feature::requests::kChromaDisk2) {
            if (r.feature != FeatureId::CqtMagnitudeStereo) {
                EXPECT_EQ(merged->find(r.feature), r);
            }
        }
    }
    // Order follows first insertion.
    EXPECT_EQ(disk2_then_disk.requests().back().feature, FeatureId::CqtOctaveFoldStereo);
    // When kChromaDisk goes first, its entries take the first positions and the kChromaDisk2
    // features follow.
    EXPECT_EQ(disk_then_disk2.requests()[0].feature, FeatureId::CqtMagnitudeStereo);
    EXPECT_EQ(disk_then_disk2.requests()[1].feature, FeatureId::CqtOctaveFoldStereo);
    EXPECT_EQ(disk_then_disk2.requests()[2].feature, FeatureId::CqtComplexStereo);
}

// Pins VibratoStereo to 30, so reordering enumerators or inserting one before it fails here.
TEST(FeatureId, DebugFormIsTheVariantName) {
    EXPECT_EQ(feature::name(FeatureId::WaveformStereo), "WaveformStereo");
    EXPECT_EQ(feature::name(FeatureId::CqtOctaveFoldStereo), "CqtOctaveFoldStereo");
    EXPECT_EQ(feature::name(FeatureId::StftInstantaneousFrequencyStereo), "StftInstantaneousFrequencyStereo");
    EXPECT_EQ(feature::name(FeatureId::VibratoStereo), "VibratoStereo");
    EXPECT_EQ(static_cast<int>(FeatureId::VibratoStereo), 30);
}

}  // namespace
