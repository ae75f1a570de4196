#pragma once
// Front end of the tonality model at 48 kHz: fade-in, the outer and middle ear filter, and the
// 53 auditory band filters on the hearing model's band scale (0.5 Bark_HMS apart).
#include <array>
#include <complex>
#include <cstddef>
#include <cstdint>
#include <span>
#include <vector>

#include "util/simd.hpp"

namespace analysis::tonality::frontend {

inline constexpr size_t kBandCount = 53;
inline constexpr double kModelRate = 48000.0;
inline constexpr uint64_t kFadeInSamples = 240;

// Centre frequency and bandwidth (Hz) of band b.
double band_centre_hz(size_t band);
double band_bandwidth_hz(size_t band);

// One direct-form-I biquad of the outer and middle ear filter (a0 = 1).
struct EarFilterSection {
    double b0 = 0, b1 = 0, b2 = 0, a1 = 0, a2 = 0;
    double x1 = 0, x2 = 0, y1 = 0, y2 = 0;

    double step(double x);
};

// Sections for a sound field: 1 selects the diffuse-field rows (6 sections), anything else the
// free-field rows (8 sections).
std::vector<EarFilterSection> ear_filter_sections(uint8_t sound_field);

// Raised-cosine fade over the first 240 samples of the stream; `first_index` is the stream
// position of samples[0].
void apply_fade_in(std::span<double> samples, uint64_t first_index);

// Complex fifth-order band filter whose real output (doubled) follows the band's analytic part.
// Impulse response u n^4 d^n e^(i w n): unity gain at the band centre.
struct AuditoryBandFilter {
    std::array<double, 4> x{};                  // x[n-1] .. x[n-4]
    std::array<std::complex<double>, 5> b{};    // b0 .. b4
    std::array<std::complex<double>, 5> a{};    // a1 .. a5
    std::array<std::complex<double>, 5> y{};    // y[n-1] .. y[n-5]

    static AuditoryBandFilter for_band(size_t band);
    // Appends 2 re(y[n]) for every input sample.
    void process_into(std::span<const double> input, std::vector<double>& output);
};

// process_into for every filter, filters[i] appending to outputs[i]; the filters must have been
// fed the same input so far. Filters run side by side in vector lanes (two, four on the AVX2
// path, eight on the AVX-512 path), each lane repeating process_into's arithmetic exactly, so the results are
// the same bit for bit on every path; a group costs about what one filter's recursion costs.
void process_band_filters(std::span<AuditoryBandFilter> filters, std::span<const double> input,
                          std::span<std::vector<double>> outputs, util::SimdPath path = util::SimdPath::Scalar);

}  // namespace analysis::tonality::frontend
