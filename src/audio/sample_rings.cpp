#include "audio/sample_rings.hpp"

#include <algorithm>

// The fences below pair the writer's cell stores with the reader's overwrite re-check. Plain
// release/acquire on the totals orders the cells *before* a publication; these fences also order
// the cells written *after* one, which the re-check relies on. They cost nothing on x86.
// ThreadSanitizer does not model fences; every shared access here is atomic, so it has no race to
// miss.
#if defined(__GNUC__) && !defined(__clang__) && __GNUC__ >= 12
#pragma GCC diagnostic ignored "-Wtsan"
#endif

namespace audio {

AudioBuffer::AudioBuffer(size_t capacity)
    : capacity_(capacity), margin_(capacity / 8), cells_(new std::atomic<float>[capacity]) {
    for (size_t i = 0; i < capacity_; ++i) cells_[i].store(0.0f, std::memory_order_relaxed);
}

void AudioBuffer::write_chunk(std::span<const float> samples) {
    if (capacity_ == 0 || samples.empty()) return;
    size_t w = write_index_.load(std::memory_order_relaxed);
    size_t f = filled_.load(std::memory_order_relaxed);
    const uint64_t t = total_written_.load(std::memory_order_relaxed);

    // A reader that sees one of these cells must also see every earlier publication.
    std::atomic_thread_fence(std::memory_order_release);
    for (float s : samples) {
        cells_[w].store(s, std::memory_order_relaxed);
        if (++w == capacity_) w = 0;
    }
    f = std::min(capacity_, f + std::min(samples.size(), capacity_));

    write_index_.store(w, std::memory_order_release);
    filled_.store(f, std::memory_order_release);
    total_written_.store(t + samples.size(), std::memory_order_release);
    // Pairs with the reader's fence: either it sees this chunk, or this sees it waiting.
    std::atomic_thread_fence(std::memory_order_seq_cst);
    if (reader_waiting_.load(std::memory_order_relaxed)) wait_cv_.notify_one();
}

bool AudioBuffer::wait_written_past(uint64_t since, std::chrono::nanoseconds timeout) const {
    const auto past = [&] { return total_written_.load(std::memory_order_acquire) > since; };
    std::unique_lock lock(wait_mutex_);
    reader_waiting_.store(true, std::memory_order_relaxed);
    std::atomic_thread_fence(std::memory_order_seq_cst);
    const bool arrived = wait_cv_.wait_for(lock, timeout, past);
    reader_waiting_.store(false, std::memory_order_relaxed);
    return arrived;
}

GetSinceResult AudioBuffer::get_since_into(uint64_t since, std::vector<float>& out) const {
    out.clear();
    const uint64_t total = total_written_.load(std::memory_order_acquire);
    if (capacity_ == 0) return {total, 0, total};

    const uint64_t window = readable_window();
    const uint64_t s = std::min(since, total);
    const uint64_t oldest = total - std::min(window, total);
    const uint64_t start = std::max(oldest, s);
    uint64_t skipped = start - s;
    const uint64_t count = total - start;
    if (count == 0) return {total, skipped, total};

    out.resize(count);
    const size_t begin = static_cast<size_t>(start % capacity_);
    const size_t head = std::min<size_t>(count, capacity_ - begin);
    for (size_t j = 0; j < head; ++j) out[j] = cells_[begin + j].load(std::memory_order_relaxed);
    for (size_t j = head; j < count; ++j) out[j] = cells_[j - head].load(std::memory_order_relaxed);

    if (after_copy_hook_) after_copy_hook_();

    // Anything below `safe` may have been reached by a write in progress during the copy.
    std::atomic_thread_fence(std::memory_order_acquire);
    const uint64_t total2 = total_written_.load(std::memory_order_acquire);
    const uint64_t reach = total2 + margin_;
    const uint64_t safe = reach > capacity_ ? reach - capacity_ : 0;
    uint64_t first = start;
    if (safe > start) {
        const uint64_t d = std::min(count, safe - start);
        out.erase(out.begin(), out.begin() + static_cast<ptrdiff_t>(d));
        skipped += d;
        first = start + d;
    }
    return {total, skipped, first};
}

void AudioBuffer::get_latest_into(std::span<float> out) const {
    const size_t n = out.size();
    if (n == 0) return;
    if (capacity_ == 0) {
        std::fill(out.begin(), out.end(), 0.0f);
        return;
    }
    const size_t f = filled_.load(std::memory_order_acquire);
    const size_t w = write_index_.load(std::memory_order_acquire);
    const size_t m = std::min(f, n);
    size_t cell = (capacity_ - m + w) % capacity_;
    for (size_t j = 0; j < m; ++j) {
        out[j] = cells_[cell].load(std::memory_order_relaxed);
        if (++cell == capacity_) cell = 0;
    }
    std::fill(out.begin() + static_cast<ptrdiff_t>(m), out.end(), 0.0f);
}

}  // namespace audio
