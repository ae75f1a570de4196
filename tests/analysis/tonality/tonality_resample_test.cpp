/*
 * Tests the streaming rational resampler that brings tonality input to 48 kHz. The polyphase
 * branch tables and their Kaiser-windowed sinc prototype are checked against a direct formula.
 * Streamed output is compared with a brute-force reference that zero-stuffs, filters and
 * decimates. Other tests check that call sizes change nothing, that kept history stays bounded and
 * that a passband tone keeps its level. Every resampler under test is built from the rate gate's
 * up/down ratio, so these tests also depend on that gate.
 */
#include <gtest/gtest.h>

#include <cmath>
#include <numbers>
#include <random>
#include <vector>

#include "analysis/rate_gates.hpp"
#include "analysis/tonality/resample.hpp"

namespace {

using analysis::tonality::resample::bessel_i0;
using analysis::tonality::resample::polyphase_filter;
using analysis::tonality::resample::StreamResampler;

// A fixed seed makes each test's input reproducible; values are uniform in [-1, 1).
std::vector<double> random_signal(size_t n, unsigned seed) {
    std::mt19937 rng(seed);
    std::uniform_real_distribution<double> dist(-1.0, 1.0);
    std::vector<double> x(n);
    for (auto& v : x) v = dist(rng);
    return x;
}

// The prototype back from its branches: tap k is branch k mod up, position k / up.
std::vector<double> prototype(const std::vector<std::vector<double>>& branches) {
    // The prototype length is the sum of the branch lengths. At 44.1 kHz that is one branch of 21
    // plus 159 of 20, giving 3201.
    size_t up = branches.size(), taps = 0;
    for (const auto& b : branches) taps += b.size();
    std::vector<double> h(taps);
    // Taps are interleaved across branches, so consecutive prototype taps come from consecutive
    // branches.
    for (size_t k = 0; k < taps; ++k) h[k] = branches[k % up][k / up];
    return h;
}

// The up/down pair comes from the same gate the processor uses, so each case follows whatever
// ratio the gate assigns to that rate.
StreamResampler resampler_for(float rate) {
    auto ratio = analysis::tonality_resample_ratio(rate);
    EXPECT_TRUE(ratio.has_value()) << rate;
    return StreamResampler(ratio->up, ratio->down);
}

TEST(TonalityResample, BesselI0MatchesLibrary) {
    for (double x : {0.0, 0.5, 1.0, 2.5, 5.0, 10.0}) {
        EXPECT_NEAR(bessel_i0(x), std::cyl_bessel_i(0.0, x), 1e-13 * std::cyl_bessel_i(0.0, x)) << x;
    }
}

TEST(TonalityResample, BranchTablesPerRate) {
    struct Case {
        float rate;
        size_t branches, taps, first_len, other_len;
    };
    // The prototype length is 20 x max(up, down) + 1. For example 96 kHz (1/2) gives 41 taps in
    // one branch, and 44.1 kHz (160/147) gives 3201. keep always equals the first branch's length.
    for (auto c : std::vector<Case>{{96000, 1, 41, 41, 41},
                                    {44100, 160, 3201, 21, 20},
                                    {22050, 320, 6401, 21, 20},
                                    {8000, 6, 121, 21, 20},
                                    {32000, 3, 61, 21, 20},
                                    {192000, 1, 81, 81, 81}}) {
        auto r = resampler_for(c.rate);
        ASSERT_FALSE(r.identity) << c.rate;
        ASSERT_EQ(r.branches.size(), c.branches) << c.rate;
        EXPECT_EQ(r.keep, c.first_len) << c.rate;
        EXPECT_EQ(r.branches[0].size(), c.first_len) << c.rate;
        for (size_t p = 1; p < r.branches.size(); ++p) EXPECT_EQ(r.branches[p].size(), c.other_len) << c.rate;
        EXPECT_EQ(prototype(r.branches).size(), c.taps) << c.rate;
    }
    auto identity = resampler_for(48000);
    EXPECT_TRUE(identity.identity);
    EXPECT_TRUE(identity.branches.empty());
}

TEST(TonalityResample, PrototypeIsNormalisedKaiserSinc) {
    for (auto [up, down] : std::vector<std::pair<uint64_t, uint64_t>>{{1, 2}, {160, 147}, {6, 1}}) {
        auto h = prototype(polyphase_filter(up, down));
        // m = max(up, down) puts the sinc cutoff at the lower of the two Nyquist rates. The centre
        // c = 10m makes the Kaiser window (beta 5) span exactly the 20m + 1 taps.
        const double m = static_cast<double>(std::max(up, down));
        const double c = 10.0 * m;
        std::vector<double> raw(h.size());
        double sum = 0.0;
        for (size_t i = 0; i < h.size(); ++i) {
            double t = (static_cast<double>(i) - c) / m;
            double s = t == 0.0 ? 1.0 : std::sin(std::numbers::pi * t) / (std::numbers::pi * t);
            double r = (static_cast<double>(i) - c) / c;
            double w = std::cyl_bessel_i(0.0, 5.0 * std::sqrt(std::max(0.0, 1.0 - r * r))) / std::cyl_bessel_i(0.0, 5.0);
            raw[i] = s / m * w;
            sum += raw[i];
        }
        double total = 0.0;
        for (size_t i = 0; i < h.size(); ++i) {
            // The sum is normalised to up because zero-stuffing by up divides the DC level by up;
            // this restores unity gain.
            EXPECT_NEAR(h[i], raw[i] / sum * static_cast<double>(up), 1e-12) << up << "/" << down << " tap " << i;
            // Symmetric taps give a linear-phase filter delayed by exactly c upsampled samples.
            EXPECT_NEAR(h[i], h[h.size() - 1 - i], 1e-15) << "symmetry, tap " << i;
            total += h[i];
        }
        EXPECT_NEAR(total, static_cast<double>(up), 1e-9);
    }
}

TEST(TonalityResample, IdentityAt48kPassesSamplesUnchanged) {
    // At 48 kHz no filtering happens, and splitting the input at 300 must still return every
    // sample bit for bit.
    auto r = resampler_for(48000);
    auto x = random_signal(1000, 1);
    std::vector<double> y;
    r.process(std::span<const double>(x).first(300), y);
    r.process(std::span<const double>(x).subspan(300), y);
    EXPECT_EQ(y, x);
    EXPECT_EQ(r.out_count, 1000u);
}

// Definition of rational resampling: zero-stuff by up, filter with the prototype, keep every
// down-th sample, output 0 at input 0.
std::vector<double> direct_resample(const std::vector<double>& x, uint64_t up, uint64_t down, size_t outputs) {
    auto h = prototype(polyphase_filter(up, down));
    std::vector<double> y(outputs, 0.0);
    for (size_t n = 0; n < outputs; ++n) {
        // pos is output n's place on the upsampled grid. Only taps landing on a stuffed input (pos
        // - k divisible by up) add, and inputs past the end count as zero.
        const uint64_t pos = n * down;
        for (size_t k = 0; k < h.size() && k <= pos; ++k) {
            if ((pos - k) % up != 0) continue;
            const uint64_t src = (pos - k) / up;
            if (src < x.size()) y[n] += h[k] * x[src];
        }
    }
    return y;
}

TEST(TonalityResample, MatchesDirectZeroStuffedFilter) {
    for (float rate : {96000.0f, 44100.0f, 22050.0f, 8000.0f, 32000.0f}) {
        auto r = resampler_for(rate);
        auto x = random_signal(1500, 2);
        std::vector<double> y;
        r.process(x, y);
        // Every output whose newest input has arrived, and none more.
        const size_t expected_count = (x.size() * r.up + r.down - 1) / r.down;
        ASSERT_EQ(y.size(), expected_count) << rate;
        auto ref = direct_resample(x, r.up, r.down, y.size());
        for (size_t n = 0; n < y.size(); ++n) ASSERT_NEAR(y[n], ref[n], 1e-13) << rate << " output " << n;
    }
}

TEST(TonalityResample, CallSizesDoNotChangeTheOutput) {
    for (float rate : {44100.0f, 96000.0f, 8000.0f}) {
        auto x = random_signal(6000, 3);
        auto whole = resampler_for(rate);
        std::vector<double> expected;
        whole.process(x, expected);

        auto chunked = resampler_for(rate);
        std::vector<double> got;
        std::mt19937 rng(4);
        std::uniform_int_distribution<size_t> size(0, 700);
        size_t pos = 0;
        while (pos < x.size()) {
            size_t n = std::min(size(rng), x.size() - pos);
            chunked.process(std::span<const double>(x).subspan(pos, n), got);
            pos += n;
            // Once more than keep inputs have arrived, history must stay below keep + n, so the
            // resampler trims old inputs instead of growing.
            if (pos > chunked.keep) {
                EXPECT_LT(chunked.history.size(), chunked.keep + n) << rate;
            }
        }
        EXPECT_EQ(got, expected) << rate;
    }
}

TEST(TonalityResample, KeepsOnlyTheInputsTheNextOutputReaches) {
    auto r = resampler_for(44100);
    auto x = random_signal(20000, 5);
    std::vector<double> y;
    for (size_t pos = 0; pos < x.size(); pos += 512) {
        r.process(std::span<const double>(x).subspan(pos, std::min<size_t>(512, x.size() - pos)), y);
        EXPECT_LT(r.history.size(), r.keep);
        // History is always the newest inputs, ending exactly at total_in, with base counting what
        // was dropped.
        EXPECT_EQ(r.base + r.history.size(), r.total_in);
    }
}

TEST(TonalityResample, PassbandSineKeepsItsLevel) {
    // A 1 kHz sine at 44.1 kHz comes out of the resampler at 48 kHz with the same RMS, up to the
    // passband ripple of the beta-5 Kaiser design (about 0.06 % here).
    auto r = resampler_for(44100);
    std::vector<double> x(44100);
    for (size_t i = 0; i < x.size(); ++i) x[i] = std::sin(2.0 * std::numbers::pi * 1000.0 * static_cast<double>(i) / 44100.0);
    std::vector<double> y;
    r.process(x, y);
    ASSERT_EQ(y.size(), 48000u);
    double e = 0.0;
    // The first and last 0.1 s (4800 samples) are skipped, where the finite sine's edges pass
    // through the filter; a unit sine's RMS is sqrt(0.5).
    for (size_t i = 4800; i < 43200; ++i) e += y[i] * y[i];
    EXPECT_NEAR(std::sqrt(e / 38400.0), std::sqrt(0.5), 1e-3);
}

}  // namespace
