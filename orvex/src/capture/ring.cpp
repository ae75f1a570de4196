#include "orvex/capture/ring.hpp"

#include <cstring>
#include <limits>

namespace orvex::capture {

CaptureTimestamp CaptureTimestamp::from(const coreaudio::AudioTimeStamp* stamp) noexcept {
    CaptureTimestamp t;
    if (!stamp) return t;
    if (stamp->mFlags & coreaudio::kAudioTimeStampSampleTimeValid) t.sample_time = stamp->mSampleTime;
    if (stamp->mFlags & coreaudio::kAudioTimeStampHostTimeValid) t.host_time = stamp->mHostTime;
    if (stamp->mFlags & coreaudio::kAudioTimeStampRateScalarValid) t.rate_scalar = stamp->mRateScalar;
    if (stamp->mFlags & coreaudio::kAudioTimeStampWordClockTimeValid) t.word_clock_time = stamp->mWordClockTime;
    return t;
}

CaptureRing::CaptureRing(size_t slot_count, size_t max_packet_bytes)
    : slot_count_(slot_count), max_packet_bytes_(max_packet_bytes), slots_(new PacketSlot[slot_count]) {
    for (size_t i = 0; i < slot_count; ++i) slots_[i].data.reset(new uint8_t[max_packet_bytes]());
}

PushOutcome CaptureRing::push(std::span<const PlaneInput> planes, size_t frames, const PacketTiming& timing,
                              const wake::WakePipe& wake) noexcept {
    using Kind = PushOutcome::Kind;
    if (planes.empty()) return {Kind::NoPlanes, 0};
    size_t total = 0;
    for (const PlaneInput& p : planes) {
        if (p.len > std::numeric_limits<size_t>::max() - total)
            return {Kind::TooLarge, std::numeric_limits<size_t>::max()};
        total += p.len;
    }
    PacketSlot& slot = slots_[write_index_];
    if (slot.ready.load(std::memory_order_acquire)) return {Kind::Full, total};
    if (total > max_packet_bytes_ || planes.size() > kMaxPlanes) return {Kind::TooLarge, total};

    size_t offset = 0;
    for (size_t i = 0; i < planes.size(); ++i) {
        if (planes[i].len) std::memcpy(slot.data.get() + offset, planes[i].data, planes[i].len);
        slot.planes[i] = {offset, planes[i].len, planes[i].channels};
        offset += planes[i].len;
    }
    slot.bytes = total;
    slot.frames = frames;
    slot.plane_count = uint32_t(planes.size());
    slot.timing = timing;

    // The packet is readable before the reader is woken: a reader woken first would find nothing
    // and poll the pipe in a busy loop until this thread, perhaps preempted by that very wake,
    // ran again. A reader may take the packet before it is counted; the count then dips below
    // zero for a moment and this push owes no wake byte.
    slot.ready.store(true, std::memory_order_release);
    write_index_ = (write_index_ + 1) % slot_count_;
    if (count_.fetch_add(1, std::memory_order_acq_rel) == 0) wake.signal();
    return {Kind::Stored, total};
}

PopOutcome CaptureRing::pop_into(CaptureChunkBuffer& buffer) {
    PacketSlot& slot = slots_[read_index_];
    if (!slot.ready.load(std::memory_order_acquire)) return {};
    buffer.bytes.resize(slot.bytes);
    if (slot.bytes) std::memcpy(buffer.bytes.data(), slot.data.get(), slot.bytes);
    buffer.planes.assign(slot.planes.begin(), slot.planes.begin() + slot.plane_count);
    buffer.frames = slot.frames;
    buffer.timing = slot.timing;
    slot.ready.store(false, std::memory_order_release);
    read_index_ = (read_index_ + 1) % slot_count_;
    // Wrapping: `before` is 0 when the producer has not counted this packet yet.
    const size_t before = count_.fetch_sub(1, std::memory_order_acq_rel);
    return {true, before == 1};
}

}  // namespace orvex::capture
