/*
 * Builds zero-filled shared frames and the block timing of a windowed frame. For example, position
 * 1024 with window 8192 gives latency 4096, start -3072 and warm_up 0.125; once position reaches
 * the window, warm_up stays at 1.
 */
#include "analysis/store/frames.hpp"

#include <algorithm>

namespace analysis::store {

SharedF32 zero_f32_frame(std::size_t n) { return share(std::vector<float>(n, 0.0f)); }

SharedComplex zero_complex_frame(std::size_t n) { return share(std::vector<Complex32>(n, Complex32{})); }

BlockTiming block_timing(uint64_t position, uint64_t window, uint64_t hop, float sample_rate) {
    BlockTiming t;
    t.position = position;
    t.window = window;
    t.hop = hop;
    t.latency = window / 2;
    // Both values are cast to signed first, so start goes negative instead of wrapping.
    t.start = static_cast<int64_t>(position) - static_cast<int64_t>(t.latency);
    t.sample_rate = sample_rate;
    t.warm_up = window == 0
        ? 1.0f
        : static_cast<float>(std::min(1.0, static_cast<double>(position) / static_cast<double>(window)));
    return t;
}

}  // namespace analysis::store
