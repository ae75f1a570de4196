#pragma once
// Third-octave band levels for the loudness model: band weights over the 2048-point power
// spectrum, the per-frequency ISO 532-1 level corrections, and the IIR filter bank that replaces
// the FFT for the eleven lowest bands (25 .. 250 Hz), where 23 Hz bins are far too coarse.
#include <array>
#include <cstdint>
#include <span>
#include <vector>

#include "zwicker_tables.hpp"

namespace zwicker {

// Nominal centre of third-octave band b (0 .. 27): 1000 * 10^((b - 16) / 10) Hz, made in 32 bits.
double third_octave_centre_hz(size_t band);
// Band edges: the centre divided and multiplied by 1.1166569068918488 (64-bit).
double third_octave_lower_edge_hz(size_t band);
double third_octave_upper_edge_hz(size_t band);

// Weights over a contiguous run of FFT bins approximating one band-pass filter.
struct BandWeights {
    std::vector<float> weights;
    uint64_t start_bin = 1;  // bin of weights[0]; 1 when the run is empty
};

// Power response of the band's sixth-order Butterworth band-pass at f Hz (0 for f <= 0).
double band_power_response(size_t band, double frequency_hz);

// The weights of all 28 bands for the 2048-point transform at sample_rate.
std::vector<BandWeights> build_band_weights(float sample_rate);

using BandPowers = std::array<float, kThirdOctaveBands>;
// Weighted sums of a power spectrum per band; runs past the end of power stop there, and bands
// without weights (or beyond the given list) have power 0.
void weighted_band_powers(std::span<const BandWeights> bands, std::span<const float> power, BandPowers& out);

// The ISO 532-1 corrections that turn a level at one frequency into an excitation level.
struct BinLevelTransform {
    enum class Kind : uint8_t { LowBand, Interpolated };
    Kind kind = Kind::Interpolated;
    uint8_t band = 0;  // low band 0 .. 10 whose DLL correction applies (LowBand only)
    float level_offset_db = 0.0f;  // DDF (diffuse field only) minus A0
    float threshold_db = 0.0f;     // LTQ
    float adaptation_db = 0.0f;    // DCB

    static BinLevelTransform at_frequency(bool diffuse, float frequency_hz);

    // Excitation form of a level: low bands are capped at 120 dB and corrected by DLL, then
    // the offset applies, and levels above the threshold are adapted by DCB.
    float excitation_form(float level_db) const;
};

using LowBandPowers = std::array<float, kLowBands>;

// Eleven sixth-order band-pass filters (three biquads each, transposed direct form II), run per
// sample; squared outputs are smoothed by three one-pole stages and summed per hop into a ring
// that spans 2048 samples. Coefficients and states are held one array per quantity, indexed by
// band, so the per-sample update runs across the bands in vector registers.
struct LowBandFilterBank {
    // Eleven bands and one idle lane (zero coefficients, stays zero) for whole vectors.
    static constexpr size_t kLanes = 12;
    using PerBand = std::array<double, kLanes>;
    struct Section {
        PerBand b0{}, b1{}, b2{}, a1{}, a2{}, s1{}, s2{};
    };

    std::vector<PerBand> hop_ring;
    std::array<Section, 3> sections{};       // sections[j] is stage j of every band
    PerBand smoothing{};
    std::array<PerBand, 3> smooth_states{};  // smooth_states[j] is stage j of every band
    PerBand accumulators{};
    uint64_t ring_pos = 0;
    uint64_t hop = 0;
    uint64_t ring_len = 0;
    bool use_avx2 = false;

    // Stops the program with "band-pass pole pairing failed" when a design is degenerate.
    LowBandFilterBank(float sample_rate, uint64_t hop);

    void push(float sample);  // AVX2 when the processor has it; the same bits either way
    void push_scalar(float sample);
    // push for each sample in turn, with the same bits, lanes kept in registers over the run.
    void push_block(std::span<const float> samples);
    void push_block_scalar(std::span<const float> samples);
    void finish_hop();
    // Mean smoothed power of each band over the last ring_len hops (unseen hops count as zero).
    LowBandPowers band_powers() const;
};

}  // namespace zwicker
