/*
 * Builds each ear's modulation spectrum from the Zwicker states. modulation_hop pushes one hop of
 * 24 band means into per-ear rings whose write position both ears share. Every fourth hop,
 * compute_channel runs compute_modulation_channel and pulse_estimate over those rings. Both ears
 * share the same Hann window, FFT and scratch buffers, so each result is copied into new shared
 * arrays before the other ear overwrites them. The first push fills the whole rings, so the first
 * spectra see a flat history instead of a step up from zeros.
 */
#include "analysis/engine/modulation.hpp"

#include <algorithm>
#include <cmath>
#include <numbers>

#include "util/numeric.hpp"

namespace analysis::engine {

namespace {

constexpr float kSilentLoudness = 0.001f;  // sone per Bark; quieter bands and totals are skipped
constexpr float kVacilPerUnit = 0.0028169013f;  // 1/355: about 1 vacil for 60 dB, 100 % AM at 4 Hz
// Pulse peaks below 2 % relative depth count as no pulse.
constexpr float kMinPulseDepth = 0.02f;

double sinc(double u) {
    // Near zero the ratio is replaced by its limit 1, which avoids 0 / 0 at u = 0.
    if (std::fabs(u) < 1e-4) return 1.0;
    const double x = std::numbers::pi * u;
    return std::sin(x) / x;
}

// Summed in double so that a constant history has exactly its value as mean (a flat history
// then transforms to exact zeros).
float mean(std::span<const float> values) {
    double sum = 0.0;
    for (float v : values) sum += static_cast<double>(v);
    return static_cast<float>(sum / static_cast<double>(values.size()));
}

// Windowed, mean-removed ring in chronological order into the transform's input, then transformed.
void transform_history(std::span<const float> ring, std::size_t oldest, float ring_mean,
                       std::span<const float> window, fft::ComplexF32& fft) {
    auto in = fft.input();
    for (std::size_t i = 0; i < kModulationHistory; ++i) {
        // After modulation_hop advances it, `oldest` points at the oldest entry; for example, with
        // oldest 10, in[0] is ring[10] and in[255] is ring[9].
        const float v = ring[(oldest + i) % kModulationHistory];
        in[i] = {(v - ring_mean) * window[i], 0.0f};
    }
    fft.execute();
}

float magnitude(std::complex<float> x) { return std::sqrt(x.real() * x.real() + x.imag() * x.imag()); }

}  // namespace

float modulation_compensation(float modulation_hz, float sample_rate) {
    // x is the modulation frequency measured in bins of a 2048-point transform; for example, 4 Hz
    // at 48 kHz gives x ≈ 0.171.
    const double x = static_cast<double>(modulation_hz) * 2048.0 / std::max(static_cast<double>(sample_rate), 1.0);
    // The squared Hann window expands into cosines with weights 0.375, 0.25 and 0.0625, so its
    // response is this sum of shifted sincs. At x = 0 the sum is exactly 0.375, which makes the
    // compensation 1.
    const double h = 0.375 * sinc(x) + 0.25 * (sinc(x - 1.0) + sinc(x + 1.0)) + 0.0625 * (sinc(x - 2.0) + sinc(x + 2.0));
    // The 0.3 floor caps the boost at about 3.33 where the response falls towards zero.
    return static_cast<float>(1.0 / std::max(std::fabs(h) / 0.375, 0.3));
}

ModulationState::ModulationState(float sample_rate, uint64_t hop)
    : fft(kModulationHistory, fft::Direction::Forward),
      band_axis(store::modulation_band_centres()),
      modulation_axis(store::modulation_frequency_axis(sample_rate, hop)) {
    for (std::size_t i = 0; i < kModulationHistory; ++i) {
        const double phase = 2.0 * std::numbers::pi * static_cast<double>(i) / static_cast<double>(kModulationHistory);
        // Over one full period the cosine terms cancel, so window_sum comes to about 128 for 256
        // points.
        window[i] = static_cast<float>(0.5 * (1.0 - std::cos(phase)));
        window_sum += window[i];
    }
    const std::size_t n = modulation_axis->size();
    compensation.resize(n);
    for (std::size_t k = 0; k < n; ++k) compensation[k] = modulation_compensation((*modulation_axis)[k], sample_rate);
    scratch.band_spectra.assign(kModulationBands * n, 0.0f);
    scratch.spectrum.assign(n, 0.0f);
    scratch.median_scratch.assign(n, 0.0f);
    scratch.pulse_scratch.assign(kModulationHistory, 0.0f);
}

void ModulationState::push_hop(std::size_t band_points, bool first_push, std::size_t write_index,
                               const zwicker::ZwickerChannelState& modulation_state,
                               const zwicker::ZwickerChannelState& main_state, ModulationChannelState& channel) {
    float total = 0.0f;
    for (std::size_t b = 0; b < kModulationBands; ++b) {
        const std::size_t first = b * band_points;
        // Band b averages grid points 10 b to 10 b + 9; for example, band 3 uses points 30 to 39
        // of the 240-point Bark grid.
        const float e = mean(std::span<const float>(modulation_state.excitation_db).subspan(first, band_points));
        const float l = mean(std::span<const float>(main_state.specific_loudness).subspan(first, band_points));
        total += l;
        auto excitation = std::span(channel.excitation_rings).subspan(b * kModulationHistory, kModulationHistory);
        auto loudness = std::span(channel.loudness_rings).subspan(b * kModulationHistory, kModulationHistory);
        // Every slot gets the first value, so the histories start flat and transform to zeros.
        if (first_push) {
            std::fill(excitation.begin(), excitation.end(), e);
            std::fill(loudness.begin(), loudness.end(), l);
        } else {
            excitation[write_index] = e;
            loudness[write_index] = l;
        }
    }
    if (first_push) {
        std::fill(channel.total_ring.begin(), channel.total_ring.end(), total);
    } else {
        channel.total_ring[write_index] = total;
    }
}

float compute_modulation_channel(const ModulationChannelState& channel, std::size_t write_index,
                                 std::span<const float> window, float window_sum, fft::ComplexF32& fft,
                                 std::span<const float> modulation_axis, std::span<const float> compensation,
                                 ModulationScratch& scratch) {
    const std::size_t n = modulation_axis.size();
    // Cleared on each call because silent bands are skipped and must leave rows of zeros.
    std::fill(scratch.band_spectra.begin(), scratch.band_spectra.end(), 0.0f);
    std::fill(scratch.spectrum.begin(), scratch.spectrum.end(), 0.0f);

    for (std::size_t b = 0; b < kModulationBands; ++b) {
        const auto loudness = std::span(channel.loudness_rings).subspan(b * kModulationHistory, kModulationHistory);
        // The negated comparison also skips a band whose mean is NaN; the loudness decides whether
        // a band counts, while the excitation level is what gets transformed.
        if (!(mean(loudness) > kSilentLoudness)) continue;
        const auto excitation = std::span(channel.excitation_rings).subspan(b * kModulationHistory, kModulationHistory);
        transform_history(excitation, write_index, mean(excitation), window, fft);

        auto row = std::span(scratch.band_spectra).subspan(b * n, n);
        // Bins 1 to n map to axis entries 0 to n − 1, and bin 0, the removed mean, is dropped.
        // Scaling by 2 / window_sum turns a bin's magnitude into the amplitude of a sinusoid, here
        // in dB.
        for (std::size_t k = 1; k <= n; ++k) row[k - 1] = magnitude(fft.output()[k]) * 2.0f / window_sum;

        // The row's median stands for its broadband floor; what rises above twice it is modulation.
        std::copy(row.begin(), row.end(), scratch.median_scratch.begin());
        // The total order gives NaNs a defined place; for an even n this picks the upper of the
        // two middle values.
        const auto middle = scratch.median_scratch.begin() + static_cast<std::ptrdiff_t>(n / 2);
        std::nth_element(scratch.median_scratch.begin(), middle, scratch.median_scratch.begin() + static_cast<std::ptrdiff_t>(n),
                         [](float x, float y) { return util::total_less(x, y); });
        const float median = *middle;
        // Whatever stays above twice the median is kept and boosted by that frequency's window
        // compensation; anything else becomes 0.
        for (std::size_t k = 0; k < n; ++k) row[k] = util::max_num(row[k] - 2.0f * median, 0.0f) * compensation[k];
    }

    float fluctuation = 0.0f;
    for (std::size_t k = 0; k < n; ++k) {
        float column = 0.0f;
        for (std::size_t b = 0; b < kModulationBands; ++b) column += scratch.band_spectra[b * n + k];
        const float f = modulation_axis[k];
        // The weight 2 / (f / 4 + 4 / f) reaches 1 at 4 Hz, where 1 + 1 = 2; at 1 Hz it gives 2 /
        // 4.25 ≈ 0.47.
        scratch.spectrum[k] = column * 2.0f / (0.25f * f + 4.0f / f);  // 1 at 4 Hz
        fluctuation += scratch.spectrum[k];
    }
    return fluctuation * kVacilPerUnit;
}

Pulse pulse_estimate(std::span<const float> total_ring, std::size_t write_index, std::span<const float> window,
                     float window_sum, fft::ComplexF32& fft, std::span<const float> modulation_axis,
                     std::vector<float>& pulse_scratch) {
    const float g = mean(total_ring);
    // A quiet or NaN total loudness yields no pulse.
    if (!(g > kSilentLoudness)) return {};
    for (std::size_t i = 0; i < kModulationHistory; ++i) {
        // The ring is copied into chronological order first, so transform_history is called with
        // oldest 0.
        pulse_scratch[i] = total_ring[(write_index + i) % kModulationHistory];
    }
    transform_history(pulse_scratch, 0, g, window, fft);

    // Dividing by the mean makes the depth relative; for example, a total that swings by ±10 %
    // around its mean reads about 0.1.
    const float scale = 2.0f / (window_sum * g);  // relative depth
    float sum = 0.0f;
    float largest = 0.0f;
    float largest_hz = 0.0f;
    for (std::size_t k = 1; k <= modulation_axis.size(); ++k) {
        const float f = modulation_axis[k - 1];
        if (f < 0.5f || f > 8.0f) continue;
        const float a = magnitude(fft.output()[k]) * scale;
        sum += a;
        if (a > largest) {
            largest = a;
            largest_hz = f;
        }
    }
    if (largest < kMinPulseDepth || !(sum > 0.0f)) return {};
    // Clarity compares the peak with the in-range sum; for example, a peak of 0.1 in a sum of 0.4
    // gives 0.5, and results are capped at 1.
    return Pulse{.clarity = std::min(1.0f, 2.0f * largest / sum), .hz = largest_hz};
}

store::ModulationChannel ModulationState::compute_channel(Ear ear) {
    const ModulationChannelState& channel = ear == Ear::Left ? left : right;
    const float fluctuation = compute_modulation_channel(channel, write_index, window, window_sum, fft,
                                                         *modulation_axis, compensation, scratch);
    const Pulse pulse =
        pulse_estimate(channel.total_ring, write_index, window, window_sum, fft, *modulation_axis, scratch.pulse_scratch);
    return store::ModulationChannel{
        .band_spectra = store::share_copy(scratch.band_spectra),
        .spectrum = store::share_copy(scratch.spectrum),
        .fluctuation = fluctuation,
        .pulse_clarity = pulse.clarity,
        .pulse_hz = pulse.hz,
    };
}

std::optional<ModulationChannels> modulation_hop(ModulationState& state, const ZwickerState& zwicker) {
    const bool first_push = !state.primed;
    ModulationState::push_hop(kModulationBandPoints, first_push, state.write_index, zwicker.modulation_left,
                              zwicker.left, state.left);
    ModulationState::push_hop(kModulationBandPoints, first_push, state.write_index, zwicker.modulation_right,
                              zwicker.right, state.right);
    state.primed = true;
    // The index is advanced only after both ears have pushed, so both write the same slot, and the
    // computation below sees write_index as the oldest entry.
    state.write_index = (state.write_index + 1) % kModulationHistory;
    state.hop_counter += 1;
    // hop_counter starts at 4, so the first hop reaches 5 and computes. After the reset, hops 1 to
    // 3 return nothing and the fourth computes again.
    if (state.hop_counter < kModulationComputeEvery) return std::nullopt;
    state.hop_counter = 0;
    ModulationChannels channels;
    channels.left = state.compute_channel(Ear::Left);
    channels.right = state.compute_channel(Ear::Right);
    return channels;
}

}  // namespace analysis::engine
