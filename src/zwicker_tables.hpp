#pragma once
// ISO 532-1 data tables of the Zwicker loudness model and the small pure functions built on them.
// Tables are 32-bit floats; 64-bit steps widen the stored values, so they enter with the float
// rounding (0.9f widens to 0.8999999761581421), which the model's results depend on.
#include <array>
#include <cstddef>

namespace zwicker {

inline constexpr size_t kThirdOctaveBands = 28;  // 25 Hz .. 12.5 kHz
inline constexpr size_t kLowBands = 11;          // 25 Hz .. 250 Hz, corrected by DLL
inline constexpr size_t kCriticalBands = 20;     // per-band tables LTQ, A0, DDF, DCB
inline constexpr size_t kCoreBands = 21;         // ZUP entries; the 21st core value is always 0
inline constexpr size_t kBarkPoints = 240;       // specific-loudness grid, 0.1 .. 24.0 Bark
inline constexpr size_t kFftBins = 1024;         // one-sided bins of the 2048-point transform
inline constexpr size_t kFftSize = 2048;

using BandTable = std::array<float, kCriticalBands>;

// Upper limits of the approximated critical bands, Bark.
inline constexpr std::array<float, kCoreBands> kZup = {0.9f,  1.8f,  2.8f,  3.5f,  4.4f,  5.4f,  6.6f,
                                                      7.9f,  9.2f,  10.6f, 12.3f, 13.8f, 15.2f, 16.7f,
                                                      18.1f, 19.3f, 20.6f, 21.8f, 22.7f, 23.6f, 24.0f};

// Range boundaries of specific loudness for the upper slopes, sone/Bark.
inline constexpr std::array<float, 18> kRns = {21.5f, 18.0f, 15.1f, 11.5f, 9.0f, 6.1f, 4.4f,  3.1f,  2.13f,
                                               1.36f, 0.82f, 0.42f, 0.30f, 0.22f, 0.15f, 0.10f, 0.035f, 0.0f};

// Upper slopes, sone/Bark per Bark: row goes with kRns, column is the slope column of the band.
inline constexpr std::array<std::array<float, 8>, 18> kUsl = {{
    {13.0f, 8.2f, 6.3f, 5.5f, 5.5f, 5.5f, 5.5f, 5.5f},
    {9.0f, 7.5f, 6.0f, 5.1f, 4.5f, 4.5f, 4.5f, 4.5f},
    {7.8f, 6.7f, 5.6f, 4.9f, 4.4f, 3.9f, 3.9f, 3.9f},
    {6.2f, 5.4f, 4.6f, 4.0f, 3.5f, 3.2f, 3.2f, 3.2f},
    {4.5f, 3.8f, 3.6f, 3.2f, 2.9f, 2.7f, 2.7f, 2.7f},
    {3.7f, 3.0f, 2.8f, 2.35f, 2.2f, 2.2f, 2.2f, 2.2f},
    {2.9f, 2.3f, 2.1f, 1.9f, 1.8f, 1.7f, 1.7f, 1.7f},
    {2.4f, 1.7f, 1.5f, 1.35f, 1.3f, 1.3f, 1.3f, 1.3f},
    {1.95f, 1.45f, 1.3f, 1.15f, 1.1f, 1.1f, 1.1f, 1.1f},
    {1.5f, 1.2f, 0.94f, 0.86f, 0.82f, 0.82f, 0.82f, 0.82f},
    {0.72f, 0.67f, 0.64f, 0.63f, 0.62f, 0.62f, 0.62f, 0.62f},
    {0.59f, 0.53f, 0.51f, 0.50f, 0.42f, 0.42f, 0.42f, 0.42f},
    {0.40f, 0.33f, 0.26f, 0.24f, 0.24f, 0.22f, 0.22f, 0.22f},
    {0.27f, 0.21f, 0.20f, 0.18f, 0.17f, 0.17f, 0.17f, 0.17f},
    {0.16f, 0.15f, 0.14f, 0.12f, 0.11f, 0.11f, 0.11f, 0.11f},
    {0.12f, 0.11f, 0.10f, 0.08f, 0.08f, 0.08f, 0.08f, 0.08f},
    {0.09f, 0.08f, 0.07f, 0.06f, 0.06f, 0.06f, 0.06f, 0.05f},
    {0.06f, 0.05f, 0.03f, 0.02f, 0.02f, 0.02f, 0.02f, 0.02f},
}};

// Level ranges of the low-frequency correction, dB.
inline constexpr std::array<float, 8> kRap = {45.0f, 55.0f, 65.0f, 71.0f, 80.0f, 90.0f, 100.0f, 120.0f};

// Reduction of the eleven lowest third-octave levels per range, dB.
inline constexpr std::array<std::array<float, kLowBands>, 8> kDll = {{
    {-32.0f, -24.0f, -16.0f, -10.0f, -5.0f, 0.0f, -7.0f, -3.0f, 0.0f, -2.0f, 0.0f},
    {-29.0f, -22.0f, -15.0f, -10.0f, -4.0f, 0.0f, -7.0f, -2.0f, 0.0f, -2.0f, 0.0f},
    {-27.0f, -19.0f, -14.0f, -9.0f, -4.0f, 0.0f, -6.0f, -2.0f, 0.0f, -2.0f, 0.0f},
    {-25.0f, -17.0f, -12.0f, -9.0f, -3.0f, 0.0f, -5.0f, -2.0f, 0.0f, -2.0f, 0.0f},
    {-23.0f, -16.0f, -11.0f, -7.0f, -3.0f, 0.0f, -4.0f, -1.0f, 0.0f, -1.0f, 0.0f},
    {-20.0f, -14.0f, -10.0f, -6.0f, -3.0f, 0.0f, -4.0f, -1.0f, 0.0f, -1.0f, 0.0f},
    {-18.0f, -12.0f, -9.0f, -6.0f, -2.0f, 0.0f, -3.0f, -1.0f, 0.0f, -1.0f, 0.0f},
    {-15.0f, -10.0f, -8.0f, -4.0f, -2.0f, 0.0f, -3.0f, -1.0f, 0.0f, -1.0f, 0.0f},
}};

// Critical-band level at the threshold in quiet, dB.
inline constexpr BandTable kLtq = {30.0f, 18.0f, 12.0f, 8.0f, 7.0f, 6.0f, 5.0f, 4.0f, 3.0f, 3.0f,
                                   3.0f,  3.0f,  3.0f,  3.0f, 3.0f, 3.0f, 3.0f, 3.0f, 3.0f, 3.0f};
// Transmission through the outer ear, dB.
inline constexpr BandTable kA0 = {0.0f, 0.0f,  0.0f,  0.0f,  0.0f,  0.0f,  0.0f,  0.0f, 0.0f, 0.0f,
                                  -0.5f, -1.6f, -3.2f, -5.4f, -5.6f, -4.0f, -1.5f, 2.0f, 5.0f, 12.0f};
// Level difference between free and diffuse field, dB.
inline constexpr BandTable kDdf = {0.0f, 0.0f,  0.5f,  0.9f,  1.2f,  1.6f, 2.3f, 2.8f, 3.0f, 2.0f,
                                   0.0f, -1.4f, -2.0f, -1.9f, -1.0f, 0.5f, 3.0f, 4.0f, 4.3f, 4.0f};
// Adaptation of third-octave levels to critical-band levels, dB.
inline constexpr BandTable kDcb = {-0.25f, -0.6f, -0.8f, -0.8f, -0.5f, 0.0f, 0.5f, 1.1f, 1.5f, 1.7f,
                                   1.8f,   1.8f,  1.7f,  1.6f,  1.4f,  1.2f, 0.8f, 0.5f, 0.0f, -0.5f};

// Centres of the critical bands (midpoints of the kZup limits), Bark.
inline constexpr BandTable kBandCentreBark = {0.45f, 1.35f, 2.3f,  3.15f, 3.95f, 4.9f,  6.0f,
                                              7.25f, 8.55f, 9.9f,  11.45f, 13.05f, 14.5f, 15.95f,
                                              17.4f, 18.7f, 19.95f, 21.2f, 22.25f, 23.15f};

// A per-band table at z by linear interpolation over the band centres, holding the end values
// outside 0.45 .. 23.15 Bark.
float interpolate_band_table(const BandTable& table, float z);

// Threshold in quiet after Terhardt, dB SPL.
float threshold_in_quiet_db(float frequency_hz);

// Range index (0 .. 7) of a level for a low band (0 .. 10) in the low-frequency correction.
size_t low_band_range_index(float level_db, size_t band);

// Grid point k of the Bark grid in 32 bits: (k + 1) * 0.1.
inline float bark_grid_point(size_t k) { return (static_cast<float>(k) + 1.0f) * 0.1f; }

// std::fmax and std::fmin as the x86-64 C library computes them (the first operand only when
// strictly greater or less, a NaN operand gives the other), inline: in the per-bin loops the
// library call costs more than the comparison.
template <class F>
inline F fmax_inline(F a, F b) {
    if (b != b) return a;
    if (a != a) return b;
    return a > b ? a : b;
}
template <class F>
inline F fmin_inline(F a, F b) {
    if (b != b) return a;
    if (a != a) return b;
    return a < b ? a : b;
}

}  // namespace zwicker
