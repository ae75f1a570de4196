#include <gtest/gtest.h>

#include <algorithm>
#include <bit>
#include <cstdint>
#include <cmath>
#include <limits>
#include <optional>
#include <vector>

#include "signals.hpp"
#include "util/panic.hpp"
#include "zwicker.hpp"

namespace {

using calibration::PsychoacousticCalibration;
using zwicker::ZwickerAnalyzer;
using zwicker::ZwickerChannelState;

constexpr double kRate = 48000.0;
constexpr uint64_t kHop = 512;
const std::vector<float> kSilence(1024, 0.0f);

std::vector<float> tone_spectrum(double level_db, double frequency_hz) {
    auto frame = zwicker_test::sine(zwicker_test::sine_amplitude(level_db), frequency_hz, kRate, 2048);
    return zwicker_test::hann_power_spectrum(frame);
}

// Stationary noise spectrum: the mean square of a level spread evenly over [lo, hi] Hz.
std::vector<float> band_noise_spectrum(double level_db, double lo, double hi) {
    const double total = std::pow(10.0, (level_db - 96.0 - 3.0103) / 10.0);
    const double df = kRate / 2048.0;
    std::vector<float> power(1024);
    for (size_t k = 0; k < power.size(); ++k) {
        double overlap = std::min(k * df + df / 2, hi) - std::max(k * df - df / 2, lo);
        power[k] = static_cast<float>(total * std::max(overlap, 0.0) / (hi - lo));
    }
    return power;
}

void run(ZwickerAnalyzer& analyzer, const std::vector<float>& power, ZwickerChannelState& state, int hops,
         bool detailed = false) {
    for (int h = 0; h < hops; ++h) analyzer.analyze_channel(power, std::nullopt, state, detailed);
}

// Loudness level in phon (the ISO 532 sone-to-phon relation used by the loudness node).
double phon(double sone) { return sone >= 1.0 ? 40.0 + 10.0 * std::log2(sone) : 40.0 * std::pow(sone + 0.0005, 0.35); }

// Level above threshold that the core-loudness formula turns into n (its inverse, written out).
double core_excitation(double ltq, double n) {
    double r = std::pow(n / (0.0635 * std::pow(10.0, 0.025 * ltq)) + 1.0, 4.0);
    return ltq + 10.0 * std::log10(4.0 * (r - 0.75));
}

class Zwicker : public ::testing::Test {
protected:
    ZwickerAnalyzer free_field{static_cast<float>(kRate), kHop, PsychoacousticCalibration{}, 0};
    ZwickerChannelState state;
};

TEST_F(Zwicker, ReferenceToneSettlesNearOneSoneAndFortyPhon) {
    // 1 kHz at 40 dB SPL under a 96 dB full-scale-sine anchor: peak amplitude 10^(-56/20).
    run(free_field, tone_spectrum(40.0, 1000.0), state, 200);
    EXPECT_NEAR(free_field.band_level_db[16], 40.0f, 0.01f);
    // The band filters' skirts put the tone into the 800 Hz and 1250 Hz bands at about 21 dB,
    // which adds the last few hundredths of a sone.
    EXPECT_NEAR(free_field.band_level_db[15], 21.0f, 0.5f);
    EXPECT_NEAR(state.loudness_sone, 1.0, 0.03);
    EXPECT_NEAR(phon(state.loudness_sone), 40.0, 0.5);
}

TEST_F(Zwicker, ThirdOctaveSpectrumThroughCoreAndSlopes) {
    // A pure third-octave spectrum: 40 dB in the 1 kHz band only.
    zwicker::BandLevels levels;
    levels.fill(-20.0f);
    levels[16] = 40.0f;
    auto core = zwicker::core_loudness(levels, false);
    // Critical band 8 (7.9 .. 9.2 Bark): LTQ 3, A0 0, DCB 1.5.
    const double expected = 0.0635 * std::pow(10.0, 0.075) * (std::pow(0.75 + 0.25 * std::pow(10.0, 3.55), 0.25) - 1.0);
    for (size_t i = 0; i < core.size(); ++i) EXPECT_NEAR(core[i], i == 8 ? expected : 0.0, 1e-12) << i;

    zwicker::BarkPattern pattern;
    double total = zwicker::specific_loudness_pattern(core, pattern);
    for (size_t k = 0; k < 240; ++k) {
        float z = zwicker::bark_grid_point(k);
        if (z <= 7.9f) {
            EXPECT_EQ(pattern[k], 0.0f) << k;
        }
        if (z > 7.9f && z <= 9.2f) {
            EXPECT_FLOAT_EQ(pattern[k], static_cast<float>(expected)) << k;
        }
        if (z > 9.2f && k > 0) {
            EXPECT_LE(pattern[k], pattern[k - 1]) << k;
        }
    }
    // Past the band's limit (9.2 + 0.0001 Bark) the pattern falls at the slope of range 12,
    // column 7: 0.22 per Bark.
    EXPECT_NEAR(pattern[91] - pattern[92], 0.22 * (9.3 - 9.2001), 2e-6);
    // The trapezoid areas agree with the sampled pattern: sampling a falling curve at the right
    // end of each 0.1 Bark step misses half a step times the whole fall.
    double right_sum = 0.0;
    for (float v : pattern) right_sum += v * 0.1;
    EXPECT_NEAR(total, right_sum + 0.05 * expected, 1e-3);
    // The tone alone, without the neighbouring bands' skirts, reads 0.927 sone.
    EXPECT_NEAR(total, 0.927, 0.001);
}

TEST_F(Zwicker, SilenceGivesZeroAndToneReleaseDecays) {
    run(free_field, kSilence, state, 3, true);
    for (float l : free_field.band_level_db) EXPECT_EQ(l, -20.0f);
    EXPECT_EQ(state.core_previous, zwicker::CoreLoudness{});
    EXPECT_EQ(state.specific_loudness, zwicker::BarkPattern{});
    EXPECT_EQ(state.loudness_sone, 0.0f);
    EXPECT_EQ(state.sharpness_din_acum, 0.0f);
    EXPECT_EQ(state.sharpness_aures_acum, 0.0f);
    for (float a : state.audibility) EXPECT_EQ(a, 0.0f);

    run(free_field, tone_spectrum(60.0, 1000.0), state, 200);
    const float steady = state.loudness_sone;
    const double core_steady = state.decay_uo[8];
    // After the tone stops, the core loudness and the total fall through the release, not at once.
    float previous = steady;
    double previous_core = core_steady;
    for (int h = 0; h < 10; ++h) {
        free_field.analyze_channel(kSilence, std::nullopt, state, false);
        EXPECT_EQ(state.core_previous[8], 0.0);
        EXPECT_GT(state.decay_uo[8], 0.0) << h;
        EXPECT_LT(state.decay_uo[8], previous_core) << h;
        EXPECT_GT(state.loudness_sone, 0.0f) << h;
        EXPECT_LT(state.loudness_sone, previous) << h;
        previous = state.loudness_sone;
        previous_core = state.decay_uo[8];
    }
    EXPECT_GT(state.decay_uo[8], 0.0);
    run(free_field, kSilence, state, 300);
    EXPECT_LT(state.loudness_sone, 1e-3f);
}

TEST_F(Zwicker, StepFromSilenceRisesAtOnceAndWeightsOverTime) {
    const auto power = tone_spectrum(60.0, 1000.0);
    free_field.analyze_channel(power, std::nullopt, state, false);
    // A rising input carries the decayed core loudness with it within the hop.
    for (size_t i = 0; i < zwicker::kCoreBands; ++i) {
        EXPECT_NEAR(state.decay_uo[i], state.core_previous[i], 1e-12 * std::max(1.0, state.core_previous[i])) << i;
    }
    const float first = state.loudness_sone;
    ZwickerChannelState settled;
    run(free_field, power, settled, 500);
    const double n = settled.loudness_sone;
    // The 3.5 ms and 70 ms one-pole weightings, one hop from zero.
    const double hop_s = kHop / kRate;
    const double a_fast = 1.0 - std::exp(-hop_s / 0.0035), a_slow = 1.0 - std::exp(-hop_s / 0.07);
    EXPECT_NEAR(first, n * (0.47 * a_fast + 0.53 * a_slow), 1e-5);
    EXPECT_LT(first, n);
    ZwickerChannelState rising;
    float last = 0.0f;
    for (int h = 0; h < 30; ++h) {
        free_field.analyze_channel(power, std::nullopt, rising, false);
        EXPECT_GT(rising.loudness_sone, last);
        last = rising.loudness_sone;
    }
}

TEST_F(Zwicker, DiffuseFieldShiftsCoreLevelsByDdf) {
    ZwickerAnalyzer diffuse(static_cast<float>(kRate), kHop, PsychoacousticCalibration{}, 1);
    EXPECT_FALSE(free_field.diffuse_field);
    EXPECT_TRUE(diffuse.diffuse_field);
    const auto power = band_noise_spectrum(85.0, 20.0, 16000.0);
    ZwickerChannelState d;
    free_field.analyze_channel(power, std::nullopt, state, false);
    diffuse.analyze_channel(power, std::nullopt, d, false);
    for (size_t i = 0; i < zwicker::kCriticalBands; ++i) {
        const double ddf = zwicker::kDdf[i];
        const double nf = state.core_previous[i], nd = d.core_previous[i];
        ASSERT_GT(nf, 0.0) << i;
        if (ddf > 0) {
            EXPECT_GT(nd, nf) << i;
        }
        if (ddf < 0) {
            EXPECT_LT(nd, nf) << i;
        }
        if (ddf == 0) {
            EXPECT_EQ(nd, nf) << i;
        }
        // Undoing the core-loudness formula recovers the level difference itself (band 0 also
        // carries its low-level factor, and has no DDF).
        if (i > 0) {
            EXPECT_NEAR(core_excitation(zwicker::kLtq[i], nd) - core_excitation(zwicker::kLtq[i], nf), ddf, 1e-6) << i;
        }
    }
    EXPECT_NE(state.loudness_sone, d.loudness_sone);
}

TEST_F(Zwicker, LevelsClampToBoundsAndCoreCapsAt120) {
    // Above 120 dB the core loudness no longer grows, whatever the SPL bounds allow.
    for (size_t band : {3u, 19u, 25u}) {
        zwicker::BandLevels at120, at130;
        at120.fill(-20.0f);
        at130.fill(-20.0f);
        at120[band] = 120.0f;
        at130[band] = 130.0f;
        EXPECT_EQ(zwicker::core_loudness(at120, false), zwicker::core_loudness(at130, false)) << band;
    }
    PsychoacousticCalibration wide{-20.0f, 140.0f, 96.0f};
    ZwickerAnalyzer loud(static_cast<float>(kRate), kHop, wide, 0);
    ZwickerChannelState s125, s130;
    loud.analyze_channel(tone_spectrum(130.0, 2000.0), std::nullopt, s130, false);
    EXPECT_NEAR(loud.band_level_db[19], 130.0f, 0.01f);
    loud.analyze_channel(tone_spectrum(125.0, 2000.0), std::nullopt, s125, false);
    EXPECT_EQ(s125.core_previous[11], s130.core_previous[11]);
    // With the default bounds the level itself is clamped to 120 dB.
    free_field.analyze_channel(tone_spectrum(130.0, 2000.0), std::nullopt, state, false);
    EXPECT_EQ(free_field.band_level_db[19], 120.0f);
}

TEST(ZwickerTotal, Rounding) {
    struct Case { double total; float rounded; };
    for (auto c : std::vector<Case>{{15.9994, 15.999f}, {16.004, 16.0f}, {16.0, 16.0f}, {0.0004, 0.0f},
                                    {0.0005, 0.001f}, {-3.0, 0.0f}, {123.456, 123.46f}, {1.0104, 1.01f}}) {
        EXPECT_EQ(zwicker::round_total_loudness(c.total), c.rounded) << c.total;
    }
}

TEST_F(Zwicker, CriticalBandNoiseAtOneKilohertzIsOneAcum) {
    // DIN 45692 reference: noise one critical band wide (920 .. 1080 Hz) at 60 dB SPL.
    run(free_field, band_noise_spectrum(60.0, 920.0, 1080.0), state, 100);
    EXPECT_NEAR(state.sharpness_din_acum, 1.0f, 0.02f);
    EXPECT_NEAR(state.sharpness_aures_acum, 0.94f, 0.02f);
    EXPECT_NEAR(state.loudness_sone, 4.19f, 0.05f);
}

TEST(ZwickerSharpness, SinglePointPatterns) {
    // All loudness at one grid point z: DIN gives 0.11 z g(z), Aures 0.11 * 0.078 e^(0.171 z) G.
    for (size_t k : {49u, 99u, 157u, 199u, 239u}) {
        zwicker::BarkPattern pattern{};
        pattern[k] = 3.0f;
        const float n = 0.3f;
        auto s = zwicker::sharpness(pattern, n);
        const double z = zwicker::bark_grid_point(k);
        const double g = z <= 15.8 ? 1.0 : 0.85 + 0.15 * std::exp(0.42 * (z - 15.8));
        const double aures = 0.11 * 0.078 * std::exp(0.171 * z) * (n / std::log(0.05 * n + 1.0));
        EXPECT_NEAR(s.din_acum, 0.11 * z * g, 1e-5 * z * g) << z;
        EXPECT_NEAR(s.aures_acum, aures, 1e-5 * aures) << z;
    }
    zwicker::BarkPattern pattern{};
    pattern[100] = 0.99f;
    auto s = zwicker::sharpness(pattern, 0.099f);
    EXPECT_EQ(s.din_acum, 0.0f);
    EXPECT_EQ(s.aures_acum, 0.0f);
}

TEST_F(Zwicker, QuietToneHasZeroSharpness) {
    run(free_field, tone_spectrum(10.0, 1000.0), state, 50);
    ASSERT_GT(state.loudness_sone, 0.0f);
    ASSERT_LT(state.loudness_sone, 0.1f);
    EXPECT_GT(*std::max_element(state.specific_loudness.begin(), state.specific_loudness.end()), 0.0f);
    EXPECT_EQ(state.sharpness_din_acum, 0.0f);
    EXPECT_EQ(state.sharpness_aures_acum, 0.0f);
}

TEST_F(Zwicker, DetailedOutputs) {
    const auto power = tone_spectrum(60.0, 1000.0);
    run(free_field, power, state, 100, true);
    // At 8.6 Bark the threshold pattern equals the band's LTQ, so the excitation undoes the core
    // loudness exactly: the band level less DCB (1.5 dB).
    EXPECT_NEAR(state.excitation_db[85], free_field.band_level_db[16] - 1.5f, 1e-3f);
    for (size_t k = 0; k < 240; ++k) {
        EXPECT_GE(state.excitation_db[k], free_field.threshold_pattern_db[k]) << k;
        EXPECT_EQ(state.masking_pattern[k], std::max(state.excitation_db[k] - 6.0f, free_field.floor_pattern_db[k])) << k;
    }
    ASSERT_EQ(state.audibility.size(), 1024u);
    // The tone's own bin stands about 6 dB above its masking; bins without energy are masked.
    EXPECT_GT(state.audibility[43], 0.95f);
    EXPECT_EQ(state.audibility[213], 0.0f);
    for (float a : state.audibility) EXPECT_TRUE(a >= 0.0f && a <= 1.0f);

    // A non-detailed call leaves the three detail outputs as they were.
    auto excitation = state.excitation_db;
    auto masking = state.masking_pattern;
    auto audibility = state.audibility;
    free_field.analyze_channel(kSilence, std::nullopt, state, false);
    EXPECT_EQ(state.excitation_db, excitation);
    EXPECT_EQ(state.masking_pattern, masking);
    EXPECT_EQ(state.audibility, audibility);

    // Below the threshold in quiet nothing is audible; bins beyond a short power list weigh 0.
    ZwickerChannelState quiet;
    run(free_field, tone_spectrum(0.0, 1000.0), quiet, 5, true);
    EXPECT_EQ(quiet.audibility[43], 0.0f);
    ZwickerChannelState low;
    run(free_field, tone_spectrum(60.0, 100.0), low, 5, true);
    EXPECT_EQ(low.audibility[4], 1.0f);
    ZwickerChannelState shortened;
    free_field.analyze_channel(std::span<const float>(power).first(40), std::nullopt, shortened, true);
    ASSERT_EQ(shortened.audibility.size(), 1024u);
    for (size_t i = 40; i < 1024; ++i) EXPECT_EQ(shortened.audibility[i], 0.0f) << i;
}

// The inline min and max give the library's bits, signed zeros and NaN operands included. The
// library is called through pointers: the compiler's own folding of std::fmax may differ.
TEST(ZwickerInlineMinMax, MatchLibraryBits) {
    float (*volatile lib_fmaxf)(float, float) = ::fmaxf;
    float (*volatile lib_fminf)(float, float) = ::fminf;
    double (*volatile lib_fmax)(double, double) = ::fmax;
    const float nan = std::numeric_limits<float>::quiet_NaN();
    const float inf = std::numeric_limits<float>::infinity();
    const float values[] = {0.0f, -0.0f, 1.0f, -2.5f, 120.0f, inf, -inf, nan};
    auto bits = [](float x) { return std::bit_cast<uint32_t>(x); };
    for (float a : values) {
        for (float b : values) {
            if (a != a && b != b) continue;  // two NaNs: any NaN will do
            EXPECT_EQ(bits(zwicker::fmax_inline(a, b)), bits(lib_fmaxf(a, b))) << a << " " << b;
            EXPECT_EQ(bits(zwicker::fmin_inline(a, b)), bits(lib_fminf(a, b))) << a << " " << b;
            const double da = a, db = b;
            EXPECT_EQ(std::bit_cast<uint64_t>(zwicker::fmax_inline(da, db)), std::bit_cast<uint64_t>(lib_fmax(da, db)));
        }
    }
}

// Excitation from specific loudness inverts the core-loudness formula, with or without the
// threshold's scale given, and gives the threshold itself for zero loudness.
TEST(ZwickerExcitation, InvertsCoreLoudness) {
    for (double ltq : {3.0, 8.0, 30.0}) {
        const double scale = zwicker::threshold_loudness_scale(ltq);
        EXPECT_EQ(zwicker::excitation_from_scaled_loudness(ltq, scale, 0.0), ltq);
        for (double le : {ltq + 0.5, 40.0, 90.0}) {
            const double n = 0.0635 * std::pow(10.0, 0.025 * ltq) *
                             (std::pow(0.75 + 0.25 * std::pow(10.0, (le - ltq) * 0.1), 0.25) - 1.0);
            EXPECT_NEAR(zwicker::excitation_from_scaled_loudness(ltq, scale, n), le, 1e-9) << ltq << " " << le;
            EXPECT_EQ(zwicker::excitation_from_scaled_loudness(ltq, scale, n),
                      zwicker::excitation_from_specific_loudness(ltq, n));
        }
    }
}

// Every bin's audibility, including those the analyzer settles without a logarithm, equals the
// weight written out from the level, the excitation form, the masking pattern and the floor.
TEST_F(Zwicker, AudibilityMatchesItsFormulaBitForBit) {
    std::vector<std::vector<float>> spectra = {tone_spectrum(60.0, 1000.0), tone_spectrum(20.0, 3000.0),
                                               band_noise_spectrum(70.0, 300.0, 8000.0), kSilence};
    for (const auto& [a, b] : {std::pair{80.0, 100.0}, {45.0, 6000.0}, {95.0, 15000.0}}) {
        auto sum = tone_spectrum(a, b);
        const auto noise = band_noise_spectrum(30.0, 50.0, 20000.0);
        for (size_t i = 0; i < sum.size(); ++i) sum[i] += noise[i];
        spectra.push_back(sum);
    }
    ZwickerAnalyzer diffuse_field(static_cast<float>(kRate), kHop, PsychoacousticCalibration{}, 1);
    for (ZwickerAnalyzer* analyzer : {&free_field, &diffuse_field}) {
        for (const auto& power : spectra) {
            ZwickerChannelState state;
            run(*analyzer, power, state, 3, true);
            for (size_t i = 0; i < 1024; ++i) {
                float p = (i > 0 ? power[i - 1] : 0.0f) + power[i] + (i + 1 < 1024 ? power[i + 1] : 0.0f);
                const auto& t = analyzer->bin_transforms[i];
                const float le = t.excitation_form(analyzer->calibrated_level_db(p));
                const size_t zi = analyzer->bin_bark_index[i];
                float threshold = state.masking_pattern[zi];
                if (t.kind == zwicker::BinLevelTransform::Kind::LowBand) {
                    const double n = std::fmax(static_cast<double>(state.specific_loudness[zi]), 0.0);
                    threshold = static_cast<float>(std::fmax(
                        zwicker::excitation_from_specific_loudness(t.threshold_db, n) - 6.0, t.threshold_db));
                }
                threshold = std::fmax(threshold, analyzer->bin_floor_db[i]);
                const float expected = std::fmin(1.0f, std::fmax(0.0f, (le - threshold) / 6.0f));
                ASSERT_EQ(std::bit_cast<uint32_t>(state.audibility[i]), std::bit_cast<uint32_t>(expected)) << i;
            }
        }
    }
}

TEST_F(Zwicker, LowBandPowersReplaceTheFftBands) {
    // A 100 Hz tone at 60 dB through the filter bank reads 60 dB in the 100 Hz band.
    zwicker::LowBandFilterBank bank(static_cast<float>(kRate), kHop);
    const double amplitude = zwicker_test::sine_amplitude(60.0);
    auto samples = zwicker_test::sine(amplitude, 100.0, kRate, 48 * kHop);
    for (size_t i = 0; i < samples.size(); ++i) {
        bank.push(samples[i]);
        if ((i + 1) % kHop == 0) bank.finish_hop();
    }
    const auto low = bank.band_powers();
    free_field.analyze_channel(kSilence, low, state, false);
    EXPECT_EQ(free_field.band_power[6], low[6]);
    EXPECT_NEAR(free_field.band_level_db[6], 60.0f, 0.05f);
    EXPECT_GT(state.core_previous[1], 0.0);
    // Only bands 0 .. 10 are replaced.
    zwicker::LowBandPowers loud{};
    loud.fill(1.0f);
    const auto tone = tone_spectrum(60.0, 1000.0);
    free_field.analyze_channel(tone, loud, state, false);
    for (size_t b = 0; b < 11; ++b) EXPECT_EQ(free_field.band_power[b], 1.0f);
    EXPECT_NEAR(free_field.band_level_db[16], 60.0f, 0.01f);
    // Without them, the silent spectrum leaves the low bands at the floor.
    free_field.analyze_channel(kSilence, std::nullopt, state, false);
    EXPECT_EQ(free_field.band_level_db[6], -20.0f);
}

TEST_F(Zwicker, ConstructionTables) {
    const auto& a = free_field;
    EXPECT_EQ(a.threshold_pattern_db[0], 30.0f);
    EXPECT_EQ(a.threshold_pattern_db[85], 3.0f);
    EXPECT_EQ(a.threshold_pattern_db[239], 3.0f);
    for (size_t k = 0; k < 240; ++k) {
        float z = zwicker::bark_grid_point(k);
        if (z >= 0.45f && z <= 23.15f) {
            EXPECT_EQ(a.floor_pattern_db[k], a.threshold_pattern_db[k]) << k;
        } else {
            EXPECT_GT(a.floor_pattern_db[k], a.threshold_pattern_db[k]) << k;
        }
    }
    ASSERT_EQ(a.bin_bark_index.size(), 1024u);
    EXPECT_EQ(a.bin_bark_index[0], 0);
    for (size_t i = 1; i < 1024; ++i) {
        EXPECT_GE(a.bin_bark_index[i], a.bin_bark_index[i - 1]) << i;
        EXPECT_LE(a.bin_bark_index[i], 239) << i;
        // The index names the nearest grid point.
        float z = 13.0f * std::atan(0.00076f * i * 23.4375f) + 3.5f * std::atan(std::pow(i * 23.4375f / 7500.0f, 2.0f));
        if (z >= 0.1f && z <= 24.0f) {
            EXPECT_LE(std::abs(zwicker::bark_grid_point(a.bin_bark_index[i]) - z), 0.0501f) << i;
        }
    }
    // Floors: the low-band threshold below 282 Hz, none in the middle, the capped threshold in
    // quiet above 23.15 Bark.
    EXPECT_EQ(a.bin_floor_db[4], 18.0f);
    EXPECT_EQ(a.bin_floor_db[43], -std::numeric_limits<float>::infinity());
    EXPECT_TRUE(std::isfinite(a.bin_floor_db[1023]));
    EXPECT_EQ(a.bin_transforms[4].kind, zwicker::BinLevelTransform::Kind::LowBand);
    EXPECT_EQ(a.bin_transforms[43].kind, zwicker::BinLevelTransform::Kind::Interpolated);
    EXPECT_EQ(a.band_weights.size(), 28u);

    // The decay's eigenvalues are the roots of s^2 + P s + Q.
    const double tv = 0.075, ts = 0.005, tl = 0.015;
    const double p = (tv + tl) / (tv * ts), q = 1.0 / (ts * tv);
    for (double l : {-11.679487938187194, -228.3205120618128}) EXPECT_NEAR(l * l + p * l + q, 0.0, 1e-9 * q);
    const double dt = kHop / kRate / 32.0;
    EXPECT_NEAR(a.decay_coefficients[4], std::exp(-dt / tl), 1e-15);
    EXPECT_NEAR(a.decay_coefficients[5], std::exp(-dt / tv), 1e-15);
}

TEST(ZwickerAnalyzer, ReversedOrNaNBoundsStop) {
    const float nan = std::numeric_limits<float>::quiet_NaN();
    for (auto c : {PsychoacousticCalibration{130.0f, 120.0f, 96.0f}, PsychoacousticCalibration{nan, 120.0f, 96.0f},
                   PsychoacousticCalibration{-20.0f, nan, 96.0f}}) {
        ZwickerAnalyzer a(48000.0f, 512, c, 0);
        ZwickerChannelState s;
        try {
            a.analyze_channel(kSilence, std::nullopt, s, false);
            ADD_FAILURE();
        } catch (const util::Panic& e) {
            EXPECT_STREQ(e.what(), "SPL clamp bounds must be ordered and not NaN");
        }
    }
}

}  // namespace
