/*
 * Tests the onset descriptor, the onset node and the mel bands node. compute_onset_descriptor is
 * driven directly with hand-made spectra, and every expectation is traced to its formula: the
 * envelope is the summed positive rise over bins 1 and up, divided by 4096, scaled by 256 and
 * capped at 1; the centroid is the flux-weighted bin frequency. The node tests run the full
 * processor and check that the flux and envelope outputs are published separately but agree. A
 * direct call to run_mel_bands_node covers a frame shorter than the filter bank.
 */
#include <gtest/gtest.h>

#include <cmath>
#include <complex>
#include <vector>

#include "analysis/engine/onset_node.hpp"
#include "analysis/engine/processor.hpp"
#include "engine_test_support.hpp"

namespace {

using namespace engine_test;
using analysis::engine::compute_onset_descriptor;
using analysis::engine::HopContext;
using analysis::engine::OnsetDescriptor;

// Bin k of an 8192-point transform lies at k × 48000 / 8192, about 5.86 Hz per bin.
constexpr float kRate = 48000.0f;
constexpr std::size_t kBins = 4096;

TEST(OnsetDescriptor, Cases) {
    struct Case {
        const char* label;
        std::vector<float> previous;
        std::vector<float> magnitudes;
        OnsetDescriptor expected;
    };
    std::vector<float> rise_everywhere(kBins, 0.001f);
    // A rise at bin 0 must change neither the envelope nor the flux.
    rise_everywhere[0] = 5.0f;  // DC never counts
    std::vector<float> one_bin(kBins, 0.0f);
    one_bin[1000] = 0.002f;
    const std::vector<float> saturating(kBins, 16.0f / 4095.0f);  // summed flux 16 = 4096 / 256
    const std::vector<float> half(kBins, 8.0f / 4095.0f);
    const std::vector<float> constant(kBins, 0.3f);
    const std::vector<float> zeros(kBins, 0.0f);
    // When the rise is equal in bins 1 to 4095, the centroid is their mean, bin 2048, i.e. 12000
    // Hz, and the spread is 1. When a single bin rises, the spread is 0.
    const std::vector<Case> cases{
        {"constant spectrum", constant, constant, {0.0f, 0.0f, 0.0f}},
        {"equal rise in every bin", zeros, rise_everywhere,
         {4095.0f * 0.001f / 4096.0f * 256.0f, kRate * 2048.0f / 8192.0f, 1.0f}},
        {"rise in one bin", zeros, one_bin, {0.002f / 4096.0f * 256.0f, 1000.0f * kRate / 8192.0f, 0.0f}},
        {"saturated envelope", zeros, saturating, {1.0f, kRate * 2048.0f / 8192.0f, 1.0f}},
        {"half envelope", zeros, half, {0.5f, kRate * 2048.0f / 8192.0f, 1.0f}},
        {"falling spectrum", constant, zeros, {0.0f, 0.0f, 0.0f}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.label);
        // A copy, because the call overwrites previous in place with the new magnitudes.
        std::vector<float> previous = c.previous;
        std::vector<float> flux;
        // The 8192 is the transform size used to turn bin indices into hertz.
        const auto d = compute_onset_descriptor(c.magnitudes, previous, 8192, &flux, kRate);
        EXPECT_NEAR(d.envelope, c.expected.envelope, 1e-5f);
        // Single-precision sums over 4095 bins: a small fraction of one bin (5.86 Hz).
        EXPECT_NEAR(d.flux_centroid_hz, c.expected.flux_centroid_hz, 0.5f);
        EXPECT_NEAR(d.flux_spread, c.expected.flux_spread, 1e-4f);
        // The previous magnitudes follow the spectrum, falling or rising, except at DC.
        EXPECT_EQ(previous[0], c.previous[0]);
        for (std::size_t k = 1; k < kBins; ++k) ASSERT_EQ(previous[k], c.magnitudes[k]);
        ASSERT_EQ(flux.size(), kBins);
        EXPECT_EQ(flux[0], 0.0f);
        // Flux keeps only the rise, so the falling spectrum yields all zeros and zero envelope.
        for (std::size_t k = 1; k < kBins; ++k) ASSERT_EQ(flux[k], std::max(c.magnitudes[k] - c.previous[k], 0.0f));
    }
}

TEST(OnsetDescriptor, GrowsItsListsAndNeedsAPositiveRate) {
    std::vector<float> previous;  // grows to the spectrum's length, new entries 0
    std::vector<float> flux{9.0f};
    const std::vector<float> m{1.0f, 0.5f, 0.5f};
    // A previous list of length 0 and a flux list of length 1 are both resized to the spectrum's
    // three bins.
    auto d = compute_onset_descriptor(m, previous, 4, &flux, 0.0f);
    EXPECT_EQ(previous, (std::vector<float>{0.0f, 0.5f, 0.5f}));
    EXPECT_EQ(flux, (std::vector<float>{0.0f, 0.5f, 0.5f}));
    // Flux 0.5 + 0.5 over the two non-DC bins gives an envelope of exactly 1.
    EXPECT_FLOAT_EQ(d.envelope, 1.0f);
    EXPECT_EQ(d.flux_centroid_hz, 0.0f);  // no sample rate, no centroid or spread
    EXPECT_EQ(d.flux_spread, 0.0f);
    // Two flux bins: the spread needs more than one bin besides DC.
    const std::vector<float> two{0.0f, 0.25f};
    previous.clear();
    d = compute_onset_descriptor(two, previous, 4, nullptr, kRate);
    // With transform size 4, the only rising bin, bin 1, sits at 48000 × 1 / 4 = 12000 Hz.
    EXPECT_FLOAT_EQ(d.flux_centroid_hz, kRate / 4.0f);
    EXPECT_EQ(d.flux_spread, 0.0f);
}

TEST(OnsetNode, EnvelopeAndFluxPublishedIndependently) {
    const Stereo signal = music_like(8 * 512);
    // Only the flux spectrum is requested, so the envelope fields stay empty or zero.
    auto flux_only = make_processor(set_of({latest(FeatureId::OnsetFluxSpectrumStereo)}));
    const auto flux_snapshots = run_in_blocks(flux_only, signal, 512);
    ASSERT_EQ(flux_snapshots.size(), 8u);
    const auto& f = flux_snapshots.back();
    EXPECT_FALSE(f.onset);
    EXPECT_EQ(f.onset_left, 0.0f);
    ASSERT_TRUE(f.onset_flux);
    EXPECT_EQ(f.onset_flux->fft_size, 8192u);
    EXPECT_EQ(f.onset_flux->timing.position, 8u * 512u);
    EXPECT_EQ(f.onset_flux->timing.window, 8192u);
    // With an 8192-sample window, the latency is half the window; after 8 hops of 512 = 4096
    // samples, the window is half filled, hence a warm-up of 0.5.
    EXPECT_EQ(f.onset_flux->timing.latency, 4096u);
    EXPECT_FLOAT_EQ(f.onset_flux->timing.warm_up, 0.5f);
    EXPECT_EQ((*f.onset_flux->left)[0], 0.0f);
    EXPECT_EQ(f.stft_frame_index, 8u * 512u);

    auto envelope_only = make_processor(set_of({latest(FeatureId::OnsetEnvelopeStereo)}));
    const auto envelope_snapshots = run_in_blocks(envelope_only, signal, 512);
    ASSERT_EQ(envelope_snapshots.size(), 8u);
    const auto& e = envelope_snapshots.back();
    ASSERT_TRUE(e.onset);
    EXPECT_FALSE(e.onset_flux);
    EXPECT_EQ(e.onset->frame_index, 8u * 512u);
    EXPECT_EQ(e.onset->left, e.onset_left);
    EXPECT_EQ(e.onset->mid, (e.onset_left + e.onset_right) * 0.5f);
    EXPECT_EQ(e.onset_mid, e.onset->mid);
    // Both engines fed the same spectra, so the envelope matches the published flux.
    float sum = 0.0f;
    for (const float v : *f.onset_flux->left) sum += v;
    // Recomputes the envelope from the other processor's published flux with the same formula: sum
    // / 4096 × 256, capped at 1.
    EXPECT_NEAR(e.onset->left, std::min(1.0f, sum / 4096.0f * 256.0f), 1e-6f);
    // The first hop measures the whole spectrum against zeros.
    EXPECT_GT(envelope_snapshots.front().onset->left, 0.0f);
}

TEST(MelBandsNode, SumsOnlyTheBinsThatExist) {
    auto p = make_processor(set_of({latest(FeatureId::MelBandsStereo)}));
    // A short frame of 200 bins (up to 1172 Hz), every bin of power 2.
    stft::ComplexStftFrame frame;
    // Each bin (1, 1) has power 2, so a band whose weights sum to 1 reads log2(1 + 2) = log2(3).
    frame.left.assign(200, {1.0f, 1.0f});
    frame.right.assign(200, {});
    frame.sample_index = 512;
    frame.size = 8192;
    frame.hop = 512;
    frame.sample_rate = kRate;
    HopContext ctx;
    ctx.stft = &frame;
    // Called directly with a hand-built context instead of through a hop, so only this node's
    // effect is observed.
    analysis::engine::run_mel_bands_node(p, ctx);
    EXPECT_TRUE(ctx.emitted);
    const auto& left = *p.snapshot.mel_bands_left;
    const auto& right = *p.snapshot.mel_bands_right;
    ASSERT_EQ(left.size(), 40u);
    std::size_t inside = 0, straddling = 0, beyond = 0;
    for (std::size_t b = 0; b < 40; ++b) {
        const auto& band = p.mel_bank.bands[b];
        EXPECT_EQ(right[b], 0.0f);  // silence: log2(1)
        // Bands are sorted by their bin span: wholly below bin 200, wholly at or above it, or
        // crossing it. A crossing band loses the weights past the frame's end and lands between 0
        // and log2(3).
        if (band.start_bin + band.weights.size() <= 200) {
            // Weights sum to 1 over bins that all exist.
            EXPECT_NEAR(left[b], std::log2(3.0f), 1e-5f) << b;
            ++inside;
        } else if (band.start_bin >= 200) {
            EXPECT_EQ(left[b], 0.0f) << b;
            ++beyond;
        } else {
            EXPECT_GT(left[b], 0.0f) << b;
            EXPECT_LT(left[b], std::log2(3.0f)) << b;
            ++straddling;
        }
    }
    EXPECT_GT(inside, 0u);
    EXPECT_GT(straddling, 0u);
    EXPECT_GT(beyond, 0u);
    EXPECT_TRUE(ctx.stamp_stft);  // the hop stamps the frame position after its nodes

    // Without a frame the node does nothing.
    HopContext empty;
    // A context with no STFT frame must leave emitted false.
    analysis::engine::run_mel_bands_node(p, empty);
    EXPECT_FALSE(empty.emitted);
}

}  // namespace
