/*
 * Builds by hand the shared records that one capture callback works on: a ring, statistics, a
 * control holding a wake pipe, and the stream format. A test can then call capture_io_proc on
 * these records directly and inspect the result through a CaptureReader made from the same shared
 * pointers. Buffers supplies the AudioBufferList for such a call, with owned, patterned sample
 * storage and optionally a null data pointer per buffer.
 */
#pragma once
// A capture's shared records built by hand around the IO procedure, and buffer lists to call it with.
#include <unistd.h>

#include <memory>
#include <mutex>
#include <vector>

#include "orvex/capture/io_proc.hpp"
#include "orvex/capture/reader.hpp"
#include "platform/coreaudio/control.hpp"

namespace orvex_test {

using namespace orvex::capture;
using coreaudio::AudioBufferList;
using coreaudio::AudioStreamBasicDescription;

struct IoHarness {
    // By default the ring has 256 slots of 32768 bytes each.
    explicit IoHarness(const AudioStreamBasicDescription& format, size_t slots = 256, size_t slot_bytes = 32768) {
        state.ring = std::make_shared<CaptureRing>(slots, slot_bytes);
        state.stats = std::make_shared<CaptureStatsInner>();
        state.control = std::make_shared<CaptureControl>(orvex::wake::WakePipe::create().value());
        state.format = format;
        pop_mutex = std::make_shared<std::mutex>();
    }
    // Every call builds a fresh reader over the same ring, pop mutex, stats and control, so
    // stats() and status() reflect what the procedure has written up to that moment.
    CaptureReader reader() const { return CaptureReader(state.ring, pop_mutex, state.stats, state.control, state.format); }
    CaptureStats stats() const { return reader().stats(); }
    CaptureStatus status() const { return reader().status(); }

    void call(const AudioBufferList* list, const coreaudio::AudioTimeStamp* now = nullptr,
              const coreaudio::AudioTimeStamp* input_time = nullptr) {
        // The harness state is passed as the client data pointer, with device id 1 and null output
        // lists.
        capture_io_proc(1, now, list, input_time, nullptr, nullptr, &state);
    }
    // Bytes waiting in the control's wake pipe (drained).
    size_t drain_wake_bytes() const {
        size_t n = 0;
        unsigned char buf[64];
        // Counts every byte read until read stops returning data, which leaves the pipe empty for
        // the next check.
        for (ssize_t r; (r = read(state.control->wake.read_fd(), buf, sizeof buf)) > 0;) n += size_t(r);
        return n;
    }

    CallbackState state;
    std::shared_ptr<std::mutex> pop_mutex;
};

// A buffer list with owned sample storage.
struct Buffers {
    struct Shape {
        uint32_t channels;
        uint32_t bytes;
        bool null_data = false;
    };
    explicit Buffers(std::vector<Shape> shapes) {
        list.mNumberBuffers = uint32_t(shapes.size());
        data.resize(shapes.size());
        for (size_t i = 0; i < shapes.size(); ++i) {
            data[i].resize(shapes[i].bytes);
            // Each byte holds i*31+k truncated to eight bits, so the buffers differ in content and
            // a test can tell which one a copy came from.
            for (size_t k = 0; k < data[i].size(); ++k) data[i][k] = uint8_t(i * 31 + k);
            // null_data keeps the declared channel count and byte size while giving the buffer a
            // null pointer.
            list.mBuffers[i] = {shapes[i].channels, shapes[i].bytes, shapes[i].null_data ? nullptr : data[i].data()};
        }
    }
    const AudioBufferList* get() { return list.list(); }
    coreaudio::AudioBufferListStorage<12> list;
    std::vector<std::vector<uint8_t>> data;
};

inline AudioStreamBasicDescription stereo_f32(bool interleaved = true) {
    return coreaudio::control::float32_format(48000.0, 2, interleaved);
}

}  // namespace orvex_test
