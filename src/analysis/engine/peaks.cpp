/*
 * Finds local maxima in one ear's complex spectrum, refines each to a frequency, and selects the
 * strongest. fill_spectral_peaks screens bins by power and frequency range, then fits a parabola
 * through three dB levels to get a frequency and a level. It prefers a refined frequency, taken
 * from the instantaneous frequencies or from the phase advance since the previous contiguous
 * frame, when that agrees with the parabola within one bin. keep_strongest_peaks, top_peaks and
 * select_strongest_peaks trim lists to the strongest by magnitude.
 */
#include "analysis/engine/peaks.hpp"

#include <algorithm>
#include <cmath>

#include "analysis/engine/views_node.hpp"
#include "util/numeric.hpp"
#include "util/panic.hpp"

namespace analysis::engine {

namespace {

float power(std::complex<float> z) { return z.real() * z.real() + z.imag() * z.imag(); }

// The magnitude is floored at 1e-12, so a silent bin gives −240 dB instead of −infinity.
float level_db(std::complex<float> z) {
    return 20.0f * std::log10(util::max_num(std::hypot(z.real(), z.imag()), 1e-12f));
}

bool by_magnitude_descending(const store::SpectralPeak& a, const store::SpectralPeak& b) {
    return util::total_greater(a.magnitude, b.magnitude);
}

}  // namespace

void fill_spectral_peaks(std::span<const std::complex<float>> bins, std::span<const float> inst_freq,
                         std::span<const std::complex<float>> previous, float sample_rate, uint64_t size,
                         uint64_t hop, std::vector<float>& power_scratch,
                         std::vector<store::SpectralPeak>& peaks_out) {
    peaks_out.clear();
    const std::size_t n = bins.size();
    // peaks_out is cleared first, so an early return leaves it empty. Fewer than three bins leave
    // no bin with two neighbours, and a size of 0 would divide by zero below.
    if (n < 3 || size == 0) return;

    power_scratch.resize(n);
    for (std::size_t k = 0; k < n; ++k) power_scratch[k] = power(bins[k]);
    const auto& p = power_scratch;

    const float sr = sample_rate;
    const float big_n = static_cast<float>(size);
    const float bin_width = sr / big_n;
    const float nyquist = 0.5f * sr;
    // The refined frequency is clamped to [0, nyquist]; that range must exist.
    util::ensure(nyquist >= 0.0f, "spectral peak search needs a non-negative sample rate");
    // expected_advance is the phase that bin 1 advances per hop, hop · 2π / size; bin k expects k
    // times that. phase_scale converts a deviation in radians per hop into Hz, with the hop taken
    // as at least 1.
    const float expected_advance = static_cast<float>(hop) * kTwoPi / big_n;
    const float phase_scale = sr / (static_cast<float>(std::max<uint64_t>(hop, 1)) * kTwoPi);

    for (std::size_t k = 1; k + 1 < n; ++k) {
        // Strictly above the left neighbour, at least the right: of two equal top bins the left wins.
        if (!(p[k] >= 1e-9f && p[k] > p[k - 1] && p[k] >= p[k + 1])) continue;
        // The parabolic offset lies within one bin (or is NaN, which fails the range test below),
        // so a maximum more than a bin outside the range is passed over before its costly levels.
        const float kf = static_cast<float>(k);
        if (sr * (kf - 1.0f) / big_n > kPeakMaxHz || sr * (kf + 1.0f) / big_n < kPeakMinHz) continue;

        const float a = level_db(bins[k - 1]);
        const float b = level_db(bins[k]);
        const float c = level_db(bins[k + 1]);
        const float d = a - 2.0f * b + c;
        // delta is the vertex offset of the parabola, clamped to ±1 bin, and a near-zero curvature
        // gives 0. For example, a = −10, b = −4 and c = −6 give d = −8 and delta = 0.5 · (−4) /
        // (−8) = 0.25.
        const float delta = std::fabs(d) <= 1e-6f ? 0.0f : util::clamp_keep_nan(0.5f * (a - c) / d, -1.0f, 1.0f);
        const float parabolic = sr * (kf + delta) / big_n;
        if (!(kPeakMinHz <= parabolic && parabolic <= kPeakMaxHz)) continue;

        // This is the vertex height, capped at 3 dB above the centre bin. In the example it is −4
        // + 0.25 · 4 · 0.25 = −3.75 dB.
        const float level = std::min(b - 0.25f * (a - c) * delta, b + 3.0f);

        float refined;
        if (k < inst_freq.size()) {
            refined = inst_freq[k];
        } else {
            const float bin_hz = (sr * kf) / big_n;
            // The phase route needs a previous bin at this index, and power above kMinPhasePower
            // in both frames. Otherwise the bin centre is used, capped at Nyquist.
            if (k >= previous.size() || p[k] <= kMinPhasePower || power(previous[k]) <= kMinPhasePower) {
                refined = std::min(bin_hz, nyquist);
            } else {
                const float phase = std::atan2(bins[k].imag(), bins[k].real());
                const float previous_phase = std::atan2(previous[k].imag(), previous[k].real());
                const float advance = wrap_phase(phase - previous_phase);
                // The observed advance minus the advance expected at the bin centre, wrapped, is
                // scaled below into an offset from the bin centre in Hz.
                const float deviation = wrap_phase(advance - kf * expected_advance);
                refined = std::clamp(bin_hz + deviation * phase_scale, 0.0f, nyquist);
            }
        }

        const float error = std::fabs(refined - parabolic);
        // The refined frequency is used only within one bin of the parabolic estimate. Agreement
        // then falls linearly from 1 at zero error to 0 at one bin of error.
        const bool agrees = bin_width > 0.0f && error <= bin_width;
        float neighbour = std::max(a, c);
        // If the larger neighbour level is NaN, the left neighbour is used instead.
        if (std::isnan(neighbour)) neighbour = a;
        peaks_out.push_back(store::SpectralPeak{
            .frequency_hz = agrees ? refined : parabolic,
            .parabolic_hz = parabolic,
            .bin = static_cast<uint32_t>(k),
            .magnitude = std::pow(10.0f, level / 20.0f),
            .prominence_db = b - neighbour,
            .agreement = agrees ? 1.0f - error / bin_width : 0.0f,
        });
    }
}

void keep_strongest_peaks(std::vector<store::SpectralPeak>& peaks, std::size_t count) {
    const std::size_t kept = std::min(count, peaks.size());
    // partial_sort puts the kept peaks first in descending magnitude, and resize drops the rest; a
    // count of 0 empties the list.
    std::partial_sort(peaks.begin(), peaks.begin() + static_cast<std::ptrdiff_t>(kept), peaks.end(),
                      by_magnitude_descending);
    peaks.resize(kept);
}

store::SharedArray<store::SpectralPeak> top_peaks(std::span<const store::SpectralPeak> peaks,
                                                  std::vector<store::SpectralPeak>& scratch) {
    scratch.assign(peaks.begin(), peaks.end());
    keep_strongest_peaks(scratch, kStrongestPeaks);
    return store::share_copy(scratch);
}

void select_strongest_peaks(std::span<const store::SpectralPeak> peaks,
                            std::vector<store::SpectralPeak>& candidates) {
    candidates.clear();
    for (const auto& peak : peaks) {
        // Only peaks with positive frequency and magnitude become candidates, and this filter runs
        // before trimming, unlike in top_peaks.
        if (peak.frequency_hz > 0.0f && peak.magnitude > 0.0f) candidates.push_back(peak);
    }
    keep_strongest_peaks(candidates, kStrongestPeaks);
}

}  // namespace analysis::engine
