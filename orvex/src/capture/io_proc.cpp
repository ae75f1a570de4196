/*
 * The real-time input callback: it checks each Core Audio buffer list against the capture format,
 * pushes valid packets into the ring, and keeps the counters the reader reports. Every path
 * returns status 0. Problems are recorded instead as counter updates and as a failure marked on
 * the shared control. The callback reaches the ring, stats, control and format through the
 * CallbackState passed as client data. park_callback_state moves such states into a process-wide
 * list that nothing here ever removes from, so their memory stays valid for the life of the
 * process.
 */
#include "orvex/capture/io_proc.hpp"

#include <array>
#include <limits>
#include <mutex>
#include <vector>

namespace orvex::capture {
namespace {

using coreaudio::AudioBuffer;

constexpr auto relaxed = std::memory_order_relaxed;

// Clamps at the largest size_t instead of wrapping, so a running byte total never falls back to a
// small number.
size_t saturating_add(size_t a, size_t b) {
    return b > std::numeric_limits<size_t>::max() - a ? std::numeric_limits<size_t>::max() : a + b;
}

// Counts the rejected callback as one dropped packet, with whatever frames and bytes were known
// when it was rejected, then records the rejection through control->mark_failure.
void reject(const CallbackState& s, CaptureCallbackRejection rejection, uint64_t frames, uint64_t bytes) noexcept {
    CaptureStatsInner& st = *s.stats;
    st.rejected_callbacks.fetch_add(1, relaxed);
    st.dropped_packets.fetch_add(1, relaxed);
    st.dropped_frames.fetch_add(frames, relaxed);
    st.dropped_bytes.fetch_add(bytes, relaxed);
    s.control->mark_failure(CaptureFailure::rejected(rejection));
}

// A lock-free maximum: a failed compare_exchange_weak reloads current, so the loop ends once the
// stored value is at least candidate or the swap succeeds. A spurious failure only repeats the
// check.
void raise_to(std::atomic<uint64_t>& value, uint64_t candidate) noexcept {
    uint64_t current = value.load(relaxed);
    while (candidate > current && !value.compare_exchange_weak(current, candidate, relaxed)) {
    }
}

struct ParkedList {
    std::mutex mutex;
    std::vector<CallbackState*> states;
};

// The list sits on the heap behind a static pointer and is never destroyed, so no destructor runs
// for it at exit.
ParkedList& parked() {
    static ParkedList* list = new ParkedList;  // lives for the whole process, like the states in it
    return *list;
}

}  // namespace

coreaudio::OSStatus capture_io_proc(coreaudio::AudioObjectID, const coreaudio::AudioTimeStamp* now,
                                    const coreaudio::AudioBufferList* input_data,
                                    const coreaudio::AudioTimeStamp* input_time, coreaudio::AudioBufferList*,
                                    const coreaudio::AudioTimeStamp*, void* client_data) {
    // Without client data there is no state to report into, so the callback does nothing.
    if (!client_data) return 0;
    const CallbackState& s = *static_cast<const CallbackState*>(client_data);
    CaptureStatsInner& st = *s.stats;

    const PacketTiming timing{CaptureTimestamp::from(now), CaptureTimestamp::from(input_time)};
    st.callbacks.fetch_add(1, relaxed);
    // The first stamp's host time is preferred and the input stamp's is the fallback. Zero is
    // never stored, because the reader treats a stored zero as meaning no callback yet.
    const std::optional<uint64_t> host = timing.now.host_time ? timing.now.host_time : timing.input_time.host_time;
    if (host && *host != 0) st.last_callback_host_time.store(*host, relaxed);

    // The counters above are updated before this check, so callbacks that arrive while not running
    // still count and still refresh the host time, but their data is dropped without being
    // recorded as a drop.
    if (s.control->state.load(std::memory_order_acquire) != kStateRunning) return 0;
    if (!input_data) {
        reject(s, CaptureCallbackRejection::NullBufferList, 0, 0);
        return 0;
    }
    const uint32_t bits = s.format.mBitsPerChannel;
    if (bits == 0 || bits % 8 != 0) {
        reject(s, CaptureCallbackRejection::InvalidBufferLayout, 0, 0);
        return 0;
    }
    const uint32_t buffer_count = input_data->mNumberBuffers;
    // An empty buffer list is not a rejection.
    if (buffer_count == 0) return 0;
    if (buffer_count > kMaxPlanes) {
        reject(s, CaptureCallbackRejection::TooManyPlanes, 0, 0);
        return 0;
    }

    const bool non_interleaved = s.format.mFormatFlags & coreaudio::kAudioFormatFlagIsNonInterleaved;
    const AudioBuffer* buffers = input_data->mBuffers;
    std::array<PlaneInput, kMaxPlanes> planes;
    size_t plane_count = 0;
    size_t channel_total = 0;
    size_t byte_total = 0;
    std::optional<uint64_t> frames;
    // Buffers with no bytes are skipped. with_this is the byte total including the current buffer,
    // which the drop counters use if this buffer is rejected.
    for (uint32_t i = 0; i < buffer_count; ++i) {
        const AudioBuffer& b = buffers[i];
        if (b.mDataByteSize == 0) continue;
        const uint64_t with_this = saturating_add(byte_total, b.mDataByteSize);
        if (!b.mData) {
            reject(s, CaptureCallbackRejection::NullBufferData, frames.value_or(0), with_this);
            return 0;
        }
        if (b.mNumberChannels == 0 || (non_interleaved && b.mNumberChannels != 1)) {
            reject(s, CaptureCallbackRejection::InvalidBufferLayout, frames.value_or(0), with_this);
            return 0;
        }
        channel_total += b.mNumberChannels;
        // Example: 2 channels of 24 bits make 6 bytes per frame, so a 3000-byte buffer holds 500
        // frames and a 3001-byte buffer is rejected.
        const uint64_t bytes_per_frame = uint64_t(b.mNumberChannels) * bits / 8;
        if (b.mDataByteSize < bytes_per_frame) {
            reject(s, CaptureCallbackRejection::InvalidBufferLayout, 0, with_this);
            return 0;
        }
        const uint64_t buffer_frames = b.mDataByteSize / bytes_per_frame;
        if (b.mDataByteSize % bytes_per_frame != 0) {
            reject(s, CaptureCallbackRejection::InvalidBufferLayout, buffer_frames, with_this);
            return 0;
        }
        // Every non-empty buffer must hold the same number of frames; on a mismatch the larger
        // count is reported as dropped.
        if (frames && *frames != buffer_frames) {
            reject(s, CaptureCallbackRejection::InconsistentFrameCount, std::max(*frames, buffer_frames), with_this);
            return 0;
        }
        frames = buffer_frames;
        planes[plane_count++] = {b.mData, b.mDataByteSize, b.mNumberChannels};
        byte_total = with_this;
    }
    // When every buffer is empty, nothing is pushed and nothing is counted as dropped.
    if (plane_count == 0) return 0;
    // The channels across all planes must add up to the format's channel count, for example two
    // one-channel planes for a two-channel non-interleaved format.
    if (channel_total != s.format.mChannelsPerFrame) {
        reject(s, CaptureCallbackRejection::InvalidBufferLayout, *frames, byte_total);
        return 0;
    }

    // The control's wake pipe is passed along so the ring can signal the reader.
    const PushOutcome outcome =
        s.ring->push(std::span(planes.data(), plane_count), size_t(*frames), timing, s.control->wake);
    switch (outcome.kind) {
        case PushOutcome::Kind::Stored:
            st.packets.fetch_add(1, relaxed);
            st.frames.fetch_add(*frames, relaxed);
            st.bytes.fetch_add(outcome.bytes, relaxed);
            raise_to(st.largest_packet_bytes, outcome.bytes);
            break;
        // Both outcomes count as a drop; only TooLarge also marks the PacketTooLarge failure.
        case PushOutcome::Kind::Full:
        case PushOutcome::Kind::TooLarge:
            st.dropped_packets.fetch_add(1, relaxed);
            st.dropped_frames.fetch_add(*frames, relaxed);
            st.dropped_bytes.fetch_add(outcome.bytes, relaxed);
            if (outcome.kind == PushOutcome::Kind::TooLarge) {
                st.oversized_packets.fetch_add(1, relaxed);
                s.control->mark_failure(CaptureFailure::of(CaptureFailure::Kind::PacketTooLarge));
            }
            break;
        // NoPlanes changes no counter.
        case PushOutcome::Kind::NoPlanes: break;
    }
    return 0;
}

// Takes ownership and moves the raw pointer into the list. Nothing here deletes it, so a callback
// still holding the pointer keeps reading valid memory.
void park_callback_state(std::unique_ptr<CallbackState> state) {
    if (!state) return;
    ParkedList& list = parked();
    std::lock_guard lock(list.mutex);
    list.states.push_back(state.release());
}

// Reads the size under the same mutex that guards the push.
size_t parked_callback_state_count() {
    ParkedList& list = parked();
    std::lock_guard lock(list.mutex);
    return list.states.size();
}

}  // namespace orvex::capture
