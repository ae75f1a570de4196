#pragma once
// Bounded history of frames, oldest first. A vector used as a ring: storage for the whole capacity
// is reserved up front, so the publisher's working histories never reallocate, and a copy
// duplicates only the frames it holds (frame headers; their payload arrays are shared).
#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <iterator>
#include <utility>
#include <vector>

namespace analysis::store {

template <class T>
class RingHistory {
public:
    using value_type = T;

    // Capacity 0: the feature is off and nothing is ever stored.
    RingHistory() = default;
    explicit RingHistory(uint64_t capacity) : capacity_(capacity) {
        slots_.reserve(static_cast<std::size_t>(std::max<uint64_t>(capacity, 1)));
    }

    // Appends a frame, dropping the oldest one when full; with capacity 0 the frame is released.
    void push(T frame) {
        if (capacity_ == 0) return;
        if (slots_.size() < capacity_) {
            slots_.push_back(std::move(frame));  // still filling: the oldest frame sits at slot 0
            return;
        }
        slots_[oldest_] = std::move(frame);
        oldest_ = (oldest_ + 1) % slots_.size();
    }

    uint64_t capacity() const { return capacity_; }
    std::size_t size() const { return slots_.size(); }
    bool empty() const { return slots_.empty(); }

    // i = 0 is the oldest frame.
    const T& operator[](std::size_t i) const { return slots_[(oldest_ + i) % slots_.size()]; }
    const T& oldest() const { return (*this)[0]; }
    const T& newest() const { return (*this)[slots_.size() - 1]; }

    class const_iterator {
    public:
        using iterator_category = std::forward_iterator_tag;
        using value_type = T;
        using difference_type = std::ptrdiff_t;
        using pointer = const T*;
        using reference = const T&;

        const_iterator() = default;
        const_iterator(const RingHistory* ring, std::size_t i) : ring_(ring), i_(i) {}
        reference operator*() const { return (*ring_)[i_]; }
        pointer operator->() const { return &(*ring_)[i_]; }
        const_iterator& operator++() {
            ++i_;
            return *this;
        }
        const_iterator operator++(int) {
            auto before = *this;
            ++i_;
            return before;
        }
        friend bool operator==(const const_iterator& a, const const_iterator& b) { return a.i_ == b.i_; }

    private:
        const RingHistory* ring_ = nullptr;
        std::size_t i_ = 0;
    };

    // Oldest to newest.
    const_iterator begin() const { return {this, 0}; }
    const_iterator end() const { return {this, slots_.size()}; }

private:
    std::vector<T> slots_;
    std::size_t oldest_ = 0;  // slot of the oldest frame once the ring is full
    uint64_t capacity_ = 0;
};

}  // namespace analysis::store
