#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <numbers>
#include <optional>
#include <span>
#include <vector>

#include "analysis/engine/broadcast.hpp"

namespace {

using analysis::engine::BroadcastState;
using analysis::engine::filter_broadcast_samples;
using analysis::engine::momentary_lufs;
using analysis::engine::short_term_lufs;

// Sine with peak amplitude at `dbfs` relative to full scale (EBU Tech 3341 levels are peak dBFS).
std::vector<float> sine_dbfs(double dbfs, double frequency_hz, double rate, std::size_t n) {
    const double amplitude = std::pow(10.0, dbfs / 20.0);
    std::vector<float> out(n);
    for (std::size_t i = 0; i < n; ++i) {
        out[i] = static_cast<float>(amplitude * std::sin(2.0 * std::numbers::pi * frequency_hz * static_cast<double>(i) / rate));
    }
    return out;
}

// Feeds in hops of 512 as the engine does, calling `each_hop` with the samples fed so far.
template <class F>
void feed_hops(BroadcastState& state, std::span<const float> left, std::span<const float> right, F each_hop) {
    for (std::size_t at = 0; at < left.size(); at += 512) {
        const std::size_t n = std::min<std::size_t>(512, left.size() - at);
        filter_broadcast_samples(state, left.subspan(at, n), right.subspan(at, n));
        each_hop(at + n);
    }
}

void feed_all(BroadcastState& state, std::span<const float> left, std::span<const float> right) {
    feed_hops(state, left, right, [](std::size_t) {});
}

TEST(BroadcastLoudness, CoefficientsAt48kHzMatchThePublishedKWeighting) {
    // The filter coefficients tabulated in ITU-R BS.1770 for 48 kHz.
    const auto shelf = analysis::engine::k_weighting_shelf(48000.0f);
    EXPECT_NEAR(shelf.b0, 1.53512485958697, 1e-12);
    EXPECT_NEAR(shelf.b1, -2.69169618940638, 1e-12);
    EXPECT_NEAR(shelf.b2, 1.19839281085285, 1e-12);
    EXPECT_NEAR(shelf.a1, -1.69065929318241, 1e-12);
    EXPECT_NEAR(shelf.a2, 0.73248077421585, 1e-12);
    const auto hp = analysis::engine::k_weighting_highpass(48000.0f);
    EXPECT_EQ(hp.b0, 1.0);
    EXPECT_EQ(hp.b1, -2.0);
    EXPECT_EQ(hp.b2, 1.0);
    EXPECT_NEAR(hp.a1, -1.99004745483398, 1e-12);
    EXPECT_NEAR(hp.a2, 0.99007225036621, 1e-12);
    EXPECT_EQ(BroadcastState(48000.0f).block_len, 480u);
    EXPECT_EQ(BroadcastState(44100.0f).block_len, 441u);
}

struct SteadyCase {
    const char* name;
    float rate;
    double frequency_hz;
    double dbfs;
    bool both_channels;
    double expected_lufs;
};

TEST(BroadcastLoudness, SteadySinesReadTheirReferenceLoudness) {
    const SteadyCase cases[] = {
        // EBU Tech 3341 cases 1 and 2: 1 kHz in both channels.
        {"tech3341 case 1", 48000.0f, 1000.0, -23.0, true, -23.0},
        {"tech3341 case 2", 48000.0f, 1000.0, -33.0, true, -33.0},
        {"tech3341 case 1 at 44.1 kHz", 44100.0f, 1000.0, -23.0, true, -23.0},
        // 997 Hz at full scale: the K-weighting gain cancels the -0.691 offset.
        {"997 Hz full scale, one channel", 48000.0f, 997.0, 0.0, false, -3.0103},
        {"997 Hz full scale, both channels", 48000.0f, 997.0, 0.0, true, 0.0},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        const auto n = static_cast<std::size_t>(3.2 * c.rate);
        const auto tone = sine_dbfs(c.dbfs, c.frequency_hz, c.rate, n);
        const std::vector<float> silence(n, 0.0f);
        BroadcastState state(c.rate);
        feed_all(state, tone, c.both_channels ? std::span<const float>(tone) : std::span<const float>(silence));
        ASSERT_TRUE(momentary_lufs(state).has_value());
        ASSERT_TRUE(short_term_lufs(state).has_value());
        // Tech 3341 allows 0.1 LU; the K-weighting's gain at 1 kHz is 0.007 dB above its 997 Hz
        // gain, and the short-term window still holds the filters' start-up transient.
        EXPECT_NEAR(*momentary_lufs(state), c.expected_lufs, 0.02);
        EXPECT_NEAR(*short_term_lufs(state), c.expected_lufs, 0.02);
    }
}

// Loudness of a periodic tone that spends `loud_share` of its time at -20 dBFS and the rest at
// -30 dBFS (both channels): -20 LUFS and -30 LUFS mixed by energy.
double mixed_loudness(double loud_share) {
    return 10.0 * std::log10(loud_share * std::pow(10.0, -2.0) + (1.0 - loud_share) * std::pow(10.0, -3.0));
}

// A 1 kHz tone switching between -20 and -30 dBFS with the given period and time at -20 dBFS.
std::vector<float> switched_tone(double period_s, double loud_s, double rate, std::size_t n) {
    auto loud = sine_dbfs(-20.0, 1000.0, rate, n);
    const double quiet_gain = std::pow(10.0, -0.5);
    for (std::size_t i = 0; i < n; ++i) {
        const double t = std::fmod(static_cast<double>(i) / rate, period_s);
        if (t >= loud_s - 1e-9) loud[i] = static_cast<float>(loud[i] * quiet_gain);
    }
    return loud;
}

TEST(BroadcastLoudness, WindowsOverOnePeriodOfASwitchedToneStayConstant) {
    constexpr double rate = 48000.0;
    struct Case {
        const char* name;
        double period_s;
        double loud_s;
        double duration_s;
        bool short_term;  // which window covers one period
    };
    const Case cases[] = {
        // EBU Tech 3341 case 9: 1.34 s at -20 dBFS, 1.66 s at -30 dBFS; -23.0 LUFS short-term.
        {"tech3341 case 9", 3.0, 1.34, 4.5, true},
        // The momentary counterpart: 0.18 s at -20 dBFS and 0.22 s at -30 dBFS per 400 ms.
        {"400 ms period", 0.4, 0.18, 1.5, false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const auto tone = switched_tone(c.period_s, c.loud_s, rate, static_cast<std::size_t>(c.duration_s * rate));
        const double expected = mixed_loudness(c.loud_s / c.period_s);
        BroadcastState state(static_cast<float>(rate));
        int checked = 0;
        feed_hops(state, tone, tone, [&](std::size_t fed) {
            if (static_cast<double>(fed) < (c.period_s + 0.05) * rate) return;
            const auto value = c.short_term ? short_term_lufs(state) : momentary_lufs(state);
            ASSERT_TRUE(value.has_value());
            EXPECT_NEAR(*value, expected, 0.01) << fed;
            ++checked;
        });
        EXPECT_GT(checked, 50);
    }
    EXPECT_NEAR(mixed_loudness(1.34 / 3.0), -23.0, 0.01);
}

TEST(BroadcastLoudness, ValuesAppearOnlyOnceTheirWindowsAreFull) {
    BroadcastState state(48000.0f);
    const std::vector<float> block(480, 0.0f);
    const std::vector<float> one(1, 0.0f);
    for (int b = 0; b < 39; ++b) filter_broadcast_samples(state, block, block);
    filter_broadcast_samples(state, std::span(block).first(479), std::span(block).first(479));
    EXPECT_FALSE(momentary_lufs(state).has_value());  // 39 blocks and 479 samples
    filter_broadcast_samples(state, one, one);
    ASSERT_TRUE(momentary_lufs(state).has_value());
    EXPECT_FALSE(short_term_lufs(state).has_value());
    // Digital silence: the mean-square floor of 1e-15.
    EXPECT_NEAR(*momentary_lufs(state), -150.691f, 1e-3f);
    for (int b = 40; b < 299; ++b) filter_broadcast_samples(state, block, block);
    EXPECT_FALSE(short_term_lufs(state).has_value());
    filter_broadcast_samples(state, block, block);
    ASSERT_TRUE(short_term_lufs(state).has_value());
    EXPECT_NEAR(*short_term_lufs(state), -150.691f, 1e-3f);
    // The ring keeps 300 blocks and never more.
    for (int b = 0; b < 10; ++b) filter_broadcast_samples(state, block, block);
    EXPECT_EQ(state.block_energies.count, 300u);
}

TEST(BroadcastLoudness, RingDropsTheOldestBlock) {
    analysis::engine::BlockEnergyRing ring;
    for (int i = 1; i <= 310; ++i) ring.push(static_cast<double>(i));
    EXPECT_EQ(ring.count, 300u);
    EXPECT_EQ(ring.newest_sum(2), 309.0 + 310.0);
    EXPECT_EQ(ring.newest_sum(300), (11.0 + 310.0) * 300.0 / 2.0);
}

TEST(BroadcastLoudness, UnequalRunsFilterOnlyTheCommonPart) {
    BroadcastState state(48000.0f);
    const std::vector<float> left(10, 0.5f);
    const std::vector<float> right(6, 0.5f);
    filter_broadcast_samples(state, left, right);
    EXPECT_EQ(state.block_fill, 6u);
    BroadcastState reference(48000.0f);
    filter_broadcast_samples(reference, std::span(left).first(6), right);
    EXPECT_EQ(state.block_energy, reference.block_energy);
    EXPECT_EQ(state.filter_state, reference.filter_state);
}

TEST(BroadcastLoudness, RatesBelowOneHertzDesignAtOneHertz) {
    for (float rate : {0.0f, 0.25f, -5.0f}) {
        BroadcastState state(rate);
        EXPECT_EQ(state.block_len, 1u);
        const auto at_one = analysis::engine::k_weighting_shelf(1.0f);
        EXPECT_EQ(state.shelf.b0, at_one.b0);
        EXPECT_EQ(state.highpass.a1, analysis::engine::k_weighting_highpass(1.0f).a1);
        const std::vector<float> x(1, 0.0f);
        filter_broadcast_samples(state, x, x);
        EXPECT_EQ(state.block_energies.count, 1u);  // every sample closes a block
    }
}

TEST(BroadcastLoudness, FrameCarriesTheMomentaryWindowTiming) {
    BroadcastState state(48000.0f);
    const std::vector<float> hop(512, 0.0f);
    for (int h = 0; h < 20; ++h) filter_broadcast_samples(state, hop, hop);
    auto frame = analysis::engine::broadcast_loudness_frame(state, 10240, 512, 48000.0f);
    EXPECT_FALSE(frame.momentary_lufs.has_value());
    EXPECT_FALSE(frame.short_term_lufs.has_value());
    EXPECT_EQ(frame.timing.position, 10240u);
    EXPECT_EQ(frame.timing.window, 19200u);
    EXPECT_EQ(frame.timing.latency, 9600u);
    EXPECT_EQ(frame.timing.start, 10240 - 9600);
    EXPECT_EQ(frame.timing.hop, 512u);
    EXPECT_FLOAT_EQ(frame.timing.warm_up, static_cast<float>(10240.0 / 19200.0));
    for (int h = 20; h < 40; ++h) filter_broadcast_samples(state, hop, hop);
    frame = analysis::engine::broadcast_loudness_frame(state, 20480, 512, 48000.0f);
    EXPECT_TRUE(frame.momentary_lufs.has_value());
    EXPECT_EQ(frame.timing.warm_up, 1.0f);
}

}  // namespace
