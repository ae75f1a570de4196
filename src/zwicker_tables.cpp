/*
 * Holds the lookups built on the model tables: linear interpolation over Bark band centres,
 * Terhardt's threshold curve, and the range choice for the low-band correction.
 */
#include "zwicker_tables.hpp"

#include <cmath>

namespace zwicker {

float interpolate_band_table(const BandTable& table, float z) {
    const auto& g = kBandCentreBark;
    if (!(z > g[0])) return table[0];
    if (z > g[kCriticalBands - 1]) return table[kCriticalBands - 1];
    for (size_t i = 0; i + 1 < kCriticalBands; ++i) {
        if (z <= g[i + 1]) {
            // The 2^-23 floor keeps the division finite should two adjacent centres coincide.
            float d = std::fmax(g[i + 1] - g[i], 0x1p-23f);
            float t = (z - g[i]) / d;
            return table[i] + t * (table[i + 1] - table[i]);
        }
    }
    return table[kCriticalBands - 1];
}

float threshold_in_quiet_db(float frequency_hz) {
    float x = std::fmax(frequency_hz, 1.0f) / 1000.0f;
    float d = x - 3.3f;
    float x2 = x * x;
    return 3.64f * std::pow(x, -0.8f) - 6.5f * std::exp(-0.6f * (d * d)) + 0.001f * (x2 * x2);
}

size_t low_band_range_index(float level_db, size_t band) {
    for (size_t j = 0; j < 7; ++j) {
        // The range is the first one whose limit, raised by the band's negative reduction, reaches
        // the level.
        if (level_db <= kRap[j] - kDll[j][band]) return j;
    }
    return 7;
}

}  // namespace zwicker
