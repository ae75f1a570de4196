// The roughness and tonality nodes run on the analysis thread once per hop and must allocate
// nothing there beyond the arrays they hand out. Global operator new is counted around the node
// work of each hop.
#include <gtest/gtest.h>

#include <span>
#include <vector>

#include "../support/allocation_counter.hpp"
#include "analysis/engine/processor.hpp"
#include "analysis/engine/psycho_node.hpp"
#include "engine_test_support.hpp"

namespace {

using namespace engine_test;
using allocation_counter::allocations;
using allocation_counter::counting;

constexpr std::size_t kHop = 512;

struct HopCount {
    long allocations;
    bool roughness_frame;
    bool tonality_frame;
};

HopCount run_psycho_hop(AnalysisProcessor& p, const Stereo& s, std::size_t hop) {
    const std::size_t at = hop * kHop;
    allocations = 0;
    counting = true;
    const std::span<const float> left(s.left.data() + at, kHop);
    const std::span<const float> right(s.right.data() + at, kHop);
    analysis::engine::feed_roughness(p, left, right);
    analysis::engine::feed_tonality(p, left, right);
    p.samples_seen += kHop;
    analysis::engine::HopContext ctx;
    analysis::engine::run_tonality_hms_node(p, ctx);
    const bool tonality = ctx.emitted;
    ctx.emitted = false;
    analysis::engine::run_roughness_node(p, ctx);
    counting = false;
    return {allocations.load(), ctx.emitted, tonality};
}

TEST(PsychoFamilyAllocation, HopsAllocateOnlyWhatTheyPublish) {
    auto p = make_processor(set_of({latest(FeatureId::RoughnessStereo), latest(FeatureId::TonalityHmsStereo)}));
    constexpr std::size_t kWarm = 20;
    constexpr std::size_t kCounted = 12;
    const Stereo signal = music_like((kWarm + kCounted) * kHop);
    for (std::size_t h = 0; h < kWarm; ++h) run_psycho_hop(p, signal, h);

    std::size_t roughness_frames = 0;
    std::size_t tonality_frames = 0;
    for (std::size_t h = kWarm; h < kWarm + kCounted; ++h) {
        const HopCount c = run_psycho_hop(p, signal, h);
        // Each published array is one block for the shared vector and one for its elements: two
        // specific-roughness arrays, two specific-tonality arrays.
        const long expected = (c.roughness_frame ? 4 : 0) + (c.tonality_frame ? 4 : 0);
        EXPECT_EQ(c.allocations, expected) << "hop " << h;
        roughness_frames += c.roughness_frame;
        tonality_frames += c.tonality_frame;
    }
    EXPECT_EQ(roughness_frames, kCounted / 4);
    EXPECT_GT(tonality_frames, 0u);
}

}  // namespace
