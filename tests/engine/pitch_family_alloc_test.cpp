// A hop of the peak, track, vibrato, pitch and dissonance nodes allocates only the arrays it publishes: every
// scratch list, tracker slot and vibrato ring is sized at construction. Global operator new is
// counted while one hop runs.
#include <gtest/gtest.h>

#include "analysis/engine/processor.hpp"
#include "engine_test_support.hpp"
#include "../support/allocation_counter.hpp"

namespace {

using namespace engine_test;

TEST(PitchFamilyAllocation, AHopAllocatesOnlyWhatItPublishes) {
    auto p = make_processor(set_of({latest(FeatureId::SpectralPeaksStereo), latest(FeatureId::PartialTracksStereo),
                                    latest(FeatureId::VibratoStereo), latest(FeatureId::HpcpStereo),
                                    latest(FeatureId::TuningStereo), latest(FeatureId::PitchSalienceStereo),
                                    latest(FeatureId::DissonanceStereo)}));
    // Two tones in each ear over noise (hundreds of peaks), long enough for the full vibrato
    // measurement of the dominant partial.
    const std::size_t n = 512 * 121;
    Stereo signal{sine(n, 440.0, 48000.0, 0.1), sine(n, 330.0, 48000.0, 0.1)};
    const auto second_left = sine(n, 466.16, 48000.0, 0.08);
    const auto second_right = sine(n, 495.0, 48000.0, 0.08);
    Lcg noise(5);
    for (std::size_t i = 0; i < n; ++i) {
        signal.left[i] += second_left[i] + 0.01f * noise.next();
        signal.right[i] += second_right[i] + 0.01f * noise.next();
    }
    const auto warm = run_in_blocks(p, {std::vector(signal.left.begin(), signal.left.end() - 512),
                                        std::vector(signal.right.begin(), signal.right.end() - 512)},
                                    8192);
    ASSERT_EQ(warm.size(), 120u);
    ASSERT_TRUE(warm.back().vibrato->left.track_id.has_value());
    ASSERT_GT(p.views.peaks.left.size(), 64u);

    const std::span left(signal.left.end() - 512, signal.left.end());
    const std::span right(signal.right.end() - 512, signal.right.end());
    allocation_counter::allocations = 0;
    allocation_counter::counting = true;
    auto out = p.process_samples_cancellable(left, right, 1.0f, kNever);
    allocation_counter::counting = false;
    ASSERT_EQ(out.snapshots.size(), 1u);
    // Two arrays each for peaks, tracks, HPCP and dyads; four for the salience (curve and
    // candidates per ear); each a shared holder and its values. One more for the result's list of
    // snapshots.
    ASSERT_FALSE(out.snapshots[0].dissonance->left.dyads->empty());
    constexpr long published_arrays = 2 + 2 + 2 + 2 + 4;
    EXPECT_EQ(allocation_counter::allocations.load(), 2 * published_arrays + 1);
}

}  // namespace
