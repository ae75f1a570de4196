/*
 * Turns audio into third-octave band powers and the per-frequency corrections of the loudness
 * model, by two routes. For bands covered by the 2048-point transform, build_band_weights is run
 * once per sample rate, and weighted_band_powers then applies those weights to each power
 * spectrum. For the lowest bands, LowBandFilterBank runs IIR band-pass filters sample by sample
 * through push or push_block. A call to finish_hop after every hop of samples moves the summed
 * smoothed power into a ring and clears the accumulators. band_powers then reads the ring's mean.
 */
#include "zwicker_bands.hpp"

#include <algorithm>
#include <cmath>
#include <complex>
#include <numbers>

#include "analysis/rate_gates.hpp"
#include "util/numeric.hpp"
#include "util/simd.hpp"
#include "zwicker_bands_kernel.hpp"
#include "util/panic.hpp"

namespace zwicker {
namespace {

constexpr double kEdgeRatio = 1.1166569068918488;
constexpr float kLowBandTopHz = 281.8383f;  // upper edge of the 250 Hz band
constexpr double kMinWeight = 1e-6;

}  // namespace

// The band index goes to int before 16 is subtracted, so bands below 16 give a negative exponent
// instead of wrapping. Band 16 gives 1000 Hz, band 6 gives 100 Hz, and band 0 gives about 25.1 Hz.
double third_octave_centre_hz(size_t band) {
    float e = ::exp10f(static_cast<float>(static_cast<int>(band) - 16) * 0.1f);
    return static_cast<double>(e * 1000.0f);
}

double third_octave_lower_edge_hz(size_t band) { return third_octave_centre_hz(band) / kEdgeRatio; }
double third_octave_upper_edge_hz(size_t band) { return third_octave_centre_hz(band) * kEdgeRatio; }

// r is zero at the geometric centre sqrt(lo * hi), where the response is 1. At either edge |r| is
// 1: with f = hi, r = (hi^2 - lo*hi) / ((hi - lo) * hi) = 1, giving half power. NaN and
// non-positive f fail the test and return 0.
double band_power_response(size_t band, double f) {
    if (!(f > 0.0)) return 0.0;
    double lo = third_octave_lower_edge_hz(band);
    double hi = third_octave_upper_edge_hz(band);
    double r = (f * f - lo * hi) / ((hi - lo) * f);
    double r2 = r * r;
    return 1.0 / (1.0 + r2 * r2 * r2);
}

// df is the bin spacing; at 48000 Hz it is 23.4375 Hz. Bin k spans k*df ± df/2, and bin 0 is
// skipped. Each band keeps one contiguous run of bins. The run starts at the first bin whose
// weight exceeds kMinWeight and stops at the first bin after it that does not. A band that never
// exceeds it keeps an empty run with start_bin 1.
std::vector<BandWeights> build_band_weights(float sample_rate) {
    const double df = static_cast<double>(sample_rate * (1.0f / 2048.0f));
    const double h = df / 8.0;
    std::vector<BandWeights> bands(kThirdOctaveBands);
    for (size_t b = 0; b < kThirdOctaveBands; ++b) {
        BandWeights& out = bands[b];
        for (size_t k = 1; k < kFftBins; ++k) {
            double lo = std::max(static_cast<double>(k) * df - 0.5 * df, 0.0);
            // Mean of the response over the bin, composite Simpson's rule on 8 sub-intervals.
            double sum = 0.0;
            for (int m = 0; m < 8; ++m) {
                double a = lo + m * h;
                double e = a + h;
                sum += (band_power_response(b, a) + 4.0 * band_power_response(b, (a + e) * 0.5) +
                        band_power_response(b, e)) *
                       h / 6.0;
            }
            // Dividing the integral by the bin width gives the mean power response over the bin,
            // so a bin wholly inside the passband weighs about 1.
            double w = sum / df;
            if (w > kMinWeight) {
                if (out.weights.empty()) out.start_bin = k;
                out.weights.push_back(static_cast<float>(w));
            } else if (!out.weights.empty()) {
                break;
            }
        }
    }
    return bands;
}

// The output is zeroed first, so bands past the end of the list keep power 0. Sums run in float,
// in bin order.
void weighted_band_powers(std::span<const BandWeights> bands, std::span<const float> power, BandPowers& out) {
    out.fill(0.0f);
    const size_t n_bands = std::min(kThirdOctaveBands, bands.size());
    for (size_t b = 0; b < n_bands; ++b) {
        const BandWeights& bw = bands[b];
        float sum = 0.0f;
        for (size_t m = 0; m < bw.weights.size(); ++m) {
            size_t idx = bw.start_bin + m;
            if (idx >= power.size()) break;
            sum += bw.weights[m] * power[idx];
        }
        out[b] = sum;
    }
}

// Below the top edge of the 250 Hz band, the nearest third-octave index is found by rounding. For
// 100 Hz this is 10*log10(0.1) + 16 = 6; for 20 Hz it is -0.99, rounded to -1 and clamped to 0.
// Indices 0-5 take the first critical-band entry, 6-8 the second, and 9-10 the third, with no
// interpolation. Every other frequency, including NaN and infinity, is converted to Bark and
// looked up by interpolation. DDF is added only in a diffuse field.
BinLevelTransform BinLevelTransform::at_frequency(bool diffuse, float f) {
    if (std::isfinite(f) && f > 0.0f && f < kLowBandTopHz) {
        float c_f = util::nint(10.0f * std::log10(f / 1000.0f) + 16.0f);
        auto c = static_cast<size_t>(std::clamp(util::saturating_cast<int>(c_f), 0, 10));
        size_t e = c < 6 ? 0 : (c <= 8 ? 1 : 2);
        return {Kind::LowBand, static_cast<uint8_t>(c), (diffuse ? kDdf[e] : 0.0f) - kA0[e], kLtq[e], kDcb[e]};
    }
    // fmax also maps NaN to 0 Hz.
    float z = analysis::critical_band_rate(std::fmax(f, 0.0f));
    float ddf = (diffuse && z > kBandCentreBark[0]) ? interpolate_band_table(kDdf, z) : 0.0f;
    return {Kind::Interpolated, 0, ddf - interpolate_band_table(kA0, z), interpolate_band_table(kLtq, z),
            interpolate_band_table(kDcb, z)};
}

// Worked case: band 0 at 40 dB. Range 0 applies because 40 <= 45 - (-32). That gives l = 40 - 32 =
// 8. The offset for band 0 is 0, and 8 does not exceed the LTQ of 30, so the result is 8 dB.
float BinLevelTransform::excitation_form(float level_db) const {
    float l = level_db;
    if (kind == Kind::LowBand) {
        float m = fmin_inline(level_db, 120.0f);
        l = m + kDll[low_band_range_index(m, band)][band];
    }
    float le = l + level_offset_db;
    if (le > threshold_db) le -= adaptation_db;
    return le;
}

LowBandFilterBank::LowBandFilterBank(float sample_rate, uint64_t hop_size) {
    // A hop of 0 never reaches here from the engine; treat it as 1 rather than divide by zero.
    hop = std::max<uint64_t>(hop_size, 1);
    // ring_len is the ceiling of 2048 / hop, so the ring covers at least one transform length. A
    // hop of 512 gives 4 slots, and a hop of 300 gives 7.
    ring_len = std::max<uint64_t>(1, kFftSize / hop + (kFftSize % hop != 0 ? 1 : 0));
    hop_ring.assign(ring_len, PerBand{});
    // Any SIMD path other than Scalar selects the AVX2 kernels.
    use_avx2 = util::best_simd_path() != util::SimdPath::Scalar;

    // The rate is floored at 1 Hz so that the tan and exp arguments below never divide by zero.
    const double fs = std::max(static_cast<double>(sample_rate), 1.0);
    const double pi = std::numbers::pi;
    using C = std::complex<double>;
    // These are the three poles of the third-order Butterworth low-pass prototype, on the unit
    // circle.
    const C prototype[3] = {C(-1.0, 0.0), C(-0.5, 0.8660254037844386), C(-0.5, -0.8660254037844386)};

    for (size_t c = 0; c < kLowBands; ++c) {
        double fc = third_octave_centre_hz(c);
        double f_lo = third_octave_lower_edge_hz(c);
        double f_hi = third_octave_upper_edge_hz(c);
        // The edges are prewarped so that the bilinear transform places the digital band edges
        // exactly at f_lo and f_hi.
        double w_lo = 2.0 * fs * std::tan(pi * f_lo / fs);
        double w_hi = 2.0 * fs * std::tan(pi * f_hi / fs);
        double bw = w_hi - w_lo;
        double w0_sq = w_lo * w_hi;

        // Low-pass to band-pass: each prototype pole gives two analog poles; the bilinear
        // transform maps them into the z plane, where one of each conjugate pair is kept.
        C kept[3];
        size_t n_kept = 0;
        for (const C& p : prototype) {
            C u = p * bw;
            // Solving s^2 - p*bw*s + w0^2 = 0 gives the two band-pass poles that the low-pass pole
            // p maps to.
            C r = std::sqrt(u * u - 4.0 * w0_sq);
            for (C s : {(u + r) / 2.0, (u - r) / 2.0}) {
                C z = (2.0 * fs + s) / (2.0 * fs - s);
                if (z.imag() > 0.0) {
                    // This check comes before the store, so a fourth upper-half-plane pole can
                    // never write past the three-element array.
                    if (n_kept == 3) util::panic("band-pass pole pairing failed");
                    kept[n_kept++] = z;
                }
            }
        }
        if (n_kept != 3) util::panic("band-pass pole pairing failed");

        // Unit gain at the band centre, shared equally by the three sections.
        double w0 = 2.0 * pi * std::sqrt(f_lo * f_hi) / fs;
        C zinv = std::exp(C(0.0, -w0));
        C product(1.0, 0.0);
        for (size_t j = 0; j < 3; ++j) {
            double a1 = -2.0 * kept[j].real();
            double a2 = std::norm(kept[j]);
            product *= (1.0 - zinv * zinv) / (1.0 + a1 * zinv + a2 * zinv * zinv);
        }
        double g = std::cbrt(1.0 / std::abs(product));
        for (size_t j = 0; j < 3; ++j) {
            Section& s = sections[j];
            s.b0[c] = g;
            s.b1[c] = 0.0;
            s.b2[c] = -g;
            // The denominator is (1 - p z^-1)(1 - conj(p) z^-1), so a1 is -2 Re p and a2 is |p|^2.
            s.a1[c] = -2.0 * kept[j].real();
            s.a2[c] = std::norm(kept[j]);
        }
        // At fc = 100 Hz, tau is 6.67 ms. At 48000 Hz the smoothing factor is then exp(-1/320),
        // about 0.99688.
        double tau = 2.0 / (3.0 * std::min(fc, 1000.0));
        smoothing[c] = std::exp(-1.0 / (tau * fs));
    }
}

void LowBandFilterBank::push(float sample) {
    // On non-x86 builds the AVX2 branch is compiled out entirely.
    if constexpr (util::kX86Kernels) {
        if (use_avx2) {
            push_low_bands_avx2(*this, sample);
            return;
        }
    }
    push_scalar(sample);
}

void LowBandFilterBank::push_scalar(float sample) { push_low_bands(*this, sample); }

void LowBandFilterBank::push_block(std::span<const float> samples) {
    if constexpr (util::kX86Kernels) {
        if (use_avx2) {
            push_low_bands_block_avx2(*this, samples.data(), samples.size());
            return;
        }
    }
    push_block_scalar(samples);
}

void LowBandFilterBank::push_block_scalar(std::span<const float> samples) {
    push_low_bands_block(*this, samples.data(), samples.size());
}

// The slot written here is the oldest hop, so the ring always holds the most recent ring_len hop
// sums. Clearing the accumulators starts the next hop's sum from zero.
void LowBandFilterBank::finish_hop() {
    util::ensure(ring_pos < hop_ring.size(), "low-band hop ring position outside the ring");
    hop_ring[ring_pos] = accumulators;
    accumulators.fill(0.0);
    ring_pos = (ring_pos + 1) % hop_ring.size();
}

LowBandPowers LowBandFilterBank::band_powers() const {
    // The divisor is the ring's span in samples: 512 * 4 = 2048, or 300 * 7 = 2100. The partial
    // sum in the accumulators is not included.
    const double n = static_cast<double>(hop) * static_cast<double>(ring_len);
    LowBandPowers out{};
    for (size_t c = 0; c < kLowBands; ++c) {
        double sum = 0.0;
        for (const auto& entry : hop_ring) sum += entry[c];
        out[c] = static_cast<float>(sum / n);
    }
    return out;
}

}  // namespace zwicker
