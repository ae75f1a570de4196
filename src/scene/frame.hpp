#pragma once
// Where in the analysis stream a frame of the scene stands. The CPU view and every GPU ring carry
// one, and a scene draws only when they agree.
#include <cstdint>
#include <string>

namespace scene {

struct AnalysisEpoch {
    uint64_t sample_index = 0;  // newest STFT or CQT frame index, by the clock rule of the view
    uint64_t hop_index = 0;     // sample_index / hop_size, 0 when hop_size is 0
    uint64_t hop_size = 0;
    float sample_rate_hz = 0.0f;

    // Equal when all four fields are; the rate is compared bit for bit (NaN equals NaN of the same bits).
    friend bool operator==(const AnalysisEpoch& a, const AnalysisEpoch& b);

    // Builds an epoch from a frame index, deriving the hop index.
    static AnalysisEpoch at(uint64_t sample_index, uint64_t hop_size, float sample_rate_hz);
};

// "AnalysisEpoch { sample_index: 1024, hop_index: 2, hop_size: 512, sample_rate_hz: 48000.0 }"
std::string debug_text(const AnalysisEpoch& epoch);

}  // namespace scene
