// Capture library speed: the real-time IO procedure per 512-frame call (median and worst over a
// million calls while a reader drains the ring), packet ring and decode throughput, and the
// wake-up latency of the pipe.
#include <benchmark/benchmark.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <memory>
#include <mutex>
#include <thread>
#include <vector>

#include "orvex/capture/io_proc.hpp"
#include "orvex/capture/reader.hpp"
#include "platform/coreaudio/control.hpp"

namespace {

using namespace orvex::capture;
using Clock = std::chrono::steady_clock;

// Frames per IO call; one stereo float32 packet of this size is 512 × 8 = 4096 bytes.
constexpr uint32_t kFrames = 512;

// Bundles the callback state with a pop mutex, so that the IO procedure (given `state`) and every
// reader made by `reader()` share one ring, one stats block and one control.
struct Capture {
    explicit Capture(const coreaudio::AudioStreamBasicDescription& format, size_t slots = 256) {
        // Each of the 256 slots holds 512 × 8 × 2 = 8192 bytes, twice the 4096-byte packet the
        // benchmark pushes.
        state.ring = std::make_shared<CaptureRing>(slots, size_t(kFrames) * 8 * 2);
        state.stats = std::make_shared<CaptureStatsInner>();
        state.control = std::make_shared<CaptureControl>(orvex::wake::WakePipe::create().value());
        state.format = format;
        pop_mutex = std::make_shared<std::mutex>();
    }
    // Each call builds a new reader over the same shared ring, mutex, stats and control. Stats
    // read through a fresh reader therefore show what the producer recorded.
    CaptureReader reader() const { return {state.ring, pop_mutex, state.stats, state.control, state.format}; }
    CallbackState state;
    std::shared_ptr<std::mutex> pop_mutex;
};

struct Percentiles {
    double median, p99, worst;
};

// Takes the samples by non-const reference because `nth_element` reorders them. The index is
// rounded from p × (n − 1): with a million samples the median is index 500000 (499999.5 + 0.5) and
// p99 is index 989999 (989999.01 + 0.5, truncated).
Percentiles percentiles(std::vector<uint32_t>& ns) {
    auto at = [&](double p) {
        size_t k = size_t(p * double(ns.size() - 1) + 0.5);
        // Each call partitions afresh, so it works whatever order the previous percentile's call
        // left behind.
        std::nth_element(ns.begin(), ns.begin() + long(k), ns.end());
        return double(ns[k]);
    };
    return {at(0.5), at(0.99), double(*std::max_element(ns.begin(), ns.end()))};
}

// One million 512-frame calls of the IO procedure, each timed, while another thread reads and
// decodes every packet. The producer waits (untimed) while the ring is three-quarters full, so
// that every timed call stores its packet as on a live device.
void BM_IoProcPer512FrameCall(benchmark::State& state) {
    const size_t calls = size_t(state.range(0));
    const auto format = coreaudio::control::float32_format(48000.0, 2);
    // One interleaved stereo float32 buffer of 4096 bytes, reused by every call.
    std::vector<uint8_t> samples(kFrames * 8, 0x3f);
    coreaudio::AudioBufferListStorage<1> list;
    list.mNumberBuffers = 1;
    list.mBuffers[0] = {2, kFrames * 8, samples.data()};
    coreaudio::AudioTimeStamp now{};
    // Both validity flags are set once; the loop rewrites the two times before each call.
    now.mFlags = coreaudio::kAudioTimeStampSampleTimeValid | coreaudio::kAudioTimeStampHostTimeValid;
    // Allocated before the timed loop, so that recording a duration never allocates.
    std::vector<uint32_t> ns(calls);

    for (auto _ : state) {
        // A fresh ring, stats and pipe for each iteration, so the counters cover only this run.
        Capture capture(format);
        std::atomic<bool> done{false};
        std::thread reader_thread([&] {
            auto reader = capture.reader();
            CaptureChunkBuffer buffer;
            std::vector<float> left, right;
            left.reserve(4096);
            right.reserve(4096);
            // Keeps reading after `done` until the ring is empty, so packets stored just before
            // the stop are still drained. The acquire load pairs with the release store after the
            // producer loop.
            while (!done.load(std::memory_order_acquire) || capture.state.ring->count() > 0)
                if (auto chunk = reader.read_chunk_timeout(buffer, std::chrono::milliseconds(1)))
                    benchmark::DoNotOptimize(chunk->decode_stereo_f32(left, right));
        });
        for (size_t i = 0; i < calls; ++i) {
            while (capture.state.ring->count() >= 192) std::this_thread::yield();
            // Sample time advances one call's frames each time (call 3 starts at 1536). Host time
            // starts at 1, so it is never zero.
            now.mSampleTime = double(i) * kFrames;
            now.mHostTime = i + 1;
            auto t0 = Clock::now();
            // The same timestamp serves as both the current and the input time. The output
            // arguments are null, and the client data is the capture state that the reader thread
            // shares.
            capture_io_proc(1, &now, list.list(), &now, nullptr, nullptr, &capture.state);
            auto t1 = Clock::now();
            ns[i] = uint32_t(std::chrono::duration_cast<std::chrono::nanoseconds>(t1 - t0).count());
        }
        // Stop only after the last timed call, so the reader's exit test can see the final
        // packets.
        done.store(true, std::memory_order_release);
        reader_thread.join();
        // Read after `join`, so the counts include every packet the reader drained.
        auto stats = capture.reader().stats();
        state.counters["dropped_packets"] = double(stats.dropped_packets);
        state.counters["stored_packets"] = double(stats.packets);
    }
    // Computed once, after all iterations; with `Iterations(1)` `ns` holds exactly that one run's
    // calls.
    Percentiles p = percentiles(ns);
    state.counters["median_ns"] = p.median;
    state.counters["p99_ns"] = p.p99;
    state.counters["worst_ns"] = p.worst;
}
// Real time, because the producer also spends untimed time yielding and the reader runs on another
// thread.
BENCHMARK(BM_IoProcPer512FrameCall)->Arg(1'000'000)->Iterations(1)->Unit(benchmark::kMillisecond)->UseRealTime();

// Push and pop of one 512-frame stereo float packet on one thread.
void BM_RingPushPop(benchmark::State& state) {
    // Slots of exactly one 4096-byte packet.
    CaptureRing ring(256, kFrames * 8);
    auto pipe = orvex::wake::WakePipe::create().value();
    std::vector<uint8_t> data(kFrames * 8, 1);
    PlaneInput planes[] = {{data.data(), data.size(), 2}};
    CaptureChunkBuffer buffer;
    PacketTiming timing{};
    for (auto _ : state) {
        // Push and pop on one thread: the ring never holds more than one packet, so no push is
        // refused for a full ring.
        ring.push(planes, kFrames, timing, pipe);
        benchmark::DoNotOptimize(ring.pop_into(buffer));
        // The pipe is drained each iteration, so wake signals don't pile up across a million
        // pushes.
        pipe.consume();
    }
    // 4096 bytes per iteration.
    state.SetBytesProcessed(int64_t(state.iterations()) * int64_t(data.size()));
}
BENCHMARK(BM_RingPushPop);

// A producer and a consumer thread moving packets through the ring as fast as they can.
void BM_RingTwoThreads(benchmark::State& state) {
    constexpr size_t kPackets = 200'000;
    std::vector<uint8_t> data(kFrames * 8, 1);
    for (auto _ : state) {
        // A new ring and pipe per iteration, so each run starts empty.
        CaptureRing ring(256, kFrames * 8);
        auto pipe = orvex::wake::WakePipe::create().value();
        std::thread consumer([&] {
            CaptureChunkBuffer buffer;
            // Counts only pops that took a packet; empty polls spin.
            for (size_t got = 0; got < kPackets;)
                if (ring.pop_into(buffer).taken) ++got;
        });
        PlaneInput planes[] = {{data.data(), data.size(), 2}};
        // A push that isn't `Stored` (for example, a full ring) is retried, so both sides move
        // exactly `kPackets`.
        for (size_t sent = 0; sent < kPackets;)
            if (ring.push(planes, kFrames, PacketTiming{}, pipe).kind == PushOutcome::Kind::Stored) ++sent;
        consumer.join();
    }
    state.SetBytesProcessed(int64_t(state.iterations() * kPackets * data.size()));
}
BENCHMARK(BM_RingTwoThreads)->Unit(benchmark::kMillisecond)->UseRealTime();

// Decoding one 512-frame stereo packet, by format and layout.
void BM_Decode(benchmark::State& state) {
    const uint32_t bits = uint32_t(state.range(0));
    const bool is_float = state.range(1) != 0;
    const bool planar = state.range(2) != 0;
    const bool big = state.range(3) != 0;
    coreaudio::AudioStreamBasicDescription f{};
    f.mSampleRate = 48000;
    f.mFormatID = coreaudio::kAudioFormatLinearPCM;
    f.mFormatFlags = (is_float ? coreaudio::kAudioFormatFlagIsFloat : coreaudio::kAudioFormatFlagIsSignedInteger) |
                     coreaudio::kAudioFormatFlagIsPacked | (planar ? coreaudio::kAudioFormatFlagIsNonInterleaved : 0) |
                     (big ? coreaudio::kAudioFormatFlagIsBigEndian : 0);
    f.mBitsPerChannel = bits;
    f.mChannelsPerFrame = 2;
    // Bytes per plane: 16-bit interleaved is 512 × 2 × 2 = 2048; 64-bit planar is 512 × 8 = 4096
    // per plane, 8192 in all.
    const size_t plane_bytes = size_t(kFrames) * bits / 8 * (planar ? 1 : 2);
    CaptureChunkBuffer buffer;
    buffer.frames = kFrames;
    buffer.bytes.assign(plane_bytes * (planar ? 2 : 1), 0x11);
    // The second plane starts where the first ends, each with one channel; interleaved data is one
    // plane of two channels.
    if (planar) buffer.planes = {{0, plane_bytes, 1}, {plane_bytes, plane_bytes, 1}};
    else buffer.planes = {{0, plane_bytes, 2}};
    std::vector<float> left, right;
    // Built once, so the loop times only the decode; `left` and `right` are reused across calls.
    CapturedAudioChunk chunk(buffer, f);
    for (auto _ : state) benchmark::DoNotOptimize(chunk.decode_stereo_f32(left, right));
    state.SetItemsProcessed(int64_t(state.iterations()) * kFrames);
}
BENCHMARK(BM_Decode)
    ->ArgNames({"bits", "float", "planar", "big"})
    ->Args({32, 1, 0, 0})
    ->Args({32, 1, 1, 0})
    ->Args({64, 1, 1, 0})
    ->Args({16, 0, 0, 0})
    ->Args({24, 0, 0, 1})
    ->Args({32, 0, 0, 0});

// From a signal on one thread to the return of a waiting wait() on another, measured as half a
// ping-pong round trip.
void BM_WakeLatency(benchmark::State& state) {
    constexpr size_t kRounds = 20'000;
    std::vector<uint32_t> ns(kRounds);
    for (auto _ : state) {
        auto ping = orvex::wake::WakePipe::create().value();
        auto pong = orvex::wake::WakePipe::create().value();
        std::thread echo([&] {
            for (size_t i = 0; i < kRounds; ++i) {
                // Waits with no timeout, so each round blocks until the main thread signals.
                ping.wait(std::nullopt);
                pong.signal();
            }
        });
        for (size_t i = 0; i < kRounds; ++i) {
            auto t0 = Clock::now();
            ping.signal();
            pong.wait(std::nullopt);
            // Half of the round trip: a 10 µs round trip records 5000 ns.
            ns[i] = uint32_t(std::chrono::duration_cast<std::chrono::nanoseconds>(Clock::now() - t0).count() / 2);
        }
        echo.join();
    }
    Percentiles p = percentiles(ns);
    state.counters["median_ns"] = p.median;
    state.counters["p99_ns"] = p.p99;
    state.counters["worst_ns"] = p.worst;
}
// One pass of 20,000 rounds; the percentiles come from those.
BENCHMARK(BM_WakeLatency)->Iterations(1)->Unit(benchmark::kMillisecond)->UseRealTime();

}  // namespace
