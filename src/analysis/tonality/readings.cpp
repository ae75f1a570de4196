/*
 * Turns the band groups' points into one reading per grid step. For each step, emit_readings
 * interpolates each band's point and smooths tonal loudness, tonal-to-noise ratio and loudness. It
 * weights tonal loudness by how far the smoothed ratio exceeds snr_limit, scales the result by the
 * prominence of the strongest band, and updates the running averages. ReadingState holds the
 * smoothers, the limits and the next step, so emission resumes where it stopped on the next call.
 */
#include "analysis/tonality/readings.hpp"

#include <cmath>

#include "util/panic.hpp"

namespace analysis::tonality {
namespace {

constexpr double kC0 = 0.003234345947192479;
constexpr double kC1 = 0.0026504133692878285;
constexpr double kC2 = -2.4583765118772867;
constexpr double kC3 = 2.0145383580499785;
constexpr double kC4 = -0.5502770868562115;
constexpr double kTonalityScale = 2.8758615;
// Added to denominators so that a zero noise term or a zero count divides by a tiny number instead
// of zero.
constexpr double kGuard = 1e-12;

}  // namespace

double BandSmoother::step(double x) {
    // The state starts at zero, so terms of inputs and outputs not yet seen contribute nothing.
    double y = kC0 * x1 + kC1 * x2 - kC2 * y1 - kC3 * y2 - kC4 * y3;
    x2 = x1;
    x1 = x;
    y3 = y2;
    y2 = y1;
    y1 = y;
    ++count;
    return y;
}

double snr_limit(size_t band) {
    double a = 0.0, p = 0.0;
    if (band <= 2) {
        a = 18.21, p = 0.36;
    } else if (band <= 15) {
        a = 12.14, p = 0.36;
    } else if (band <= 24) {
        a = 417.54, p = 0.71;
    } else {
        a = 962.68, p = 0.69;
    }
    // A piecewise power law in the centre frequency over bands 0-2, 3-15, 16-24 and 25-52; band 0,
    // at about 41 Hz, gives 18.21 / 41^0.36, about 4.8.
    return a / std::pow(frontend::band_centre_hz(band), p);
}

ReadingState::ReadingState() {
    for (size_t b = 0; b < frontend::kBandCount; ++b) snr_limits[b] = snr_limit(b);
}

void emit_readings(streaming::EarStream& stream, ReadingState& state, std::vector<TonalityReading>& readings) {
    constexpr size_t kBands = frontend::kBandCount;
    std::array<streaming::NativePoint, kBands> at{};
    std::array<double, kBands> weighted{};  // Ntw
    std::array<double, kBands> noise{};     // Nn

    for (;;) {
        const uint64_t p = state.next_hop;

        // Every group must hold the points around step p.
        bool ready = true;
        for (auto& g : stream.groups) {
            const uint64_t h = g.layout().hop_multiple;
            // A group has a point every h grid steps, and step p lies r steps past point q; points
            // before q are dropped for good, and front_point holds the absolute index of queue[0].
            const uint64_t q = p / h, r = p % h;
            while (g.front_point < q) {
                for (auto& queue : g.points) queue.pop_front();
                ++g.front_point;
            }
            // points_available counts points from the start of the stream; step p needs point q,
            // plus point q+1 when r > 0. For h = 4 and p = 6, q = 1 and r = 2, so three points
            // must exist.
            if (g.points_available <= q + (r > 0 ? 1 : 0)) {
                ready = false;
                break;
            }
        }
        if (!ready) return;

        for (const auto& g : stream.groups) {
            const auto& lay = g.layout();
            const uint64_t r = p % lay.hop_multiple;
            for (size_t band = lay.first_own; band <= lay.last_own; ++band) {
                const auto& queue = g.points[band - lay.first_own];
                util::ensure(queue.size() >= (r > 0 ? 2u : 1u), "tonality point queue behind its count");
                streaming::NativePoint v = queue[0];
                if (r > 0) {
                    const auto& n = queue[1];
                    const double rr = static_cast<double>(r), hh = static_cast<double>(lay.hop_multiple);
                    // Linear interpolation between points q and q+1; in the example above, v = P1
                    // + (P2 - P1) * 2 / 4.
                    v.tonal_loudness += (n.tonal_loudness - v.tonal_loudness) * rr / hh;
                    v.loudness += (n.loudness - v.loudness) * rr / hh;
                    v.frequency_hz += (n.frequency_hz - v.frequency_hz) * rr / hh;
                }
                at[band] = v;
            }
        }

        for (size_t b = 0; b < kBands; ++b) {
            const double nt = at[b].tonal_loudness, n = at[b].loudness;
            const double snr = nt / (n - nt + kGuard);
            auto& sm = state.band_smoothers[b];
            const double ntf = sm[0].step(nt);
            const double snrf = sm[1].step(snr);
            const double nf = sm[2].step(n);
            const double e = std::exp(-20.0 * (snrf / state.snr_limits[b] - 0.07));
            // The weight is zero once snrf is at or below 0.07 of the band's limit, and a NaN e
            // also gives zero.
            const double wb = e < 1.0 ? 1.0 - e : 0.0;
            weighted[b] = ntf * wb;
            noise[b] = nf - weighted[b];
        }

        double m = 0.0;
        bool have_m = false;
        double s = 0.0;
        for (size_t b = 0; b < kBands; ++b) {
            // NaN bands are skipped when taking the maximum, and m stays 0 if every band is NaN;
            // the noise sum takes every band.
            if (!std::isnan(weighted[b]) && (!have_m || weighted[b] > m)) {
                m = weighted[b];
                have_m = true;
            }
            s += noise[b];
        }
        const double e = std::exp(-35.0 * (m / (s + kGuard) - 0.003));
        const double gain = e < 1.0 ? kTonalityScale * (1.0 - e) : 0.0;

        TonalityReading reading;
        reading.hop_index = p;
        size_t best = 0;
        double best_t = gain * weighted[0];
        for (size_t b = 0; b < kBands; ++b) {
            const double t = gain * weighted[b];
            reading.specific_tonality[b] = static_cast<float>(t);
            // Ties keep the lowest band, and a NaN starting value is replaced by the first later
            // value that is not NaN.
            if (t > best_t || (std::isnan(best_t) && !std::isnan(t))) {
                best_t = t;
                best = b;
            }
        }
        reading.tonality = best_t;
        reading.frequency_hz = at[best].frequency_hz;

        // A NaN or small value fails the threshold, so it changes neither average.
        if (p >= kFirstQualifyingStep && best_t > 0.02) {
            state.tonality_sum += best_t;
            state.tonality_count += 1;
            if (!state.smoothed_started) {
                state.smoothed_tonality = best_t;
                state.smoothed_started = true;
            } else {
                state.smoothed_tonality =
                    (1.0 - state.smoothing_factor) * best_t + state.smoothing_factor * state.smoothed_tonality;
            }
        }
        // Until a step qualifies, the guard makes the mean 0.
        reading.mean_tonality = state.tonality_sum / (static_cast<double>(state.tonality_count) + kGuard);
        reading.smoothed_tonality = state.smoothed_tonality;
        readings.push_back(reading);
        state.next_hop = p + 1;
    }
}

}  // namespace analysis::tonality
