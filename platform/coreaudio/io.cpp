// Device IO of the stand-in: IO procedure ids, and one real IO thread per running device that
// fills an input buffer list from the tap's test signal and calls every started procedure.
//
// Contract kept for callers: AudioDeviceStop and AudioDeviceDestroyIOProcID take the lock that
// the IO thread holds for a whole cycle, so once they return 0 the procedure is not called again.
#include <algorithm>
#include <cmath>
#include <cstring>
#include <numbers>

#include "platform/coreaudio/hal_internal.hpp"
#include "platform/coreaudio/mach_time.hpp"
#include "platform/thread.hpp"

namespace coreaudio::hal {
namespace {

using control::BufferFault;
using control::Call;

constexpr size_t kFaultBuffers = 9;  // one more than a tap reader accepts

bool non_interleaved(const AudioStreamBasicDescription& f) { return f.mFormatFlags & kAudioFormatFlagIsNonInterleaved; }

size_t buffer_count(const AudioStreamBasicDescription& f) { return non_interleaved(f) ? f.mChannelsPerFrame : 1; }

// Sizes the sample storage and the buffer list for the format and frames per cycle.
void prepare_buffers(DeviceIo& io) {
    size_t bytes = size_t(io.pacing.frames_per_cycle) * io.format.mBytesPerFrame * buffer_count(io.format);
    io.samples.assign((bytes + 7) / 8 + 1, 0);
    io.list_capacity = std::max(buffer_count(io.format), kFaultBuffers);
    size_t list_bytes = offsetof(AudioBufferList, mBuffers) + io.list_capacity * sizeof(AudioBuffer);
    io.list_words.assign((list_bytes + 7) / 8, 0);
}

void store_sample(uint8_t* out, double v, const AudioStreamBasicDescription& f) {
    const uint32_t bits = f.mBitsPerChannel;
    const bool big = f.mFormatFlags & kAudioFormatFlagIsBigEndian;
    uint8_t raw[8] = {};
    size_t n = bits / 8;
    if (f.mFormatFlags & kAudioFormatFlagIsFloat) {
        if (bits == 32) {
            float x = float(v);
            std::memcpy(raw, &x, 4);
        } else if (bits == 64) {
            std::memcpy(raw, &v, 8);
        }
    } else if (n >= 1 && n <= 4) {
        const double scale = std::ldexp(1.0, int(bits) - 1);
        double q = std::nearbyint(v * scale);
        q = std::clamp(q, -scale, scale - 1);
        int64_t i = int64_t(q);
        if (!(f.mFormatFlags & kAudioFormatFlagIsSignedInteger)) i += int64_t(scale);  // offset binary
        uint64_t u = uint64_t(i);
        for (size_t k = 0; k < n; ++k) raw[k] = uint8_t(u >> (8 * k));  // little-endian
    }
    if (big) std::reverse(raw, raw + n);
    std::memcpy(out, raw, n);
}

double signal_value(const control::Signal& s, uint64_t frame, uint32_t channel, double rate) {
    switch (s.kind) {
        case control::Signal::Kind::Silence: return 0.0;
        case control::Signal::Kind::Ramp: {
            double v = double(frame % s.period) / double(s.period);
            return (channel % 2) ? -v : v;
        }
        case control::Signal::Kind::Sine:
            return s.amplitude * std::sin(2.0 * std::numbers::pi * s.frequency * double(frame) / rate);
    }
    return 0.0;
}

// Writes one cycle of the signal and returns the buffer list to hand to the procedures.
AudioBufferList* fill_cycle(DeviceIo& io, uint32_t frames) {
    const AudioStreamBasicDescription& f = io.format;
    auto* list = reinterpret_cast<AudioBufferList*>(io.list_words.data());
    AudioBuffer* buffers = list->mBuffers;
    auto* base = reinterpret_cast<uint8_t*>(io.samples.data());
    const size_t sample_bytes = f.mBitsPerChannel / 8;
    const size_t nbuf = buffer_count(f);
    const size_t buffer_bytes = size_t(frames) * f.mBytesPerFrame;
    list->mNumberBuffers = UInt32(nbuf);
    for (size_t b = 0; b < nbuf; ++b) {
        uint8_t* data = base + b * buffer_bytes;
        buffers[b] = {non_interleaved(f) ? 1u : f.mChannelsPerFrame, UInt32(buffer_bytes), data};
        if (sample_bytes == 0) continue;
        const uint32_t channels = non_interleaved(f) ? 1 : f.mChannelsPerFrame;
        for (uint32_t n = 0; n < frames; ++n) {
            for (uint32_t c = 0; c < channels; ++c) {
                uint32_t channel = non_interleaved(f) ? uint32_t(b) : c;
                store_sample(data + size_t(n) * f.mBytesPerFrame + c * sample_bytes,
                             signal_value(io.signal, io.frame_position + n, channel, f.mSampleRate), f);
            }
        }
    }
    switch (std::exchange(io.fault, BufferFault::None)) {
        case BufferFault::None: break;
        case BufferFault::NullBufferList: return nullptr;
        case BufferFault::TooManyBuffers:
            for (size_t b = nbuf; b < kFaultBuffers; ++b) buffers[b] = buffers[0];
            list->mNumberBuffers = UInt32(std::max(nbuf, kFaultBuffers));
            break;
        case BufferFault::NullData: buffers[0].mData = nullptr; break;
        case BufferFault::MismatchedFrames:
            if (nbuf >= 2) buffers[1].mDataByteSize -= f.mBytesPerFrame;
            else {
                buffers[1] = buffers[0];
                buffers[1].mDataByteSize -= f.mBytesPerFrame;
                list->mNumberBuffers = 2;
            }
            break;
    }
    return list;
}

// A live cycle: the frames the server delivered, up to one cycle's worth; nullptr when none.
// Frames the feed had to drop show as a jump of the input sample time, as a device overload would.
AudioBufferList* fill_live_cycle(DeviceIo& io, uint32_t& frames) {
    auto* list = reinterpret_cast<AudioBufferList*>(io.list_words.data());
    auto* base = reinterpret_cast<float*>(io.samples.data());
    const LiveFeedPop pop = live_feed_pop(*io.live, base, io.pacing.frames_per_cycle);
    io.frame_position += pop.dropped_before;
    frames = uint32_t(pop.frames);
    if (frames == 0) return nullptr;
    list->mNumberBuffers = 1;
    list->mBuffers[0] = {io.format.mChannelsPerFrame, UInt32(size_t(frames) * io.format.mBytesPerFrame), base};
    return list;
}

// Returns false when a live device had nothing to deliver (no procedure was called).
bool run_cycle(DeviceIo& io) {
    uint32_t frames = io.pacing.frames_per_cycle;
    AudioBufferList* input = nullptr;
    if (io.live) {
        input = fill_live_cycle(io, frames);
        if (!input) return false;
    } else {
        input = fill_cycle(io, frames);
    }
    const uint64_t host = mach_absolute_time();
    AudioTimeStamp now{};
    now.mSampleTime = double(io.frame_position + frames);
    now.mHostTime = host;
    now.mRateScalar = 1.0;
    now.mFlags = kAudioTimeStampSampleTimeValid | kAudioTimeStampHostTimeValid | kAudioTimeStampRateScalarValid;
    AudioTimeStamp input_time = now;
    input_time.mSampleTime = double(io.frame_position);
    AudioTimeStamp output_time = now;
    AudioBufferListStorage<1> output;  // an input-only device hands procedures an empty output list
    for (auto& entry : io.procs)
        if (entry.started) entry.proc(io.device, &now, input, &input_time, output.list(), &output_time, entry.client);
    io.frame_position += frames;
    return true;
}

std::chrono::nanoseconds cycle_period(const DeviceIo& io) {
    if (io.pacing.period) return *io.pacing.period;
    double rate = io.format.mSampleRate > 0 ? io.format.mSampleRate : 48000.0;
    return std::chrono::nanoseconds(int64_t(1e9 * io.pacing.frames_per_cycle / rate));
}

// A live device hands over everything the server queued since the last wake, a cycle's worth
// at a time, so it never falls behind; an operation waiting for the lock still goes first.
void drain_live(DeviceIo& io) {
    while (io.waiting_ops.load() == 0 && !io.quit && run_cycle(io)) {
        ++io.cycles;
        io.cycle_done.notify_all();
    }
}

// A live device runs when the server delivers, not on a clock: a period's wait would add up to a
// cycle of latency to every sample. It sleeps on the feed's arrivals with the lock released;
// every append, stop and operation bumps them, so no wake is lost.
void sleep_until_arrival(DeviceIo& io, std::unique_lock<std::mutex>& lock) {
    LiveFeed& feed = *io.live;
    const uint32_t seen = live_feed_arrivals(feed);
    if (io.quit || io.waiting_ops.load() != 0 || live_feed_available(feed) > 0) return;
    lock.unlock();
    live_feed_wait(feed, seen);
    lock.lock();
}

void io_thread(DeviceIo* io) {
    platform::set_current_thread_name("ca-io-" + std::to_string(io->device));
    std::unique_lock lock(io->mutex);
    auto next = std::chrono::steady_clock::now();
    for (;;) {
        // Operations waiting for the lock go first, so a busy thread never starves a stop.
        io->wake.wait(lock, [&] { return io->waiting_ops.load() == 0 || io->quit; });
        if (io->quit) break;
        if (io->live && !io->pacing.gated) {
            drain_live(*io);
            sleep_until_arrival(*io, lock);
            continue;
        }
        if (io->pacing.gated) {
            io->wake.wait(lock, [&] { return io->quit || (io->budget > 0 && io->waiting_ops.load() == 0); });
            if (io->quit) break;
            --io->budget;
        } else {
            auto period = cycle_period(*io);
            next += period;
            auto now = std::chrono::steady_clock::now();
            // After a stall, do not burst to catch up: a synthetic device would run ahead of real
            // time.
            if (next < now - 8 * period) next = now;
            io->wake.wait_until(lock, next, [&] { return io->quit; });
            if (io->quit) break;
            if (io->waiting_ops.load() != 0) continue;
        }
        if (!run_cycle(*io)) continue;
        ++io->cycles;
        io->cycle_done.notify_all();
    }
}

bool any_started(const DeviceIo& io) {
    for (auto& e : io.procs)
        if (e.started) return true;
    return false;
}

// Starts or stops the thread to match whether any procedure is started. Holds op_mutex.
void sync_thread(DeviceIo& io) {
    bool want;
    {
        OpLock l(io);
        want = any_started(io);
        if (want && !io.thread.joinable()) {
            io.quit = false;
            io.thread = std::thread(io_thread, &io);
            return;
        }
        if (!want && io.thread.joinable()) io.quit = true;
    }
    if (!want && io.thread.joinable()) io.thread.join();
}

}  // namespace

std::shared_ptr<DeviceIo> make_device_io(AudioObjectID device, const AudioStreamBasicDescription& format,
                                         const control::Signal& signal, const control::IoPacing& pacing) {
    auto io = std::make_shared<DeviceIo>();
    io->device = device;
    io->format = format;
    io->signal = signal;
    io->pacing = pacing;
    prepare_buffers(*io);
    return io;
}

void teardown_device_io(DeviceIo& io) {
    std::lock_guard op(io.op_mutex);
    {
        OpLock l(io);
        io.procs.clear();
    }
    sync_thread(io);
}

void set_device_io_format(DeviceIo& io, const AudioStreamBasicDescription& format) {
    OpLock l(io);
    io.format = format;
    prepare_buffers(io);
}

void set_device_io_signal(DeviceIo& io, const control::Signal& signal) {
    OpLock l(io);
    io.signal = signal;
}

void set_device_io_pacing(DeviceIo& io, const control::IoPacing& pacing) {
    OpLock l(io);
    io.pacing = pacing;
    prepare_buffers(io);
}

size_t count_procs(DeviceIo& io, bool started_only) {
    OpLock l(io);
    size_t n = 0;
    for (auto& e : io.procs) n += !started_only || e.started;
    return n;
}

}  // namespace coreaudio::hal

