/*
 * Exercises the processor's hop loop. Stereo pairs are buffered, and each 512th pair completes a
 * hop that runs the planned nodes in order and may publish a snapshot. The tests compare runs with
 * different block splits, check that only the shorter channel's length is used, and check that
 * non-finite products become zeros per channel. They also cancel at three points (before a pair,
 * at the hop boundary, before a node) and check which state survives. Per the test comments, the
 * cancel predicate is asked once before each pair, once at the boundary after the 512th pair, and
 * once before each planned node.
 */
#include <gtest/gtest.h>

#include <cmath>
#include <limits>

#include "analysis/engine/processor.hpp"
#include "analysis/store/publisher.hpp"
#include "engine_test_support.hpp"

namespace {

using namespace engine_test;
using analysis::engine::AnalysisNodeId;
using analysis::engine::index;
using analysis::engine::kNodeCount;

// Answers true from its `first_true`-th call on (1-based) and counts the calls.
struct CancelAfter {
    uint64_t first_true;
    uint64_t calls = 0;
    // Pre-increment, so calls includes the current call. A first_true of 1 cancels on the very
    // first call.
    bool operator()() { return ++calls >= first_true; }
};

uint64_t calls_of(const AnalysisProcessor& p, AnalysisNodeId id) {
    // Reads the node's atomic run counter, indexed by the node's position.
    return p.instrumentation->calls[index(id)].load();
}

TEST(HopLoop, SnapshotsDoNotDependOnBlockLengths) {
    const Stereo signal = music_like(12000);
    auto reference_processor = make_processor(stft_family_requests());
    const auto reference = run_in_blocks(reference_processor, signal, 512);
    // 12000 / 512 is 23 hops by integer division. The remaining 224 pairs stay buffered and
    // publish nothing.
    ASSERT_EQ(reference.size(), 12000u / 512u);
    // Blocks of 1, 300 and 10000 split hops at different points: single pairs, mid-hop cuts, and
    // one block spanning many hops.
    for (const std::size_t block : {1u, 300u, 10000u}) {
        auto p = make_processor(stft_family_requests());
        const auto got = run_in_blocks(p, signal, block);
        expect_same_snapshots(got, reference, ("blocks of " + std::to_string(block)).c_str());
        // samples_seen counts every consumed pair, including the 224 still buffered.
        EXPECT_EQ(p.samples_seen, 12000u);
    }
    // The frame index counts samples since construction: 512, 1024, ...
    for (std::size_t i = 0; i < reference.size(); ++i) EXPECT_EQ(reference[i].stft_frame_index, 512u * (i + 1));
}

TEST(HopLoop, HopCompletesOnThe512thPair) {
    auto p = make_processor(stft_family_requests());
    const Stereo signal = music_like(512);
    auto first = p.process_samples_cancellable(std::span(signal.left).first(511), std::span(signal.right).first(511),
                                               1.0f, kNever);
    EXPECT_TRUE(first.snapshots.empty());
    EXPECT_FALSE(first.cancelled);
    // With 511 pairs no hop has completed, so no node has run.
    for (const auto id : analysis::engine::kAllNodes) EXPECT_EQ(calls_of(p, id), 0u);
    auto second = p.process_samples_cancellable(std::span(signal.left).last(1), std::span(signal.right).last(1), 1.0f,
                                                kNever);
    ASSERT_EQ(second.snapshots.size(), 1u);
    // The frame index equals the number of pairs seen when the hop completed.
    EXPECT_EQ(second.snapshots[0].stft_frame_index, 512u);
    EXPECT_EQ(calls_of(p, AnalysisNodeId::StftViews), 1u);
}

TEST(HopLoop, UnequalBlocksUseTheShorterLength) {
    const Stereo signal = music_like(2048);
    auto reference_processor = make_processor(stft_family_requests());
    const auto reference = run_in_blocks(reference_processor, signal, 512);

    auto p = make_processor(stft_family_requests());
    std::vector<AnalysisSnapshot> got;
    for (std::size_t at = 0; at < 2048; at += 512) {
        // The left block runs 100 samples past the right one; those samples are ignored.
        std::vector<float> longer(signal.left.begin() + at, signal.left.begin() + at + 512);
        // The 100 extra left samples of 1000 would change the spectra if they were consumed.
        longer.insert(longer.end(), 100, 1000.0f);
        auto out = p.process_samples_cancellable(longer, std::span(signal.right).subspan(at, 512), 1.0f, kNever);
        for (auto& s : out.snapshots) got.push_back(std::move(s));
    }
    // 2048, not 2448: each block is cut to the right channel's 512 pairs.
    EXPECT_EQ(p.samples_seen, 2048u);
    expect_same_snapshots(got, reference, "left longer");

    // An empty block returns nothing and never asks the predicate.
    CancelAfter never_asked{1};
    // An empty left span makes the shorter length zero, so the loop never starts.
    const auto empty = p.process_samples_cancellable({}, signal.right, 1.0f, never_asked);
    EXPECT_FALSE(empty.cancelled);
    EXPECT_TRUE(empty.snapshots.empty());
    EXPECT_EQ(never_asked.calls, 0u);
}

TEST(HopLoop, NonFiniteProductsBecomeExactZerosPerChannel) {
    const float inf = std::numeric_limits<float>::infinity();
    const float nan = std::numeric_limits<float>::quiet_NaN();
    const float gain = 1e10f;
    Stereo input = music_like(3072);
    Stereo cleaned = input;
    for (auto& x : cleaned.left) x *= gain;
    for (auto& x : cleaned.right) x *= gain;
    // Left: NaN, +-inf and a finite sample that overflows with the gain; right stays intact there.
    for (const std::size_t i : {10u, 600u, 1500u, 2999u}) {
        // 1e30 times the gain of 1e10 is 1e40, above the float maximum of about 3.4e38, so the
        // product overflows to infinity. That is why it ends up as zero, like the NaN and
        // infinities.
        input.left[i] = i == 10 ? nan : i == 600 ? inf : i == 1500 ? -inf : 1e30f;
        cleaned.left[i] = 0.0f;
    }
    // Right: a NaN at a position where the left sample is ordinary.
    input.right[700] = nan;
    // Only the right sample is zeroed at 700. The left sample there stays ordinary, so cleanup is
    // per channel, not per pair.
    cleaned.right[700] = 0.0f;

    auto p = make_processor(stft_family_requests());
    auto q = make_processor(stft_family_requests());
    // The gain is applied inside the processor. The expected run gets pre-multiplied samples and a
    // gain of 1.
    const auto got = run_in_blocks(p, input, 512, gain);
    const auto expected = run_in_blocks(q, cleaned, 512, 1.0f);
    expect_same_snapshots(got, expected, "non-finite samples");
    for (const auto& s : got) {
        for (const float v : *s.stft_magnitude_left) ASSERT_TRUE(std::isfinite(v));
    }
}

TEST(HopLoop, CancelledAtOnce) {
    auto p = make_processor(stft_family_requests());
    // The pending buffers get differing lengths to show that cancellation empties each of them,
    // whatever its fill.
    p.broadcast_pending_left.assign(7, 1.0f);
    p.broadcast_pending_right.assign(7, 1.0f);
    p.roughness_pending_left.assign(5, 1.0f);
    p.roughness_pending_right.assign(5, 1.0f);
    p.tonality_pending_left.assign(3, 1.0f);
    p.tonality_pending_right.assign(2, 1.0f);
    const std::vector<float> x(1024, 0.25f);
    CancelAfter cancel{1};
    const auto out = p.process_samples_cancellable(x, x, 1.0f, cancel);
    EXPECT_TRUE(out.cancelled);
    EXPECT_TRUE(out.snapshots.empty());
    EXPECT_EQ(cancel.calls, 1u);
    // Cancelling before the first pair consumes nothing.
    EXPECT_EQ(p.samples_seen, 0u);
    EXPECT_TRUE(p.broadcast_pending_left.empty() && p.broadcast_pending_right.empty());
    EXPECT_TRUE(p.roughness_pending_left.empty() && p.roughness_pending_right.empty());
    EXPECT_TRUE(p.tonality_pending_left.empty() && p.tonality_pending_right.empty());
    // The tonality family's step: the dropped left samples still count for its reading times.
    EXPECT_EQ(p.tonality_sample_offset, 3u);
    EXPECT_EQ(p.instrumentation->snapshot_clones.load(), 0u);
}

TEST(HopLoop, CancelledMidBlockAndAtTheHopBoundary) {
    const Stereo signal = music_like(1024);
    {
        auto p = make_processor(stft_family_requests());
        // Call 300 precedes the 300th pair (index 299), so 299 pairs were consumed.
        CancelAfter cancel{300};  // before pair 299
        const auto out = p.process_samples_cancellable(signal.left, signal.right, 1.0f, cancel);
        EXPECT_TRUE(out.cancelled);
        EXPECT_EQ(p.samples_seen, 299u);
    }
    auto p = make_processor(stft_family_requests());
    // Calls 1..512 precede the pairs; call 513 is the boundary check after the 512th pair.
    CancelAfter at_boundary{513};
    const auto out = p.process_samples_cancellable(signal.left, signal.right, 1.0f, at_boundary);
    EXPECT_TRUE(out.cancelled);
    EXPECT_TRUE(out.snapshots.empty());
    // All 512 pairs count as seen even though their hop was abandoned.
    EXPECT_EQ(p.samples_seen, 512u);
    for (const auto id : analysis::engine::kAllNodes) EXPECT_EQ(calls_of(p, id), 0u);
    // A previous sample index still at zero shows no frame was committed.
    EXPECT_EQ(p.state.previous.sample_index, 0u);
    // The next call does not revisit the abandoned hop.
    const auto next = p.process_samples_cancellable(std::span(signal.left).subspan(512),
                                                    std::span(signal.right).subspan(512), 1.0f, kNever);
    ASSERT_EQ(next.snapshots.size(), 1u);
    // The next hop completes at pair 1024 and StftViews ran only once, so the abandoned hop was
    // never replayed.
    EXPECT_EQ(next.snapshots[0].stft_frame_index, 1024u);
    EXPECT_EQ(calls_of(p, AnalysisNodeId::StftViews), 1u);
}

TEST(HopLoop, CancelledBeforeANode) {
    const Stereo signal = music_like(512);
    auto p = make_processor(stft_family_requests());
    ASSERT_EQ(p.plan.size(), 4u);  // stft_views, onset, mel_bands, spectral_stats
    // 512 pair checks, 1 boundary check, then one check per node: cancel before the third node.
    CancelAfter cancel{512 + 1 + 3};
    const auto out = p.process_samples_cancellable(signal.left, signal.right, 1.0f, cancel);
    EXPECT_TRUE(out.cancelled);
    EXPECT_TRUE(out.snapshots.empty());
    for (std::size_t i = 0; i < p.plan.size(); ++i) EXPECT_EQ(calls_of(p, p.plan[i]), i < 2 ? 1u : 0u) << i;
    // The nodes that ran keep their new state; the previous frame is left alone.
    EXPECT_NE(p.state.onset_previous.left, std::vector<float>(4096, 0.0f));
    // The previous frame is committed only after all nodes finish, so a mid-plan cancel leaves it
    // alone.
    EXPECT_EQ(p.state.previous.sample_index, 0u);
    EXPECT_EQ(p.instrumentation->snapshot_clones.load(), 0u);
}

TEST(NodeTiming, ExactCallCountsAndCountedClones) {
    const Stereo signal = music_like(5 * 512 + 100);
    auto p = make_processor(stft_family_requests());
    // 2660 samples in blocks of 700 complete five hops, leaving 100 pairs buffered.
    const auto snapshots = run_in_blocks(p, signal, 700);
    ASSERT_EQ(snapshots.size(), 5u);
    const auto rows = p.instrumentation->node_timing_snapshots();
    for (const auto id : analysis::engine::kAllNodes) {
        const bool active = std::find(p.plan.begin(), p.plan.end(), id) != p.plan.end();
        const auto& row = rows[index(id)];
        EXPECT_EQ(row.name, analysis::engine::name(id));
        // Nodes outside the plan stay at zero calls. Planned nodes run once per hop.
        EXPECT_EQ(row.calls, active ? 5u : 0u) << row.name;
        EXPECT_LE(row.max_ns, row.total_ns) << row.name;
    }
    // One clone per published snapshot.
    EXPECT_EQ(p.instrumentation->snapshot_clones.load(), 5u);

    // Nodes that run without a requested output add no snapshot: a GPU need activates mel_bands,
    // but only a history need makes it write.
    auto quiet = make_processor(set_of({gpu_only(FeatureId::MelBandsStereo)}));
    const auto none = run_in_blocks(quiet, signal, 512);
    EXPECT_TRUE(none.empty());
    EXPECT_EQ(calls_of(quiet, AnalysisNodeId::MelBands), 5u);
    EXPECT_EQ(quiet.instrumentation->snapshot_clones.load(), 0u);
    // With nothing to publish, the live snapshot is never stamped with a frame index.
    EXPECT_EQ(quiet.snapshot.stft_frame_index, 0u);
}

TEST(NodeTiming, MaximumOnlyGrows) {
    AnalysisInstrumentation timing;
    timing.record_run(AnalysisNodeId::Onset, 50);
    timing.record_run(AnalysisNodeId::Onset, 20);
    timing.record_run(AnalysisNodeId::Onset, 0);
    // record_run adds to the total and keeps the largest single run: 50 + 20 + 0 = 70 total,
    // maximum 50.
    const auto row = timing.node_timing_snapshots()[index(AnalysisNodeId::Onset)];
    EXPECT_EQ(row.calls, 3u);
    EXPECT_EQ(row.total_ns, 70u);
    EXPECT_EQ(row.max_ns, 50u);
    EXPECT_EQ(row.name, "onset");
}

TEST(HopLoop, PublishedPayloadsAreSharedAndNeverRewritten) {
    const Stereo signal = music_like(4 * 512);
    auto p = make_processor(stft_family_requests());
    auto first = p.process_samples_cancellable(std::span(signal.left).first(512), std::span(signal.right).first(512),
                                               1.0f, kNever);
    ASSERT_EQ(first.snapshots.size(), 1u);
    const AnalysisSnapshot& early = first.snapshots[0];
    // The copy shares the live snapshot's arrays; those are new arrays, not the engine's buffers.
    EXPECT_EQ(early.stft_magnitude_left, p.snapshot.stft_magnitude_left);
    EXPECT_EQ(early.onset_flux->left, p.snapshot.onset_flux->left);
    // The array data differ from the engine's working buffers, so later hops cannot overwrite
    // published values.
    EXPECT_NE(early.stft_magnitude_left->data(), p.views.stft.display_magnitude.left.data());
    EXPECT_NE(early.mel_bands_left->data(), p.views.mel_bands.left.data());
    const std::vector<float> magnitude = *early.stft_magnitude_left;
    const std::vector<float> flux = *early.onset_flux->right;
    const std::vector<float> mel = *early.mel_bands_left;

    // The feature store keeps the very same arrays.
    auto publisher = analysis::store::FeatureStorePublisher::with_generation(stft_family_requests(), 1, 1, 48000.0f);
    const auto store = publisher.publish(early);
    // The store holds the same shared pointers, not copies.
    EXPECT_EQ(store.stft_magnitude.newest().left, early.stft_magnitude_left);
    EXPECT_EQ(store.mel_bands.newest().right, early.mel_bands_right);

    const auto later = p.process_samples_cancellable(std::span(signal.left).subspan(512),
                                                     std::span(signal.right).subspan(512), 1.0f, kNever);
    ASSERT_EQ(later.snapshots.size(), 3u);
    // A later hop publishes fresh arrays instead of writing into the earlier ones.
    EXPECT_NE(later.snapshots[0].stft_magnitude_left, early.stft_magnitude_left);
    EXPECT_EQ(*early.stft_magnitude_left, magnitude);
    EXPECT_EQ(*early.onset_flux->right, flux);
    EXPECT_EQ(*early.mel_bands_left, mel);
    EXPECT_EQ(early.stft_frame_index, 512u);
    // The contents really change between hops, so the equalities above are not trivially true.
    EXPECT_NE(*later.snapshots[2].stft_magnitude_left, magnitude);
}

}  // namespace
