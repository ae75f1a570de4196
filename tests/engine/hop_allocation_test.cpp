// Replaces the global allocation functions of this test executable to count what a hop allocates.
#include <gtest/gtest.h>

#include <atomic>
#include <cstdlib>
#include <new>

#include "analysis/engine/processor.hpp"
#include "engine_test_support.hpp"

namespace {

// Counting is on only inside count_call, so allocations made by the test framework, processor
// construction and warm-up are ignored. The flags are global, so any thread that allocates while
// counting is on is counted as well.
std::atomic<bool> g_counting{false};
std::atomic<uint64_t> g_allocations{0};
std::atomic<uint64_t> g_bytes{0};

// Counts the size the caller asked for, before any rounding, so g_bytes is the sum of requested
// sizes. It returns null on failure and leaves it to each operator new to throw or to pass the
// null on.
void* counted_alloc(std::size_t size, std::size_t alignment) {
    if (g_counting.load(std::memory_order_relaxed)) {
        g_allocations.fetch_add(1, std::memory_order_relaxed);
        g_bytes.fetch_add(size, std::memory_order_relaxed);
    }
    // malloc(0) may return null, which the throwing forms would turn into bad_alloc, so a
    // zero-byte request becomes a one-byte block.
    if (size == 0) size = 1;
    // aligned_alloc needs a size that is a multiple of the alignment, so the size is rounded up:
    // size 100 with alignment 64 gives (100 + 63) / 64 * 64 = 128.
    void* p = alignment <= alignof(std::max_align_t)
                  ? std::malloc(size)
                  : std::aligned_alloc(alignment, (size + alignment - 1) / alignment * alignment);
    return p;
}

}  // namespace

void* operator new(std::size_t size) {
    if (void* p = counted_alloc(size, alignof(std::max_align_t))) return p;
    throw std::bad_alloc();
}
// The array forms forward to the scalar forms, so each array allocation is counted exactly once.
void* operator new[](std::size_t size) { return operator new(size); }
void* operator new(std::size_t size, std::align_val_t a) {
    if (void* p = counted_alloc(size, static_cast<std::size_t>(a))) return p;
    throw std::bad_alloc();
}
void* operator new[](std::size_t size, std::align_val_t a) { return operator new(size, a); }
// The nothrow forms hand back counted_alloc's null directly instead of throwing.
void* operator new(std::size_t size, const std::nothrow_t&) noexcept {
    return counted_alloc(size, alignof(std::max_align_t));
}
void* operator new[](std::size_t size, const std::nothrow_t&) noexcept {
    return counted_alloc(size, alignof(std::max_align_t));
}
// Every replaced operator new gets its memory from malloc or aligned_alloc, and both are released
// with free. Deallocations are not counted.
void operator delete(void* p) noexcept { std::free(p); }
void operator delete[](void* p) noexcept { std::free(p); }
void operator delete(void* p, std::size_t) noexcept { std::free(p); }
void operator delete[](void* p, std::size_t) noexcept { std::free(p); }
void operator delete(void* p, std::align_val_t) noexcept { std::free(p); }
void operator delete[](void* p, std::align_val_t) noexcept { std::free(p); }
void operator delete(void* p, std::size_t, std::align_val_t) noexcept { std::free(p); }
void operator delete[](void* p, std::size_t, std::align_val_t) noexcept { std::free(p); }