namespace coreaudio {

using control::Call;

OSStatus AudioDeviceCreateIOProcID(AudioObjectID device, AudioDeviceIOProc proc, void* client, AudioDeviceIOProcID* out) {
    if (auto fault = hal::take_fault(Call::CreateIOProcID, device, 0)) {
        hal::record_call(Call::CreateIOProcID, device, 0, *fault);
        return *fault;
    }
    auto io = hal::device_io(device);
    OSStatus status = kAudioHardwareNoError;
    if (!proc || !out) status = kAudioHardwareIllegalOperationError;
    else if (!io) status = kAudioHardwareBadDeviceError;
    else if (hal::take_null_id(Call::CreateIOProcID)) *out = nullptr;
    else {
        static std::atomic<uintptr_t> next_token{0x1000};
        auto token = reinterpret_cast<AudioDeviceIOProcID>(next_token.fetch_add(0x10));
        std::lock_guard op(io->op_mutex);
        hal::OpLock l(*io);
        io->procs.push_back({token, proc, client, false});
        *out = token;
    }
    hal::record_call(Call::CreateIOProcID, device, 0, status);
    return status;
}

namespace {
// One change to a registered procedure, under the device's IO lock; the IO thread then runs
// exactly while some procedure is started.
template <class Change>
OSStatus change_proc(Call call, AudioObjectID device, AudioDeviceIOProcID proc_id, Change change) {
    if (auto fault = hal::take_fault(call, device, 0)) {
        hal::record_call(call, device, 0, *fault);
        return *fault;
    }
    auto io = hal::device_io(device);
    OSStatus status = kAudioHardwareNoError;
    if (!io) status = kAudioHardwareBadDeviceError;
    else {
        std::lock_guard op(io->op_mutex);
        {
            hal::OpLock l(*io);
            auto it = std::find_if(io->procs.begin(), io->procs.end(), [&](auto& e) { return e.id == proc_id; });
            if (it == io->procs.end()) status = kAudioHardwareIllegalOperationError;
            else change(io->procs, it);
        }
        hal::sync_thread(*io);
    }
    hal::record_call(call, device, 0, status);
    return status;
}
}  // namespace

OSStatus AudioDeviceDestroyIOProcID(AudioObjectID device, AudioDeviceIOProcID proc_id) {
    return change_proc(Call::DestroyIOProcID, device, proc_id, [](auto& procs, auto it) { procs.erase(it); });
}

OSStatus AudioDeviceStart(AudioObjectID device, AudioDeviceIOProcID proc_id) {
    return change_proc(Call::DeviceStart, device, proc_id, [](auto&, auto it) { it->started = true; });
}

OSStatus AudioDeviceStop(AudioObjectID device, AudioDeviceIOProcID proc_id) {
    return change_proc(Call::DeviceStop, device, proc_id, [](auto&, auto it) { it->started = false; });
}
}  // namespace coreaudio
