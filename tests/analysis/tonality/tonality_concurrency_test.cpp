/*
 * Checks that the two ears of a stereo tonality processor can be fed on separate threads without
 * changing any reading. One processor feeds both ears on the test thread. A second processor feeds
 * its right ear on a new thread for each 512-sample block while its left ear runs on the test
 * thread, and joins that thread before draining. After every block each ear's readings are moved
 * out and cleared, so each vector holds the whole run in order. The two runs are then compared
 * reading by reading with exact equality.
 */
#include <gtest/gtest.h>

#include <cmath>
#include <numbers>
#include <thread>
#include <vector>

#include "analysis/tonality/processor.hpp"
#include "calibration.hpp"

namespace {

using namespace analysis::tonality;

// Builds n samples of a sine at hz with amplitude 0.01, taking 44100 Hz as the sample rate.
std::vector<float> tone(double hz, size_t n) {
    std::vector<float> x(n);
    for (size_t i = 0; i < n; ++i) x[i] = 0.01f * static_cast<float>(std::sin(2.0 * std::numbers::pi * hz * static_cast<double>(i) / 44100.0));
    return x;
}

TEST(TonalityConcurrency, EarsRunOnTwoThreadsLikeOne) {
    // The right ear's push runs on a second thread while the left ear's runs on this one, hop by
    // hop, as the ear-split worker pairs them; the readings equal those of one thread.
    const double scale = calibration::PsychoacousticCalibration{}.pascal_scale();
    const auto left_in = tone(440.0, 4500), right_in = tone(1500.0, 4500);

    StereoTonalityHmsProcessor serial(44100.0f, scale, 0);
    StereoTonalityHmsProcessor paired(44100.0f, scale, 0);
    std::vector<TonalityReading> expected_left, expected_right, got_left, got_right;
    auto take = [](TonalityHmsProcessor& p, std::vector<TonalityReading>& out) {
        out.insert(out.end(), p.readings.begin(), p.readings.end());
        p.readings.clear();
    };
    // 4500 samples in steps of 512 give eight full calls and a last call of 4500 - 4096 = 404
    // samples.
    for (size_t pos = 0; pos < left_in.size(); pos += 512) {
        const size_t n = std::min<size_t>(512, left_in.size() - pos);
        auto l = std::span<const float>(left_in).subspan(pos, n);
        auto r = std::span<const float>(right_in).subspan(pos, n);
        serial.left.push_samples(l);
        serial.right.push_samples(r);
        // The worker captures r and paired by reference; the join before take() ensures the right
        // ear has finished before its readings are read and cleared.
        std::thread worker([&] { paired.right.push_samples(r); });
        paired.left.push_samples(l);
        worker.join();
        take(serial.left, expected_left);
        take(serial.right, expected_right);
        take(paired.left, got_left);
        take(paired.right, got_right);
    }
    // Without this check, a run producing no readings would pass the size and element checks
    // trivially.
    ASSERT_FALSE(got_left.empty());
    ASSERT_EQ(got_left.size(), expected_left.size());
    ASSERT_EQ(got_right.size(), expected_right.size());
    for (size_t i = 0; i < got_left.size(); ++i) {
        // The test uses exact equality, not a tolerance: moving one ear to another thread must not
        // change a single result.
        EXPECT_EQ(got_left[i].tonality, expected_left[i].tonality);
        EXPECT_EQ(got_right[i].tonality, expected_right[i].tonality);
        EXPECT_EQ(got_right[i].specific_tonality, expected_right[i].specific_tonality);
    }
}

}  // namespace
