// The IO procedure allocates nothing and takes no lock. This executable replaces the global
// allocation functions with counting ones; allocations are counted only while a thread is inside
// the procedure.
#include <gtest/gtest.h>

#include <atomic>
#include <cstdlib>
#include <new>
#include <thread>

#include "manual_capture.hpp"
#include "standin_fixture.hpp"

namespace {
std::atomic<uint64_t> allocations_in_io_proc{0};
// Kept per thread, so only allocations on the thread currently inside the procedure are counted,
// never the test thread's or the reader's.
thread_local bool inside_io_proc = false;

// Counts first, then allocates. aligned_alloc needs a size that is a multiple of the alignment, so
// n is rounded up: n = 100 with align = 64 gives (100 + 63) / 64 * 64 = 128. A zero-byte request
// asks malloc for 1 byte, so a null result always means failure and becomes bad_alloc.
void* counted_alloc(size_t n, size_t align = 0) {
    if (inside_io_proc) allocations_in_io_proc.fetch_add(1, std::memory_order_relaxed);
    void* p = align > alignof(std::max_align_t) ? std::aligned_alloc(align, (n + align - 1) / align * align)
                                                : std::malloc(n ? n : 1);
    if (!p) throw std::bad_alloc();
    return p;
}
}  // namespace

// Every throwing form, plain, array and over-aligned, goes through counted_alloc, so the form the
// code uses does not matter.
void* operator new(size_t n) { return counted_alloc(n); }
void* operator new[](size_t n) { return counted_alloc(n); }
void* operator new(size_t n, std::align_val_t a) { return counted_alloc(n, size_t(a)); }
void* operator new[](size_t n, std::align_val_t a) { return counted_alloc(n, size_t(a)); }
// Nothrow forms are counted the same way and turn bad_alloc into a null return.
void* operator new(size_t n, const std::nothrow_t&) noexcept {
    try { return counted_alloc(n); } catch (...) { return nullptr; }
}
void* operator new[](size_t n, const std::nothrow_t&) noexcept {
    try { return counted_alloc(n); } catch (...) { return nullptr; }
}
// Every delete form uses std::free, which releases memory from both malloc and aligned_alloc.
void operator delete(void* p) noexcept { std::free(p); }
void operator delete[](void* p) noexcept { std::free(p); }
void operator delete(void* p, size_t) noexcept { std::free(p); }
void operator delete[](void* p, size_t) noexcept { std::free(p); }
void operator delete(void* p, std::align_val_t) noexcept { std::free(p); }
void operator delete[](void* p, std::align_val_t) noexcept { std::free(p); }
void operator delete(void* p, size_t, std::align_val_t) noexcept { std::free(p); }
void operator delete[](void* p, size_t, std::align_val_t) noexcept { std::free(p); }

