#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <limits>
#include <vector>

#include "util/panic.hpp"
#include "util/simd.hpp"
#include "signals.hpp"
#include "zwicker_bands.hpp"

namespace {

using zwicker::BinLevelTransform;
using zwicker::LowBandFilterBank;
using Kind = BinLevelTransform::Kind;

const float kNaN = std::numeric_limits<float>::quiet_NaN();

// Analog sixth-order Butterworth band-pass power response, written out independently.
double butterworth_response(double f, double lo, double hi) {
    double r = (f * f - lo * hi) / ((hi - lo) * f);
    return 1.0 / (1.0 + std::pow(r, 6.0));
}

TEST(ThirdOctaveBands, CentresAndEdges) {
    EXPECT_EQ(zwicker::third_octave_centre_hz(16), 1000.0);
    EXPECT_NEAR(zwicker::third_octave_centre_hz(0), 25.1189, 1e-3);
    EXPECT_NEAR(zwicker::third_octave_centre_hz(10), 251.189, 1e-2);
    EXPECT_NEAR(zwicker::third_octave_centre_hz(27), 12589.25, 0.1);
    for (size_t b = 0; b < 28; ++b) {
        double fc = zwicker::third_octave_centre_hz(b);
        double lo = zwicker::third_octave_lower_edge_hz(b);
        double hi = zwicker::third_octave_upper_edge_hz(b);
        EXPECT_NEAR(lo * hi, fc * fc, fc * fc * 1e-12);
        EXPECT_NEAR(hi / lo, 1.1166569068918488 * 1.1166569068918488, 1e-12);
        // -3 dB at the edges, unity at the centre.
        EXPECT_NEAR(zwicker::band_power_response(b, lo), 0.5, 1e-12);
        EXPECT_NEAR(zwicker::band_power_response(b, fc), 1.0, 1e-12);
    }
    EXPECT_EQ(zwicker::band_power_response(5, 0.0), 0.0);
    EXPECT_EQ(zwicker::band_power_response(5, -10.0), 0.0);
}

TEST(ThirdOctaveBands, WeightsAreTheBinMeanOfTheResponse) {
    const float sr = 48000.0f;
    const double df = sr / 2048.0;
    auto bands = zwicker::build_band_weights(sr);
    ASSERT_EQ(bands.size(), 28u);
    for (size_t b = 0; b < 28; ++b) {
        const auto& w = bands[b];
        ASSERT_FALSE(w.weights.empty()) << b;
        EXPECT_GE(w.start_bin, 1u);
        double lo_edge = zwicker::third_octave_lower_edge_hz(b), hi_edge = zwicker::third_octave_upper_edge_hz(b);
        for (size_t m = 0; m < w.weights.size(); ++m) {
            // Brute-force mean over the bin with 1000 midpoints.
            size_t k = w.start_bin + m;
            double lo = std::max(k * df - 0.5 * df, 0.0);
            double sum = 0.0;
            for (int s = 0; s < 1000; ++s) sum += butterworth_response(lo + (s + 0.5) * df / 1000.0, lo_edge, hi_edge);
            double mean = sum / 1000.0;
            // Eight Simpson intervals per 23 Hz bin follow the FFT-resolved bands (315 Hz up)
            // closely; the narrow low bands, which the filter bank replaces, are off by up to 2 %.
            double relative = b < 5 ? 0.02 : (b < 11 ? 1e-3 : 2e-5);
            double tolerance = relative * std::max(mean, 1e-3);
            EXPECT_NEAR(w.weights[m], mean, tolerance) << "band " << b << " bin " << k;
        }
        // Bins around the centre of every band wider than a few bins pass with weight near 1.
        double fc = zwicker::third_octave_centre_hz(b);
        if (fc >= 400.0) {
            size_t centre_bin = static_cast<size_t>(std::lround(fc / df));
            EXPECT_GT(w.weights[centre_bin - w.start_bin], 0.99f) << b;
        }
        // The run is bounded by the 1e-6 threshold on both sides.
        EXPECT_GT(w.weights.front(), 1e-6f);
        EXPECT_GT(w.weights.back(), 1e-6f);
    }
}

TEST(ThirdOctaveBands, SineAtCentreAndEdgesThroughTheSpectrum) {
    // A steady sine of amplitude A, seen through the 2048-point Hann spectrum, puts A^2/2 into
    // the band it is centred in and A^2/4 into a band whose edge it sits on. The window's main
    // lobe (4 bins) averages the response's curvature at the edges: about +3 % at 630 Hz, where a
    // band is 6 bins wide, and under 0.5 % from 2.5 kHz up.
    const double sr = 48000.0, amplitude = 0.25;
    auto bands = zwicker::build_band_weights(static_cast<float>(sr));
    for (size_t b : {14u, 16u, 20u, 24u, 26u}) {
        struct Probe { double f; double share; double tolerance; };
        for (Probe p : {Probe{zwicker::third_octave_centre_hz(b), 0.5, 0.002},
                        Probe{zwicker::third_octave_lower_edge_hz(b), 0.25, 0.035},
                        Probe{zwicker::third_octave_upper_edge_hz(b), 0.25, 0.035}}) {
            auto frame = zwicker_test::sine(amplitude, p.f, sr, 2048, 777);
            auto power = zwicker_test::hann_power_spectrum(frame);
            zwicker::BandPowers out{};
            zwicker::weighted_band_powers(bands, power, out);
            double expected = amplitude * amplitude * p.share;
            EXPECT_NEAR(out[b], expected, expected * p.tolerance) << "band " << b << " at " << p.f << " Hz";
        }
    }
}

TEST(ThirdOctaveBands, BandsAboveNyquistAtEightKilohertz) {
    auto bands = zwicker::build_band_weights(8000.0f);
    // Bands whose passband lies under 4 kHz are whole; above it only the filter skirt reaches
    // the last bins, falling fast, and the top band keeps no weight at all.
    for (size_t b = 0; b <= 22; ++b) EXPECT_FALSE(bands[b].weights.empty()) << b;
    float previous_max = 1.0f;
    for (size_t b = 23; b <= 26; ++b) {
        EXPECT_GT(zwicker::third_octave_lower_edge_hz(b), 4000.0);
        float peak = *std::max_element(bands[b].weights.begin(), bands[b].weights.end());
        EXPECT_LT(peak, 0.013f) << b;
        EXPECT_LT(peak, previous_max) << b;
        EXPECT_EQ(bands[b].start_bin + bands[b].weights.size(), 1024u) << b;
        previous_max = peak;
    }
    EXPECT_TRUE(bands[27].weights.empty());
    EXPECT_EQ(bands[27].start_bin, 1u);

    std::vector<float> white(1024, 1e-3f);
    zwicker::BandPowers out{};
    zwicker::weighted_band_powers(bands, white, out);
    EXPECT_EQ(out[27], 0.0f);
    EXPECT_GT(out[22], 0.0f);
    // A shorter spectrum stops the sums at its end; a missing band list gives zeros.
    zwicker::weighted_band_powers(bands, std::span<const float>(white).first(10), out);
    EXPECT_EQ(out[20], 0.0f);
    EXPECT_GT(out[0], 0.0f);
    zwicker::weighted_band_powers({}, white, out);
    EXPECT_EQ(out, zwicker::BandPowers{});
}

TEST(BinLevelTransform, AtFrequency) {
    struct Case {
        bool diffuse;
        float f;
        Kind kind;
        uint8_t band;
        float offset, threshold, adaptation;
    };
    // Interpolated values at 1 kHz: z = 13 atan(0.76) + 3.5 atan((1/7.5)^2), between the band
    // centres 7.25 and 8.55 Bark.
    const double z1k = 13.0 * std::atan(0.76) + 3.5 * std::atan(1.0 / 56.25);
    const double t = (z1k - 7.25) / 1.3;
    const auto lerp = [&](double a, double b) { return static_cast<float>(a + t * (b - a)); };
    for (auto c : std::vector<Case>{
             {false, 100.0f, Kind::LowBand, 6, 0.0f, 18.0f, -0.6f},
             {true, 100.0f, Kind::LowBand, 6, 0.0f, 18.0f, -0.6f},
             {true, 25.0f, Kind::LowBand, 0, 0.0f, 30.0f, -0.25f},
             {false, 12.0f, Kind::LowBand, 0, 0.0f, 30.0f, -0.25f},   // below the lowest band: clamped
             {true, 80.0f, Kind::LowBand, 5, 0.0f, 30.0f, -0.25f},
             {true, 160.0f, Kind::LowBand, 8, 0.0f, 18.0f, -0.6f},
             {true, 200.0f, Kind::LowBand, 9, 0.5f, 12.0f, -0.8f},
             {false, 281.0f, Kind::LowBand, 10, 0.0f, 12.0f, -0.8f},
             {true, 1000.0f, Kind::Interpolated, 0, lerp(2.8, 3.0), lerp(4.0, 3.0), lerp(1.1, 1.5)},
             {false, 1000.0f, Kind::Interpolated, 0, 0.0f, lerp(4.0, 3.0), lerp(1.1, 1.5)},
             {true, 0.0f, Kind::Interpolated, 0, 0.0f, 30.0f, -0.25f},
             {true, -5.0f, Kind::Interpolated, 0, 0.0f, 30.0f, -0.25f},
             {true, kNaN, Kind::Interpolated, 0, 0.0f, 30.0f, -0.25f},
             {true, 20000.0f, Kind::Interpolated, 0, 4.0f - 12.0f, 3.0f, -0.5f},
             {false, 20000.0f, Kind::Interpolated, 0, -12.0f, 3.0f, -0.5f},
         }) {
        auto r = BinLevelTransform::at_frequency(c.diffuse, c.f);
        EXPECT_EQ(r.kind, c.kind) << c.f;
        if (c.kind == Kind::LowBand) {
            EXPECT_EQ(r.band, c.band) << c.f;
        }
        EXPECT_NEAR(r.level_offset_db, c.offset, 1e-4) << c.f;
        EXPECT_NEAR(r.threshold_db, c.threshold, 1e-4) << c.f;
        EXPECT_NEAR(r.adaptation_db, c.adaptation, 1e-4) << c.f;
    }
    EXPECT_EQ(BinLevelTransform::at_frequency(false, 282.0f).kind, Kind::Interpolated);
}

TEST(BinLevelTransform, ExcitationForm) {
    // 100 Hz band (6), critical band 1: 60 dB lies in range 1 (60 <= 55 + 7), DLL -7; offset 0;
    // above the threshold 18, so DCB -0.6 is taken off.
    auto low = BinLevelTransform::at_frequency(false, 100.0f);
    EXPECT_FLOAT_EQ(low.excitation_form(60.0f), 60.0f - 7.0f + 0.6f);
    // Levels above 120 dB enter as 120 (range 7, DLL -3).
    EXPECT_FLOAT_EQ(low.excitation_form(150.0f), 120.0f - 3.0f + 0.6f);
    // Below the threshold no adaptation.
    EXPECT_FLOAT_EQ(low.excitation_form(10.0f), 10.0f - 7.0f);
    auto high = BinLevelTransform::at_frequency(true, 20000.0f);
    EXPECT_FLOAT_EQ(high.excitation_form(150.0f), 150.0f - 8.0f + 0.5f);
    EXPECT_FLOAT_EQ(high.excitation_form(5.0f), 5.0f - 8.0f);
}

TEST(LowBandFilterBank, RingAndHopBookkeeping) {
    LowBandFilterBank bank(48000.0f, 512);
    EXPECT_EQ(bank.ring_len, 4u);
    EXPECT_EQ(bank.hop_ring.size(), 4u);
    auto tone = zwicker_test::sine(0.5, 100.0, 48000.0, 512);
    for (float s : tone) bank.push(s);
    EXPECT_EQ(bank.band_powers(), zwicker::LowBandPowers{});  // nothing before the first hop closes
    auto sums = bank.accumulators;
    bank.finish_hop();
    EXPECT_EQ(bank.ring_pos, 1u);
    EXPECT_EQ(bank.accumulators, decltype(bank.accumulators){});
    auto p = bank.band_powers();
    for (size_t c = 0; c < 11; ++c) EXPECT_EQ(p[c], static_cast<float>(sums[c] / 2048.0)) << c;
    for (int i = 0; i < 4; ++i) bank.finish_hop();
    EXPECT_EQ(bank.ring_pos, 1u);  // wraps at ring_len
    EXPECT_EQ(bank.band_powers(), zwicker::LowBandPowers{});

    EXPECT_EQ(LowBandFilterBank(48000.0f, 256).ring_len, 8u);
    EXPECT_EQ(LowBandFilterBank(48000.0f, 1000).ring_len, 3u);
    EXPECT_EQ(LowBandFilterBank(48000.0f, 4096).ring_len, 1u);
    // A hop of 0 counts as 1 sample, so the mean stays finite.
    LowBandFilterBank zero_hop(48000.0f, 0);
    EXPECT_EQ(zero_hop.ring_len, 2048u);
    zero_hop.push(0.5f);
    zero_hop.finish_hop();
    EXPECT_TRUE(std::isfinite(zero_hop.band_powers()[10]));
}

// The vector step must give the scalar step's bits, states and sums alike.
TEST(LowBandFilterBank, VectorStepMatchesScalarBits) {
    if (!util::cpu_has_avx2()) GTEST_SKIP() << "no AVX2 on this processor";
    LowBandFilterBank vector_bank(44100.0f, 512);
    LowBandFilterBank scalar_bank(44100.0f, 512);
    vector_bank.use_avx2 = true;
    uint32_t state = 7;
    for (size_t i = 0; i < 3000; ++i) {
        state = state * 1664525u + 1013904223u;
        const float x = static_cast<float>(state >> 8) / 8388608.0f - 1.0f;
        vector_bank.push(x);
        scalar_bank.push_scalar(x);
        if ((i + 1) % 512 == 0) {
            vector_bank.finish_hop();
            scalar_bank.finish_hop();
        }
    }
    for (size_t j = 0; j < 3; ++j) {
        EXPECT_EQ(vector_bank.sections[j].s1, scalar_bank.sections[j].s1) << j;
        EXPECT_EQ(vector_bank.sections[j].s2, scalar_bank.sections[j].s2) << j;
        EXPECT_EQ(vector_bank.smooth_states[j], scalar_bank.smooth_states[j]) << j;
    }
    EXPECT_EQ(vector_bank.accumulators, scalar_bank.accumulators);
    EXPECT_EQ(vector_bank.band_powers(), scalar_bank.band_powers());
}

// Runs of samples through the block step give the one-sample step's bits on each path, for run
// lengths that split hops anywhere.
TEST(LowBandFilterBank, BlockStepMatchesOneSampleAtATime) {
    struct Case {
        const char* name;
        bool avx2;
    };
    for (const Case c : {Case{"scalar", false}, Case{"avx2", true}}) {
        if (c.avx2 && !util::cpu_has_avx2()) continue;
        SCOPED_TRACE(c.name);
        LowBandFilterBank blocks(48000.0f, 512);
        LowBandFilterBank single(48000.0f, 512);
        blocks.use_avx2 = c.avx2;
        single.use_avx2 = c.avx2;
        uint32_t state = 11;
        std::vector<float> input(5000);
        for (float& x : input) {
            state = state * 1664525u + 1013904223u;
            x = static_cast<float>(state >> 8) / 8388608.0f - 1.0f;
        }
        std::size_t at = 0;
        for (const std::size_t run : {1u, 7u, 504u, 512u, 300u, 1000u, 1u, 2676u}) {
            const std::size_t n = std::min(run, input.size() - at);
            blocks.push_block(std::span<const float>(input).subspan(at, n));
            for (std::size_t i = at; i < at + n; ++i) single.push(input[i]);
            at += n;
            blocks.finish_hop();
            single.finish_hop();
        }
        ASSERT_EQ(at, input.size());
        for (size_t j = 0; j < 3; ++j) {
            EXPECT_EQ(blocks.sections[j].s1, single.sections[j].s1) << j;
            EXPECT_EQ(blocks.sections[j].s2, single.sections[j].s2) << j;
            EXPECT_EQ(blocks.smooth_states[j], single.smooth_states[j]) << j;
        }
        EXPECT_EQ(blocks.hop_ring, single.hop_ring);
        EXPECT_EQ(blocks.accumulators, single.accumulators);
    }
}

TEST(LowBandFilterBank, SineResponseMatchesButterworth) {
    // After one second of a steady sine, the mean smoothed power over the last 2048 samples is
    // A^2/2 times the analog band-pass response: 1 at the centre, 1/2 at the edges, and the
    // sixth-order skirt further out (the bilinear design is pre-warped at the edges).
    const double amplitude = 0.5;
    for (float sr : {48000.0f, 44100.0f}) {
        for (size_t band : {0u, 3u, 6u, 10u}) {
            const double fc = zwicker::third_octave_centre_hz(band);
            const double lo = zwicker::third_octave_lower_edge_hz(band), hi = zwicker::third_octave_upper_edge_hz(band);
            for (double f : {fc, lo, hi, fc * 1.4, fc / 1.4}) {
                LowBandFilterBank bank(sr, 512);
                const size_t n = static_cast<size_t>(sr) / 512 * 512;
                auto tone = zwicker_test::sine(amplitude, f, sr, n);
                for (size_t i = 0; i < n; ++i) {
                    bank.push(tone[i]);
                    if ((i + 1) % 512 == 0) bank.finish_hop();
                }
                double expected = amplitude * amplitude / 2.0 * butterworth_response(f, lo, hi);
                EXPECT_NEAR(bank.band_powers()[band], expected, expected * 0.01)
                    << "rate " << sr << " band " << band << " at " << f << " Hz";
            }
        }
    }
}

TEST(LowBandFilterBank, DegenerateDesignStops) {
    // Band edges beyond half the rate leave the pre-warped design without its upper-half poles.
    for (float sr : {500.0f, 1.0f, 0.0f, -48000.0f}) {
        try {
            LowBandFilterBank bank(sr, 512);
            ADD_FAILURE() << sr;
        } catch (const util::Panic& e) {
            EXPECT_STREQ(e.what(), "band-pass pole pairing failed");
        }
    }
    EXPECT_NO_THROW(LowBandFilterBank(8000.0f, 512));
    EXPECT_NO_THROW(LowBandFilterBank(192000.0f, 512));
}

}  // namespace
