/*
 * Estimates the sensory dissonance of one channel from its spectral peaks: the strongest peaks are
 * weighted by compressed magnitude and by audibility at their frequency, each pair of weighted
 * peaks is scored with a Plomp-Levelt style roughness curve and binned by interval class, and
 * weighted means over the pairs give dissonance and consonance. The caller's scratch vectors are
 * cleared and refilled on each call, and only the strongest dyads are copied into the result.
 */
#include "analysis/engine/dissonance.hpp"

#include <algorithm>
#include <array>
#include <cmath>
#include <cstdint>

#include "analysis/engine/peaks.hpp"
#include "util/numeric.hpp"

namespace analysis::engine {

namespace {

constexpr float kShortTransformSize = 2048.0f;
constexpr float kWeightExponent = 0.60206f;  // magnitude^0.60206: a loudness-like compression
constexpr float kMinWeight = 1e-9f;

// Unison or octave, minor and major third, fourth, fifth, minor and major sixth.
constexpr std::array<std::size_t, 7> kConsonantClasses{0, 3, 4, 5, 7, 8, 9};

float dyad_strength(const store::Dyad& d) { return d.weight * d.roughness; }

}  // namespace

float plomp_levelt_roughness(float lo, float hi) {
    const float x = (hi - lo) * 0.24f / (lo * 0.021f + 19.0f);
    // For 440 and 466 Hz, x is about 0.221 and the roughness about 0.18; equal frequencies give 0,
    // and the max keeps the result non-negative.
    return std::max(std::exp(-3.5f * x) - std::exp(-5.75f * x), 0.0f);
}

std::size_t interval_class(float cents) {
    float r = std::fmod(cents, 1200.0f);
    if (r < 0.0f) r += 1200.0f;
    // Rounds to the nearest semitone: 702 cents is class 7, 1190 rounds to 12 and wraps to 0, and
    // -100 becomes 1100, class 11.
    const auto q = util::saturating_cast<uint64_t>(std::floor(r / 100.0f + 0.5f));
    return static_cast<std::size_t>(q % 12);
}

float interpolated_audibility(std::span<const float> audibility, float sample_rate, float frequency_hz) {
    if (!(sample_rate > 0.0f) || audibility.empty()) return 0.0f;
    // Bins of a 2048-point transform: at 48000 Hz a bin is 23.4375 Hz, so 1000 Hz gives x = 42.67,
    // blending a third of entry 42 with two thirds of entry 43.
    const float bin_width = std::max(sample_rate / kShortTransformSize, 1.1920929e-7f);
    const float x = frequency_hz / bin_width;
    // At rates of about 10 kHz and below a peak can sit at or past the list's last bin (half the
    // rate): it takes the last entry instead of reading past the end.
    const std::size_t last = audibility.size() - 1;
    const auto i = std::min<uint64_t>(util::saturating_cast<uint64_t>(std::floor(x)), last);
    const float t = util::clamp_nan_to(x - static_cast<float>(i), 0.0f, 1.0f, 0.0f);
    return (1.0f - t) * audibility[i] + t * audibility[std::min<uint64_t>(i + 1, last)];
}

store::DissonanceChannel compute_dissonance_channel(std::span<const store::SpectralPeak> peaks,
                                                    std::span<const float> audibility, float sample_rate,
                                                    std::vector<store::SpectralPeak>& candidates,
                                                    std::vector<float>& weights, std::vector<store::Dyad>& dyads) {
    select_strongest_peaks(peaks, candidates);
    weights.clear();
    for (const auto& p : candidates) {
        const float a = interpolated_audibility(audibility, sample_rate, p.frequency_hz);
        // Negative magnitudes count as 0, so such a peak's weight fails the kMinWeight test below.
        weights.push_back(std::pow(std::max(p.magnitude, 0.0f), kWeightExponent) * a);
    }

    dyads.clear();
    float total_weight = 0.0f;
    float total = 0.0f;
    std::array<float, store::kIntervalClasses> classes{};
    for (std::size_t i = 0; i < candidates.size(); ++i) {
        if (!(weights[i] > kMinWeight)) continue;
        for (std::size_t j = i + 1; j < candidates.size(); ++j) {
            if (!(weights[j] > kMinWeight)) continue;
            const float lo = std::min(candidates[i].frequency_hz, candidates[j].frequency_hz);
            const float hi = std::max(candidates[i].frequency_hz, candidates[j].frequency_hz);
            if (!(lo > 0.0f && lo < hi)) continue;
            const float roughness = plomp_levelt_roughness(lo, hi);
            // A pair counts only as strongly as its weaker peak.
            const float w = std::min(weights[i], weights[j]);
            const float cents = 1200.0f * std::log2(hi / lo);
            classes[interval_class(cents)] += w;
            total_weight += w;
            total += w * roughness;
            dyads.push_back(store::Dyad{.low_hz = lo, .high_hz = hi, .interval_cents = cents, .weight = w, .roughness = roughness});
        }
    }

    store::DissonanceChannel result{};
    result.interval_class_weights = classes;
    // Each counted pair adds a weight above kMinWeight, so this branch is taken only when no pair
    // was counted; the class weights are then all zero and the other fields keep their defaults.
    if (!(total_weight > kMinWeight)) {
        result.dyads = store::share(std::vector<store::Dyad>{});
        return result;
    }

    float consonant = 0.0f;
    // Consonant weight is summed from the raw class weights, before they are normalised, and
    // divided by total_weight below.
    for (std::size_t c : kConsonantClasses) consonant += classes[c];
    for (float& v : result.interval_class_weights) v /= total_weight;

    const std::size_t kept = std::min(kMaxDyads, dyads.size());
    // Only the first kept positions are ordered, strongest weight times roughness first; the rest
    // of the scratch vector stays unordered.
    std::partial_sort(dyads.begin(), dyads.begin() + static_cast<std::ptrdiff_t>(kept), dyads.end(),
                      [](const store::Dyad& a, const store::Dyad& b) { return util::total_greater(dyad_strength(a), dyad_strength(b)); });
    result.dyads = store::share_copy(std::span<const store::Dyad>(dyads.data(), kept));
    result.total = total;
    // The weighted mean roughness over the counted pairs.
    result.dissonance = util::clamp_nan_to(total / total_weight, 0.0f, 1.0f, 0.0f);
    result.consonance = util::clamp_nan_to(consonant / total_weight, 0.0f, 1.0f, 0.0f);
    // Six or more candidates give full confidence; three give 0.5.
    result.confidence = std::min(1.0f, static_cast<float>(candidates.size()) / 6.0f);
    return result;
}

}  // namespace analysis::engine