namespace {

using namespace orvex_test;
using namespace std::chrono_literals;

// The IO procedure with the allocation counter armed around it.
coreaudio::OSStatus counting_io_proc(coreaudio::AudioObjectID device, const coreaudio::AudioTimeStamp* now,
                                     const coreaudio::AudioBufferList* input, const coreaudio::AudioTimeStamp* input_time,
                                     coreaudio::AudioBufferList* output, const coreaudio::AudioTimeStamp* output_time,
                                     void* client) {
    inside_io_proc = true;
    auto status = capture_io_proc(device, now, input, input_time, output, output_time, client);
    inside_io_proc = false;
    return status;
}

// One new on a flagged thread counts exactly once, and the delete outside the flag adds nothing;
// exchange(0) also resets the shared counter for later tests.
TEST(OrvexIoProcRealtime, CountingAllocatorSeesAllocations) {
    inside_io_proc = true;
    auto* p = new int(3);
    inside_io_proc = false;
    delete p;
    EXPECT_EQ(allocations_in_io_proc.exchange(0), 1u);
}

TEST(OrvexIoProcRealtime, NoPathOfTheProcedureAllocates) {
    // Built before the flag is armed, so setup allocations are not counted. The second argument is
    // the slot count and the third the slot size, so small's 64-byte slots cannot hold good's 4096
    // bytes.
    IoHarness stored(stereo_f32(), 2, 4096);
    IoHarness small(stereo_f32(), 2, 64);
    IoHarness planar(stereo_f32(false), 2, 4096);
    Buffers good({{2, 4096}});
    Buffers planes({{1, 0}, {1, 2048}, {1, 2048}});
    Buffers nine(std::vector<Buffers::Shape>(9, {1, 2048}));
    Buffers mismatch({{1, 2048}, {1, 2044}});
    Buffers null_data({{1, 2048}, {1, 2048, true}});
    coreaudio::AudioTimeStamp now{};
    now.mHostTime = 5;
    now.mSampleTime = 1;
    now.mFlags = coreaudio::kAudioTimeStampHostTimeValid | coreaudio::kAudioTimeStampSampleTimeValid;

    allocations_in_io_proc = 0;
    inside_io_proc = true;
    // Two slots and no reader: calls one and two store, calls three and four are dropped.
    for (int i = 0; i < 4; ++i) stored.call(good.get(), &now, &now);  // stored twice, then full
    planar.call(planes.get(), &now);                                  // stored as two planes
    small.call(good.get(), &now);                                     // too large: fails the capture
    small.call(good.get(), &now);                                     // after a failure
    for (auto* list : {nine.get(), mismatch.get(), null_data.get(), static_cast<const AudioBufferList*>(nullptr)}) {
        IoHarness& h = planar;
        // Each rejection fails planar, after which calls only count themselves. Resetting the
        // state to running sends every list through the full validation walk, so all four are
        // counted as rejections.
        h.state.control->state = kStateRunning;
        h.call(list, &now);  // every rejection
    }
    inside_io_proc = false;

    EXPECT_EQ(allocations_in_io_proc.load(), 0u);
    EXPECT_EQ(stored.stats().packets, 2u);
    EXPECT_EQ(stored.stats().dropped_packets, 2u);
    EXPECT_EQ(planar.stats().packets, 1u);
    EXPECT_EQ(planar.stats().rejected_callbacks, 4u);
    EXPECT_EQ(small.stats().oversized_packets, 1u);
}

class OrvexIoProcRealtimeConcurrency : public orvex_test::StandIn {};

// On the stand-in's IO thread, with the reader's lock held by this thread the whole time, the
// procedure goes on storing packets; then a reader drains concurrently. Nothing is allocated.
TEST_F(OrvexIoProcRealtimeConcurrency, StoresWhileTheReaderLockIsHeldAndNeverAllocates) {
    // Gated cycles run only as many times as allow_io_cycles grants, so the test knows exactly
    // which calls happen while the lock is held.
    ca::set_io_pacing({.frames_per_cycle = 512, .period = 0ns, .gated = true});
    {
        ManualCapture capture(stereo_f32(), 512, 4096, counting_io_proc);
        capture.start();
        allocations_in_io_proc = 0;
        {
            // If the procedure took the reader's pop mutex, the IO thread would block here and the
            // wait would time out. Nothing reads yet, so all 300 packets must be stored.
            std::lock_guard held(*capture.harness.pop_mutex);
            ca::allow_io_cycles(capture.device->id(), 300);
            ASSERT_TRUE(ca::wait_io_cycles(capture.device->id(), 300, 60s)) << "the procedure blocked";
            EXPECT_EQ(capture.harness.stats().packets, 300u);
        }

        std::atomic<bool> done{false};
        std::atomic<uint64_t> read{0};
        std::thread reader_thread([&] {
            auto reader = capture.harness.reader();
            CaptureChunkBuffer buffer;
            std::vector<float> left, right;
            // Keeps draining after done until the ring is empty; the 5 ms timeout lets it notice
            // done when no packet comes.
            while (!done.load() || capture.harness.state.ring->count() > 0) {
                if (auto chunk = reader.read_chunk_timeout(buffer, 5ms)) {
                    (void)chunk->decode_stereo_f32(left, right);
                    read.fetch_add(1);
                }
            }
        });
        // total is the number of cycles granted so far, so the loop ends after 3300.
        for (uint64_t total = 300; total < 3300; total += 100) {
            ca::allow_io_cycles(capture.device->id(), 100);
            ASSERT_TRUE(ca::wait_io_cycles(capture.device->id(), total + 100, 60s));
        }
        done = true;
        reader_thread.join();
        capture.stop();
        EXPECT_EQ(allocations_in_io_proc.load(), 0u);
        auto stats = capture.harness.stats();
        // Each callback either stored its packet or dropped it, and the reader got every stored
        // one.
        EXPECT_EQ(stats.callbacks, 3300u);
        EXPECT_EQ(stats.packets + stats.dropped_packets, 3300u);
        EXPECT_EQ(read.load(), stats.packets);
    }
    expect_baseline();
}

}  // namespace
