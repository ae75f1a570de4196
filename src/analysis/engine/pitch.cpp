#include "analysis/engine/pitch.hpp"

#include <algorithm>
#include <array>
#include <cmath>
#include <cstdint>

#include "analysis/engine/views_node.hpp"
#include "util/numeric.hpp"

namespace analysis::engine {

namespace {

constexpr std::size_t kFoldBins = store::kOctaveFoldBins;
constexpr std::size_t kHpcpBins = store::kHpcpBins;
constexpr std::size_t kTuningBins = store::kTuningHistogramBins;
constexpr float kHpcpBassLimitHz = 500.0f;
constexpr int kHpcpHarmonics = 8;

constexpr int kSalienceHarmonics = 12;
constexpr int kSalienceKernelHalfWidth = 6;  // bins each side; the Gaussian's sigma is 3 bins
constexpr float kSalienceMinHz = 27.5f;
constexpr float kSalienceMaxHz = 2000.0f;
constexpr float kMinCandidateSalience = 0.05f;

// Fractional MIDI note number.
float midi_note(float f) { return 12.0f * std::log2(f / 440.0f) + 69.0f; }

// A frequency whose logarithm means something; peaks from elsewhere may carry 0, negative or
// non-finite values, which would turn a whole profile or histogram into NaN.
bool loggable(float f) { return f > 0.0f && std::isfinite(f); }

// Weight of a peak in the tuning and the salience: the rejected phase estimate still counts a quarter.
float agreement_weight(const store::SpectralPeak& p) {
    return p.magnitude * (0.25f + 0.75f * util::clamp_nan_to(p.agreement, 0.0f, 1.0f, 0.0f));
}

// Divides by the largest value (at least 0, NaN passed over) when it exceeds 1e-9, clamped to [0, 1].
void normalise_to_peak(std::span<float> values) {
    float top = 0.0f;
    for (float v : values) top = util::max_num(top, v);
    if (!(top > 1e-9f)) return;
    for (float& v : values) v = util::clamp_nan_to(v / top, 0.0f, 1.0f, 0.0f);
}

// Per harmonic number k = 1..12: its vote 0.84^(k-1), and 144 log2(k), the distance in axis bins
// from a peak down to its k-th subharmonic.
struct SalienceHarmonic {
    float weight;
    float shift_bins;
};
const std::array<SalienceHarmonic, kSalienceHarmonics>& salience_harmonics() {
    static const std::array<SalienceHarmonic, kSalienceHarmonics> table = [] {
        std::array<SalienceHarmonic, kSalienceHarmonics> t{};
        for (int k = 1; k <= kSalienceHarmonics; ++k) {
            const float kf = static_cast<float>(k);
            t[static_cast<std::size_t>(k - 1)] = {std::pow(0.84f, kf - 1.0f), 144.0f * std::log2(kf)};
        }
        return t;
    }();
    return table;
}

// exp(-m^2 / 18) for m = 0..6.
const std::array<double, kSalienceKernelHalfWidth + 1>& salience_kernel_tails() {
    static const std::array<double, kSalienceKernelHalfWidth + 1> tails = [] {
        std::array<double, kSalienceKernelHalfWidth + 1> t{};
        for (int m = 0; m <= kSalienceKernelHalfWidth; ++m) t[static_cast<std::size_t>(m)] = std::exp(-(m * m) / 18.0);
        return t;
    }();
    return tails;
}

// Adds vote x exp(-(b - c)^2 / 18) to the bins b = j - 6 .. j + 6 inside [0, last_bin], where
// offset = j - c. The Gaussian is evaluated incrementally in double precision, two exponentials per
// call instead of thirteen: exp(-(o + m)^2 / 18) = exp(-o^2 / 18) x exp(-o / 9)^m x exp(-m^2 / 18).
// Rounded to float, each value agrees with the direct formula to single precision.
void add_salience_kernel(std::vector<float>& curve, int64_t j, float offset, float vote, int64_t last_bin) {
    const auto& tails = salience_kernel_tails();
    const double o = offset;
    const double at_centre = std::exp(-(o * o) / 18.0);
    const double step_up = std::exp(-o / 9.0);
    const double step_down = 1.0 / step_up;
    const auto add = [&](int64_t b, double g) {
        if (b >= 0 && b <= last_bin) curve[static_cast<std::size_t>(b)] += vote * static_cast<float>(g);
    };
    add(j, at_centre);
    double up = 1.0;
    double down = 1.0;
    for (int m = 1; m <= kSalienceKernelHalfWidth; ++m) {
        up *= step_up;
        down *= step_down;
        const double tail = at_centre * tails[static_cast<std::size_t>(m)];
        add(j - m, tail * down);
        add(j + m, tail * up);
    }
}

// Share of the usable peaks' weight lying within about 35 cents of a harmonic (1..12) of `f0`.
float harmonicity(std::span<const store::SpectralPeak> peaks, float f0) {
    if (!(f0 > 0.0f)) return 0.0f;
    float total = 0.0f;
    float on_harmonics = 0.0f;
    for (const auto& p : peaks) {
        const float f = p.frequency_hz;
        if (!(f > 0.0f && p.magnitude > 0.0f)) continue;
        const float w = agreement_weight(p);
        total += w;
        const auto h = util::nint_to<int64_t>(f / f0);
        if (h < 1 || h > kSalienceHarmonics) continue;
        const float cents = 1200.0f * std::log2(f / (static_cast<float>(h) * f0));
        const float z = cents / 35.0f;
        on_harmonics += w * std::exp(-0.5f * (z * z));
    }
    return total > 1e-9f ? util::clamp_nan_to(on_harmonics / total, 0.0f, 1.0f, 0.0f) : 0.0f;
}

}  // namespace

void fill_cqt_octave_fold_from_cqt_magnitudes(std::span<const float> magnitudes, std::vector<float>& out) {
    out.resize(kFoldBins);
    std::fill(out.begin(), out.end(), 0.0f);
    for (std::size_t i = 0; i < magnitudes.size(); ++i) {
        if (magnitudes[i] > 0.0f) out[i % kFoldBins] += magnitudes[i];
    }
    // Averaging needs two complete octaves; below that the sums stand.
    const std::size_t octaves = magnitudes.size() / kFoldBins;
    if (octaves >= 2) {
        for (float& v : out) v /= static_cast<float>(octaves);
    }
    for (float& v : out) {
        if (v <= 1e-4f) v = 0.0f;
    }
}

void fill_hpcp_from_spectral_peaks(std::span<const store::SpectralPeak> peaks, std::vector<float>& out) {
    out.resize(kHpcpBins);
    std::fill(out.begin(), out.end(), 0.0f);
    if (peaks.empty()) return;

    // Common tuning offset in semitones: circular mean of the peaks' deviations from the grid.
    float c_sum = 0.0f;
    float s_sum = 0.0f;
    for (const auto& p : peaks) {
        if (!loggable(p.parabolic_hz)) continue;
        const float m = midi_note(p.parabolic_hz);
        const float r = m - util::nint(m);
        c_sum += p.magnitude * std::cos(kTwoPi * r);
        s_sum += p.magnitude * std::sin(kTwoPi * r);
    }
    const float offset = (std::fabs(c_sum) > 1e-9f || std::fabs(s_sum) > 1e-9f) ? std::atan2(s_sum, c_sum) / kTwoPi : 0.0f;

    std::array<float, kHpcpBins> low{};
    std::array<float, kHpcpBins> high{};
    for (const auto& p : peaks) {
        const float f = p.parabolic_hz;
        auto& profile = f <= kHpcpBassLimitHz ? low : high;
        for (int h = 1; h <= kHpcpHarmonics; ++h) {
            const float hf = static_cast<float>(h);
            const float u = f / hf;
            if (!(50.0f <= u && u <= 5000.0f)) continue;
            const float w = p.magnitude / hf;
            float pitch_class = std::fmod(midi_note(u) - offset, 12.0f);
            if (pitch_class < 0.0f) pitch_class += 12.0f;
            const float x = 3.0f * pitch_class;
            const auto centre = util::nint_to<int64_t>(x);
            for (int64_t k = centre - 2; k <= centre + 2; ++k) {
                const auto bin = static_cast<std::size_t>(((k % 36) + 36) % 36);
                float distance = static_cast<float>(bin) - x;
                while (distance > 18.0f) distance -= 36.0f;
                while (distance < -18.0f) distance += 36.0f;
                const float s = distance / 3.0f;  // semitones
                if (!(std::fabs(s) <= 0.5f)) continue;
                const float lobe = std::cos(kPi * s);
                profile[bin] += w * (lobe * lobe);
            }
        }
    }

    // Bass and upper register count alike, whatever their levels.
    normalise_to_peak(low);
    normalise_to_peak(high);
    for (std::size_t i = 0; i < kHpcpBins; ++i) out[i] = low[i] + high[i];
    normalise_to_peak(out);
}

store::TuningChannel compute_tuning_channel(std::span<const store::SpectralPeak> peaks) {
    store::TuningChannel tuning{};
    float total = 0.0f;
    float c_sum = 0.0f;
    float s_sum = 0.0f;
    for (const auto& p : peaks) {
        if (!(loggable(p.frequency_hz) && p.magnitude > 0.0f)) continue;
        const float w = agreement_weight(p);
        if (!(w > 1e-9f)) continue;
        const float m = midi_note(p.frequency_hz);
        const float r = m - util::nint(m);
        float cents = std::fmod(r * 100.0f + 50.0f, 100.0f);
        if (cents < 0.0f) cents += 100.0f;
        cents -= 50.0f;
        const auto bin = std::clamp<int64_t>(util::saturating_cast<int64_t>(std::floor((cents + 50.0f) / 100.0f * 36.0f)), 0,
                                             static_cast<int64_t>(kTuningBins) - 1);
        total += w;
        tuning.histogram[static_cast<std::size_t>(bin)] += w;
        c_sum += w * std::cos(kTwoPi * cents / 100.0f);
        s_sum += w * std::sin(kTwoPi * cents / 100.0f);
    }
    if (!(total > 1e-9f)) return tuning;

    for (float& v : tuning.histogram) v /= total;
    tuning.offset_cents = std::atan2(s_sum, c_sum) / kTwoPi * 100.0f;
    tuning.strength = std::min(1.0f, std::sqrt(c_sum * c_sum + s_sum * s_sum) / total);
    return tuning;
}

store::PitchSalienceChannel compute_pitch_salience_channel(std::span<const store::SpectralPeak> peaks,
                                                           std::span<const float> pitch_axis,
                                                           std::vector<float>& salience_scratch,
                                                           std::vector<store::PitchCandidate>& candidate_scratch) {
    const std::size_t n = pitch_axis.size();
    auto& curve = salience_scratch;
    curve.resize(n);
    std::fill(curve.begin(), curve.end(), 0.0f);
    candidate_scratch.clear();

    // Harmonic summation: each peak votes for the fundamentals it could be harmonic 1..12 of.
    const auto& harmonics = salience_harmonics();
    const auto last_bin = static_cast<int64_t>(n) - 1;
    for (const auto& p : peaks) {
        const float f = p.frequency_hz;
        if (!(f > 0.0f && p.magnitude > 0.0f)) continue;
        const float w = agreement_weight(p);
        const float q = 144.0f * std::log2(f / 27.5f);
        for (int k = 1; k <= kSalienceHarmonics; ++k) {
            const float kf = static_cast<float>(k);
            const float u = f / kf;
            if (!(kSalienceMinHz <= u && u <= kSalienceMaxHz)) continue;
            const auto& harmonic = harmonics[static_cast<std::size_t>(k - 1)];
            const float centre = q - harmonic.shift_bins;
            const float vote = harmonic.weight * w;
            const int64_t j = util::nint_to<int64_t>(centre);
            add_salience_kernel(curve, j, static_cast<float>(j) - centre, vote, last_bin);
        }
    }

    float top = 0.0f;
    for (float v : curve) top = util::max_num(top, v);
    store::PitchSalienceChannel result{};
    if (!(top > 1e-9f)) {
        result.salience = store::share_copy(curve);
        result.candidates = store::share(std::vector<store::PitchCandidate>{});
        return result;
    }

    float sum = 0.0f;
    for (float v : curve) sum += v;
    for (float& v : curve) v = util::clamp_nan_to(v / top, 0.0f, 1.0f, 0.0f);

    // Local maxima (plateaus included) in ascending frequency, strongest eight kept.
    for (std::size_t k = 1; k + 1 < n; ++k) {
        const float g = curve[k];
        const float hz = pitch_axis[k];
        if (g >= kMinCandidateSalience && g >= curve[k - 1] && g >= curve[k + 1] && kSalienceMinHz <= hz &&
            hz <= kSalienceMaxHz) {
            candidate_scratch.push_back(store::PitchCandidate{.frequency_hz = hz, .salience = g, .harmonicity = 0.0f});
        }
    }
    const std::size_t kept = std::min(kMaxPitchCandidates, candidate_scratch.size());
    std::partial_sort(candidate_scratch.begin(), candidate_scratch.begin() + static_cast<std::ptrdiff_t>(kept),
                      candidate_scratch.end(), [](const store::PitchCandidate& a, const store::PitchCandidate& b) {
                          return util::total_greater(a.salience, b.salience);
                      });
    candidate_scratch.resize(kept);
    for (auto& candidate : candidate_scratch) candidate.harmonicity = harmonicity(peaks, candidate.frequency_hz);

    result.salience = store::share_copy(curve);
    result.candidates = store::share_copy(candidate_scratch);
    result.harmonicity = candidate_scratch.empty() ? 0.0f : candidate_scratch.front().harmonicity;
    result.confidence = sum > 1e-9f ? std::min(1.0f, 48.0f * top / sum) : 0.0f;
    return result;
}

}  // namespace analysis::engine
