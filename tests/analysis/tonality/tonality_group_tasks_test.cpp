// The four band groups of an ear run as parallel tasks give readings bit-identical to the groups run
// one after the other, for hop-sized calls and for calls of random sizes.
#include <gtest/gtest.h>

#include <bit>
#include <cmath>
#include <cstring>
#include <numbers>
#include <random>
#include <vector>

#include <oneapi/tbb/task_arena.h>

#include "analysis/tonality/processor.hpp"
#include "calibration.hpp"

namespace {

using analysis::tonality::TonalityHmsProcessor;
using analysis::tonality::TonalityReading;

// Partials in the low, middle and high groups, a glide and noise, silent for the last 40 %.
std::vector<float> program(double rate, double seconds) {
    // Truncates rate * seconds, e.g. 48000 * 2.5 = 120000 samples.
    std::vector<float> x(static_cast<std::size_t>(rate * seconds));
    std::mt19937 rng(11);
    std::normal_distribution<double> noise(0.0, 0.003);
    for (std::size_t i = 0; i < x.size(); ++i) {
        const double t = static_cast<double>(i) / rate;
        // Everything from 60 % of the duration on is zero (from 1.5 s of 2.5 s), so the run also
        // covers the model's response to silence after signal.
        const double fade = t < 0.6 * seconds ? 1.0 : 0.0;
        // The glide's phase (4000 + 800 t) t gives an instantaneous frequency of 4000 + 1600 t,
        // rising from 4000 Hz to 6400 Hz by the fade.
        double s = 0.1 * std::sin(2 * std::numbers::pi * 80 * t) + 0.05 * std::sin(2 * std::numbers::pi * 930 * t) +
                   0.03 * std::sin(2 * std::numbers::pi * (4000 + 800 * t) * t) + noise(rng);
        x[i] = static_cast<float>(fade * s);
    }
    return x;
}

// Cuts are used in turn and repeat; the last call is clipped to what remains. Readings are drained
// after every call, so the result holds every reading in order. Cuts must be non-empty, and if
// every cut is zero the loop never advances.
std::vector<TonalityReading> run(TonalityHmsProcessor& p, const std::vector<float>& x, std::vector<std::size_t> cuts) {
    std::vector<TonalityReading> all;
    std::size_t pos = 0;
    for (std::size_t i = 0; pos < x.size(); ++i) {
        const std::size_t n = std::min(cuts[i % cuts.size()], x.size() - pos);
        p.push_samples(std::span<const float>(x).subspan(pos, n));
        all.insert(all.end(), p.readings.begin(), p.readings.end());
        p.readings.clear();
        pos += n;
    }
    return all;
}

// Compares bit patterns rather than values, so -0.0 differs from 0.0 and a NaN matches only an
// identical NaN.
void expect_same_bits(const std::vector<TonalityReading>& a, const std::vector<TonalityReading>& b) {
    ASSERT_EQ(a.size(), b.size());
    for (std::size_t i = 0; i < a.size(); ++i) {
        SCOPED_TRACE(testing::Message() << "reading " << i);
        EXPECT_EQ(a[i].hop_index, b[i].hop_index);
        // Member pointers loop over the four double fields with one comparison.
        for (auto m : {&TonalityReading::tonality, &TonalityReading::frequency_hz, &TonalityReading::mean_tonality,
                       &TonalityReading::smoothed_tonality}) {
            EXPECT_EQ(std::bit_cast<uint64_t>(a[i].*m), std::bit_cast<uint64_t>(b[i].*m));
        }
        // A single memcmp over the whole array compares every band's bytes.
        EXPECT_EQ(std::memcmp(a[i].specific_tonality.data(), b[i].specific_tonality.data(),
                              sizeof a[i].specific_tonality),
                  0);
    }
}

TEST(TonalityGroupTasks, ReadingsAreTheSerialReadings) {
    const double pascal = calibration::PsychoacousticCalibration{}.pascal_scale();
    std::mt19937 rng(3);
    // Call sizes from 1 to 3000 are drawn once and shared by both processors, so both see the same
    // call boundaries.
    std::uniform_int_distribution<std::size_t> size(1, 3000);
    std::vector<std::size_t> random_cuts(64);
    for (auto& c : random_cuts) c = size(rng);

    struct Case {
        const char* name;
        float rate;
        std::vector<std::size_t> cuts;
    };
    const Case cases[] = {
        {"hops, 48 kHz", 48000.0f, {512}},
        {"random calls, 44.1 kHz", 44100.0f, random_cuts},
    };
    // Four threads let the four groups actually run at once. execute() runs the body inside this
    // arena, so tasks spawned by the grouped processor run there.
    tbb::task_arena arena(4);
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const auto x = program(c.rate, 2.5);
        arena.execute([&] {
            TonalityHmsProcessor serial(c.rate, pascal, 0);
            TonalityHmsProcessor grouped(c.rate, pascal, 0);
            // Only this processor is switched to parallel groups; the serial one is built
            // identically but without the call.
            grouped.run_groups_in_parallel();
            const auto expected = run(serial, x, c.cuts);
            const auto got = run(grouped, x, c.cuts);
            // More than 400 readings ensures the bitwise comparison covers a substantial run.
            EXPECT_GT(expected.size(), 400u);
            expect_same_bits(got, expected);
        });
    }
}

}  // namespace
