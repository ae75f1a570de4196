/*
 * Compares, builds and prints analysis epochs. SceneGpuResources::assemble uses the equality below
 * to refuse a GPU stream whose last upload stands elsewhere than the CPU view.
 */
#include "scene/frame.hpp"

#include <bit>

#include "util/text.hpp"

namespace scene {

bool operator==(const AnalysisEpoch& a, const AnalysisEpoch& b) {
    // The bit comparison makes 0.0 and -0.0 unequal, and makes a NaN equal to itself when the bits
    // match.
    return a.sample_index == b.sample_index && a.hop_index == b.hop_index && a.hop_size == b.hop_size &&
           std::bit_cast<uint32_t>(a.sample_rate_hz) == std::bit_cast<uint32_t>(b.sample_rate_hz);
}

AnalysisEpoch AnalysisEpoch::at(uint64_t sample_index, uint64_t hop_size, float sample_rate_hz) {
    // The zero-hop guard avoids a division by zero. For example, sample 1024 with hop 512 gives
    // hop index 2.
    return {sample_index, hop_size == 0 ? 0 : sample_index / hop_size, hop_size, sample_rate_hz};
}

std::string debug_text(const AnalysisEpoch& epoch) {
    return "AnalysisEpoch { sample_index: " + std::to_string(epoch.sample_index) +
           ", hop_index: " + std::to_string(epoch.hop_index) + ", hop_size: " + std::to_string(epoch.hop_size) +
           ", sample_rate_hz: " + util::debug_float(epoch.sample_rate_hz) + " }";
}

}  // namespace scene
