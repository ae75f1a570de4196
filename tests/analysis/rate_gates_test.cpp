/*
 * Checks the sample-rate gates and critical-band helpers. Roughness accepts rates only from 32000
 * to 192000 Hz inclusive. Tonality accepts a rate exactly when it yields an up/down resampling
 * ratio. The Bark conversions are checked at 1 kHz and by round trips.
 */
#include <gtest/gtest.h>

#include <cmath>
#include <limits>
#include <vector>

#include "analysis/rate_gates.hpp"

namespace {

const float kNaN = std::numeric_limits<float>::quiet_NaN();
const float kInf = std::numeric_limits<float>::infinity();

TEST(RateGates, Roughness) {
    struct Case { float rate; bool pass; };
    // Both ends of the 32000–192000 range pass, one hertz outside fails, and NaN, infinities and
    // zero fail.
    for (auto c : std::vector<Case>{{32000, true}, {44100, true}, {48000, true}, {96000, true}, {192000, true},
                                    {31999, false}, {192001, false}, {22050, false}, {16000, false},
                                    {kNaN, false}, {kInf, false}, {-kInf, false}, {0, false}}) {
        EXPECT_EQ(analysis::roughness_supports_input_rate(c.rate), c.pass) << c.rate;
    }
}

TEST(RateGates, TonalityRatios) {
    struct Case { float rate; bool pass; uint32_t up, down; };
    // Each ratio brings the rate to 48000, for example 44100 × 160 / 147 = 48000 and 8000 × 6 / 1
    // = 48000. Fractional rates, rates too large for uint32_t, and non-positive or non-finite
    // rates have no ratio.
    for (auto c : std::vector<Case>{{48000, true, 1, 1}, {44100, true, 160, 147}, {96000, true, 1, 2},
                                    {22050, true, 320, 147}, {8000, true, 6, 1}, {32000, true, 3, 2},
                                    {192000, true, 1, 4}, {16000, true, 3, 1},
                                    {44056, false, 0, 0}, {0, false, 0, 0}, {-48000, false, 0, 0},
                                    {44100.5f, false, 0, 0}, {kInf, false, 0, 0}, {kNaN, false, 0, 0},
                                    {4294967296.0f, false, 0, 0}}) {
        auto r = analysis::tonality_resample_ratio(c.rate);
        EXPECT_EQ(r.has_value(), c.pass) << c.rate;
        // The support gate must agree with whether a ratio exists.
        EXPECT_EQ(analysis::tonality_supports_input_rate(c.rate), c.pass) << c.rate;
        if (r && c.pass) {
            EXPECT_EQ(r->up, c.up) << c.rate;
            EXPECT_EQ(r->down, c.down) << c.rate;
        }
    }
}

TEST(RateGates, CriticalBandFormulas) {
    // z(1000 Hz) is about 8.5 Bark and CB(1000 Hz) about 162 Hz (Zwicker and Terhardt's approximations).
    EXPECT_NEAR(analysis::critical_band_rate(1000.0f), 8.51f, 0.01f);
    EXPECT_NEAR(analysis::critical_bandwidth(1000.0f), 162.2f, 0.2f);
    // A negative frequency clamps to 0 Bark.
    EXPECT_EQ(analysis::critical_band_rate(-5.0f), 0.0f);
    // bark_to_hz inverts the critical-band rate.
    for (float z : {1.0f, 8.5f, 15.0f, 23.5f}) {
        EXPECT_NEAR(analysis::critical_band_rate(analysis::bark_to_hz(z)), z, 1e-4f) << z;
    }
    EXPECT_NEAR(analysis::bark_to_hz(23.5f), 13068.0f, 30.0f);
}

}  // namespace
