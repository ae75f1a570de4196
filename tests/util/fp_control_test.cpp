/*
 * Tests reading, editing and installing the thread's floating-point control state, focused on
 * flush-to-zero. The fixture captures the state and turns flushing off before each test, then
 * reinstalls the captured state afterwards. That way every test starts with denormals kept,
 * whatever the runner had set.
 */
#include "platform/fp_control.hpp"

#include <gtest/gtest.h>

#include <stdexcept>

namespace {

// A result below the smallest normal number: kept as a denormal, or flushed to zero.
float denormal_product() {
    // `volatile` makes the multiply happen at run time under the current control state.
    // 1e-30·1e-10 = 1e-40, which is below float's smallest normal.
    volatile float a = 1e-30f;
    volatile float b = 1e-10f;
    return a * b;
}

double denormal_product_double() {
    // 1e-310 is below double's smallest normal, so both precisions are covered.
    volatile double a = 1e-300;
    volatile double b = 1e-10;
    return a * b;
}

class FpControl : public ::testing::Test {
protected:
    void SetUp() override {
        // TearDown runs even after a skip, so it checks for support again before installing.
        if (!platform::kFpControlSupported) GTEST_SKIP() << "no floating-point control word on this processor";
        saved_ = platform::capture_fp_control();
        platform::install_fp_control(platform::with_flush_to_zero(saved_, false));
    }
    void TearDown() override {
        if (platform::kFpControlSupported) platform::install_fp_control(saved_);
    }
    platform::FpControl saved_;
};

TEST_F(FpControl, FlushToZeroTurnsDenormalResultsIntoZeroInBothPrecisions) {
    EXPECT_FALSE(platform::flushes_to_zero(platform::capture_fp_control()));
    EXPECT_NE(denormal_product(), 0.0f);
    EXPECT_NE(denormal_product_double(), 0.0);
    platform::enable_flush_to_zero();
    EXPECT_TRUE(platform::flushes_to_zero(platform::capture_fp_control()));
    EXPECT_EQ(denormal_product(), 0.0f);
    EXPECT_EQ(denormal_product_double(), 0.0);
}

TEST_F(FpControl, StateRoundTripsAndLeavesOutStatusFlags) {
    const platform::FpControl off = platform::capture_fp_control();
    const platform::FpControl on = platform::with_flush_to_zero(off, true);
    EXPECT_NE(on, off);
    // Switching flushing on and back off yields the original state, so only that setting changes.
    EXPECT_EQ(platform::with_flush_to_zero(on, false), off);
    platform::install_fp_control(on);
    EXPECT_EQ(platform::capture_fp_control(), on);
    // Raises inexact and underflow: status, not control, so the captured state stays equal.
    volatile double third = 1.0 / 3.0;
    (void)third;
    (void)denormal_product();
    // The previous lines raise exception flags, so this shows that capture holds only control
    // bits.
    EXPECT_EQ(platform::capture_fp_control(), on);
    platform::install_fp_control(off);
    EXPECT_EQ(platform::capture_fp_control(), off);
}

TEST_F(FpControl, ScopeInstallsAStateAndRestoresTheThreadsOwnEvenOnAnException) {
    const platform::FpControl own = platform::capture_fp_control();
    const platform::FpControl flushing = platform::with_flush_to_zero(own, true);
    {
        const platform::ScopedFpControl scope(flushing);
        EXPECT_EQ(denormal_product(), 0.0f);
    }
    // The scope's end reinstalls the state it found, not a default.
    EXPECT_EQ(platform::capture_fp_control(), own);
    EXPECT_NE(denormal_product(), 0.0f);
    // Unwinding from the throw runs the scope's destructor, which restores the state just as a
    // normal exit would.
    try {
        const platform::ScopedFpControl scope(flushing);
        throw std::runtime_error("task failed");
    } catch (const std::runtime_error&) {
    }
    EXPECT_EQ(platform::capture_fp_control(), own);
}

}  // namespace
