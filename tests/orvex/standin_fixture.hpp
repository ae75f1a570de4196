#pragma once
// A test on a fresh Core Audio stand-in, with the live-object counts at its start as baseline.
#include <gtest/gtest.h>

#include "platform/coreaudio/control.hpp"

namespace ca = coreaudio::control;

namespace orvex_test {

class StandIn : public ::testing::Test {
protected:
    void SetUp() override {
        ca::reset();
        baseline_ = ca::live_counts();
    }
    void TearDown() override { ca::reset(); }

    // Every object, tap, device, procedure and listener made since the start is gone again.
    void expect_baseline() const {
        auto now = ca::live_counts();
        EXPECT_EQ(now, baseline_) << "now: " << ca::to_string(now) << "\nbaseline: " << ca::to_string(baseline_);
    }

    ca::LiveCounts baseline_;
};

}  // namespace orvex_test
