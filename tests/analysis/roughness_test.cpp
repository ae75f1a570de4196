/*
 * Exercises the roughness model end to end. A RoughnessProcessor is built for one input rate,
 * which fixes a decimation factor D and a window of N decimated envelope values for each of 47
 * channels. push_samples accepts any chunking and fills a ring of those envelopes, ready() turns
 * true once N values are stored, and compute() reads the ring into 47 specific values and a total
 * without altering the processor. The am_tone and roughness_of helpers build calibrated modulated
 * tones and run one full pass on them, and the last two tests require scalar against AVX2 banks,
 * and threaded against serial steps, to agree bit for bit.
 */
#include "analysis/roughness.hpp"

#include <gtest/gtest.h>

#include <cmath>
#include <cstring>
#include <limits>
#include <numbers>
#include <random>
#include <string>
#include <vector>

#include "analysis/ear_split.hpp"
#include "analysis/rate_gates.hpp"
#include "util/panic.hpp"
#include "util/simd.hpp"

namespace {

using analysis::roughness::RoughnessProcessor;
using calibration::PsychoacousticCalibration;

constexpr double kPi = std::numbers::pi;

// A 1 kHz tone amplitude-modulated at fm with the given depth, whose overall (RMS) level is spl_db
// under the anchor; at 100 % depth the carrier alone is 1.76 dB lower.
std::vector<float> am_tone(float rate, double seconds, double fm, double depth, double spl_db,
                           double full_scale_db = 96.0) {
    // A full-scale sine (peak 1) sits at full_scale_db and has RMS 1/√2, so the target RMS is that
    // value times the dB ratio: 60 dB under a 96 dB anchor gives 10^-1.8 / √2 ≈ 0.0112.
    double rms = std::pow(10.0, (spl_db - full_scale_db) / 20.0) / std::sqrt(2.0);
    // The AM signal's mean square is carrier² / 2 × (1 + depth² / 2), so solving for the carrier
    // peak keeps the overall RMS on target whatever the depth; at depth 1 the divisor is √1.5.
    double carrier = rms * std::sqrt(2.0) / std::sqrt(1.0 + depth * depth / 2.0);
    // The length truncates: 0.5 s at 44100 Hz gives 22050 samples.
    std::vector<float> x(static_cast<size_t>(seconds * rate));
    for (size_t i = 0; i < x.size(); ++i) {
        double t = static_cast<double>(i) / rate;
        x[i] = static_cast<float>(carrier * (1.0 + depth * std::cos(2 * kPi * fm * t)) * std::sin(2 * kPi * 1000 * t));
    }
    return x;
}

// The whole signal goes in one call; a signal shorter than the window records a failure at the
// readiness check, yet compute still runs and the test goes on.
float roughness_of(const std::vector<float>& x, float rate, PsychoacousticCalibration cal = {}) {
    RoughnessProcessor p(rate, cal);
    p.push_samples(x);
    EXPECT_TRUE(p.ready());
    return p.compute().total;
}

// Yields the message of the util::Panic thrown by the constructor, or a marker matching no
// expected text when construction succeeds, so the checks below fail on a missing panic as well as
// on wrong text.
std::string panic_text(float rate) {
    try {
        RoughnessProcessor p(rate, PsychoacousticCalibration{});
    } catch (const util::Panic& e) {
        return e.what();
    }
    return "<no panic>";
}

TEST(RoughnessModel, DecimationAndWindowPerRate) {
    // Worked case for 44100 Hz: 44100 / 1500 = 29.4 gives D = 29, and 0.2 × 44100 / 29 = 304.1
    // rounds to N = 304; at 32 kHz, 304.8 rounds up to 305.
    struct Case { float rate; uint32_t d; size_t n; };
    // N = round(0.2 x rate / D), D = floor(rate / 1500).
    for (auto c : std::vector<Case>{{32000, 21, 305}, {44100, 29, 304}, {48000, 32, 300}, {88200, 58, 304},
                                    {96000, 64, 300}, {176400, 117, 302}, {192000, 128, 300}}) {
        RoughnessProcessor p(c.rate, PsychoacousticCalibration{});
        EXPECT_EQ(p.decimation(), c.d) << c.rate;
        EXPECT_FLOAT_EQ(p.decimated_rate(), c.rate / static_cast<float>(c.d)) << c.rate;
        EXPECT_EQ(p.window_len(), c.n) << c.rate;
        EXPECT_EQ(p.bank().envelope_ring.size(), 47 * c.n) << c.rate;
        EXPECT_EQ(p.filled(), 0u);
        EXPECT_FALSE(p.ready());
    }
}

TEST(RoughnessModel, RateGateAndUnsupportedRates) {
    // The class gate must agree with the shared rate gate for in-range, edge, out-of-range and
    // non-finite values alike.
    for (float rate : {31999.0f, 32000.0f, 44100.0f, 192000.0f, 192001.0f, 22050.0f,
                       std::numeric_limits<float>::quiet_NaN(), std::numeric_limits<float>::infinity()}) {
        EXPECT_EQ(RoughnessProcessor::supports_input_rate(rate), analysis::roughness_supports_input_rate(rate))
            << rate;
    }
    // Each refused rate panics in the constructor with the rate written into the message, NaN
    // included.
    EXPECT_EQ(panic_text(31999.0f), "unsupported roughness input rate 31999 Hz");
    EXPECT_EQ(panic_text(192001.0f), "unsupported roughness input rate 192001 Hz");
    EXPECT_EQ(panic_text(22050.0f), "unsupported roughness input rate 22050 Hz");
    EXPECT_EQ(panic_text(std::numeric_limits<float>::quiet_NaN()), "unsupported roughness input rate NaN Hz");
}

TEST(RoughnessModel, ReadyAtExactSampleCount) {
    struct Case { float rate; size_t d; size_t n; };
    for (auto c : std::vector<Case>{{48000, 32, 300}, {44100, 29, 304}}) {
        RoughnessProcessor p(c.rate, PsychoacousticCalibration{});
        // The first sample is stored, then every D-th: the window fills with sample (N - 1) x D.
        const size_t ready_after = (c.n - 1) * c.d + 1;  // 9569 at 48 kHz
        // This is one sample short of ready_after, so pushing all of x leaves the window one value
        // short; at 48 kHz that is 9568 samples.
        std::vector<float> x(ready_after - 1, 0.25f);
        // The very first sample is stored at once, which moves the ring position to 1.
        p.push_samples(std::span(x).first(1));
        EXPECT_EQ(p.filled(), 1u);
        EXPECT_EQ(p.bank().write_pos, 1u);
        // Samples 1 to D - 1 fall between decimation points and store nothing.
        p.push_samples(std::span(x).subspan(1, c.d - 1));
        EXPECT_EQ(p.filled(), 1u);
        p.push_samples(std::span(x).subspan(c.d, 1));
        EXPECT_EQ(p.filled(), 2u);
        // The rest in uneven chunks: the decimation phase carries across calls.
        size_t pos = c.d + 1;
        // Chunk sizes run 7, 22, 67, 202, 607, 821, ... (times 3, mod 1001, plus 1), so chunk
        // edges land on many decimation phases; the last chunk is clipped to what is left.
        for (size_t chunk = 7; pos < x.size(); chunk = chunk * 3 % 1001 + 1) {
            size_t len = std::min(chunk, x.size() - pos);
            p.push_samples(std::span(x).subspan(pos, len));
            pos += len;
        }
        EXPECT_EQ(p.filled(), c.n - 1) << c.rate;
        EXPECT_FALSE(p.ready());
        const float one = 0.25f;
        // Sample (N - 1) × D, the one left out of x, is the last value the window needs.
        p.push_samples(std::span(&one, 1));
        EXPECT_EQ(p.filled(), c.n) << c.rate;
        EXPECT_TRUE(p.ready());
        // After N stores the ring position wraps back to 0.
        EXPECT_EQ(p.bank().write_pos, 0u);
        // 5 × D more samples contain exactly five decimation points, so the ring position moves to
        // 5 while the fill count stays at N.
        std::vector<float> more(5 * c.d, 0.25f);
        p.push_samples(more);
        EXPECT_EQ(p.filled(), c.n);  // saturates
        EXPECT_EQ(p.bank().write_pos, 5u);
    }
}

TEST(RoughnessModel, SilenceGivesZeros) {
    for (float rate : {32000.0f, 48000.0f, 192000.0f}) {
        RoughnessProcessor p(rate, PsychoacousticCalibration{});
        std::vector<float> x(static_cast<size_t>(0.25f * rate), 0.0f);
        p.push_samples(x);
        ASSERT_TRUE(p.ready());
        auto r = p.compute();
        // With no input every channel and the total must be exactly zero, not merely small.
        ASSERT_EQ(r.specific->size(), 47u);
        for (float v : *r.specific) EXPECT_EQ(v, 0.0f);
        EXPECT_EQ(r.total, 0.0f);
    }
}

TEST(RoughnessModel, BarkAxisAndSpareLane) {
    RoughnessProcessor p(48000, PsychoacousticCalibration{});
    const auto& axis = *p.bark_axis();
    ASSERT_EQ(axis.size(), 47u);
    // Channel i is centred at 0.5 × (i + 1) Bark, which runs from 0.5 to 23.5 Bark.
    for (size_t i = 0; i < 47; ++i) EXPECT_EQ(axis[i], 0.5f * static_cast<float>(i + 1));
    const auto& bank = p.bank();
    // The bank arrays have a 48th lane, index 47, beyond the 47 channels; its pole and gain are
    // zero, and after random input its low-pass state must still be zero.
    EXPECT_EQ(bank.pole_re[47], 0.0f);
    EXPECT_EQ(bank.pole_im[47], 0.0f);
    EXPECT_EQ(bank.gain[47], 0.0f);
    std::mt19937 rng(3);
    std::uniform_real_distribution<float> u(-1.0f, 1.0f);
    std::vector<float> x(4000);
    for (auto& v : x) v = u(rng);
    p.push_samples(x);
    for (auto& section : bank.lowpass_state) {
        for (auto& row : section) EXPECT_EQ(row[47], 0.0f);
    }
}

// Each channel's gain makes the envelope 1 for a steady full-scale sine at its centre.
TEST(RoughnessModel, EnvelopeIsOneForSineAtChannelCentre) {
    for (float rate : {44100.0f, 192000.0f}) {
        for (size_t ch : {0u, 4u, 16u, 30u, 46u}) {
            RoughnessProcessor p(rate, PsychoacousticCalibration{});
            double f = p.centre_hz()[ch];
            // 0.4 s is twice the window, so the ring holds only the settled envelope and none of
            // the onset.
            std::vector<float> x(static_cast<size_t>(0.4 * rate));
            for (size_t i = 0; i < x.size(); ++i) x[i] = static_cast<float>(std::sin(2 * kPi * f * i / rate));
            p.push_samples(x);
            const auto& b = p.bank();
            float peak = 0.0f;
            // This takes the peak over the channel's N ring values, which are stored channel by
            // channel at ch × window_len + k.
            for (size_t k = 0; k < b.window_len; ++k) peak = std::max(peak, b.envelope_ring[ch * b.window_len + k]);
            EXPECT_NEAR(peak, 1.0f, 0.005f) << rate << " Hz, channel " << ch;
        }
    }
}

// The unit of roughness: a 1 kHz tone at 60 dB SPL, 100 % modulated at 70 Hz, has 1 asper.
TEST(RoughnessModel, UnitReferenceIsOneAsper) {
    struct Case { float rate; float tolerance; };
    // At 48 kHz the calibration is exact (0.99999); the other rates' discretisation of the
    // band filters and envelope low-pass moves it by up to 3.3 % (32 kHz: 1.033, 192 kHz: 0.974).
    for (auto c : std::vector<Case>{{48000, 0.005f}, {44100, 0.01f}, {32000, 0.04f}, {96000, 0.03f},
                                    {192000, 0.03f}}) {
        EXPECT_NEAR(roughness_of(am_tone(c.rate, 0.5, 70, 1.0, 60), c.rate), 1.0f, c.tolerance) << c.rate;
    }
}

TEST(RoughnessModel, LevelEntersOnlyThroughTheAnchor) {
    // The same acoustic signal under an anchor 10 dB higher is 10 dB smaller in full-scale units.
    PsychoacousticCalibration loud;
    // am_tone with a 106 dB full scale gives samples about 3.16 times smaller for the same 60 dB,
    // and the raised anchor must scale them back to the same roughness.
    loud.full_scale_sine_spl_db = 106.0f;
    float reference = roughness_of(am_tone(48000, 0.5, 70, 1.0, 60), 48000);
    EXPECT_NEAR(roughness_of(am_tone(48000, 0.5, 70, 1.0, 60, 106.0), 48000, loud), reference, 1e-3f);
    // Louder tones are rougher; a tone near threshold is hardly rough at all.
    EXPECT_GT(roughness_of(am_tone(48000, 0.5, 70, 1.0, 80), 48000), 1.2f * reference);
    EXPECT_LT(roughness_of(am_tone(48000, 0.5, 70, 1.0, 20), 48000), 0.2f * reference);
}

// Roughness of AM tones peaks near 70 Hz modulation and vanishes for slow modulation and for an
// unmodulated tone; it grows with the modulation depth.
TEST(RoughnessModel, ModulationFrequencyAndDepth) {
    const float rate = 48000;
    float r70 = roughness_of(am_tone(rate, 0.5, 70, 1.0, 60), rate);
    float r10 = roughness_of(am_tone(rate, 0.5, 10, 1.0, 60), rate);
    float r30 = roughness_of(am_tone(rate, 0.5, 30, 1.0, 60), rate);
    float r150 = roughness_of(am_tone(rate, 0.5, 150, 1.0, 60), rate);
    float r250 = roughness_of(am_tone(rate, 0.5, 250, 1.0, 60), rate);
    EXPECT_GT(r70, r30);
    EXPECT_GT(r70, r150);
    EXPECT_GT(r150, r250);
    EXPECT_LT(r10, 0.15f * r70);
    EXPECT_LT(r250, 0.15f * r70);
    EXPECT_LT(roughness_of(am_tone(rate, 0.5, 70, 0.0, 60), rate), 1e-4f);
    float half = roughness_of(am_tone(rate, 0.5, 70, 0.5, 60), rate);
    EXPECT_GT(half, 0.1f * r70);
    EXPECT_LT(half, 0.6f * r70);
}

TEST(RoughnessModel, ComputeLeavesStateUnchanged) {
    RoughnessProcessor p(48000, PsychoacousticCalibration{});
    p.push_samples(am_tone(48000, 0.3, 70, 1.0, 60));
    // before is a copy, not a reference, so the comparisons below catch any change compute makes
    // to the bank.
    const auto before = p.bank();
    auto a = p.compute();
    auto b = p.compute();
    const auto& after = p.bank();
    EXPECT_EQ(after.envelope_ring, before.envelope_ring);
    EXPECT_EQ(after.write_pos, before.write_pos);
    EXPECT_EQ(std::memcmp(after.stage_re, before.stage_re, sizeof before.stage_re), 0);
    EXPECT_EQ(std::memcmp(after.lowpass_state, before.lowpass_state, sizeof before.lowpass_state), 0);
    EXPECT_EQ(*a.specific, *b.specific);
    EXPECT_EQ(a.total, b.total);
    EXPECT_NE(a.specific, b.specific);  // each result is a new array
}

TEST(RoughnessModel, ModulationWeightCurves) {
    struct Case { size_t channel; float hz; float weight; };
    // Each case is (channel, modulation Hz, expected weight). 0 Hz, negative rates and high rates
    // such as 400 Hz on channel 3 give 0, while mid rates reach 1 on channels 3, 4, 19, 20 and 41.
    for (auto c : std::vector<Case>{{0, 0, 0},       {0, 17, 0.8f},   {0, 20, 0.875f},   {3, 32, 1},
                                    {3, 400, 0},     {4, 56, 1},      {14, 502, 0},      {14, 600, 0},
                                    {15, 23.5f, 0.4f}, {19, 79, 1},   {20, 75, 1},       {40, 52.5f, 0.9f},
                                    {41, 71, 1},     {46, 53, 0.965f}, {46, 700, 0},     {20, -5, 0}}) {
        EXPECT_NEAR(analysis::roughness::modulation_weight(c.channel, c.hz), c.weight, 1e-6f)
            << c.channel << " @ " << c.hz;
    }
    EXPECT_EQ(analysis::roughness::channel_weight(0), 0.205f);
    for (size_t ch : {17u, 18u, 19u}) EXPECT_EQ(analysis::roughness::channel_weight(ch), 0.98f);
    EXPECT_FLOAT_EQ(analysis::roughness::channel_weight(46), 0.3f);
    // Channel k sits at 0.5 × (k + 1) Bark, so channels 17 to 19 are 9 to 10 Bark and channel 46
    // is 23.5 Bark.
    EXPECT_FLOAT_EQ(analysis::roughness::channel_weight(2), 0.32f);  // 1.5 Bark: halfway 0.26..0.38
}

// The AVX2 and scalar banks are two forms of one computation: after noise, sweeps, loud and tiny
// passages their states, rings and results agree bit for bit.
TEST(RoughnessModel, Avx2AndScalarBanksAreByteIdentical) {
    if (!util::simd_path_supported(util::SimdPath::Avx2)) GTEST_SKIP() << "no AVX2 on this processor";
    for (float rate : {48000.0f, 44100.0f}) {
        // The path is forced only while each processor is built and is then returned to automatic
        // choice; the asserts show each bank keeps the path it was built with.
        util::force_simd_path(util::SimdPath::Scalar);
        RoughnessProcessor scalar(rate, PsychoacousticCalibration{});
        util::force_simd_path(util::SimdPath::Avx2);
        RoughnessProcessor avx2(rate, PsychoacousticCalibration{});
        util::force_simd_path(std::nullopt);
        ASSERT_FALSE(scalar.bank().use_avx2);
        ASSERT_TRUE(avx2.bank().use_avx2);

        std::mt19937 rng(7);
        std::normal_distribution<float> noise(0.0f, 0.3f);
        std::vector<float> x;
        const size_t n = static_cast<size_t>(rate);
        // This alternates +1 and -1 on every sample, a square wave at half the sample rate.
        for (size_t i = 0; i < n / 4; ++i) x.push_back(i % 2 ? 1.0f : -1.0f);  // full-scale square
        for (size_t i = 0; i < n / 2; ++i) x.push_back(noise(rng));
        for (size_t i = 0; i < n / 4; ++i) x.push_back(noise(rng) * 1e-6f);  // near-silent passage
        double phase = 0.0;
        for (size_t i = 0; i < n; ++i) {  // exponential sweep 20 Hz to 20 kHz, 100 % modulated at 40 Hz
            // f rises exponentially from 20 Hz at i = 0 towards 20 kHz at i = n, and the phase is
            // accumulated so the sweep stays continuous as f changes.
            double f = 20.0 * std::pow(1000.0, static_cast<double>(i) / n);
            phase += 2 * kPi * f / rate;
            x.push_back(static_cast<float>(0.45 * (1.0 + std::cos(2 * kPi * 40 * i / rate)) * std::sin(phase)));
        }

        float largest_total = 0.0f;
        for (size_t pos = 0, chunk = 512; pos < x.size(); pos += chunk) {
            auto part = std::span(x).subspan(pos, std::min(chunk, x.size() - pos));
            scalar.push_samples(part);
            avx2.push_samples(part);
            // Results are compared after every 40th chunk, after 20480, 40960, ... samples, with
            // memcmp, so they must match bit for bit rather than within a tolerance.
            if ((pos / chunk) % 40 == 39) {
                auto rs = scalar.compute();
                auto ra = avx2.compute();
                ASSERT_EQ(std::memcmp(rs.specific->data(), ra.specific->data(), 47 * sizeof(float)), 0) << pos;
                ASSERT_EQ(std::memcmp(&rs.total, &ra.total, sizeof(float)), 0) << pos;
                largest_total = std::max(largest_total, rs.total);
            }
        }
        const auto& s = scalar.bank();
        const auto& a = avx2.bank();
        // After all of the input, the filter stages, low-pass states, envelope rings and ring
        // positions must also match byte for byte.
        EXPECT_EQ(std::memcmp(s.stage_re, a.stage_re, sizeof s.stage_re), 0);
        EXPECT_EQ(std::memcmp(s.stage_im, a.stage_im, sizeof s.stage_im), 0);
        EXPECT_EQ(std::memcmp(s.lowpass_state, a.lowpass_state, sizeof s.lowpass_state), 0);
        ASSERT_EQ(s.envelope_ring.size(), a.envelope_ring.size());
        EXPECT_EQ(std::memcmp(s.envelope_ring.data(), a.envelope_ring.data(), s.envelope_ring.size() * sizeof(float)),
                  0);
        EXPECT_EQ(s.write_pos, a.write_pos);
        EXPECT_GT(largest_total, 0.5f);  // the comparison saw real signal, not zeros
    }
}

// The stereo steps as the roughness node runs them: the right ear on the ear-split worker gives the
// same bits as running both ears on one thread, and the two models share nothing mutable.
TEST(RoughnessConcurrency, PairedStepsMatchSerialSteps) {
    const float rate = 48000;
    auto xl = am_tone(rate, 0.3, 70, 1.0, 60);
    auto xr = am_tone(rate, 0.3, 40, 0.7, 70);
    // Two independent pairs: one runs one ear after the other on this thread, and the other runs
    // through the ear-split worker.
    RoughnessProcessor serial_l(rate, PsychoacousticCalibration{}), serial_r(rate, PsychoacousticCalibration{});
    RoughnessProcessor paired_l(rate, PsychoacousticCalibration{}), paired_r(rate, PsychoacousticCalibration{});
    analysis::ear_split::EarSplitWorker worker;
    const size_t hop = 512;
    for (size_t pos = 0, n = 0; pos < xl.size(); pos += hop, ++n) {
        auto l = std::span(xl).subspan(pos, std::min(hop, xl.size() - pos));
        auto r = std::span(xr).subspan(pos, std::min(hop, xr.size() - pos));
        serial_l.push_samples(l);
        serial_r.push_samples(r);
        // The closures capture l and r by reference, and the loop reuses them on the next hop, so
        // the test relies on both calls having finished when run_pair returns.
        worker.run_pair([&] { paired_l.push_samples(l); }, [&] { paired_r.push_samples(r); });
        // Results are compared on every fourth 512-sample hop once the window is full; at 48 kHz
        // the first comparison is at n = 19, after 10240 samples, past the 9569 needed.
        if (n % 4 != 3 || !paired_l.ready()) continue;
        analysis::roughness::RoughnessResult left, right;
        worker.run_pair([&] { left = paired_l.compute(); }, [&] { right = paired_r.compute(); });
        auto expect_l = serial_l.compute();
        auto expect_r = serial_r.compute();
        ASSERT_EQ(*left.specific, *expect_l.specific) << pos;
        ASSERT_EQ(*right.specific, *expect_r.specific) << pos;
        ASSERT_EQ(left.total, expect_l.total);
        ASSERT_EQ(right.total, expect_r.total);
        // The ears carry different tones (70 Hz at full depth and 60 dB against 40 Hz at 0.7 depth
        // and 70 dB), so unequal totals show that neither model read the other's state.
        ASSERT_NE(left.total, right.total);
    }
}

}  // namespace
