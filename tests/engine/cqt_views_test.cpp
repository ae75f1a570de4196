/*
 * Checks the constant-Q views built by the engine processor: when the first frame appears, what it
 * holds and whether it depends on call lengths. By default no frame appears until the lowest bin's
 * window is full, while the scene analyzer flag makes spectra appear from the first 512-sample
 * hop. Complex spectra must match a standalone `cqt::StereoCqtProcessor` fed one sample at a time,
 * bit for bit. Magnitudes must be the plain modulus of those values. Snapshots from any block
 * length must equal those from 512-sample calls.
 */
#include <gtest/gtest.h>

#include <cmath>

#include "analysis/engine/processor.hpp"
#include "cqt.hpp"
#include "engine_test_support.hpp"

namespace {

using namespace engine_test;
using analysis::engine::AnalysisNodeId;
using analysis::engine::index;

// Options with the scene analyzer flag set, under which the tests expect spectra from the first
// hop.
AnalysisOptions scene_flag() {
    AnalysisOptions options;
    options.scene_analyzer_flag = 1;
    return options;
}

TEST(CqtViews, FirstFrameOnceTheLongestWindowIsFull) {
    const auto requests = set_of({latest(FeatureId::CqtMagnitudeStereo), latest(FeatureId::CqtOctaveFoldStereo)});
    auto p = make_processor(requests);
    ASSERT_TRUE(p.transforms.cqt_longest_window);
    // 706 hops cover 706 × 512 = 361,472 samples, 271 short of this window.
    EXPECT_EQ(*p.transforms.cqt_longest_window, 361743u);
    // 706 hops end before the lowest bin's window is full; the 707th (361,984 samples) is the first.
    const std::vector<float> x(706 * 512, 0.1f);
    std::size_t produced = 0;
    // Calls of 10,000 samples do not line up with 512-sample hops, so hop counting must carry
    // across call boundaries.
    for (std::size_t at = 0; at < x.size(); at += 10000) {
        const std::size_t n = std::min<std::size_t>(10000, x.size() - at);
        produced += p.process_samples_cancellable(std::span(x).subspan(at, n), std::span(x).subspan(at, n), 1.0f,
                                                  kNever)
                        .snapshots.size();
    }
    EXPECT_EQ(produced, 0u);
    // The node's call counter shows the transform views were never computed, not merely that no
    // snapshot was emitted.
    EXPECT_EQ(p.instrumentation->calls[index(AnalysisNodeId::CqtViews)].load(), 0u);
    const auto first = p.process_samples_cancellable(std::span(x).first(512), std::span(x).first(512), 1.0f, kNever);
    ASSERT_EQ(first.snapshots.size(), 1u);
    // The frame index is the sample count at the end of the hop: 707 × 512.
    EXPECT_EQ(first.snapshots[0].cqt_frame_index, 361984u);
    EXPECT_EQ(p.instrumentation->calls[index(AnalysisNodeId::CqtViews)].load(), 1u);
    EXPECT_EQ(p.instrumentation->calls[index(AnalysisNodeId::CqtOctaveFold)].load(), 1u);

    // With the scene's analyzer flag the spectra come from the first hop.
    auto q = make_processor(requests, 48000.0f, scene_flag());
    const auto early = q.process_samples_cancellable(std::span(x).first(512), std::span(x).first(512), 1.0f, kNever);
    ASSERT_EQ(early.snapshots.size(), 1u);
    EXPECT_EQ(early.snapshots[0].cqt_frame_index, 512u);
}

TEST(CqtViews, UnnormalisedMagnitudesOfTheTransformsSpectra) {
    auto p = make_processor(set_of({gpu_only(FeatureId::CqtMagnitudeStereo)}), 48000.0f, scene_flag());
    cqt::StereoCqtProcessor reference(48000.0f);
    const auto left = sine(3 * 512, 440.0, 48000.0, 0.8);
    const auto right = sine(3 * 512, 1000.0, 48000.0, 0.3);
    // The reference is fed per sample; three hops give 1536 samples and so three snapshots.
    for (std::size_t i = 0; i < left.size(); ++i) {
        reference.left.push_sample(left[i]);
        reference.right.push_sample(right[i]);
    }
    const auto out = p.process_samples_cancellable(left, right, 1.0f, kNever);
    ASSERT_EQ(out.snapshots.size(), 3u);
    const auto& s = out.snapshots.back();
    EXPECT_EQ(s.cqt_frame_index, 1536u);
    const auto ref_left = reference.left.complex_spectrum();
    const auto ref_right = reference.right.complex_spectrum();
    ASSERT_EQ(s.cqt_complex_left->size(), 1296u);
    for (std::size_t k = 0; k < 1296; ++k) {
        ASSERT_EQ((*s.cqt_complex_left)[k], ref_left[k]) << k;
        ASSERT_EQ((*s.cqt_complex_right)[k], ref_right[k]) << k;
        const auto c = ref_left[k];
        // The exact equality needs the engine to use this same square-root formula for the
        // modulus.
        ASSERT_EQ((*s.cqt_magnitude_left)[k], std::sqrt(c.real() * c.real() + c.imag() * c.imag())) << k;
    }
    // The engine keeps the magnitudes for the octave fold; the published arrays are copies.
    EXPECT_EQ(p.views.cqt_magnitude.left, *s.cqt_magnitude_left);
    // Different buffers prove the snapshot holds a copy, so later hops cannot change published
    // values.
    EXPECT_NE(p.views.cqt_magnitude.left.data(), s.cqt_magnitude_left->data());
}

TEST(CqtViews, SnapshotsDoNotDependOnBlockLengths) {
    const auto requests = set_of({latest(FeatureId::CqtComplexStereo), latest(FeatureId::StftMagnitudeStereo)});
    const Stereo signal = music_like(4 * 512 + 17);
    auto reference_processor = make_processor(requests, 48000.0f, scene_flag());
    // 4 × 512 + 17 samples give four hops; the last 17 samples close no hop and yield no snapshot.
    const auto reference = run_in_blocks(reference_processor, signal, 512);
    ASSERT_EQ(reference.size(), 4u);
    // Single-sample calls and 300-sample calls both split hops across calls.
    for (const std::size_t block : {1u, 300u}) {
        auto p = make_processor(requests, 48000.0f, scene_flag());
        expect_same_snapshots(run_in_blocks(p, signal, block), reference, "constant-Q in small blocks");
    }
}

}  // namespace
