#pragma once
// Zwicker loudness after ISO 532-1 for time-varying sounds, stepped once per hop and ear: band
// levels from the 2048-point power spectrum (the lowest bands optionally from the IIR bank),
// core loudness, nonlinear temporal decay, the 240-point specific-loudness pattern, total
// loudness with temporal weighting, DIN 45692 and Aures sharpness, and on request excitation,
// masking and per-bin audibility.
#include <array>
#include <cstdint>
#include <optional>
#include <span>
#include <vector>

#include "calibration.hpp"
#include "zwicker_bands.hpp"
#include "zwicker_tables.hpp"

namespace zwicker {

using CoreLoudness = std::array<double, kCoreBands>;
using BarkPattern = std::array<float, kBarkPoints>;
using BandLevels = std::array<float, kThirdOctaveBands>;

// One ear and use; everything zero or empty at construction. The decay and weighting states
// carry over between hops.
struct ZwickerChannelState {
    std::vector<float> audibility;  // one weight in [0, 1] per FFT bin, detailed calls only
    BarkPattern specific_loudness{};  // N'(z), sone/Bark
    BarkPattern excitation_db{};      // detailed calls only
    BarkPattern masking_pattern{};    // dB, detailed calls only
    CoreLoudness core_previous{};     // core loudness of the previous call
    CoreLoudness decay_uo{};
    CoreLoudness decay_u2{};
    std::array<double, 2> weighting_state{};  // 3.5 ms and 70 ms one-pole states
    float loudness_sone = 0.0f;
    float sharpness_din_acum = 0.0f;
    float sharpness_aures_acum = 0.0f;
};

struct ZwickerAnalyzer {
    std::vector<BandWeights> band_weights;
    std::vector<uint16_t> bin_bark_index;
    std::vector<BinLevelTransform> bin_transforms;
    std::vector<float> bin_floor_db;
    BarkPattern threshold_pattern_db{};
    std::array<double, kBarkPoints> threshold_pattern_scale{};  // 0.0635 * 10^(0.025 LTQ(z_k))
    std::vector<double> bin_threshold_scale;  // the same for each bin's threshold_db
    // Audibility shortcut: the most a bin's excitation can exceed its level, plus a 0.1 dB margin
    // over any rounding: offset + max(0, -adaptation) + 0.1 dB.
    std::vector<float> bin_level_headroom;
    BarkPattern floor_pattern_db{};
    BandPowers band_power{};                            // working storage of the current call
    BandLevels band_level_db{};                         // working storage of the current call
    std::array<double, 6> decay_coefficients{};         // B0 .. B5
    std::array<double, 2> weighting_coefficients{};     // per-hop factors of 3.5 ms and 70 ms
    float spl_min_db = 0.0f;
    float spl_max_db = 0.0f;
    float full_scale_sine_spl_db = 0.0f;
    bool diffuse_field = false;

    // Builds every table for the 2048-point transform at sample_rate and this hop.
    ZwickerAnalyzer(float sample_rate, uint64_t hop, const calibration::PsychoacousticCalibration& calibration,
                    uint8_t sound_field);

    // One hop of one ear. power: one-sided power spectrum of the 2048-point transform (1024 bins,
    // mean square per bin); low_band_powers: bands 0 .. 10 from the filter bank, replacing the
    // FFT estimate. Results are left in state. Stops the program on reversed or NaN SPL bounds.
    void analyze_channel(std::span<const float> power, const std::optional<LowBandPowers>& low_band_powers,
                         ZwickerChannelState& state, bool detailed);

    // Calibrated level of a mean-square power, clamped to the SPL bounds.
    float calibrated_level_db(float power) const;
};

// Core loudness of the 20 critical bands (the 21st is 0) from the 28 band levels.
CoreLoudness core_loudness(const BandLevels& band_level_db, bool diffuse);

// One hop of the nonlinear temporal decay; returns the decayed core loudness and updates the
// decay states and core_previous.
CoreLoudness nonlinear_decay(const std::array<double, 6>& coefficients, const CoreLoudness& core,
                             ZwickerChannelState& state);

// Spreads the decayed core loudness along the upper slopes into the 240-point pattern and
// returns the unrounded total loudness (sone).
double specific_loudness_pattern(const CoreLoudness& decayed, BarkPattern& pattern);

// Total loudness rounded to three decimals up to 16 sone and to two above.
float round_total_loudness(double total);

struct Sharpness {
    float din_acum = 0.0f;
    float aures_acum = 0.0f;
};
// DIN 45692 and Aures sharpness of a pattern with total loudness n; zero below 0.1 sone.
Sharpness sharpness(const BarkPattern& pattern, float n);

// Excitation level whose core-loudness formula at this threshold gives specific loudness n.
double excitation_from_specific_loudness(double threshold_db, double n);
// The same with the threshold's loudness scale 0.0635 * 10^(0.025 threshold_db) given.
double excitation_from_scaled_loudness(double threshold_db, double scale, double n);
// The loudness scale of a threshold: 0.0635 * 10^(0.025 threshold_db).
double threshold_loudness_scale(double threshold_db);

}  // namespace zwicker
