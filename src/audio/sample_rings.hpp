#pragma once
// The pair of lock-free sample rings between the capture backend (one writer) and its readers
// (the analysis thread, the frame routine's scope copy). The writer never waits: it overwrites
// the oldest samples, and a reader that falls behind is told how many samples it lost.
//
// Samples are addressed by absolute index (the count of samples written before them). Only the
// newest N - N/8 samples are readable: the last eighth is the room a writer may be filling
// before it publishes, so a read of that window cannot race a write in progress.
#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstddef>
#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>
#include <span>
#include <vector>

namespace audio {

// Result of AudioBuffer::get_since_into: the delivered samples are [first, total).
struct GetSinceResult {
    uint64_t total = 0;    // total_written at the start of the call
    uint64_t skipped = 0;  // samples between `since` and `first` the caller will never get
    uint64_t first = 0;    // absolute index of out[0]
    bool operator==(const GetSinceResult&) const = default;
};

// One ear's ring of N 32-bit float cells.
class AudioBuffer {
public:
    explicit AudioBuffer(size_t capacity);
    AudioBuffer(const AudioBuffer&) = delete;
    AudioBuffer& operator=(const AudioBuffer&) = delete;

    size_t capacity() const { return capacity_; }
    // Room reserved for a write in progress, N / 8.
    size_t margin() const { return margin_; }
    // Newest samples a reader may get, N - N / 8.
    size_t readable_window() const { return capacity_ - margin_; }

    // Writer only. Appends the chunk and publishes it at once. Allocates nothing, never blocks.
    // Writers keep each chunk within margin() samples (at least one sample) so readers can trust
    // the readable window.
    void write_chunk(std::span<const float> samples);

    // Absolute index of the next sample to be written (acquire).
    uint64_t total_written() const { return total_written_.load(std::memory_order_acquire); }

    // Reader: sleeps until samples from `since` on were written, or for at most `timeout`; true
    // when they were. The writer wakes a sleeping reader after each chunk without taking a lock,
    // so a wake that slips past the reader costs it at most `timeout`. One waiting reader.
    bool wait_written_past(uint64_t since, std::chrono::nanoseconds timeout) const;
    // Cells holding written samples, 0..N.
    size_t filled() const { return filled_.load(std::memory_order_acquire); }

    // Replaces `out` with the readable samples from `since` on, oldest first. Reuses the capacity
    // of `out`. Samples the writer may have overwritten during the copy are dropped and counted.
    GetSinceResult get_since_into(uint64_t since, std::vector<float>& out) const;

    // Fills `out` with the newest min(filled, out.size()) samples, oldest first, then zeros.
    // No overwrite check: a display copy tolerates a sample that changes under it.
    void get_latest_into(std::span<float> out) const;

    // Test hook: runs inside get_since_into between the copy and the overwrite re-check. Set it
    // before any reader runs.
    void set_after_copy_hook_for_test(std::function<void()> hook) { after_copy_hook_ = std::move(hook); }

private:
    size_t capacity_;
    size_t margin_;
    std::unique_ptr<std::atomic<float>[]> cells_;
    std::atomic<size_t> write_index_{0};
    std::atomic<size_t> filled_{0};
    std::atomic<uint64_t> total_written_{0};
    mutable std::mutex wait_mutex_;
    mutable std::condition_variable wait_cv_;
    mutable std::atomic<bool> reader_waiting_{false};
    std::function<void()> after_copy_hook_;
};

// The capture's two rings, held through a shared pointer by the capture, its writer and every
// reader. A new capture gets new rings, so absolute indices restart at 0.
struct StereoAudioBuffer {
    explicit StereoAudioBuffer(size_t capacity) : left(capacity), right(capacity) {}
    static std::shared_ptr<StereoAudioBuffer> create(size_t capacity) {
        return std::make_shared<StereoAudioBuffer>(capacity);
    }

    AudioBuffer left;
    AudioBuffer right;

    // Frames the writer knows were lost before they reached the rings (the capture device dropped
    // them); readers add the growth to what they report as lost. Writer only; never blocks.
    void note_lost_frames(uint64_t frames) { lost_frames_.fetch_add(frames, std::memory_order_release); }
    uint64_t lost_frames() const { return lost_frames_.load(std::memory_order_acquire); }

private:
    std::atomic<uint64_t> lost_frames_{0};
};

}  // namespace audio
