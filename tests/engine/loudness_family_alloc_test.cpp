// The loudness-family state runs on the analysis thread once per hop and must not allocate there
// beyond the arrays it publishes: every buffer is sized at construction. Global operator new is
// counted while the hop work runs.
#include <gtest/gtest.h>

#include <cmath>
#include <vector>

#include "../zwicker/signals.hpp"
#include "analysis/engine/broadcast.hpp"
#include "analysis/engine/loudness.hpp"
#include "analysis/engine/modulation.hpp"
#include "../support/allocation_counter.hpp"

namespace {
using allocation_counter::allocations;
using allocation_counter::counting;

TEST(LoudnessFamilyAllocation, HopsWithoutPublishingAllocateNothing) {
    // Every state is built before counting starts, at 48000 Hz with a 512-sample hop, so
    // construction-time sizing is not counted.
    analysis::engine::ZwickerState zwicker(48000.0f, 512, analysis::engine::AnalysisOptions{});
    analysis::engine::LoudnessStatsState stats(analysis::engine::sone_window_capacity(48000.0f, 512));
    analysis::engine::ModulationState modulation(48000.0f, 512);
    analysis::engine::BroadcastState broadcast(48000.0f);
    const auto frame = zwicker_test::sine(0.1, 1000.0, 48000.0, 2048);
    const auto power = zwicker_test::hann_power_spectrum(frame);
    const std::vector<std::complex<float>> bins(1024, {0.25f, -0.5f});
    std::vector<float> left(1024, 0.0f);
    const std::vector<float> samples(frame.begin(), frame.begin() + 512);

    long allocating_hops = 0;
    for (int hop = 0; hop < 40; ++hop) {
        // The counter is reset each hop, so allocating_hops counts hops, not allocations.
        allocations = 0;
        counting = true;
        for (float s : samples) zwicker.left_bank.push(s);
        zwicker.left_bank.finish_hop();
        analysis::engine::one_sided_power(bins, 2048, 768.0f, left);
        analysis::engine::analyze_zwicker_hop(zwicker, power, power, true, true);
        stats.left.push_and_read(zwicker.left.loudness_sone);
        stats.right.push_and_read(zwicker.right.loudness_sone);
        analysis::engine::filter_broadcast_samples(broadcast, samples, samples);
        analysis::engine::momentary_lufs(broadcast);
        // On the hop where hop_counter + 1 reaches kModulationComputeEvery, modulation_hop
        // publishes new arrays. That call runs after counting stops; every other hop's call runs
        // while counted.
        const bool computes = modulation.hop_counter + 1 >= analysis::engine::kModulationComputeEvery;
        if (!computes) analysis::engine::modulation_hop(modulation, zwicker);
        counting = false;
        if (computes) analysis::engine::modulation_hop(modulation, zwicker);  // publishes new arrays
        // A hop counts as allocating only if something under counting allocated.
        if (allocations.load() != 0) ++allocating_hops;
    }
    EXPECT_EQ(allocating_hops, 0);
    // write_index advances once per hop, whether or not that hop computed, so 40 hops give 40.
    EXPECT_EQ(modulation.write_index, 40u);
}

}  // namespace
