#pragma once
// Counts global operator new calls while `counting` is set, for tests that check a hop allocates
// nothing. Include it from exactly one source file of a test executable: it replaces the global
// allocation functions.
#include <atomic>
#include <cstdlib>
#include <new>

namespace allocation_counter {
inline std::atomic<bool> counting{false};
inline std::atomic<long> allocations{0};
}  // namespace allocation_counter

// GCC pairs gtest's allocations with these replacements and warns about malloc/free; they match.
#pragma GCC diagnostic ignored "-Wmismatched-new-delete"
void* operator new(std::size_t size) {
    if (allocation_counter::counting.load(std::memory_order_relaxed)) {
        allocation_counter::allocations.fetch_add(1, std::memory_order_relaxed);
    }
    if (void* p = std::malloc(size == 0 ? 1 : size)) return p;
    throw std::bad_alloc();
}
void operator delete(void* p) noexcept { std::free(p); }
void operator delete(void* p, std::size_t) noexcept { std::free(p); }
