#pragma once
// Modulation spectrum of the loudness: per ear, the last 256 hops of band-mean excitation level and
// specific loudness in 24 one-Bark bands; every fourth hop a band-by-modulation-frequency spectrum
// of the level fluctuations, its weighted band sum, the fluctuation strength in vacil, and the
// dominant pulse rate between 0.5 and 8 Hz of the overall loudness.
#include <array>
#include <cstdint>
#include <optional>
#include <span>
#include <vector>

#include "analysis/engine/loudness.hpp"
#include "analysis/store/psychoacoustic_frames.hpp"
#include "util/fft.hpp"
#include "zwicker.hpp"

namespace analysis::engine {

inline constexpr std::size_t kModulationHistory = 256;  // hops per ring, also the FFT length
inline constexpr std::size_t kModulationBands = store::kModulationBands;
inline constexpr std::size_t kModulationBandPoints = 10;  // points of the 0.1 Bark grid per band
inline constexpr std::size_t kModulationComputeEvery = 4;  // hops

// One ear's histories, band-major (band b's ring is values 256 b .. 256 b + 255).
struct ModulationChannelState {
    std::vector<float> excitation_rings = std::vector<float>(kModulationBands * kModulationHistory, 0.0f);  // dB
    std::vector<float> loudness_rings = std::vector<float>(kModulationBands * kModulationHistory, 0.0f);  // sone/Bark
    std::vector<float> total_ring = std::vector<float>(kModulationHistory, 0.0f);  // sum over the bands
};

// Work buffers of one computation; the FFT's own buffers are the transform input and output.
struct ModulationScratch {
    std::vector<float> band_spectra;  // 24 x n, band-major
    std::vector<float> spectrum;      // n
    std::vector<float> median_scratch;
    std::vector<float> pulse_scratch;  // the chronological loudness history
};

enum class Ear : uint8_t { Left, Right };

struct ModulationState {
    ModulationChannelState left;
    ModulationChannelState right;
    std::array<float, kModulationHistory> window{};  // periodic Hann
    float window_sum = 0.0f;
    fft::ComplexF32 fft;
    ModulationScratch scratch;
    store::SharedF32 band_axis;        // 0.5 .. 23.5 Bark
    store::SharedF32 modulation_axis;  // k x df, k = 1..n, Hz
    std::vector<float> compensation;   // per modulation frequency
    std::size_t write_index = 0;       // shared by both ears
    std::size_t hop_counter = kModulationComputeEvery;  // so the first hop computes
    bool primed = false;

    ModulationState(float sample_rate, uint64_t hop);

    // Appends one hop of band means of one ear: excitation from the transform-only state, specific
    // loudness from the main state. The first push fills the whole rings so histories start flat.
    static void push_hop(std::size_t band_points, bool first_push, std::size_t write_index,
                         const zwicker::ZwickerChannelState& modulation_state,
                         const zwicker::ZwickerChannelState& main_state, ModulationChannelState& channel);

    // One ear's spectra (new shared arrays) and scalars from its current histories.
    store::ModulationChannel compute_channel(Ear ear);
};

// The inverse of the smoothing that the 2048-sample squared Hann window applies to the loudness
// envelope at modulation frequency f: 1 / max(|H(f 2048 / sr)| / 0.375, 0.3).
float modulation_compensation(float modulation_hz, float sample_rate);

// The spectral part of one ear: fills scratch.band_spectra and scratch.spectrum and returns the
// fluctuation strength in vacil. `write_index` is the oldest ring position.
float compute_modulation_channel(const ModulationChannelState& channel, std::size_t write_index,
                                 std::span<const float> window, float window_sum, fft::ComplexF32& fft,
                                 std::span<const float> modulation_axis, std::span<const float> compensation,
                                 ModulationScratch& scratch);

struct Pulse {
    float clarity = 0.0f;
    float hz = 0.0f;
};
// Dominant relative fluctuation of the total loudness between 0.5 and 8 Hz.
Pulse pulse_estimate(std::span<const float> total_ring, std::size_t write_index, std::span<const float> window,
                     float window_sum, fft::ComplexF32& fft, std::span<const float> modulation_axis,
                     std::vector<float>& pulse_scratch);

struct ModulationChannels {
    store::ModulationChannel left;
    store::ModulationChannel right;
};
// One qualifying hop: pushes both ears from the Zwicker state, advances the ring, and every fourth
// hop (the first included) computes both ears.
std::optional<ModulationChannels> modulation_hop(ModulationState& state, const ZwickerState& zwicker);

}  // namespace analysis::engine
