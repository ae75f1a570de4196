/*
 * Checks FeatureStorePublisher, which turns engine AnalysisSnapshots into FeatureStoreSnapshots of
 * per-feature ring histories. with_generation sizes each history from a FeatureRequestSet and the
 * sample rate, seeds each enabled history with one silent frame, and fixes the generation and
 * presentation that later snapshots carry. Each publish pushes a frame only into the histories
 * whose source index or frame record changed since the previous call, and returns a snapshot that
 * later publishes leave unchanged. A FakeEngine supplies STFT hops 512 samples apart, and the last
 * test hands published snapshots to a reader thread through a mutex-guarded shared pointer.
 */
#include <gtest/gtest.h>

#include <map>
#include <memory>
#include <mutex>
#include <thread>
#include <string>
#include <vector>

#include "analysis/store/publisher.hpp"

namespace {

using analysis::engine::AnalysisSnapshot;
using feature::FeatureId;
using feature::FeatureRequest;
using feature::FeatureRequestSet;
using feature::HistoryNeed;
using namespace analysis::store;

// Maps each history's name to its capacity, so a whole snapshot can be compared with one expected
// table; capacity 0 marks a history that is off.
std::map<std::string, uint64_t> capacities(const FeatureStoreSnapshot& s) {
    std::map<std::string, uint64_t> out;
    s.for_each_history([&](FeatureId, std::string_view name, const auto& h) { out[std::string(name)] = h.capacity(); });
    return out;
}

// Capacity table with every history 0 except the listed ones.
std::map<std::string, uint64_t> only(std::map<std::string, uint64_t> enabled) {
    // The default snapshot supplies the full set of history names, and each entry not named in
    // enabled keeps the capacity it has there.
    auto all = capacities(FeatureStoreSnapshot{});
    for (const auto& [name, cap] : enabled) {
        // A misspelt name fails here with its own message instead of quietly adding a key that
        // only makes the later map comparison fail.
        EXPECT_TRUE(all.contains(name)) << name;
        all[name] = cap;
    }
    return all;
}

// Builds a set from inline requests of the form {feature, history need, second need}; the cases
// below call that second need the GPU need.
FeatureRequestSet set_of(std::vector<FeatureRequest> requests) { return FeatureRequestSet::from_requests(requests); }

// kChromaDisk2 with every kChromaDisk request inserted, so overlapping features must merge; the
// expected table differs from kChromaDisk2 alone only by cqt_octave_fold at 8.
FeatureRequestSet chroma_disk2_and_disk() {
    auto set = FeatureRequestSet::from_requests(feature::requests::kChromaDisk2);
    for (const auto& r : feature::requests::kChromaDisk) set.insert(r);
    return set;
}

TEST(FeatureStorePublisher, CapacitiesFromRequestsAndRateGates) {
    const auto chroma_disk2 = FeatureRequestSet::from_requests(feature::requests::kChromaDisk2);
    // Expected capacities for kChromaDisk2 at 48 kHz; each variant below changes exactly one
    // entry: roughness goes off at 8 kHz, tonality_hms goes off at 44100.5 Hz.
    const std::map<std::string, uint64_t> chroma_disk2_48k{
        {"cqt_magnitude", 1}, {"cqt_complex", 1},    {"excitation", 1},    {"tonality_hms", 1},
        {"loudness", 1},      {"pitch_salience", 1}, {"dissonance", 1},    {"roughness", 1},
        {"modulation", 1},    {"vibrato", 1},        {"onset_envelope", 8}, {"onset_flux_spectrum", 8},
    };
    auto chroma_disk2_8k = chroma_disk2_48k;
    chroma_disk2_8k["roughness"] = 0;
    auto chroma_disk2_44100_5 = chroma_disk2_48k;
    chroma_disk2_44100_5["tonality_hms"] = 0;
    auto with_disk = chroma_disk2_48k;
    with_disk["cqt_octave_fold"] = 8;

    struct Case {
        const char* label;
        FeatureRequestSet requests;
        float rate;
        std::map<std::string, uint64_t> expected;
    };
    // The numeric cases agree with sample needs being turned into frames at the 512-sample hop,
    // rounded up, and the larger need winning: samples(2048) is 4 frames against frames(2),
    // samples(4096) is 8 against frames(4), samples(513) is 2.
    const std::vector<Case> cases{
        {"empty", {}, 48000.0f, only({})},
        {"chroma_disk2 at 48 kHz", chroma_disk2, 48000.0f, only(chroma_disk2_48k)},
        {"chroma_disk2 at 8 kHz", chroma_disk2, 8000.0f, only(chroma_disk2_8k)},
        {"chroma_disk2 at 44100.5 Hz", chroma_disk2, 44100.5f, only(chroma_disk2_44100_5)},
        {"chroma_disk2 with chroma_disk", chroma_disk2_and_disk(), 48000.0f, only(with_disk)},
        {"gpu-only cqt magnitude",
         set_of({{FeatureId::CqtMagnitudeStereo, HistoryNeed::none(), HistoryNeed::latest()}}), 48000.0f,
         only({{"cqt_magnitude", 1}})},
        {"gpu-only onset flux is ignored",
         set_of({{FeatureId::OnsetFluxSpectrumStereo, HistoryNeed::none(), HistoryNeed::frames(8)}}), 48000.0f,
         only({})},
        {"history and gpu needs merge",
         set_of({{FeatureId::StftMagnitudeStereo, HistoryNeed::frames(2), HistoryNeed::samples(2048)}}), 48000.0f,
         only({{"stft_magnitude", 4}})},
        {"spectral statistics share one history",
         set_of({{FeatureId::SpectralCentroidStereo, HistoryNeed::frames(4), HistoryNeed::none()},
                 {FeatureId::SpectralFlatnessStereo, HistoryNeed::samples(4096), HistoryNeed::none()}}),
         48000.0f, only({{"spectral_stats", 8}})},
        {"rolloff alone sizes spectral statistics",
         set_of({{FeatureId::SpectralRolloffStereo, HistoryNeed::samples(513), HistoryNeed::none()}}), 48000.0f,
         only({{"spectral_stats", 2}})},
        {"annoyance needs the roughness gate",
         set_of({FeatureRequest{FeatureId::AnnoyanceStereo, HistoryNeed::latest(), HistoryNeed::none()}}), 16000.0f,
         only({})},
        {"offline set", FeatureRequestSet::from_requests(feature::requests::kOffline), 48000.0f,
         only({{"broadcast_loudness", 1}, {"onset_envelope", 1}, {"spectral_stats", 1}, {"loudness", 1},
               {"tuning", 1}, {"dissonance", 1}, {"pitch_salience", 1}, {"tonality_hms", 1}, {"modulation", 1},
               {"roughness", 1}, {"annoyance", 1}, {"vibrato", 1}})},
    };
    for (const auto& c : cases) {
        // Generation 7 and presentation 1 only have to come back unchanged in the working
        // snapshot.
        const auto publisher = FeatureStorePublisher::with_generation(c.requests, 7, 1, c.rate);
        const auto& s = publisher.working_snapshot();
        EXPECT_EQ(capacities(s), c.expected) << c.label;
        // Every enabled history starts with one silent frame.
        s.for_each_history([&](FeatureId, std::string_view name, const auto& h) {
            EXPECT_EQ(h.size(), h.capacity() == 0 ? 0u : 1u) << c.label << " " << name;
        });
        EXPECT_EQ(s.generation, 7u);
        EXPECT_EQ(s.presentation, 1);
        EXPECT_EQ(s.sample_rate, c.rate);
    }
}

// A stand-in for the engine's live snapshot: each hop replaces the arrays it "computed".
struct FakeEngine {
    // Starts from the engine's silent state at 48 kHz, so fields a hop does not write keep their
    // silent values across hops.
    AnalysisSnapshot live = AnalysisSnapshot::silent(48000.0f);
    // Sample position of the latest hop: the n-th call to stft_hop reports 512 * n.
    uint64_t position = 0;

