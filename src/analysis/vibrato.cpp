#include "analysis/vibrato.hpp"

#include <algorithm>
#include <cmath>
#include <numbers>

#include "analysis/partials.hpp"
#include "util/numeric.hpp"

namespace analysis::vibrato {

namespace {

bool eligible(const store::PartialTrack& t) { return t.age_hops >= kMinDominantAge && !t.missed; }

float log2_frequency(float frequency_hz) { return std::log2(std::fmax(frequency_hz, 1.0f)); }

}  // namespace

VibratoAnalyzer::VibratoAnalyzer(uint64_t hop, float sample_rate)
    : fft_(kHistoryLength, fft::Direction::Forward),
      // A hop of 0 counts as 1 so that the rate stays finite.
      hop_rate_(std::fmax(sample_rate, 1.0f) / static_cast<float>(std::max<uint64_t>(hop, 1))) {
    // The tracker never shows more than kMaxTracks tracks, so rings are never allocated per hop.
    rings_.reserve(partials::kMaxTracks);
    history_.reserve(kHistoryLength);
}

VibratoEstimate VibratoAnalyzer::push_hop(std::span<const store::PartialTrack> tracks) {
    ++hop_count_;
    record_histories(tracks);

    dominant_ = choose_dominant(tracks);
    VibratoEstimate estimate{};
    if (!dominant_) return estimate;

    auto ring = std::find_if(rings_.begin(), rings_.end(), [&](const TrackRing& r) { return r.track_id == *dominant_; });
    estimate.track_id = *dominant_;
    estimate.frequency_hz = ring->frequency_hz;
    measure(*ring, estimate);
    return estimate;
}

void VibratoAnalyzer::record_histories(std::span<const store::PartialTrack> tracks) {
    const uint64_t h = hop_count_;
    // A vanished track's history goes at once: a reborn partial has a new id and starts afresh.
    // Dropping before adding keeps the rings within the tracks shown, so the reserved room holds.
    std::erase_if(rings_, [&](const TrackRing& r) {
        return std::none_of(tracks.begin(), tracks.end(), [&](const store::PartialTrack& t) { return t.id == r.track_id; });
    });
    for (const auto& t : tracks) {
        auto ring = std::find_if(rings_.begin(), rings_.end(), [&](const TrackRing& r) { return r.track_id == t.id; });
        if (ring == rings_.end()) {
            ring = rings_.insert(rings_.end(), TrackRing{});
            ring->track_id = t.id;
        }
        ring->log2_hz[ring->write_pos] = log2_frequency(t.frequency_hz);
        ring->write_pos = (ring->write_pos + 1) % kHistoryLength;
        ring->filled = std::min<uint64_t>(ring->filled + 1, kHistoryLength);
        ring->last_seen_hop = h;
        ring->magnitude = t.magnitude;
        ring->frequency_hz = t.frequency_hz;
    }
}

std::optional<uint64_t> VibratoAnalyzer::choose_dominant(std::span<const store::PartialTrack> tracks) const {
    const store::PartialTrack* candidate = nullptr;
    for (const auto& t : tracks) {
        // Of equal magnitudes the later track wins.
        if (eligible(t) && (!candidate || !util::total_less(t.magnitude, candidate->magnitude))) candidate = &t;
    }
    if (dominant_) {
        auto held = std::find_if(tracks.begin(), tracks.end(), [&](const store::PartialTrack& t) { return t.id == *dominant_; });
        // Hold on while the followed track stays comparable, so the estimate does not flicker.
        if (held != tracks.end() && eligible(*held) &&
            (!candidate || held->magnitude >= 0.5f * candidate->magnitude)) {
            return held->id;
        }
    }
    if (candidate) return candidate->id;
    return std::nullopt;
}

void VibratoAnalyzer::measure(const TrackRing& ring, VibratoEstimate& estimate) {
    const size_t n = static_cast<size_t>(ring.filled);
    if (n < kMinHistory) return;

    // Oldest first.
    history_.resize(n);
    for (size_t j = 0; j < n; ++j) {
        history_[j] = ring.log2_hz[(ring.write_pos + kHistoryLength - n + j) % kHistoryLength];
    }

    // Least-squares line in double precision: the slope is the glide in octaves per hop.
    const double c = 0.5 * static_cast<double>(n - 1);
    double sum_x = 0.0, sum_xd = 0.0, sum_dd = 0.0;
    for (size_t j = 0; j < n; ++j) {
        const double d = static_cast<double>(j) - c;
        sum_x += history_[j];
        sum_xd += history_[j] * d;
        sum_dd += d * d;
    }
    const double slope = sum_dd > 0.0 ? sum_xd / sum_dd : 0.0;
    const double mean = sum_x / static_cast<double>(n);
    estimate.glide_cents_per_s = static_cast<float>(1200.0 * slope * static_cast<double>(hop_rate_));

    // Detrended, Hann-windowed history, zero-padded to the transform length.
    auto spectrum = fft_.input();
    std::fill(spectrum.begin(), spectrum.end(), std::complex<float>{});
    double window_sum = 0.0;
    for (size_t j = 0; j < n; ++j) {
        const double v = 0.5 - 0.5 * std::cos(2.0 * std::numbers::pi * static_cast<double>(j) / static_cast<double>(n - 1));
        const double residual = history_[j] - ((static_cast<double>(j) - c) * slope + mean);
        spectrum[j] = {static_cast<float>(residual * v), 0.0f};
        window_sum += v;
    }
    const double w = std::max(window_sum, 0x1p-52);
    fft_.execute();
    const auto bins = fft_.output();
    auto amplitude = [&](int64_t k) { return std::abs(bins[static_cast<size_t>(k)]); };

    // Rates from two cycles over the history up to 16 Hz.
    const float u = hop_rate_ / static_cast<float>(kHistoryLength);
    const float min_rate = 2.0f * hop_rate_ / static_cast<float>(n);
    const int64_t lo = std::max<int64_t>(util::saturating_cast<int64_t>(std::ceil(min_rate / u)), 1);
    const int64_t hi = util::saturating_cast<int64_t>(std::floor(kMaxRateHz / u));
    if (lo >= std::min<int64_t>(hi, 126)) return;

    int64_t peak = -1;
    float peak_amplitude = 0.0f;
    float energy = 0.0f;
    for (int64_t k = std::max<int64_t>(lo - 1, 1); k <= std::min<int64_t>(hi, 125) + 1; ++k) {
        const float a = amplitude(k);
        if (a > amplitude(k - 1) && a >= amplitude(k + 1) && (peak < 0 || a > peak_amplitude)) {
            peak = k;
            peak_amplitude = a;
        }
        energy += a * a;
    }
    if (!(energy > 0.0f) || peak < 0) return;

    const float a = peak_amplitude;
    const float l = amplitude(peak - 1);
    const float r = amplitude(peak + 1);
    const float d = l - 2.0f * a + r;
    const float delta = std::fabs(d) > 0x1p-23f ? util::clamp_nan_to((l - r) * 0.5f / d, -0.5f, 0.5f, 0.0f) : 0.0f;
    const float rate = (static_cast<float>(peak) + delta) * u;
    if (!(min_rate <= rate && rate <= kMaxRateHz + 0.5f * u)) return;

    // Interpolated peak amplitude, rescaled by the window sum to an amplitude of log2 frequency.
    const float interpolated = (l - r) * -0.25f * delta + a;
    estimate.depth_cents = static_cast<float>(static_cast<double>(interpolated) * 2.0 / w * 1200.0);
    estimate.confidence =
        (static_cast<float>(n) / static_cast<float>(kHistoryLength)) * std::min(1.0f, (l * l + a * a + r * r) / energy);
    estimate.rate_hz = estimate.depth_cents >= kMinDepthCents ? rate : 0.0f;
}

}  // namespace analysis::vibrato
