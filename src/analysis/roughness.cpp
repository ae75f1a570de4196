/*
 * Builds the roughness model for one input rate and evaluates it over the latest window. The
 * constructor tests the rate first (input_rate_ is initialised through gated_rate before the FFTs
 * are sized). It then derives each channel's centre, threshold, pole, gain, modulation weights and
 * channel weight, and the envelope low-pass. push_samples runs every sample through the envelope
 * bank and stores one envelope per decimation_ samples into the ring. compute() unrolls the ring
 * oldest first, spreads the levels across channels into excitations, takes weighted modulation
 * depths by FFT, correlates channels two apart, and combines the results into specific and total
 * roughness.
 */
#include "analysis/roughness.hpp"

#include <algorithm>
#include <cmath>
#include <numbers>

#include "analysis/rate_gates.hpp"
#include "util/panic.hpp"
#include "util/simd.hpp"
#include "util/text.hpp"

namespace analysis::roughness {
namespace {

constexpr float kTwoPi = 2.0f * std::numbers::pi_v<float>;

// Hearing threshold over Bark 0..19, dB.
constexpr std::array<float, 20> kThresholdDb = {30, 18, 12, 8, 7, 6, 5, 4, 3, 3, 3, 3, 3, 3, 3, 3, 3, 3, 3, 3};

// Channel weighting over Bark 0..24.
constexpr std::array<float, 25> kChannelWeight = {0.15f, 0.26f, 0.38f, 0.47f, 0.54f, 0.65f, 0.76f, 0.83f, 0.9f,
                                                  0.98f, 0.98f, 0.9f,  0.8f,  0.7f,  0.62f, 0.54f, 0.49f, 0.43f,
                                                  0.39f, 0.35f, 0.3f,  0.3f,  0.3f,  0.3f,  0.3f};

struct Breakpoint {
    float hz;
    float weight;
};

constexpr Breakpoint kCurveLow[] = {{0, 0},      {17, 0.8f},   {23, 0.95f},  {25, 0.975f}, {32, 1},
                                    {37, 0.975f}, {48, 0.9f},  {67, 0.8f},   {90, 0.7f},   {114, 0.6f},
                                    {171, 0.4f}, {206, 0.3f},  {247, 0.2f},  {294, 0.1f},  {358, 0}};
constexpr Breakpoint kCurveLowMid[] = {{0, 0},       {32, 0.8f},  {43, 0.95f}, {56, 1},     {69, 0.975f},
                                       {92, 0.9f},   {120, 0.8f}, {142, 0.7f}, {165, 0.6f}, {231, 0.4f},
                                       {277, 0.3f},  {331, 0.2f}, {397, 0.1f}, {502, 0}};
constexpr Breakpoint kCurveMid[] = {{0, 0},       {23.5f, 0.4f}, {34, 0.6f},   {47, 0.8f},  {56, 0.9f},
                                    {63, 0.95f},  {79, 1},       {100, 0.975f}, {115, 0.95f}, {135, 0.9f},
                                    {159, 0.85f}, {172, 0.8f},   {194, 0.7f},  {215, 0.6f}, {244, 0.5f},
                                    {290, 0.4f},  {348, 0.3f},   {415, 0.2f},  {500, 0.1f}, {645, 0}};
constexpr Breakpoint kCurveHighMid[] = {{0, 0},         {19, 0.4f},     {44, 0.8f},   {52.5f, 0.9f},
                                        {58, 0.95f},    {75, 1},        {101.5f, 0.95f}, {114.5f, 0.9f},
                                        {132.5f, 0.85f}, {143.5f, 0.8f}, {165.5f, 0.7f}, {197.5f, 0.6f},
                                        {241, 0.5f},    {290, 0.4f},    {348, 0.3f},  {415, 0.2f},
                                        {500, 0.1f},    {645, 0}};
constexpr Breakpoint kCurveHigh[] = {{0, 0},      {15, 0.4f},  {41, 0.8f},  {49, 0.9f},  {53, 0.965f},
                                     {64, 0.99f}, {71, 1},     {88, 0.95f}, {94, 0.9f},  {106, 0.85f},
                                     {115, 0.8f}, {137, 0.7f}, {180, 0.6f}, {238, 0.5f}, {290, 0.4f},
                                     {348, 0.3f}, {415, 0.2f}, {500, 0.1f}, {645, 0}};

// Channels 0–3, 4–14, 15–19, 20–40 and 41–46 each get their own curve. Every curve starts at 0 Hz
// with weight 0 and ends with weight 0.
std::span<const Breakpoint> curve_for_channel(size_t channel) {
    if (channel <= 3) return kCurveLow;
    if (channel <= 14) return kCurveLowMid;
    if (channel <= 19) return kCurveMid;
    if (channel <= 40) return kCurveHighMid;
    return kCurveHigh;
}

float gated_rate(float rate) {
    // Stops the program for a rejected rate, so nothing after this sees an unsupported rate.
    if (!RoughnessProcessor::supports_input_rate(rate)) {
        util::panic("unsupported roughness input rate " + util::display_float(rate) + " Hz");
    }
    return rate;
}

}  // namespace

float threshold_level_db(float z, float f_hz) {
    // The clamp keeps j within 0..19, and min(j, 18) + 1 keeps the upper index at 19 or below.
    // Example: z = 2.25 gives u = 1.75, j = 1 and t = 0.75, so 0.25·18 + 0.75·12 = 13.5 dB, plus
    // 0.001·k⁴.
    float u = std::clamp(z - 0.5f, 0.0f, 19.0f);
    size_t j = static_cast<size_t>(std::floor(u));
    float t = u - static_cast<float>(j);
    float k = f_hz / 1000.0f;
    return (1.0f - t) * kThresholdDb[j] + t * kThresholdDb[std::min<size_t>(j, 18) + 1] + 0.001f * (k * k * k * k);
}

float channel_weight(size_t channel) {
    // Fixed values where the interpolated table would round differently.
    if (channel == 0) return 0.205f;
    if (channel >= 17 && channel <= 19) return 0.98f;
    // v is (channel + 1) / 2 Bark. For example, channel 4 gives 2.5 Bark, j = 2 and t = 0.5, so
    // the weight is (0.38 + 0.47) / 2 = 0.425.
    float v = channel_bark(channel);
    size_t j = std::min<size_t>(24, static_cast<size_t>(std::floor(v)));
    float t = v - static_cast<float>(j);
    return (1.0f - t) * kChannelWeight[j] + t * kChannelWeight[std::min<size_t>(j, 23) + 1];
}

float modulation_weight(size_t channel, float modulation_hz) {
    auto curve = curve_for_channel(channel);
    // Outside the curve the end weights apply. Inside, b stops at the first breakpoint at or above
    // the frequency, and the loop ends because the frequency is below the last breakpoint.
    // Example: channel 0 at 20 Hz falls between {17, 0.8} and {23, 0.95}, so t = 0.5 and the
    // weight is 0.875.
    if (modulation_hz <= curve.front().hz) return curve.front().weight;
    if (modulation_hz >= curve.back().hz) return curve.back().weight;
    size_t b = 1;
    while (curve[b].hz < modulation_hz) ++b;
    const Breakpoint& lo = curve[b - 1];
    const Breakpoint& hi = curve[b];
    float t = (modulation_hz - lo.hz) / (hi.hz - lo.hz);
    return lo.weight + t * (hi.weight - lo.weight);
}

uint32_t decimation_for_rate(float rate) {
    // For 44100 the factor is 29, which gives about 1520.7 Hz. Rates below 1500 give 1.
    float d = std::floor(rate / kDecimationTargetHz);
    return d < 1.0f ? 1u : static_cast<uint32_t>(d);
}

bool RoughnessProcessor::supports_input_rate(float rate) { return analysis::roughness_supports_input_rate(rate); }

RoughnessProcessor::RoughnessProcessor(float rate, const calibration::PsychoacousticCalibration& calibration)
    : input_rate_(gated_rate(rate)),
      decimation_(decimation_for_rate(rate)),
      decimated_rate_(rate / static_cast<float>(decimation_)),
      forward_fft_(static_cast<size_t>(std::round(kWindowSeconds * decimated_rate_)), fft::Direction::Forward),
      inverse_fft_(forward_fft_.size(), fft::Direction::Inverse) {
    // N = round(0.2 × decimated rate). For example, 48000 Hz gives d = 32, a 1500 Hz decimated
    // rate and N = 300.
    const size_t n = forward_fft_.size();
    const float full_scale_db = calibration.full_scale_sine_spl_db;
    bank_.window_len = n;

    for (size_t i = 0; i < kChannels; ++i) {
        float z = channel_bark(i);
        float f = bark_to_hz(z);
        float l_thr = threshold_level_db(z, f);
        // The √2 and the −3.0103 dB offset nearly cancel, so the amplitude is about 10^((L_thr −
        // full_scale)/20) full-scale units. Dividing envelopes by it measures them in threshold
        // units.
        float amplitude = std::sqrt(2.0f) * std::pow(10.0f, (l_thr - full_scale_db - 3.0103f) / 20.0f);
        inv_threshold_amplitude_[i] = 1.0f / std::max(amplitude, 1e-12f);
        threshold_db_[i] = l_thr;
        centre_hz_[i] = f;
    }

    for (size_t i = 0; i < kChannels; ++i) {
        float f = centre_hz_[i];
        float w = kTwoPi * f / rate;
        // The pole sits at angle 2πf/rate with radius exp(−2π·B/rate), where B is the critical
        // bandwidth divided by kBandwidthConstant. Narrower bands therefore sit closer to the unit
        // circle. Only 47 of the 48 lanes are set, so the idle lane keeps a zero pole and zero
        // gain and outputs 0.
        float r = std::exp(-kTwoPi * (critical_bandwidth(f) / kBandwidthConstant) / rate);
        bank_.pole_re[i] = r * std::cos(w);
        bank_.pole_im[i] = r * std::sin(w);
    }

    for (size_t i = 0; i < kChannels; ++i) {
        // The gain scales each cascade so that a sine at its centre peaks near 1 over the measured
        // tail. The 1e-12 bound avoids dividing by a zero peak.
        float peak = measure_cascade_peak(bank_.pole_re[i], bank_.pole_im[i], centre_hz_[i], rate);
        bank_.gain[i] = 1.0f / std::max(peak, 1e-12f);
    }

    bank_.use_avx2 = util::best_simd_path() != util::SimdPath::Scalar;

    // The ring is zero-filled, so a compute() before ready() reads zeros in the slots not yet
    // written.
    bank_.envelope_ring.assign(kChannels * n, 0.0f);
    hann_window_.resize(n);
    for (size_t k = 0; k < n; ++k) {
        // This is the periodic Hann window: it divides by n rather than n − 1.
        hann_window_[k] = 0.5f * (1.0f - std::cos(kTwoPi * static_cast<float>(k) / static_cast<float>(n)));
    }

    modulation_weights_.assign(kChannels * n, 0.0f);
    const float bin_hz = decimated_rate_ / static_cast<float>(n);
    for (size_t i = 0; i < kChannels; ++i) {
        for (size_t k = 0; k < n; ++k) {
            // v folds bins above N/2 onto the matching negative frequencies. Bins with v < 2 (0, 1
            // and N − 1) keep weight 0, which removes DC and the lowest modulation bin. At N = 300
            // and 1500 Hz the bin width is 5 Hz, so bin 2 stands for 10 Hz.
            size_t v = k <= n / 2 ? k : n - k;
            if (v < 2) continue;
            modulation_weights_[i * n + k] = modulation_weight(i, static_cast<float>(v) * bin_hz);
        }
    }

    for (size_t i = 0; i < kChannels; ++i) g_weight_[i] = channel_weight(i);

    // The envelope low-pass runs at the input rate and cuts at 0.3 x the decimated rate.
    float wc = kTwoPi * (0.3f * decimated_rate_) / rate;
    float cw = std::cos(wc);
    float alpha = std::sin(wc) / std::sqrt(2.0f);
    float a0 = 1.0f + alpha;
    LowpassCoeffs& c = bank_.lowpass_coeffs;
    c.b0 = 0.5f * (1.0f - cw) / a0;
    c.b2 = c.b0;
    c.b1 = (1.0f - cw) / a0;
    c.a1 = -2.0f * cw / a0;
    c.a2 = (1.0f - alpha) / a0;

    auto axis = std::make_shared<std::vector<float>>(kChannels);
    for (size_t i = 0; i < kChannels; ++i) (*axis)[i] = channel_bark(i);
    bark_axis_ = std::move(axis);
    normalised_envelopes_.assign(kChannels * n, 0.0f);
    excitation_.assign(kChannels * n, 0.0f);
    weighted_ac_.assign(kChannels * n, 0.0f);
}

void RoughnessProcessor::push_samples(std::span<const float> samples) {
    const size_t n = bank_.window_len;
    for (float x : samples) {
        // Filtering runs on every sample, but only the first sample of each decimation period is
        // stored. With d = 32, samples 0, 32, 64 and so on land in the ring, and ready() turns
        // true after N·d samples.
        bool store = phase_ == 0;
        if constexpr (util::kX86Kernels) {
            if (bank_.use_avx2) {
                bank_.process_sample_avx2(store, x);
            } else {
                bank_.process_sample_scalar(store, x);
            }
        } else {
            bank_.process_sample_scalar(store, x);
        }
        if (store && filled_ < n) ++filled_;
        phase_ = phase_ + 1 == decimation_ ? 0 : phase_ + 1;
    }
}

RoughnessResult RoughnessProcessor::compute() {
    compute_levels_and_slopes();
    compute_excitation();
    compute_modulation_depths();
    compute_correlations();

    auto specific = std::make_shared<std::vector<float>>(kChannels);
    float sum = 0.0f;
    for (size_t c = 0; c < kChannels; ++c) {
        // Edge rules: the outer channels have only one neighbour two apart.
        float k;
        // correlation_[c] links channel c with c + 2. Channels 0 and 1 use only the correlation
        // with c + 2, channels 45 and 46 only the one with c − 2, and every other channel uses the
        // product of both. For example, channel 10 uses corr(8, 10)·corr(10, 12).
        if (c < 2) {
            k = correlation_[c];
        } else if (c < kChannels - 2) {
            k = correlation_[c - 2] * correlation_[c];
        } else {
            k = correlation_[c - 2];
        }
        float mk = modulation_depth_[c] * k;
        // Each specific value is scaled on its own, while the total sums the unscaled terms and
        // scales once.
        float weighted = g_weight_[c] * (mk * mk);
        (*specific)[c] = kCalibrationScale * weighted;
        sum += weighted;
    }
    return RoughnessResult{std::move(specific), kCalibrationScale * sum};
}

void RoughnessProcessor::compute_levels_and_slopes() {
    const size_t n = bank_.window_len;
    // write_pos is the next slot to be overwritten, which once the ring is full is the oldest
    // sample.
    const size_t oldest = bank_.write_pos;
    for (size_t i = 0; i < kChannels; ++i) {
        const float* ring = bank_.envelope_ring.data() + i * n;
        float* out = normalised_envelopes_.data() + i * n;
        const float inv = inv_threshold_amplitude_[i];
        // Oldest first: positions write_pos..N-1, then 0..write_pos-1.
        for (size_t k = 0; k < n - oldest; ++k) out[k] = ring[oldest + k] * inv;
        for (size_t k = 0; k < oldest; ++k) out[n - oldest + k] = ring[k] * inv;
        float sum = 0.0f;
        for (size_t k = 0; k < n; ++k) sum += out[k];
        float mean = sum / static_cast<float>(n);
        // The mean is in threshold units, so adding threshold_db_ gives dB SPL. The 1e-6 floor
        // bounds the level at 120 dB below threshold.
        level_db_[i] = 20.0f * std::log10(std::max(mean, 1e-6f)) + threshold_db_[i];
        // The upper slope is in dB per Bark and never above 0. For example, f = 1000 and L = 60
        // give −24 − 0.23 + 12 = −12.23, and high levels clip the slope to 0.
        upper_slope_[i] = std::min(0.0f, -24.0f - 230.0f / centre_hz_[i] + 0.2f * level_db_[i]);
    }
}

void RoughnessProcessor::compute_excitation() {
    const size_t n = bank_.window_len;
    for (size_t g = 0; g < kChannels; ++g) {
        float* out = excitation_.data() + g * n;
        std::fill(out, out + n, 0.0f);
        for (size_t i = 0; i < kChannels; ++i) {
            // Channels are 0.5 Bark apart, so d is the distance in Bark from source i to target g.
            // Above the source the level-dependent upper slope applies; below it the fixed 27 dB
            // per Bark applies, and both give a non-positive a.
            float d = (static_cast<float>(g) - static_cast<float>(i)) * 0.5f;
            float a = d >= 0.0f ? d * upper_slope_[i] : d * kLowerSlopeDbPerBark;
            // The threshold difference converts from channel i's threshold units into channel g's.
            float v = std::pow(10.0f, (a + threshold_db_[i] - threshold_db_[g]) / 20.0f);
            const float* src = normalised_envelopes_.data() + i * n;
            for (size_t k = 0; k < n; ++k) out[k] += v * src[k];
        }
        // Excitation below the target's threshold is raised to 1, so every mean here is at least
        // 1.
        for (size_t k = 0; k < n; ++k) out[k] = out[k] < 1.0f ? 1.0f : out[k];
    }
}

void RoughnessProcessor::compute_modulation_depths() {
    const size_t n = bank_.window_len;
    const float nf = static_cast<float>(n);
    auto fwd_in = forward_fft_.input();
    auto fwd_out = forward_fft_.output();
    auto inv_in = inverse_fft_.input();
    auto inv_out = inverse_fft_.output();
    for (size_t g = 0; g < kChannels; ++g) {
        const float* exc = excitation_.data() + g * n;
        const float* weights = modulation_weights_.data() + g * n;
        float* ac = weighted_ac_.data() + g * n;
        float sum = 0.0f;
        for (size_t k = 0; k < n; ++k) sum += exc[k];
        float mean = sum / nf;
        // Before the forward FFT the mean is removed and the Hann window applied. DC is then
        // zeroed, the spectrum weighted by the channel's curve, and the inverse result divided by
        // N gives the weighted fluctuation.
        for (size_t k = 0; k < n; ++k) fwd_in[k] = {(exc[k] - mean) * hann_window_[k], 0.0f};
        forward_fft_.execute();
        inv_in[0] = {0.0f, 0.0f};
        for (size_t k = 1; k < n; ++k) inv_in[k] = {fwd_out[k].real() * weights[k], fwd_out[k].imag() * weights[k]};
        inverse_fft_.execute();
        float sum_sq = 0.0f;
        for (size_t k = 0; k < n; ++k) {
            ac[k] = inv_out[k].real() / nf;
            sum_sq += ac[k] * ac[k];
        }
        // The depth is the RMS of the weighted fluctuation over the mean excitation, capped at 1.
        modulation_depth_[g] = mean > 0.0f ? std::min(1.0f, std::sqrt(sum_sq / nf) / mean) : 0.0f;
    }
}

void RoughnessProcessor::compute_correlations() {
    const size_t n = bank_.window_len;
    const float nf = static_cast<float>(n);
    for (size_t c = 0; c + 2 < kChannels; ++c) {
        const float* x = weighted_ac_.data() + c * n;
        const float* y = weighted_ac_.data() + (c + 2) * n;
        float sx = 0.0f, sy = 0.0f;
        for (size_t k = 0; k < n; ++k) {
            sx += x[k];
            sy += y[k];
        }
        float mx = sx / nf, my = sy / nf;
        // This is a Pearson correlation over the window. A channel pair with zero variance gets 0.
        float sxy = 0.0f, sxx = 0.0f, syy = 0.0f;
        for (size_t k = 0; k < n; ++k) {
            float dx = x[k] - mx;
            float dy = y[k] - my;
            sxy += dx * dy;
            sxx += dx * dx;
            syy += dy * dy;
        }
        // Separate roots: the product of the two sums could leave the float range.
        correlation_[c] = (sxx <= 0.0f || syy <= 0.0f) ? 0.0f : sxy / (std::sqrt(sxx) * std::sqrt(syy));
    }
}

}  // namespace analysis::roughness
