#pragma once
// FIFO that reuses its storage: popping advances a head index, and the consumed front is
// reclaimed only when the vector would otherwise have to grow. Once it has reached its working
// size it never allocates, which is what per-hop queues need.
#include <cstddef>
#include <vector>

namespace util {

template <class T>
class ReusingQueue {
public:
    void reserve(std::size_t capacity) { items_.reserve(capacity); }
    std::size_t size() const { return items_.size() - head_; }
    bool empty() const { return size() == 0; }
    const T& front() const { return items_[head_]; }
    const T& operator[](std::size_t i) const { return items_[head_ + i]; }

    void push_back(const T& value) {
        if (items_.size() == items_.capacity() && head_ > 0) {
            items_.erase(items_.begin(), items_.begin() + static_cast<std::ptrdiff_t>(head_));
            head_ = 0;
        }
        items_.push_back(value);
    }

    // Popping an empty queue does nothing.
    void pop_front() {
        if (empty()) return;
        ++head_;
        if (head_ == items_.size()) {
            items_.clear();
            head_ = 0;
        }
    }

private:
    std::vector<T> items_;
    std::size_t head_ = 0;
};

}  // namespace util