namespace {

using namespace engine_test;

struct Counted {
    uint64_t allocations;
    uint64_t bytes;
    analysis::engine::ProcessorOutput output;
};

// Both counters are reset before counting starts. Counting stops before the result is built, so
// moving the output into Counted adds nothing to the counts.
Counted count_call(AnalysisProcessor& p, std::span<const float> left, std::span<const float> right) {
    g_allocations = 0;
    g_bytes = 0;
    g_counting = true;
    auto out = p.process_samples_cancellable(left, right, 1.0f, kNever);
    g_counting = false;
    return {g_allocations.load(), g_bytes.load(), std::move(out)};
}

TEST(HopAllocation, SteadyStateHopAllocatesOnlyWhatItPublishes) {
    auto p = make_processor(stft_family_requests());
    const Stereo signal = music_like(12 * 512);
    // Ten full hops of 512 pairs bring the processor to a steady state, so later hops reuse
    // buffers that are already sized.
    const auto warm = run_in_blocks(p, head(signal, 10 * 512), 512);
    ASSERT_EQ(warm.size(), 10u);

    // Part of a hop: nothing at all.
    const auto part = count_call(p, std::span(signal.left).subspan(10 * 512, 300),
                                 std::span(signal.right).subspan(10 * 512, 300));
    // 300 pairs fall short of the 512 needed for a hop, so the samples are only buffered.
    EXPECT_EQ(part.allocations, 0u);
    EXPECT_TRUE(part.output.snapshots.empty());

    // The rest of the hop: 15 published arrays (11 STFT views, 2 onset flux, 2 mel bands), each one
    // block for the shared vector and one for its elements, plus the result list.
    const auto hop = count_call(p, std::span(signal.left).subspan(10 * 512 + 300, 212),
                                std::span(signal.right).subspan(10 * 512 + 300, 212));
    ASSERT_EQ(hop.output.snapshots.size(), 1u);
    // 15 arrays at two blocks each, plus one for the snapshot list, gives 31.
    EXPECT_EQ(hop.allocations, 2u * 15u + 1u);
    // 2·4096·8 + 9·4096·4 + 2·4096·4 + 2·40·4 = 65536 + 147456 + 32768 + 320 = 246080 bytes. The
    // upper bound leaves 4096 bytes for the shared blocks and the list.
    constexpr uint64_t payload = 2 * 4096 * 8 + 9 * 4096 * 4 + 2 * 4096 * 4 + 2 * 40 * 4;
    EXPECT_GE(hop.bytes, payload);
    EXPECT_LT(hop.bytes, payload + 4096);
}

TEST(HopAllocation, ConstantQHopCopiesIntoReusedSpectra) {
    AnalysisOptions options;
    options.scene_analyzer_flag = 1;
    auto p = make_processor(set_of({latest(FeatureId::CqtComplexStereo), latest(FeatureId::CqtMagnitudeStereo)}),
                            48000.0f, options);
    const Stereo signal = music_like(4 * 512);
    (void)run_in_blocks(p, head(signal, 3 * 512), 512);
    // The remaining 512 samples complete the fourth hop.
    const auto hop = count_call(p, std::span(signal.left).subspan(3 * 512), std::span(signal.right).subspan(3 * 512));
    ASSERT_EQ(hop.output.snapshots.size(), 1u);
    // Two complex and two magnitude arrays, two blocks each, and the result list.
    EXPECT_EQ(hop.allocations, 2u * 4u + 1u);
}

TEST(HopAllocation, HopWithoutRequestedOutputAllocatesNothing) {
    // mel_bands runs for a GPU need but publishes nothing.
    auto p = make_processor(set_of({gpu_only(FeatureId::MelBandsStereo), gpu_only(FeatureId::StftPhaseStereo)}));
    const Stereo signal = music_like(6 * 512);
    (void)run_in_blocks(p, head(signal, 5 * 512), 512);
    const auto hop = count_call(p, std::span(signal.left).subspan(5 * 512), std::span(signal.right).subspan(5 * 512));
    EXPECT_TRUE(hop.output.snapshots.empty());
    EXPECT_EQ(hop.allocations, 0u);
    // Six runs: five warm-up hops plus the counted one. The node ran, yet it allocated nothing.
    EXPECT_EQ(p.instrumentation->calls[analysis::engine::index(analysis::engine::AnalysisNodeId::MelBands)].load(),
              6u);
}

}  // namespace
