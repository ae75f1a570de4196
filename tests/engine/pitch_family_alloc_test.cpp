// A hop of the peak, track, vibrato and pitch nodes allocates only the arrays it publishes: every
// scratch list, tracker slot and vibrato ring is sized at construction. Global operator new is
// counted while one hop runs.
#include <gtest/gtest.h>

#include <atomic>
#include <cstdlib>
#include <new>

#include "analysis/engine/processor.hpp"
#include "engine_test_support.hpp"

namespace {
std::atomic<bool> counting{false};
std::atomic<long> allocations{0};
}  // namespace

// GCC pairs gtest's allocations with these replacements and warns about malloc/free; they match.
#pragma GCC diagnostic ignored "-Wmismatched-new-delete"
void* operator new(std::size_t size) {
    if (counting.load(std::memory_order_relaxed)) allocations.fetch_add(1, std::memory_order_relaxed);
    if (void* p = std::malloc(size == 0 ? 1 : size)) return p;
    throw std::bad_alloc();
}
void operator delete(void* p) noexcept { std::free(p); }
void operator delete(void* p, std::size_t) noexcept { std::free(p); }

namespace {

using namespace engine_test;

TEST(PitchFamilyAllocation, AHopAllocatesOnlyWhatItPublishes) {
    auto p = make_processor(set_of({latest(FeatureId::SpectralPeaksStereo), latest(FeatureId::PartialTracksStereo),
                                    latest(FeatureId::VibratoStereo), latest(FeatureId::HpcpStereo),
                                    latest(FeatureId::TuningStereo), latest(FeatureId::PitchSalienceStereo)}));
    // A busy signal with vibrato, old enough for the full vibrato measurement.
    const Stereo signal = music_like(512 * 301);
    const auto warm = run_in_blocks(p, {std::vector(signal.left.begin(), signal.left.end() - 512),
                                        std::vector(signal.right.begin(), signal.right.end() - 512)},
                                    8192);
    ASSERT_EQ(warm.size(), 300u);
    ASSERT_TRUE(warm.back().vibrato->left.track_id.has_value());
    ASSERT_GT(p.views.peaks.left.size(), 64u);

    const std::span left(signal.left.end() - 512, signal.left.end());
    const std::span right(signal.right.end() - 512, signal.right.end());
    counting = true;
    auto out = p.process_samples_cancellable(left, right, 1.0f, kNever);
    counting = false;
    ASSERT_EQ(out.snapshots.size(), 1u);
    // Two arrays each for peaks, tracks, HPCP; four for the salience (curve and candidates per
    // ear); each a shared holder and its values. One more for the result's list of snapshots.
    constexpr long published_arrays = 2 + 2 + 2 + 4;
    EXPECT_EQ(allocations.load(), 2 * published_arrays + 1);
}

}  // namespace
