#pragma once
// The packet ring between the real-time IO procedure (single producer) and the capture reader
// (single consumer): fixed slots allocated once, handed over by each slot's `ready` flag.
#include <array>
#include <atomic>
#include <cstddef>
#include <cstdint>
#include <memory>
#include <optional>
#include <span>
#include <vector>

#include "orvex/wake.hpp"
#include "platform/coreaudio/types.hpp"

namespace orvex::capture {

// The parts of one Core Audio time stamp kept per packet (each present when its valid bit is set).
struct CaptureTimestamp {
    std::optional<double> sample_time;
    std::optional<uint64_t> host_time;
    std::optional<double> rate_scalar;
    std::optional<uint64_t> word_clock_time;

    static CaptureTimestamp from(const coreaudio::AudioTimeStamp* stamp) noexcept;
    bool operator==(const CaptureTimestamp&) const = default;
};

struct PacketTiming {
    CaptureTimestamp now;
    CaptureTimestamp input_time;
    bool operator==(const PacketTiming&) const = default;
};

struct PlaneDescriptor {
    size_t offset = 0;  // where the plane starts in the packet's bytes
    size_t len = 0;     // its byte length
    uint32_t channels = 0;
    bool operator==(const PlaneDescriptor&) const = default;
};

inline constexpr size_t kMaxPlanes = 8;

// One buffer of an IO call as handed to push.
struct PlaneInput {
    const void* data;
    size_t len;
    uint32_t channels;
};

// The reader's reusable buffer: every successful pop overwrites all four fields.
struct CaptureChunkBuffer {
    PacketTiming timing;
    std::vector<uint8_t> bytes;
    std::vector<PlaneDescriptor> planes;
    size_t frames = 0;
};

struct PacketSlot {
    PacketTiming timing;
    std::array<PlaneDescriptor, kMaxPlanes> planes{};
    std::unique_ptr<uint8_t[]> data;  // capacity max_packet_bytes, zero-filled, never resized
    size_t bytes = 0;
    size_t frames = 0;
    uint32_t plane_count = 0;
    std::atomic<bool> ready{false};
};

struct PushOutcome {
    enum class Kind : uint8_t { Stored, Full, TooLarge, NoPlanes };
    Kind kind;
    size_t bytes;  // the packet's total bytes (the largest value when the sum overflowed)
};

struct PopOutcome {
    bool taken = false;
    bool emptied = false;  // this pop took the last stored packet
};

class CaptureRing {
public:
    CaptureRing(size_t slot_count, size_t max_packet_bytes);
    CaptureRing(const CaptureRing&) = delete;
    CaptureRing& operator=(const CaptureRing&) = delete;

    // Producer side only. Never blocks, locks or allocates; writes one wake byte when the ring
    // goes from empty to holding a packet.
    PushOutcome push(std::span<const PlaneInput> planes, size_t frames, const PacketTiming& timing,
                     const wake::WakePipe& wake) noexcept;
    // Consumer side only (callers serialise their pops).
    PopOutcome pop_into(CaptureChunkBuffer& buffer);

    size_t slot_count() const { return slot_count_; }
    size_t max_packet_bytes() const { return max_packet_bytes_; }
    // Packets stored and not yet taken, once no push is under way (a pop that overtakes a push's
    // count leaves it one below zero, wrapped, until that push ends).
    size_t count() const { return count_.load(std::memory_order_acquire); }

private:
    size_t slot_count_;
    size_t max_packet_bytes_;
    std::unique_ptr<PacketSlot[]> slots_;
    size_t write_index_ = 0;  // producer only
    alignas(64) size_t read_index_ = 0;  // consumer only
    alignas(64) std::atomic<size_t> count_{0};
};

}  // namespace orvex::capture
