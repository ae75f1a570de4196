/*
 * Builds and runs the tonality front end's filters: the band centre and bandwidth formulas, the
 * outer and middle ear biquad cascade, the fade-in gain and the complex band filters. for_band
 * derives each band's coefficients from band_centre_hz and band_bandwidth_hz. process_into runs
 * one filter, and process_band_filters runs all of them together in vector lanes. Each filter
 * keeps its input and output history between calls, so a stream fed in pieces gives the same
 * outputs as the whole stream fed at once.
 */
#include "analysis/tonality/frontend.hpp"

#include <algorithm>
#include <cmath>
#include <numbers>

#include "analysis/tonality/frontend_lanes.hpp"
#include "util/panic.hpp"
#include "util/simd.hpp"

namespace analysis::tonality::frontend {
namespace {

// Outer and middle ear filter (b0, b1, b2, a1, a2); free field uses all rows, diffuse field
// starts at the third.
constexpr std::array<std::array<double, 5>, 8> kEarRows{{
    {1.015896, -1.925299, 0.922118, -1.925299, 0.938014},
    {0.958943, -1.806088, 0.876439, -1.806088, 0.835382},
    {0.961372, -1.763632, 0.821788, -1.763632, 0.783160},
    {2.225804, -1.434650, -0.498204, -1.434650, 0.727599},
    {0.471735, -0.366092, 0.244145, -0.366092, -0.284120},
    {0.115267, 0.000000, -0.115267, -1.796003, 0.805838},
    {0.988029, -1.912434, 0.926132, -1.912434, 0.914161},
    {1.952238, 0.162320, -0.667994, 0.162320, 0.284244},
}};

// Returns r e^(i phase), built from its real and imaginary parts.
std::complex<double> polar(double r, double phase) { return {r * std::cos(phase), r * std::sin(phase)}; }

}  // namespace

double band_centre_hz(size_t band) {
    // Bands sit 0.5 apart on the scale, and band 0 starts at 0.5; for example, band 0 gives
    // 506.359 sinh(0.0809), about 41.0 Hz.
    double z = static_cast<double>(band + 1) * 0.5;
    return 506.3590852904821 * std::sinh(0.1618 * z);
}

double band_bandwidth_hz(size_t band) {
    double f = band_centre_hz(band);
    // The bandwidth grows with the centre frequency but never falls below sqrt(6712.34), about
    // 81.9 Hz; band 0, at about 41 Hz, gets about 82.2 Hz.
    return std::sqrt((0.1618 * f) * (0.1618 * f) + 6712.3446552099995);
}

double EarFilterSection::step(double x) {
    double y = b0 * x + b1 * x1 + b2 * x2 - a1 * y1 - a2 * y2;
    x2 = x1;
    x1 = x;
    y2 = y1;
    y1 = y;
    return y;
}

std::vector<EarFilterSection> ear_filter_sections(uint8_t sound_field) {
    size_t first = sound_field == 1 ? 2 : 0;
    std::vector<EarFilterSection> sections;
    for (size_t r = first; r < kEarRows.size(); ++r) {
        const auto& c = kEarRows[r];
        sections.push_back({.b0 = c[0], .b1 = c[1], .b2 = c[2], .a1 = c[3], .a2 = c[4]});
    }
    return sections;
}

void apply_fade_in(std::span<double> samples, uint64_t first_index) {
    for (size_t i = 0; i < samples.size(); ++i) {
        uint64_t k = first_index + i;
        // Samples at stream position 240 or later keep their value, so a block lying wholly past
        // the fade is left untouched; the gain runs from 0 at position 0 through 0.5 at position
        // 120.
        if (k >= kFadeInSamples) break;
        samples[i] *= 0.5 - 0.5 * std::cos(std::numbers::pi * static_cast<double>(k) /
                                           static_cast<double>(kFadeInSamples));
    }
}

AuditoryBandFilter AuditoryBandFilter::for_band(size_t band) {
    util::ensure(band < kBandCount, "auditory band index out of range");
    const double f = band_centre_hz(band);
    const double df = band_bandwidth_hz(band);
    const double tau = 0.13671875 / df;
    const double d = std::exp(-1.0 / (tau * kModelRate));
    const double w = 2.0 * std::numbers::pi * f / kModelRate;
    const double d2 = d * d, d3 = d2 * d, d4 = d3 * d, d5 = d4 * d;
    // d is the pole radius for time constant tau at 48 kHz, and it lies nearer 1 for narrower
    // bands; u is the reciprocal of the sum of n^4 d^n over n >= 0, which equals (d + 11d^2 +
    // 11d^3 + d^4) / (1-d)^5.
    const double u = std::pow(1.0 - d, 5.0) / (d + 11.0 * d2 + 11.0 * d3 + d4);

    AuditoryBandFilter filt;
    // b[0] is zero, so each output depends only on the four previous inputs; the a coefficients
    // expand (1 - d e^(iw) z^-1)^5, a fivefold pole at radius d and angle w.
    filt.b = {std::complex<double>{}, polar(u * d, w), polar(11.0 * u * d2, 2.0 * w),
              polar(11.0 * u * d3, 3.0 * w), polar(u * d4, 4.0 * w)};
    filt.a = {polar(-5.0 * d, w), polar(10.0 * d2, 2.0 * w), polar(-10.0 * d3, 3.0 * w),
              polar(5.0 * d4, 4.0 * w), polar(-d5, 5.0 * w)};
    return filt;
}

void AuditoryBandFilter::process_into(std::span<const double> input, std::vector<double>& output) {
    // Local copies keep the recursion in registers; complex products are written out by hand.
    double br[5], bi[5], ar[5], ai[5], yr[5], yi[5], xs[4];
    for (int k = 0; k < 5; ++k) {
        br[k] = b[k].real(); bi[k] = b[k].imag();
        ar[k] = a[k].real(); ai[k] = a[k].imag();
        yr[k] = y[k].real(); yi[k] = y[k].imag();
    }
    for (int k = 0; k < 4; ++k) xs[k] = x[k];

    // State is read from the members and written back to them, so calls on consecutive pieces
    // continue one recursion; output is appended to and never cleared.
    for (double xn : input) {
        double re = br[0] * xn + br[1] * xs[0] + br[2] * xs[1] + br[3] * xs[2] + br[4] * xs[3];
        double im = bi[0] * xn + bi[1] * xs[0] + bi[2] * xs[1] + bi[3] * xs[2] + bi[4] * xs[3];
        double fr = 0.0, fi = 0.0;
        // a[k] weights y[n-1-k], and this loop order fixes the summation order that the lane
        // kernels repeat.
        for (int k = 0; k < 5; ++k) {
            fr += ar[k] * yr[k] - ai[k] * yi[k];
            fi += ar[k] * yi[k] + ai[k] * yr[k];
        }
        re -= fr;
        im -= fi;
        for (int k = 4; k > 0; --k) {
            yr[k] = yr[k - 1];
            yi[k] = yi[k - 1];
        }
        yr[0] = re;
        yi[0] = im;
        xs[3] = xs[2];
        xs[2] = xs[1];
        xs[1] = xs[0];
        xs[0] = xn;
        output.push_back(2.0 * re);
    }

    for (int k = 0; k < 5; ++k) y[k] = {yr[k], yi[k]};
    for (int k = 0; k < 4; ++k) x[k] = xs[k];
}

namespace {

// Two lanes: SSE2, part of every x86-64 processor.
struct PairLanes {
    typedef double Lanes __attribute__((vector_size(2 * sizeof(double))));
    static constexpr size_t kWidth = 2;
};

}  // namespace

void process_band_filters(std::span<AuditoryBandFilter> filters, std::span<const double> input,
                          std::span<std::vector<double>> outputs, util::SimdPath path) {
    util::ensure(filters.size() == outputs.size(), "band filters and outputs differ in number");
    // The lane kernels copy a single input history from filters[0] for every lane, so every filter
    // must share it.
    for (const auto& f : filters) util::ensure(f.x == filters[0].x, "band filters fed different inputs");
    if constexpr (util::kX86Kernels) {
        // Scalar forces the two-lane kernel; the AVX2 kernel runs only when x86 kernels are
        // compiled in and the processor reports AVX2.
        if (path != util::SimdPath::Scalar && util::cpu_has_avx2()) {
            process_band_filters_avx2(filters, input, outputs);
            return;
        }
    }
    lanes::process_all<PairLanes>(filters, input, outputs);
}

}  // namespace analysis::tonality::frontend
