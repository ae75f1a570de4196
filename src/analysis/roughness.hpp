#pragma once
// Roughness of one ear's signal in asper: 47 critical-band channels 0.5 Bark apart, each a
// five-stage complex band-pass whose envelope is low-passed, decimated to about 1500 Hz and kept
// for the last 0.2 s; compute() weighs each channel's modulation depth over modulation frequency,
// multiplies by the correlation with the channels two apart and sums the weighted squares.
// All arithmetic is 32-bit float.
#include <array>
#include <cstddef>
#include <cstdint>
#include <memory>
#include <span>
#include <vector>

#include "calibration.hpp"
#include "util/fft.hpp"

namespace analysis::roughness {

inline constexpr size_t kChannels = 47;
inline constexpr size_t kLanes = 48;  // the channels plus one idle lane, six groups of eight
inline constexpr size_t kStages = 5;
inline constexpr float kBandwidthConstant = 0.77122843f;
inline constexpr float kDecimationTargetHz = 1500.0f;
inline constexpr float kWindowSeconds = 0.2f;
inline constexpr float kLowerSlopeDbPerBark = 27.0f;
inline constexpr float kCalibrationScale = 0.51406f;

// Centre of channel i in Bark: 0.5, 1.0, ..., 23.5.
constexpr float channel_bark(size_t channel) { return static_cast<float>(channel + 1) * 0.5f; }

// Hearing threshold in dB SPL at channel position z (Bark) and centre frequency f (Hz).
float threshold_level_db(float z, float f_hz);
// Channel weighting g at channel position z (Bark), with the fixed values of channels 0 and 17-19.
float channel_weight(size_t channel);
// Weight of a modulation frequency (Hz) on the curve of a channel.
float modulation_weight(size_t channel, float modulation_hz);
// Decimation factor for an input rate: max(1, floor(rate / 1500)).
uint32_t decimation_for_rate(float rate);

// Direct-form-I biquad coefficients, already divided by a0.
struct LowpassCoeffs {
    float b0 = 0.0f, b1 = 0.0f, b2 = 0.0f, a1 = 0.0f, a2 = 0.0f;
};

// The per-sample part: 48 lanes of five complex one-pole stages, an envelope, two low-pass
// sections, and the ring of decimated envelopes. The AVX2 and scalar steps give identical bits.
struct EnvelopeBank {
    std::vector<float> envelope_ring;  // 47 x window_len, channel-major
    size_t write_pos = 0;
    size_t window_len = 0;
    alignas(32) float pole_re[kLanes] = {};
    alignas(32) float pole_im[kLanes] = {};
    alignas(32) float gain[kLanes] = {};
    alignas(32) float stage_re[kStages][kLanes] = {};
    alignas(32) float stage_im[kStages][kLanes] = {};
    // Per section: previous two inputs, then previous two outputs.
    alignas(32) float lowpass_state[2][4][kLanes] = {};
    LowpassCoeffs lowpass_coeffs;
    bool use_avx2 = false;

    // One input sample through every lane; `store` writes the envelopes at write_pos and advances it.
    void process_sample_scalar(bool store, float x);
    void process_sample_avx2(bool store, float x);
};

// Peak envelope magnitude of a zeroed cascade driven by a 0.25 s sine at f_hz, over its last quarter.
float measure_cascade_peak(float pole_re, float pole_im, float f_hz, float rate);

struct RoughnessResult {
    std::shared_ptr<const std::vector<float>> specific;  // 47 channels, asper
    float total = 0.0f;                                   // asper
};

class RoughnessProcessor {
public:
    // The roughness rate gate; callers apply it before building a model.
    static bool supports_input_rate(float rate);

    // Stops with "unsupported roughness input rate {} Hz" for a rate that fails the gate. Only the
    // full-scale-sine level of the calibration is used.
    RoughnessProcessor(float rate, const calibration::PsychoacousticCalibration& calibration);

    // One ear's samples at the input rate, in full-scale units.
    void push_samples(std::span<const float> samples);

    // Specific and total roughness of the latest window. Writes only the work buffers; meaningful
    // once ready().
    RoughnessResult compute();

    float input_rate() const { return input_rate_; }
    size_t filled() const { return filled_; }
    size_t window_len() const { return bank_.window_len; }
    bool ready() const { return filled_ == bank_.window_len; }
    uint32_t decimation() const { return decimation_; }
    float decimated_rate() const { return decimated_rate_; }
    const std::shared_ptr<const std::vector<float>>& bark_axis() const { return bark_axis_; }
    const EnvelopeBank& bank() const { return bank_; }
    std::span<const float> centre_hz() const { return centre_hz_; }
    std::span<const float> threshold_db() const { return threshold_db_; }

private:
    void compute_levels_and_slopes();
    void compute_excitation();
    void compute_modulation_depths();
    void compute_correlations();

    float input_rate_;  // first: the gate runs before anything is built
    EnvelopeBank bank_;
    uint32_t decimation_ = 1;
    uint32_t phase_ = 0;
    float decimated_rate_ = 0.0f;
    size_t filled_ = 0;

    std::vector<float> hann_window_;         // N
    std::vector<float> modulation_weights_;  // 47 x N
    fft::ComplexF32 forward_fft_;
    fft::ComplexF32 inverse_fft_;
    std::vector<float> normalised_envelopes_;  // 47 x N
    std::vector<float> excitation_;            // 47 x N
    std::vector<float> weighted_ac_;           // 47 x N
    std::shared_ptr<const std::vector<float>> bark_axis_;

    std::array<float, kChannels> centre_hz_{};
    std::array<float, kChannels> threshold_db_{};
    std::array<float, kChannels> inv_threshold_amplitude_{};
    std::array<float, kChannels> g_weight_{};
    std::array<float, kChannels> level_db_{};
    std::array<float, kChannels> upper_slope_{};
    std::array<float, kChannels> modulation_depth_{};
    std::array<float, kChannels - 2> correlation_{};
};

}  // namespace analysis::roughness
