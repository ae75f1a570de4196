#include <gtest/gtest.h>

#include <cmath>
#include <complex>
#include <numbers>
#include <random>
#include <vector>

#include "analysis/tonality/frontend.hpp"

namespace {

using namespace analysis::tonality::frontend;
using cld = std::complex<long double>;

TEST(TonalityFrontend, BandScale) {
    EXPECT_NEAR(band_centre_hz(0), 41.0, 0.05);
    EXPECT_NEAR(band_centre_hz(52), 18427.7, 0.05);
    for (size_t b = 1; b < kBandCount; ++b) {
        EXPECT_GT(band_centre_hz(b), band_centre_hz(b - 1));
        EXPECT_GT(band_bandwidth_hz(b), band_bandwidth_hz(b - 1));
    }
}

// Frequency response of a band filter from its coefficients, in long double.
cld response(const AuditoryBandFilter& f, double w) {
    cld num = 0, den = 1;
    for (int k = 0; k < 5; ++k) {
        cld z = std::polar(1.0L, -static_cast<long double>(k) * w);
        num += cld(f.b[k].real(), f.b[k].imag()) * z;
        cld zk = std::polar(1.0L, -static_cast<long double>(k + 1) * w);
        den += cld(f.a[k].real(), f.a[k].imag()) * zk;
    }
    return num / den;
}

TEST(TonalityFrontend, BandFilterHasUnityGainAtItsCentre) {
    for (size_t b = 0; b < kBandCount; ++b) {
        auto f = AuditoryBandFilter::for_band(b);
        double w = 2.0 * std::numbers::pi * band_centre_hz(b) / kModelRate;
        cld h = response(f, w);
        // The pole polynomial nearly cancels at the centre ((1 - d)^5 is down to 3e-10 in band 0),
        // so rounding of the coefficients alone moves the gain by a few 1e-6.
        EXPECT_NEAR(static_cast<double>(std::abs(h - cld(1.0L))), 0.0, 1e-4) << "band " << b;
    }
}

TEST(TonalityFrontend, BandFilterImpulseResponseIsGammatoneEnvelope) {
    // The filter's impulse response is u n^4 d^n e^(i w n); the real output doubles its real part.
    // The fivefold pole near 1 makes the direct form sensitive to coefficient rounding: the
    // deviation grows roughly like n^5 (about 1e-8 of the peak by sample 170 in band 0), so the
    // shape is checked over the first 300 samples, and the decay (stability of the rounded
    // poles) over one second.
    for (size_t b : {0u, 16u, 40u, 52u}) {
        const double f = band_centre_hz(b), df = band_bandwidth_hz(b);
        const double d = std::exp(-1.0 / (0.13671875 / df * 48000.0));
        const double u = std::pow(1.0 - d, 5.0) / (d + 11 * d * d + 11 * d * d * d + d * d * d * d);
        const double w = 2.0 * std::numbers::pi * f / 48000.0;
        std::vector<double> impulse(48000, 0.0);
        impulse[0] = 1.0;
        std::vector<double> out;
        auto filt = AuditoryBandFilter::for_band(b);
        filt.process_into(impulse, out);
        ASSERT_EQ(out.size(), impulse.size());
        double peak = 0.0;
        for (size_t n = 0; n < 2000; ++n) peak = std::max(peak, std::abs(out[n]));
        for (size_t n = 0; n < 300; ++n) {
            double nn = static_cast<double>(n);
            double expected = 2.0 * u * std::pow(nn, 4) * std::pow(d, nn) * std::cos(w * nn);
            ASSERT_NEAR(out[n], expected, 1e-7 * peak) << "band " << b << " n " << n;
        }
        for (size_t n = 40000; n < out.size(); ++n) ASSERT_LT(std::abs(out[n]), 1e-12 * peak) << "band " << b;
    }
}

TEST(TonalityFrontend, CentreToneComesOutAtUnitAmplitude) {
    // A cosine at the centre of a band, after settling, leaves the band filter with amplitude 1
    // (the negative-frequency image is what the complex filter lets through besides, and is
    // computed from the response).
    for (size_t b : {5u, 16u, 30u, 52u}) {
        const double w = 2.0 * std::numbers::pi * band_centre_hz(b) / kModelRate;
        std::vector<double> x(9600);
        for (size_t n = 0; n < x.size(); ++n) x[n] = std::cos(w * static_cast<double>(n));
        std::vector<double> y;
        auto filt = AuditoryBandFilter::for_band(b);
        filt.process_into(x, y);
        cld hp = response(filt, w), hn = response(filt, -w);
        for (size_t n = 4800; n < x.size(); ++n) {
            long double t = static_cast<long double>(w) * static_cast<long double>(n);
            long double expected = (hp * std::polar(1.0L, t)).real() + (hn * std::polar(1.0L, -t)).real();
            ASSERT_NEAR(y[n], static_cast<double>(expected), 1e-6) << "band " << b;
        }
        EXPECT_LT(static_cast<double>(std::abs(hn)), 0.01) << "band " << b;
    }
}

TEST(TonalityFrontend, FiltersInVectorLanesMatchOneFilterAtATime) {
    // The bank runs the filters two, four or eight at a time in vector lanes; on every path each output
    // must equal the one filter's own recursion bit for bit, with the state carried across calls
    // of any size and band counts that leave the last group part-filled.
    std::mt19937 rng(9);
    std::normal_distribution<double> noise(0.0, 1.0);
    std::vector<double> x(3000);
    for (auto& v : x) v = noise(rng);
    struct Case {
        util::SimdPath path;
        size_t count;
    };
    std::vector<Case> cases;
    for (auto path : {util::SimdPath::Scalar, util::SimdPath::Avx2, util::SimdPath::Avx512}) {
        if (!util::simd_path_supported(path)) continue;
        for (size_t count : {kBandCount, size_t{1}, size_t{2}, size_t{6}, size_t{9}}) cases.push_back({path, count});
    }
    for (auto [path, count] : cases) {
        std::vector<AuditoryBandFilter> one, bank;
        for (size_t b = 0; b < count; ++b) {
            one.push_back(AuditoryBandFilter::for_band(kBandCount - 1 - b));
            bank.push_back(AuditoryBandFilter::for_band(kBandCount - 1 - b));
        }
        std::vector<std::vector<double>> expected(count), got(count);
        for (size_t b = 0; b < count; ++b) one[b].process_into(x, expected[b]);
        size_t pos = 0;
        for (size_t n : {0u, 1u, 7u, 512u, 1000u, 1480u}) {
            process_band_filters(bank, std::span<const double>(x).subspan(pos, n), got, path);
            pos += n;
        }
        ASSERT_EQ(pos, x.size());
        for (size_t b = 0; b < count; ++b) {
            ASSERT_EQ(got[b].size(), x.size());
            for (size_t n = 0; n < x.size(); ++n) {
                ASSERT_EQ(got[b][n], expected[b][n]) << util::simd_path_name(path) << " filter " << b << " n " << n;
            }
        }
    }
}

TEST(TonalityFrontend, EarFilterRowsPerSoundField) {
    auto free = ear_filter_sections(0);
    auto diffuse = ear_filter_sections(1);
    ASSERT_EQ(free.size(), 8u);
    ASSERT_EQ(diffuse.size(), 6u);
    for (size_t i = 0; i < 6; ++i) {
        EXPECT_EQ(diffuse[i].b0, free[i + 2].b0);
        EXPECT_EQ(diffuse[i].a2, free[i + 2].a2);
    }
    EXPECT_EQ(free[0].b0, 1.015896);
    EXPECT_EQ(free[7].a2, 0.284244);
    EXPECT_EQ(ear_filter_sections(2).size(), 8u);  // only 1 selects the diffuse field
}

TEST(TonalityFrontend, EarFilterSectionIsDirectFormOne) {
    // y = b0 x + b1 x1 + b2 x2 - a1 y1 - a2 y2 against its impulse response, state carried.
    EarFilterSection s{.b0 = 0.5, .b1 = 0.25, .b2 = -0.125, .a1 = -0.5, .a2 = 0.25};
    std::vector<double> y;
    for (double x : {1.0, 0.0, 0.0, 0.0}) y.push_back(s.step(x));
    EXPECT_DOUBLE_EQ(y[0], 0.5);
    EXPECT_DOUBLE_EQ(y[1], 0.25 + 0.5 * 0.5);                      // 0.5
    EXPECT_DOUBLE_EQ(y[2], -0.125 + 0.5 * 0.5 - 0.25 * 0.5);       // 0
    EXPECT_DOUBLE_EQ(y[3], 0.5 * 0.0 - 0.25 * 0.5);                // -0.125
}

TEST(TonalityFrontend, FadeInOverTheFirst240Samples) {
    // A full-scale sine reaches full amplitude only at sample 240, whatever the call boundaries.
    std::vector<double> whole(600), parts(600);
    for (size_t k = 0; k < whole.size(); ++k) whole[k] = parts[k] = std::sin(0.1 * static_cast<double>(k) + 0.3);
    std::vector<double> original = whole;
    apply_fade_in(whole, 0);
    apply_fade_in(std::span<double>(parts).first(100), 0);
    apply_fade_in(std::span<double>(parts).subspan(100, 200), 100);
    apply_fade_in(std::span<double>(parts).subspan(300), 300);
    EXPECT_EQ(whole, parts);
    EXPECT_EQ(whole[0], 0.0);
    EXPECT_DOUBLE_EQ(whole[120], 0.5 * original[120]);
    for (size_t k = 1; k < 240; ++k) EXPECT_LT(std::abs(whole[k]), std::abs(original[k]) + 1e-300) << k;
    EXPECT_LT(std::abs(whole[239] / original[239] - 1.0), 1e-4);
    EXPECT_GT(std::abs(whole[239] / original[239] - 1.0), 0.0);
    for (size_t k = 240; k < whole.size(); ++k) EXPECT_EQ(whole[k], original[k]) << k;
}

}  // namespace
