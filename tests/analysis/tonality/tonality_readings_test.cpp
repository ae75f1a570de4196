#include <gtest/gtest.h>

#include <cmath>
#include <numbers>
#include <random>
#include <vector>

#include "analysis/tonality/processor.hpp"
#include "analysis/tonality/readings.hpp"
#include "calibration.hpp"
#include "util/panic.hpp"

namespace {

using namespace analysis::tonality;

double pascal_scale() { return calibration::PsychoacousticCalibration{}.pascal_scale(); }

// A sine whose level is `db_spl` under the default anchor (a full-scale sine is 96 dB SPL).
std::vector<float> sine(double rate, double hz, double db_spl, double seconds) {
    const double amp = std::pow(10.0, (db_spl - 96.0) / 20.0);
    std::vector<float> x(static_cast<size_t>(rate * seconds));
    for (size_t i = 0; i < x.size(); ++i) {
        x[i] = static_cast<float>(amp * std::sin(2.0 * std::numbers::pi * hz * static_cast<double>(i) / rate));
    }
    return x;
}

std::vector<TonalityReading> run(TonalityHmsProcessor& p, const std::vector<float>& x, size_t hop) {
    std::vector<TonalityReading> all;
    for (size_t pos = 0; pos < x.size(); pos += hop) {
        p.push_samples(std::span<const float>(x).subspan(pos, std::min(hop, x.size() - pos)));
        all.insert(all.end(), p.readings.begin(), p.readings.end());
        p.readings.clear();
    }
    return all;
}

void expect_consecutive(const std::vector<TonalityReading>& r) {
    for (size_t i = 0; i < r.size(); ++i) ASSERT_EQ(r[i].hop_index, i);
}

TEST(TonalityReadings, OneKilohertzAt40DbIsOneTonalityUnit) {
    // The unit of the hearing-model tonality: a 1 kHz tone at 40 dB SPL. From grid step 60 on
    // (0.32 s) every reading of the steady tone is within 0.2 % of 1 (the model reaches 1.0007
    // at 48 kHz and 1.0009 through the 44.1 kHz resampler), and the tone is found at the peak bin
    // nearest 1 kHz (341 x 48000 / 16384 = 999.0 Hz).
    for (float rate : {48000.0f, 44100.0f}) {
        TonalityHmsProcessor p(rate, pascal_scale(), 0);
        auto r = run(p, sine(rate, 1000.0, 40.0, 0.6), 512);
        ASSERT_EQ(r.size(), 105u) << rate;
        expect_consecutive(r);
        for (const auto& reading : r) {
            if (reading.hop_index < 57) {
                EXPECT_EQ(reading.mean_tonality, 0.0);
                EXPECT_EQ(reading.smoothed_tonality, 0.0);
            }
            if (reading.hop_index >= 60) {
                EXPECT_NEAR(reading.tonality, 1.0, 0.002) << rate << " step " << reading.hop_index;
                EXPECT_NEAR(reading.frequency_hz, 341.0 * 48000.0 / 16384.0, 1e-9);
            }
        }
        const auto& last = r.back();
        EXPECT_NEAR(last.mean_tonality, 1.0, 0.002) << rate;
        EXPECT_NEAR(last.smoothed_tonality, 1.0, 0.002) << rate;
        EXPECT_EQ(last.specific_tonality[16] > 0.9f || last.specific_tonality[17] > 0.9f, true);
        EXPECT_EQ(static_cast<double>(*std::max_element(last.specific_tonality.begin(), last.specific_tonality.end())),
                  static_cast<double>(static_cast<float>(last.tonality)));
    }
}

TEST(TonalityReadings, NoiseIsNotTonal) {
    TonalityHmsProcessor p(48000.0f, pascal_scale(), 0);
    std::mt19937 rng(11);
    std::normal_distribution<float> noise(0.0f, 0.05f);
    std::vector<float> x(24000);
    for (auto& v : x) v = noise(rng);
    auto r = run(p, x, 512);
    ASSERT_EQ(r.size(), 81u);
    for (const auto& reading : r) EXPECT_LT(reading.tonality, 0.1) << reading.hop_index;
}

TEST(TonalityReadings, SilenceGivesZeros) {
    TonalityHmsProcessor p(48000.0f, pascal_scale(), 0);
    auto r = run(p, std::vector<float>(12000, 0.0f), 512);
    ASSERT_EQ(r.size(), 33u);
    expect_consecutive(r);
    for (const auto& reading : r) {
        EXPECT_EQ(reading.tonality, 0.0);
        EXPECT_EQ(reading.frequency_hz, 0.0);
        EXPECT_EQ(reading.mean_tonality, 0.0);
        EXPECT_EQ(reading.smoothed_tonality, 0.0);
        for (float t : reading.specific_tonality) EXPECT_EQ(t, 0.0f);
    }
}

TEST(TonalityReadings, Cadence) {
    // Reading 0 comes with the very first call, whatever its length; reading 1 waits for group 0's
    // point 1, i.e. 4096 samples at 48 kHz, which also completes steps 2 to 8.
    for (size_t first : {0u, 1u, 4095u}) {
        TonalityHmsProcessor p(48000.0f, pascal_scale(), 0);
        std::vector<float> x(4096, 0.0f);
        p.push_samples(std::span<const float>(x).first(first));
        ASSERT_EQ(p.readings.size(), 1u) << first;
        EXPECT_EQ(p.readings[0].hop_index, 0u);
        p.readings.clear();
        p.push_samples(std::span<const float>(x).first(4095 - first));
        EXPECT_TRUE(p.readings.empty()) << first;
        p.push_samples(std::span<const float>(x).first(1));
        ASSERT_EQ(p.readings.size(), 8u) << first;
        EXPECT_EQ(p.readings.front().hop_index, 1u);
        EXPECT_EQ(p.readings.back().hop_index, 8u);
    }
    // A quarter second at 48 kHz: group 0 has 5 points, so steps up to 4 x 8 = 32 are complete;
    // the same quarter second at 44.1 kHz gives the same steps.
    for (float rate : {48000.0f, 44100.0f}) {
        TonalityHmsProcessor p(rate, pascal_scale(), 0);
        auto r = run(p, std::vector<float>(static_cast<size_t>(rate / 4), 0.0f), 512);
        expect_consecutive(r);
        EXPECT_EQ(r.size(), 33u) << rate;
        EXPECT_EQ(p.samples_48k_total, 12000u) << rate;
    }
}

TEST(TonalityReadings, GridStepsInterpolateGroupPoints) {
    // Silence in every band except for the frequencies of band 0's points: T = 0 everywhere, so
    // each reading reports band 0's frequency, interpolated between group 0's points with
    // weights r / 8.
    streaming::EarStream stream;
    for (size_t g = 0; g < 4; ++g) {
        auto& gs = stream.groups[g];
        const size_t needed = 8 / streaming::kGroups[g].hop_multiple + 1;
        for (size_t i = 0; i < needed; ++i) {
            for (auto& q : gs.points) q.push_back({});
        }
        gs.points_available = needed;
    }
    auto& band0 = stream.groups[0].points[0];
    band0 = {};
    band0.push_back({.tonal_loudness = 0.0, .loudness = 0.0, .frequency_hz = 100.0});
    band0.push_back({.tonal_loudness = 0.0, .loudness = 0.0, .frequency_hz = 180.0});
    ReadingState state;
    std::vector<TonalityReading> r;
    emit_readings(stream, state, r);
    ASSERT_EQ(r.size(), 9u);  // step 9 needs group 0's point 2
    for (size_t step = 0; step <= 8; ++step) {
        EXPECT_EQ(r[step].hop_index, step);
        EXPECT_DOUBLE_EQ(r[step].frequency_hz, 100.0 + 80.0 * static_cast<double>(step) / 8.0) << step;
        EXPECT_EQ(r[step].tonality, 0.0);
    }
    EXPECT_EQ(stream.groups[0].front_point, 1u);
    EXPECT_EQ(stream.groups[3].front_point, 8u);
}

TEST(TonalityReadings, SmootherIsUnityGainLowPassOneStepLate) {
    BandSmoother s;
    EXPECT_EQ(s.step(5.0), 0.0);  // the current input never enters the current output
    EXPECT_DOUBLE_EQ(s.step(5.0), 0.003234345947192479 * 5.0);
    double y = 0.0;
    for (int i = 0; i < 2000; ++i) y = s.step(5.0);
    EXPECT_NEAR(y, 5.0, 1e-4);  // unity gain at 0 Hz (the coefficients carry 1e-5 of rounding)
}

TEST(TonalityReadings, SnrLimits) {
    struct Case {
        size_t band;
        double limit;
    };
    for (auto c : std::vector<Case>{{0, 4.7827}, {2, 3.2103}, {3, 1.9244}, {16, 3.2400}, {25, 5.0038}, {52, 1.0973}}) {
        EXPECT_NEAR(snr_limit(c.band), c.limit, 5e-5) << c.band;
    }
}

TEST(TonalityReadings, CallSizesDoNotChangeResults) {
    // The same signal cut into one call or into calls of random sizes gives the same 48 kHz
    // samples, band signals and readings, bit for bit.
    const float rate = 44100.0f;
    auto x = sine(rate, 700.0, 55.0, 0.3);
    std::mt19937 rng(5);
    std::normal_distribution<float> noise(0.0f, 0.01f);
    for (auto& v : x) v += noise(rng);

    TonalityHmsProcessor whole(rate, pascal_scale(), 1);
    whole.push_samples(x);
    const auto expected_48k = whole.samples_48k_block;

    TonalityHmsProcessor parts(rate, pascal_scale(), 1);
    std::vector<double> got_48k;
    std::vector<TonalityReading> got;
    std::uniform_int_distribution<size_t> size(0, 1500);
    for (size_t pos = 0; pos < x.size();) {
        size_t n = std::min(size(rng), x.size() - pos);
        parts.push_samples(std::span<const float>(x).subspan(pos, n));
        got_48k.insert(got_48k.end(), parts.samples_48k_block.begin(), parts.samples_48k_block.end());
        got.insert(got.end(), parts.readings.begin(), parts.readings.end());
        parts.readings.clear();
        pos += n;
    }
    EXPECT_EQ(got_48k, expected_48k);
    for (size_t b = 0; b < frontend::kBandCount; ++b) {
        // Compare the band values both processors still hold, by absolute padded index.
        const uint64_t from = std::max(whole.band_bases[b], parts.band_bases[b]);
        const uint64_t to = whole.band_bases[b] + whole.band_signals[b].size();
        ASSERT_EQ(to, parts.band_bases[b] + parts.band_signals[b].size());
        ASSERT_LT(from, to);
        for (uint64_t i = from; i < to; ++i) {
            ASSERT_EQ(whole.band_signals[b][i - whole.band_bases[b]], parts.band_signals[b][i - parts.band_bases[b]])
                << "band " << b << " index " << i;
        }
    }
    ASSERT_EQ(got.size(), whole.readings.size());
    for (size_t i = 0; i < got.size(); ++i) {
        EXPECT_EQ(got[i].hop_index, whole.readings[i].hop_index);
        EXPECT_EQ(got[i].tonality, whole.readings[i].tonality) << i;
        EXPECT_EQ(got[i].frequency_hz, whole.readings[i].frequency_hz) << i;
        EXPECT_EQ(got[i].specific_tonality, whole.readings[i].specific_tonality) << i;
    }
}

TEST(TonalityReadings, RateGateAndConstruction) {
    EXPECT_TRUE(TonalityHmsProcessor::supports_input_rate(44100.0f));
    EXPECT_TRUE(TonalityHmsProcessor::supports_input_rate(8000.0f));
    EXPECT_FALSE(TonalityHmsProcessor::supports_input_rate(44056.0f));
    EXPECT_FALSE(TonalityHmsProcessor::supports_input_rate(44100.5f));
    struct Case {
        float rate;
        const char* text;
    };
    for (auto c : std::vector<Case>{{44056.0f, "44056"}, {44100.5f, "44100.5"}, {0.0f, "0"}}) {
        try {
            TonalityHmsProcessor p(c.rate, pascal_scale(), 0);
            ADD_FAILURE() << "built at " << c.text;
        } catch (const util::Panic& e) {
            EXPECT_EQ(std::string(e.what()),
                      std::string("unsupported tonality input rate ") + c.text + " Hz (gate with supports_input_rate)");
        }
    }
    EXPECT_EQ(TonalityHmsProcessor(48000.0f, pascal_scale(), 0).ear_filter.size(), 8u);
    EXPECT_EQ(TonalityHmsProcessor(48000.0f, pascal_scale(), 1).ear_filter.size(), 6u);
}

TEST(TonalityReadings, StereoEarsAdvanceTogether) {
    // A tone in the left ear and silence in the right: the same grid steps, different values.
    StereoTonalityHmsProcessor st(48000.0f, pascal_scale(), 0);
    auto tone = sine(48000.0, 1000.0, 40.0, 0.25);
    std::vector<float> silence(tone.size(), 0.0f);
    auto left = run(st.left, tone, 512);
    auto right = run(st.right, silence, 512);
    ASSERT_EQ(left.size(), right.size());
    for (size_t i = 0; i < left.size(); ++i) EXPECT_EQ(left[i].hop_index, right[i].hop_index);
    EXPECT_GT(left.back().tonality, 0.5);
    EXPECT_EQ(right.back().tonality, 0.0);
}

}  // namespace
