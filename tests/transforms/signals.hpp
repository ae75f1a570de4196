#pragma once
// Test input shared by the transform tests.
#include <cstddef>
#include <cstdint>
#include <random>
#include <vector>

namespace test_signals {

// Uniform noise in [-1, 1), the same for the same seed.
inline std::vector<float> random_signal(size_t n, uint32_t seed) {
    std::mt19937 gen(seed);
    std::uniform_real_distribution<float> dist(-1.0f, 1.0f);
    std::vector<float> v(n);
    for (auto& x : v) x = dist(gen);
    return v;
}

}  // namespace test_signals
