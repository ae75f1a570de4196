/*
 * Builds the fixed axes that psychoacoustic frames carry, each as a new shared array, and converts
 * sone to phon. The linear axes multiply the index by the step instead of accumulating it, so no
 * rounding error builds up along the axis.
 */
#include "analysis/store/psychoacoustic_frames.hpp"

#include <algorithm>
#include <cmath>

#include "util/numeric.hpp"

namespace analysis::store {

namespace {

// first, first + step, ... (n values), each an exact product in 32-bit floats.
SharedF32 linear_axis(std::size_t n, float first, float step) {
    std::vector<float> axis(n);
    for (std::size_t k = 0; k < n; ++k) axis[k] = first + static_cast<float>(k) * step;
    return share(std::move(axis));
}

}  // namespace

SharedF32 bark_axis() {
    std::vector<float> axis(kBarkAxisPoints);
    for (std::size_t k = 0; k < axis.size(); ++k) axis[k] = static_cast<float>(k + 1) * 0.1f;
    return share(std::move(axis));
}

SharedF32 roughness_channel_axis() { return linear_axis(kRoughnessChannels, 0.5f, 0.5f); }

SharedF32 modulation_band_centres() { return linear_axis(kModulationBands, 0.5f, 1.0f); }

SharedF32 pitch_axis() {
    std::vector<float> axis(kPitchAxisPoints);
    for (std::size_t k = 0; k < axis.size(); ++k) {
        axis[k] = 27.5f * std::exp2(static_cast<float>(k) / 144.0f);
    }
    return share(std::move(axis));
}

SharedF32 tonality_band_centres() {
    std::vector<float> axis(kTonalityBands);
    for (std::size_t i = 0; i < axis.size(); ++i) {
        const double z = static_cast<double>(i + 1) * 0.5;
        axis[i] = static_cast<float>(506.3590852904821 * std::sinh(0.1618 * z));
    }
    return share(std::move(axis));
}

SharedF32 modulation_frequency_axis(float sample_rate, uint64_t hop) {
    // Example: 48000 Hz and hop 512 give df = 48000 / 512 / 256 = 0.3662 Hz and floor(32 / df) =
    // 87 points, the last at 31.86 Hz. The two maxes keep a zero rate or hop from dividing by
    // zero.
    const float df = util::max_num(sample_rate, 1.0f) / static_cast<float>(std::max<uint64_t>(hop, 1)) / 256.0f;
    // When df exceeds 32 Hz the floor is 0, and the clamp still leaves a single point at df.
    const auto n = std::clamp<uint64_t>(util::saturating_cast<uint64_t>(std::floor(32.0f / df)), 1, 127);
    std::vector<float> axis(n);
    for (uint64_t k = 0; k < n; ++k) axis[k] = static_cast<float>(k + 1) * df;
    return share(std::move(axis));
}

float loudness_level_phon(float sone) {
    // Just below 1 sone the lower branch gives 40 x 1.0005^0.35, about 40.007 phon, against
    // exactly 40 at 1 sone.
    if (sone >= 1.0f) return 40.0f + 10.0f * std::log2(sone);
    return 40.0f * std::pow(util::max_num(sone, 0.0f) + 0.0005f, 0.35f);
}

}  // namespace analysis::store