    // Writes fresh arrays and onset values into live, then returns live.clone(). The right onset
    // is half of left and the mid onset is three quarters of left. The left centroid is 1000 Hz
    // plus the onset, e.g. 1000.5 for onset 0.5.
    AnalysisSnapshot stft_hop(float onset) {
        position += 512;
        live.stft_frame_index = position;
        live.stft_magnitude_left = share(std::vector<float>(4096, onset));
        live.stft_magnitude_right = share(std::vector<float>(4096, onset));
        live.onset_left = onset;
        live.onset_right = onset / 2;
        live.onset_mid = onset * 0.75f;
        live.spectral_centroid_left = 1000.0f + onset;
        return live.clone();
    }
};

TEST(FeatureStorePublisher, PublishesEachStftFrameOnce) {
    // Four histories of 4 frames each. Generation 3 must appear on every published snapshot,
    // including the later ones.
    auto publisher = FeatureStorePublisher::with_generation(
        set_of({{FeatureId::StftMagnitudeStereo, HistoryNeed::frames(4), HistoryNeed::none()},
                {FeatureId::CqtMagnitudeStereo, HistoryNeed::frames(4), HistoryNeed::none()},
                {FeatureId::SpectralCentroidStereo, HistoryNeed::frames(4), HistoryNeed::none()},
                {FeatureId::LoudnessStereo, HistoryNeed::frames(4), HistoryNeed::none()}}),
        3, 1, 48000.0f);
    FakeEngine engine;
    const auto hop1 = engine.stft_hop(0.5f);
    const auto first = publisher.publish(hop1);
    EXPECT_EQ(first.generation, 3u);
    EXPECT_EQ(first.stft_magnitude.size(), 2u);  // silent seed + hop 1
    // The seed's frame index is 0, so the 512 here can only come from hop 1.
    EXPECT_EQ(first.stft_magnitude.newest().frame_index, 512u);
    // The payload is the engine's array, not a copy.
    EXPECT_EQ(first.stft_magnitude.newest().left, hop1.stft_magnitude_left);
    // 1000.5 is FakeEngine's 1000 + 0.5, so the spectral statistics history is fed from the same
    // STFT hop.
    EXPECT_EQ(first.spectral_stats.newest().left_centroid_hz, 1000.5f);

    // Same STFT index again: nothing new for the STFT-based histories.
    const auto again = publisher.publish(hop1);
    EXPECT_EQ(again.stft_magnitude.size(), 2u);
    EXPECT_EQ(again.spectral_stats.size(), 2u);
    // cqt_magnitude still holds only its seed, because hop1 never moved the CQT index.
    EXPECT_EQ(again.cqt_magnitude.size(), 1u);

    // Only the CQT index moved: only the CQT histories (and changed frame records) grow.
    auto cqt_hop = hop1;
    cqt_hop.cqt_frame_index = 1024;
    cqt_hop.cqt_magnitude_left = share(std::vector<float>(1296, 1.0f));
    LoudnessFrame loudness;
    // The seed's loudness record sits at position 0, so this record differs from it and the
    // loudness history grows to 2.
    loudness.timing = block_timing(1024, 2048, 512, 48000.0f);
    cqt_hop.loudness = loudness;
    const auto third = publisher.publish(cqt_hop);
    EXPECT_EQ(third.stft_magnitude.size(), 2u);
    EXPECT_EQ(third.spectral_stats.size(), 2u);
    EXPECT_EQ(third.cqt_magnitude.size(), 2u);
    EXPECT_EQ(third.cqt_magnitude.newest().frame_index, 1024u);
    EXPECT_EQ(third.cqt_magnitude.newest().left, cqt_hop.cqt_magnitude_left);
    EXPECT_EQ(third.loudness.size(), 2u);

    // A frame record that stays the same over several hops is pushed once.
    for (int i = 0; i < 3; ++i) {
        auto later = engine.stft_hop(0.1f);
        // The same loudness record each time: the loudness history stays at 2 while the STFT
        // histories keep sliding.
        later.loudness = loudness;
        const auto published = publisher.publish(later);
        EXPECT_EQ(published.loudness.size(), 2u);
        EXPECT_EQ(published.generation, 3u);
    }
}

TEST(FeatureStorePublisher, OnsetFramesFromPlainValuesAndZeroFlux) {
    auto publisher = FeatureStorePublisher::with_generation(
        set_of({{FeatureId::OnsetEnvelopeStereo, HistoryNeed::frames(8), HistoryNeed::none()},
                {FeatureId::OnsetFluxSpectrumStereo, HistoryNeed::frames(8), HistoryNeed::none()}}),
        1, 1, 48000.0f);
    FakeEngine engine;

    // Absent onset frames: the plain values stand in, flux values 0; a zero flux frame is pushed.
    const auto s1 = publisher.publish(engine.stft_hop(0.8f));
    // The frame index and hop come from the STFT hop. 0.8, 0.4 and 0.6 are FakeEngine's left onset
    // and its half and three quarters. The four trailing flux values are 0.
    EXPECT_EQ(s1.onset_envelope.newest(), (StereoOnsetFrame{512, 512, 48000.0f, 0.8f, 0.4f, 0.6f, 0, 0, 0, 0}));
    const auto& zero_flux = s1.onset_flux_spectrum.newest();
    // The zero flux frame is block-timed at position 512 with an 8192-sample window: warm_up
    // 0.0625 is 512/8192, and start is 512 minus half the window.
    EXPECT_EQ(zero_flux.timing, block_timing(512, 8192, 512, 48000.0f));
    EXPECT_EQ(zero_flux.timing.warm_up, 0.0625f);
    EXPECT_EQ(zero_flux.timing.start, 512 - 4096);
    EXPECT_EQ(zero_flux.fft_size, 8192u);
    // Half of the 8192 FFT size, the same length the silent seed uses.
    EXPECT_EQ(zero_flux.left->size(), 4096u);

    // Current frames are taken as they are, arrays shared.
    auto hop2 = engine.stft_hop(0.2f);
    // A current onset frame: index 1024 equals the STFT index of this second hop.
    hop2.onset = StereoOnsetFrame{1024, 512, 48000.0f, 0.2f, 0.1f, 0.15f, 300.0f, 310.0f, 0.5f, 0.6f};
    hop2.onset_flux = StereoOnsetFluxFrame{share(std::vector<float>(4096, 2.0f)), share(std::vector<float>(4096, 3.0f)),
                                           block_timing(1024, 8192, 512, 48000.0f), 8192};
    const auto s2 = publisher.publish(hop2);
    EXPECT_EQ(s2.onset_envelope.newest(), *hop2.onset);
    EXPECT_EQ(s2.onset_flux_spectrum.newest().left, hop2.onset_flux->left);

    // A stale onset frame (older index) is replaced by the plain values again.
    auto hop3 = engine.stft_hop(0.4f);
    // Reusing hop 2's frames leaves them at index 1024 while the STFT index is now 1536, so they
    // are stale.
    hop3.onset = hop2.onset;
    hop3.onset_flux = hop2.onset_flux;
    const auto s3 = publisher.publish(hop3);
    EXPECT_EQ(s3.onset_envelope.newest().frame_index, 1536u);
    EXPECT_EQ(s3.onset_envelope.newest().left, 0.4f);
    EXPECT_EQ(s3.onset_envelope.newest().left_flux_centroid_hz, 0.0f);
    // A fresh zero flux frame is built for position 1536 instead of reusing hop 2's array.
    EXPECT_NE(s3.onset_flux_spectrum.newest().left, hop2.onset_flux->left);
    EXPECT_EQ(s3.onset_flux_spectrum.newest().timing.position, 1536u);
}

TEST(FeatureStorePublisher, HistoriesSlideAndEarlierSnapshotsStayUnchanged) {
    auto publisher =
        FeatureStorePublisher::with_generation(FeatureRequestSet::from_requests(feature::requests::kChromaDisk2), 42,
                                               1, 48000.0f);
    FakeEngine engine;
    std::vector<FeatureStoreSnapshot> published;
    // Every result is kept, so older snapshots can be checked after later publishes have moved the
    // working histories on.
    for (int hop = 1; hop <= 9; ++hop) published.push_back(publisher.publish(engine.stft_hop(0.1f * hop)));

    // onset_envelope (capacity 8) holds the last 8 hops and no longer the silent seed.
    const auto& last = published.back().onset_envelope;
    ASSERT_EQ(last.size(), 8u);
    // Indices run from 1024 to 4608. After the seed and 9 hops into 8 slots, the seed (0) and hop
    // 1 (512) have slid out.
    for (std::size_t i = 0; i < last.size(); ++i) EXPECT_EQ(last[i].frame_index, 512u * (i + 2));
    EXPECT_EQ(last.newest().left, 0.1f * 9);

    // Each earlier snapshot still shows the store as it was when published.
    for (std::size_t k = 0; k < published.size(); ++k) {
        const auto& s = published[k];
        EXPECT_EQ(s.generation, 42u);
        EXPECT_EQ(s.stft_frame_index, 512u * (k + 1));
        // Snapshot k holds the seed plus k + 1 hops until the 8 slots fill. At k = 6 there are 8
        // frames with the seed oldest. From k = 7 on, the oldest is hop k - 6, e.g. 1024 at k = 8.
        const std::size_t expected = std::min<std::size_t>(k + 2, 8);
        ASSERT_EQ(s.onset_envelope.size(), expected) << k;
        EXPECT_EQ(s.onset_envelope.newest().frame_index, 512u * (k + 1)) << k;
        EXPECT_EQ(s.onset_envelope.oldest().frame_index, k + 2 <= 8 ? 0u : 512u * (k + 2 - 8)) << k;
        // Histories never grow past their capacity.
        s.for_each_history([&](FeatureId, std::string_view name, const auto& h) {
            EXPECT_LE(h.size(), h.capacity()) << name;
        });
    }
    // The working histories still hold their seeded frames for features nobody produced.
    EXPECT_EQ(published.back().loudness.size(), 1u);
    // Position 0 marks the silent seed: FakeEngine never writes a loudness record.
    EXPECT_EQ(published.back().loudness.newest().timing.position, 0u);
}

TEST(FeatureStorePublisher, FirstPublishCarriesTheGenerationAndTheEngineTail) {
    // An empty request set still publishes the tail fields; presentation 0 is the constructor
    // argument checked below.
    auto publisher = FeatureStorePublisher::with_generation({}, 9, 0, 44100.0f);
    auto analysis = AnalysisSnapshot::silent(44100.0f);
    // The hop and STFT index differ from the store's silent defaults (hop 512, index 0), so the
    // checks show they are taken from the analysis snapshot.
    analysis.hop = 256;
    analysis.stft_frame_index = 256;
    analysis.cqt_frame_index = 0;
    const auto s = publisher.publish(analysis);
    EXPECT_EQ(s.generation, 9u);
    EXPECT_EQ(s.hop, 256u);
    EXPECT_EQ(s.stft_frame_index, 256u);
    EXPECT_EQ(s.sample_rate, 44100.0f);
    EXPECT_EQ(s.presentation, 0);
}

// Published snapshots cross to a reader thread while the publisher keeps sliding its histories.
TEST(FeatureStoreConcurrency, ReadersSeeStableSnapshotsWhilePublishing) {
    auto publisher = FeatureStorePublisher::with_generation(
        FeatureRequestSet::from_requests(feature::requests::kChromaDisk2), 5, 1, 48000.0f);
    std::mutex slot_mutex;
    // Starts with a silent store, so the reader has a snapshot to inspect before the first
    // publish.
    std::shared_ptr<const FeatureStoreSnapshot> slot =
        std::make_shared<const FeatureStoreSnapshot>(FeatureStoreSnapshot::silent(48000.0f));
    // Read under slot_mutex together with slot, so when the reader sees done it has also taken the
    // final snapshot.
    bool done = false;

    std::thread reader([&] {
        uint64_t last_index = 0;
        for (;;) {
            // The reader holds its own shared_ptr, so the snapshot it inspects stays alive while
            // the writer swaps in newer ones.
            std::shared_ptr<const FeatureStoreSnapshot> s;
            bool finished;
            {
                std::lock_guard lock(slot_mutex);
                s = slot;
                finished = done;
            }
            const auto& onset = s->onset_envelope;
            // Snapshots are stored in publish order, so the STFT index the reader sees never goes
            // back.
            ASSERT_GE(s->stft_frame_index, last_index);
            last_index = s->stft_frame_index;
            // A snapshot changed by a later publish would show a gap: consecutive onset frames
            // must be exactly one 512-sample hop apart.
            for (std::size_t i = 1; i < onset.size(); ++i) ASSERT_EQ(onset[i].frame_index, onset[i - 1].frame_index + 512);
            float sum = 0.0f;
            // The newest CQT frame is either the silent seed's zeros or the writer's ones, and
            // both sum to at least 0.
            for (float v : *s->cqt_magnitude.newest().left) sum += v;
            ASSERT_GE(sum, 0.0f);
            // Breaking only after the checks means the final snapshot is checked too.
            if (finished) break;
        }
    });
    FakeEngine engine;
    for (int hop = 1; hop <= 300; ++hop) {
        auto analysis = engine.stft_hop(0.5f);
        // Moving the CQT index with the STFT index makes the CQT history slide on every hop as
        // well.
        analysis.cqt_frame_index = analysis.stft_frame_index;
        analysis.cqt_magnitude_left = share(std::vector<float>(1296, 1.0f));
        // Publishing runs outside the lock; only the pointer swap is guarded.
        auto published = std::make_shared<const FeatureStoreSnapshot>(publisher.publish(analysis));
        std::lock_guard lock(slot_mutex);
        slot = std::move(published);
    }
    {
        std::lock_guard lock(slot_mutex);
        done = true;
    }
    reader.join();
}

}  // namespace
