// The per-frame analysis view: which families it assembles, the clock of its epoch, and the fixed
// order of its validation messages.
#include <gtest/gtest.h>

#include <cmath>
#include <limits>
#include <string>
#include <vector>

#include "scene/analysis.hpp"
#include "../support/snapshot_builder.hpp"
#include "util/panic.hpp"

namespace {

using analysis::store::FeatureStoreSnapshot;
using feature::FeatureId;
using feature::HistoryNeed;
using scene::SceneAnalysis;
using scene::SceneRequirements;

// Inserts each request into the requirement set one by one; later tests depend on the order the
// set yields, not on this list.
SceneRequirements wanting(std::initializer_list<feature::FeatureRequest> requests) {
    SceneRequirements r;
    for (const auto& q : requests) r.requests.insert(q);
    return r;
}

// Shorthand for a request that wants only the latest CPU frame of a feature.
feature::FeatureRequest latest(FeatureId id) { return feature::requests::latest_only(id); }

// Default scope buffer: 8192 samples of 0.25 for each channel, used wherever a test does not look
// at the waveform.
const std::vector<float> kScope(8192, 0.25f);

// Reduces an assembly to one string, either "ok" or the error's full text, so table rows can
// compare a single expected message.
std::string failure(const FeatureStoreSnapshot& s, const SceneRequirements& r, std::span<const float> left = kScope,
                    std::span<const float> right = kScope) {
    const auto view = SceneAnalysis::assemble(left, right, s, r);
    return view ? std::string("ok") : view.error().full();
}

// The snapshot has the STFT at sample 5120 and the CQT at 4096; with only the fold wanted, the
// epoch follows the CQT clock.
TEST(SceneAnalysis, FoldOnlySceneTakesTheCqtClockAndOnlyTheFold) {
    const auto snap = SnapshotBuilder().stft_index(5120).cqt_index(4096).fold_frames(8, 0.5f).build();
    const auto req = wanting({{FeatureId::CqtOctaveFoldStereo, HistoryNeed::frames(8), HistoryNeed::none()}});
    const auto view = SceneAnalysis::assemble(kScope, kScope, snap, req);
    ASSERT_TRUE(view) << view.error().full();
    // At sample 4096 with hop 512 the epoch's hop index is 4096 / 512 = 8, which the next check
    // confirms.
    EXPECT_EQ(view->epoch(), scene::AnalysisEpoch::at(4096, 512, 48000.0f));
    EXPECT_EQ(view->epoch().hop_index, 8u);
    // Only the wanted family is assembled; every other view stays empty even though the snapshot
    // holds STFT data.
    EXPECT_FALSE(view->stft());
    EXPECT_FALSE(view->cqt());
    EXPECT_FALSE(view->waveform());
    EXPECT_FALSE(view->onset());
    ASSERT_TRUE(view->has_octave_fold());
    EXPECT_EQ(view->octave_fold().left.size(), 144u);
    EXPECT_EQ(view->octave_fold().frame_index, 4096u);
    // Borrowed, not copied: the slice points into the snapshot's newest payload.
    EXPECT_EQ(view->octave_fold().left.data(), snap.cqt_octave_fold.newest().left->data());
    // The view refers back to the very snapshot it was built from, so the snapshot must outlive
    // the view.
    EXPECT_EQ(&view->snapshot(), &snap);
}

// The fold votes for the CQT clock (4096) and each voter for the STFT clock (5120); the expected
// 5120 shows an STFT-clock feature outweighs a CQT one.
TEST(SceneAnalysis, StftClockFeaturesWinOverCqtFeatures) {
    const auto snap = SnapshotBuilder().stft_index(5120).cqt_index(4096).fold_frames(1, 0.0f).build();
    // Dissonance and pitch salience are each tried alone as the STFT-clock voter.
    for (FeatureId voter : {FeatureId::DissonanceStereo, FeatureId::PitchSalienceStereo}) {
        const auto req = wanting({latest(FeatureId::CqtOctaveFoldStereo), latest(voter)});
        const auto view = SceneAnalysis::assemble(kScope, kScope, snap, req);
        ASSERT_TRUE(view) << view.error().full();
        EXPECT_EQ(view->epoch().sample_index, 5120u) << feature::name(voter);
    }
    // A GPU-only need votes too; features outside both clock sets never vote.
    const auto gpu_only =
        wanting({{FeatureId::CqtMagnitudeStereo, HistoryNeed::none(), HistoryNeed::latest()}, latest(FeatureId::LoudnessStereo)});
    // The CQT magnitude asks for GPU history only, yet still moves the epoch to 4096; loudness
    // does not pull it back.
    EXPECT_EQ(SceneAnalysis::assemble(kScope, kScope, snap, gpu_only)->epoch().sample_index, 4096u);
    // With loudness alone nothing votes, and the epoch still reads 5120, the STFT index of this
    // snapshot.
    EXPECT_EQ(SceneAnalysis::assemble(kScope, kScope, snap, wanting({latest(FeatureId::LoudnessStereo)}))->epoch().sample_index,
              5120u);
}

TEST(SceneAnalysis, AFirstNeedOfNoneAssemblesNoFamily) {
    // Chroma's CQT magnitude is a GPU-only request: no CQT view, and its empty history is no failure.
    const auto snap = SnapshotBuilder().cqt_index(4096).fold_frames(8, 0.0f).build();
    // The CPU need is none, so no CQT view is built even though the snapshot holds eight fold
    // frames.
    const auto view = SceneAnalysis::assemble(
        kScope, kScope, snap, wanting({{FeatureId::CqtMagnitudeStereo, HistoryNeed::none(), HistoryNeed::latest()}}));
    ASSERT_TRUE(view);
    EXPECT_FALSE(view->cqt());
    EXPECT_FALSE(view->has_octave_fold());
    // The inner try checks the panic text and then re-throws, so EXPECT_THROW still sees the
    // util::Panic.
    EXPECT_THROW(
        {
            try {
                (void)view->octave_fold();
            } catch (const util::Panic& p) {
                EXPECT_STREQ(p.what(), "scene requested octave-fold view but host did not provide it");
                throw;
            }
        },
        util::Panic);
}

// Only an STFT index of 512 is set and no onset frame is pushed; the view still exists, takes its
// frame index from that clock, and reads all zeros.
TEST(SceneAnalysis, OnsetOverAnEmptyHistoryIsSevenZerosAndPasses) {
    const auto snap = SnapshotBuilder().stft_index(512).build();
    const auto view = SceneAnalysis::assemble(kScope, kScope, snap, wanting({latest(FeatureId::OnsetEnvelopeStereo)}));
    ASSERT_TRUE(view);
    ASSERT_TRUE(view->onset());
    EXPECT_EQ(view->onset()->frame_index, 512u);
    for (float v : view->onset()->values) EXPECT_EQ(v, 0.0f);
}

// Each frame starts with 1024, 512 and 48000 ahead of its values; the views copy only the values
// after those, in declaration order: seven for onset, six for stats.
TEST(SceneAnalysis, OnsetAndStatsValuesAreCopiedInTheFramesOrder) {
    analysis::store::StereoOnsetFrame onset{1024, 512, 48000.0f, 0.1f, 0.2f, 0.15f, 400.0f, 500.0f, 0.3f, 0.4f};
    analysis::store::SpectralStatsFrame stats{1024, 512, 48000.0f, 1.0f, 2.0f, 3.0f, 4.0f, 5.0f, 6.0f};
    const auto snap = SnapshotBuilder()
                          .stft_index(1024)
                          .push(&FeatureStoreSnapshot::onset_envelope, onset)
                          .push(&FeatureStoreSnapshot::spectral_stats, stats)
                          .build();
    const auto view = SceneAnalysis::assemble(
        kScope, kScope, snap, wanting({latest(FeatureId::OnsetEnvelopeStereo), latest(FeatureId::SpectralFlatnessStereo)}));
    ASSERT_TRUE(view);
    EXPECT_EQ(view->onset()->values, (std::array<float, 7>{0.1f, 0.2f, 0.15f, 400.0f, 500.0f, 0.3f, 0.4f}));
    EXPECT_EQ(view->spectral_stats()->values, (std::array<float, 6>{1.0f, 2.0f, 3.0f, 4.0f, 5.0f, 6.0f}));
}

TEST(SceneAnalysis, WaveformCarriesTheScopeBuffers) {
    // The channels differ in length: left has 100 samples, right 8192.
    const std::vector<float> left(100, 0.1f), right(8192, 0.2f);
    const auto snap = SnapshotBuilder().build();
    const auto view = SceneAnalysis::assemble(left, right, snap, wanting({latest(FeatureId::WaveformStereo)}));
    ASSERT_TRUE(view);
    // The count reads 8192 here, so it does not follow the left buffer's length.
    EXPECT_EQ(view->waveform()->sample_count, 8192u);
    // The left slice points at the caller's vector, so the buffers must stay alive while the view
    // is used.
    EXPECT_EQ(view->waveform()->left.data(), left.data());
    // No rate was set on the builder, and the view reports 48000.
    EXPECT_EQ(view->waveform()->sample_rate, 48000.0f);
}

TEST(SceneAnalysis, CqtViewWithMatchingSlices) {
    // Magnitude and complex data both have 1296 bins, so the consistency check passes.
    const auto snap = SnapshotBuilder().cqt_index(2048).cqt_magnitude(std::vector<float>(1296, 1.0f)).cqt_complex(1296).build();
    const auto view = SceneAnalysis::assemble(
        kScope, kScope, snap, wanting({latest(FeatureId::CqtMagnitudeStereo), latest(FeatureId::CqtComplexStereo)}));
    ASSERT_TRUE(view) << view.error().full();
    EXPECT_EQ(view->cqt()->magnitude_right.size(), 1296u);
    EXPECT_EQ(view->cqt()->complex_left.size(), 1296u);
    EXPECT_EQ(view->cqt()->frame_index, 2048u);
}

// Each row breaks one thing; the first failing check in the fixed order gives the message.
TEST(SceneAnalysis, ValidationMessagesInTheirFixedOrder) {
    // NaN and infinity feed the rate and the value-finiteness rows below.
    const float nan = std::numeric_limits<float>::quiet_NaN();
    const float inf = std::numeric_limits<float>::infinity();
    const std::vector<float> empty;
    const auto fold = wanting({latest(FeatureId::CqtOctaveFoldStereo)});
    // A builder holding a 144-bin fold, reused where a row needs the fold check to pass so that a
    // later check can fail.
    const auto good_fold = SnapshotBuilder().fold(std::vector<float>(144, 0.0f));

    // Each row carries its own snapshot and requirements; the scope buffers default to kScope
    // unless a row passes others.
    struct Case {
        const char* what;
        FeatureStoreSnapshot snapshot;
        SceneRequirements requirements;
        std::vector<float> left = kScope;
        std::vector<float> right = kScope;
        std::string message;
    };
    // The rows go in this order: hop before rate (a NaN rate and empty buffers still yield the hop
    // message), then rate (zero, negative, infinite and NaN give one message), waveform, STFT
    // magnitude then slice consistency, CQT magnitude then slice consistency, the fold (a length
    // mismatch and an empty history give one message), onset and stats finiteness, and finally a
    // broken fold that no request wants, which passes.
    const std::vector<Case> cases{
        {"hop 0 before any view check", SnapshotBuilder().hop(0).rate(nan).build(),
         wanting({latest(FeatureId::CqtOctaveFoldStereo), latest(FeatureId::WaveformStereo)}), empty, empty,
         "analysis hop size must be positive"},
        {"rate 0", SnapshotBuilder().rate(0.0f).build(), fold, kScope, kScope,
         "analysis sample rate must be positive and finite"},
        {"rate negative", SnapshotBuilder().rate(-48000.0f).build(), fold, kScope, kScope,
         "analysis sample rate must be positive and finite"},
        {"rate inf", SnapshotBuilder().rate(inf).build(), fold, kScope, kScope,
         "analysis sample rate must be positive and finite"},
        {"rate NaN", SnapshotBuilder().rate(nan).build(), fold, kScope, kScope,
         "analysis sample rate must be positive and finite"},
        {"one scope buffer empty", good_fold.build(),
         wanting({latest(FeatureId::WaveformStereo), latest(FeatureId::CqtOctaveFoldStereo)}), kScope, empty,
         "waveform view must contain left/right samples"},
        {"STFT magnitude empty", SnapshotBuilder().build(), wanting({latest(FeatureId::StftMagnitudeStereo)}), kScope,
         kScope, "STFT magnitude view must contain bins"},
        {"STFT phase missing next to the magnitude",
         SnapshotBuilder().stft_magnitude(std::vector<float>(4096), std::vector<float>(4096)).build(),
         wanting({latest(FeatureId::StftMagnitudeStereo)}), kScope, kScope,
         "STFT view slices must have consistent bin counts"},
        {"CQT magnitude empty", SnapshotBuilder().cqt_complex(1296).build(), wanting({latest(FeatureId::CqtComplexStereo)}),
         kScope, kScope, "CQT magnitude view must contain bins"},
        {"CQT complex of another length",
         SnapshotBuilder().cqt_magnitude(std::vector<float>(1296)).cqt_complex(1295).build(),
         wanting({latest(FeatureId::CqtMagnitudeStereo)}), kScope, kScope,
         "CQT view slices must have consistent bin counts"},
        {"fold 144 left, 143 right",
         SnapshotBuilder().fold(std::vector<float>(144), std::vector<float>(143)).build(), fold, kScope, kScope,
         "octave-fold view must contain matching left/right bins"},
        {"fold history empty", SnapshotBuilder().build(), fold, kScope, kScope,
         "octave-fold view must contain matching left/right bins"},
        {"HPCP mismatch", SnapshotBuilder().hpcp(std::vector<float>(36), std::vector<float>(35)).build(),
         wanting({{FeatureId::HpcpStereo, HistoryNeed::latest(), HistoryNeed::none()}}), kScope, kScope,
         // HPCP is one of the STFT family, whose magnitude check comes first.
         "STFT magnitude view must contain bins"},
        {"onset NaN",
         SnapshotBuilder().push(&FeatureStoreSnapshot::onset_envelope, analysis::store::StereoOnsetFrame{0, 512, 48000.0f, nan}).build(),
         wanting({latest(FeatureId::OnsetEnvelopeStereo), latest(FeatureId::SpectralCentroidStereo)}), kScope, kScope,
         "onset values must be finite"},
        {"stats inf",
         SnapshotBuilder()
             .push(&FeatureStoreSnapshot::spectral_stats, analysis::store::SpectralStatsFrame{0, 512, 48000.0f, 0, 0, 0, 0, 0, inf})
             .build(),
         wanting({latest(FeatureId::SpectralRolloffStereo)}), kScope, kScope, "spectral stats values must be finite"},
        {"a broken family that was not wanted is not checked",
         SnapshotBuilder().fold(std::vector<float>(144), std::vector<float>(143)).build(),
         wanting({latest(FeatureId::OnsetEnvelopeStereo)}), kScope, kScope, "ok"},
    };
    // Each row's label is streamed with a failed comparison, so the failing row can be identified.
    for (const auto& c : cases) {
        EXPECT_EQ(failure(c.snapshot, c.requirements, c.left, c.right), c.message) << c.what;
    }
}

TEST(SceneAnalysis, FoldChecksComeBeforeHpcpAndMelBands) {
    // HPCP and mel bands both mismatched, fold mismatched too: the fold's message wins; then HPCP's.
    auto stft = SnapshotBuilder();
    // A full STFT family so that the STFT checks pass.
    analysis::store::StereoComplexFrame complex;
    complex.left = analysis::store::zero_complex_frame(8);
    complex.right = analysis::store::zero_complex_frame(8);
    analysis::store::MonoF32Frame diff;
    diff.values = analysis::store::zero_f32_frame(8);
    stft.stft_magnitude(std::vector<float>(8), std::vector<float>(8))
        .push(&FeatureStoreSnapshot::stft_complex, complex)
        .push(&FeatureStoreSnapshot::stft_stereo_phase_diff, diff);
    // Phase, phase delta and instantaneous frequency are stereo frames of the same shape, so one
    // loop fills all three.
    for (auto member : {&FeatureStoreSnapshot::stft_phase, &FeatureStoreSnapshot::stft_phase_delta,
                        &FeatureStoreSnapshot::stft_instantaneous_frequency}) {
        analysis::store::StereoF32Frame f;
        f.left = analysis::store::zero_f32_frame(8);
        f.right = analysis::store::zero_f32_frame(8);
        stft.push(member, f);
    }
    // The request set pulls in the STFT, HPCP, mel-band and fold families together, so all of
    // their checks run.
    const auto req = wanting({latest(FeatureId::StftMagnitudeStereo), latest(FeatureId::HpcpStereo),
                              latest(FeatureId::MelBandsStereo), latest(FeatureId::CqtOctaveFoldStereo)});
    // Copying the builder keeps the shared STFT base untouched for the variants built after it.
    auto both = stft;
    both.hpcp(std::vector<float>(36), std::vector<float>(1)).mel_bands(std::vector<float>(40), std::vector<float>(1));
    // A 2-against-1 fold fails first, even though HPCP (36 against 1) and mel bands (40 against 1)
    // are mismatched too.
    EXPECT_EQ(failure(SnapshotBuilder(both).fold(std::vector<float>(2), std::vector<float>(1)).build(), req),
              "octave-fold view must contain matching left/right bins");
    // Once the fold is whole, HPCP's mismatch is reported ahead of the mel bands'.
    EXPECT_EQ(failure(SnapshotBuilder(both).fold(std::vector<float>(144)).build(), req),
              "HPCP view must contain matching left/right bins");
    auto mel_only = stft;
    mel_only.hpcp(std::vector<float>(36), std::vector<float>(36)).mel_bands(std::vector<float>(40), std::vector<float>(1));
    // With HPCP matched at 36, the mel bands' 40-against-1 mismatch is the only fault left.
    EXPECT_EQ(failure(SnapshotBuilder(mel_only).fold(std::vector<float>(144)).build(), req),
              "mel-bands view must contain matching left/right bands");
    auto fine = stft;
    fine.hpcp(std::vector<float>(36), std::vector<float>(36)).mel_bands(std::vector<float>(40), std::vector<float>(40));
    // Everything matches, so the same request set assembles successfully.
    EXPECT_EQ(failure(SnapshotBuilder(fine).fold(std::vector<float>(144)).build(), req), "ok");
}

}  // namespace
