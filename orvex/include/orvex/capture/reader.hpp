#pragma once
// The consumer side of a running capture: waits for packets with a time limit, decodes them to
// stereo 32-bit float samples, and reports counters, health and status.
#include <chrono>
#include <cstdint>
#include <memory>
#include <mutex>
#include <optional>
#include <vector>

#include "orvex/audio_format.hpp"
#include "orvex/capture/control.hpp"
#include "orvex/capture/ring.hpp"
#include "orvex/error.hpp"

namespace orvex::capture {

struct CaptureStatus {
    enum class Kind : uint8_t { Running, Stopped, Failed };
    Kind kind = Kind::Running;
    CaptureFailure failure;  // Failed only

    static CaptureStatus of_state(uint8_t state);
    bool operator==(const CaptureStatus& o) const { return kind == o.kind && (kind != Kind::Failed || failure == o.failure); }
    std::string debug() const;  // "Running", "Stopped", "Failed(FormatChanged)"
};

// A copy of the eleven counters, in their order.
struct CaptureStats {
    uint64_t callbacks = 0;
    uint64_t frames = 0;
    uint64_t packets = 0;
    uint64_t bytes = 0;
    uint64_t dropped_packets = 0;
    uint64_t dropped_frames = 0;
    uint64_t dropped_bytes = 0;
    uint64_t oversized_packets = 0;
    uint64_t rejected_callbacks = 0;
    uint64_t largest_packet_bytes = 0;
    std::optional<uint64_t> last_callback_host_time;  // absent while none was seen
    bool operator==(const CaptureStats&) const = default;
};

struct CaptureHealth {
    CaptureStatus status;
    std::optional<uint64_t> last_callback_host_time;
    std::optional<std::chrono::nanoseconds> last_callback_age;
};

// Decodes one sample of a decodable format, in the given byte order, to a 32-bit float.
struct SampleDecoder {
    static float decode(audio_format::SampleFormat format, bool big_endian, const uint8_t* sample);
};

// A view of one read packet: the caller's buffer and the tap's stream description.
class CapturedAudioChunk {
public:
    CapturedAudioChunk(const CaptureChunkBuffer& buffer, const coreaudio::AudioStreamBasicDescription& format)
        : buffer_(&buffer), format_(format) {}
    const CaptureChunkBuffer& buffer() const { return *buffer_; }
    size_t frames() const { return buffer_->frames; }
    const PacketTiming& timing() const { return buffer_->timing; }

    // Decodes into two vectors (emptied first, capacity kept) and returns the frame count. A
    // mono packet is duplicated into both; channels past the second are skipped.
    error::Result<size_t> decode_stereo_f32(std::vector<float>& left, std::vector<float>& right) const;

private:
    const CaptureChunkBuffer* buffer_;
    coreaudio::AudioStreamBasicDescription format_;
};

class CaptureReader {
public:
    CaptureReader(std::shared_ptr<CaptureRing> ring, std::shared_ptr<std::mutex> pop_mutex,
                  std::shared_ptr<CaptureStatsInner> stats, std::shared_ptr<CaptureControl> control,
                  const coreaudio::AudioStreamBasicDescription& format)
        : ring_(std::move(ring)),
          pop_mutex_(std::move(pop_mutex)),
          stats_(std::move(stats)),
          control_(std::move(control)),
          format_(format) {}

    // The next packet, or nothing when none arrived in time or the capture has stopped or failed
    // and its ring is empty (packets stored before that are still handed out first).
    std::optional<CapturedAudioChunk> read_chunk_timeout(CaptureChunkBuffer& buffer, std::chrono::nanoseconds timeout);
    CaptureStats stats() const;
    CaptureHealth health() const;
    CaptureStatus status() const;
    const coreaudio::AudioStreamBasicDescription& format() const { return format_; }

private:
    std::shared_ptr<CaptureRing> ring_;
    std::shared_ptr<std::mutex> pop_mutex_;
    std::shared_ptr<CaptureStatsInner> stats_;
    std::shared_ptr<CaptureControl> control_;
    coreaudio::AudioStreamBasicDescription format_;
};

// How long ago a host time was, by Mach absolute time and its timebase (read once per process).
std::optional<std::chrono::nanoseconds> host_time_age(uint64_t host_time);
// The same with every input given: absent when denom is 0 or now is before host_time; the
// product is taken in 128 bits and saturates at the largest 64-bit count.
std::optional<std::chrono::nanoseconds> host_time_age_at(uint64_t host_time, uint64_t now, uint32_t numer,
                                                         uint32_t denom);

}  // namespace orvex::capture
