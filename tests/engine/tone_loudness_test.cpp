// Loudness of pure tones at the third-octave centres against an independent stationary ISO 532-1
// implementation. One table pins the outer-ear, threshold and low-band tables and the low-band
// corrections together: a single entry off by a fraction of a decibel moves its row by several
// percent. The two methods use different band filters, so each row is held to the ratio measured
// when the tables were checked, with a small margin, rather than to one tight bound.
#include <gtest/gtest.h>

#include <cmath>
#include <vector>

#include "engine_test_support.hpp"

namespace {

using namespace engine_test;

constexpr double kRate = 48000.0;
constexpr float kFullScaleSineDb = 100.0f;

struct ToneRow {
    double hz;
    double reference_60;  // sone
    double ratio_60;      // ours / reference, as measured
    double reference_80;  // sone; 0 where the row sits on a range boundary of the low-band weighting
    double ratio_80;
};

// Reference values and measured ratios; rows below 100 Hz at 80 dB sit next to the low-band
// weighting's range boundary, where both methods jump at levels half a decibel apart.
constexpr ToneRow kRows[] = {
    {31.5, 0.041, 1.024, 0.0, 0.0},     {40, 0.248, 1.028, 0.0, 0.0},
    {50, 0.576, 1.017, 0.0, 0.0},       {63, 1.029, 1.016, 0.0, 0.0},
    {80, 1.514, 1.017, 0.0, 0.0},       {100, 1.770, 1.011, 9.945, 1.010},
    {125, 2.505, 1.011, 11.763, 1.007}, {160, 2.938, 1.011, 12.570, 1.004},
    {200, 3.152, 1.008, 14.536, 1.006}, {250, 3.414, 0.999, 14.743, 0.996},
    {315, 3.533, 0.991, 15.120, 0.983}, {400, 3.730, 1.010, 15.827, 0.996},
    {500, 3.853, 1.009, 16.260, 0.994}, {630, 4.047, 1.005, 16.830, 0.989},
    {800, 4.078, 1.002, 16.840, 0.984}, {1000, 4.060, 1.001, 16.720, 0.981},
    {1250, 4.165, 1.000, 17.040, 0.981}, {1600, 4.592, 1.000, 18.540, 0.984},
    {2000, 4.804, 1.000, 19.580, 0.984}, {2500, 5.172, 1.000, 21.170, 0.986},
    {3150, 6.093, 1.001, 24.730, 0.989}, {4000, 6.145, 1.002, 24.810, 0.990},
    {5000, 5.345, 1.004, 21.510, 0.991}, {6300, 4.617, 1.007, 18.180, 0.993},
    {8000, 3.377, 1.015, 13.113, 0.998}, {10000, 2.231, 1.033, 8.677, 1.007},
    {12500, 1.103, 1.077, 4.459, 1.040},
};

// Mean left loudness over the hops after 2 s of a 3 s tone at `level_db` SPL in both ears.
double settled_loudness(double hz, double level_db) {
    AnalysisOptions options;
    options.calibration.full_scale_sine_spl_db = kFullScaleSineDb;
    auto p = make_processor(set_of({latest(FeatureId::LoudnessStereo)}), static_cast<float>(kRate), options);
    const double amplitude = std::pow(10.0, (level_db - kFullScaleSineDb) / 20.0);
    const auto tone = sine(static_cast<std::size_t>(3 * kRate), hz, kRate, amplitude);
    const auto snapshots = run_in_blocks(p, Stereo{tone, tone}, 4096);
    double sum = 0.0;
    int count = 0;
    for (std::size_t i = 0; i < snapshots.size(); ++i) {
        if (static_cast<double>((i + 1) * 512) <= 2 * kRate || !snapshots[i].loudness) continue;
        sum += snapshots[i].loudness->left_loudness_sone;
        ++count;
    }
    EXPECT_GT(count, 80);
    return count ? sum / count : 0.0;
}

TEST(ToneLoudness, ThirdOctaveCentresAgreeWithTheStationaryReference) {
    // A 0.5 dB table error moves a row by 3 % or more; the margin stays well inside that.
    constexpr double kMargin = 0.012;
    for (const auto& row : kRows) {
        SCOPED_TRACE(testing::Message() << row.hz << " Hz");
        const double at_60 = settled_loudness(row.hz, 60.0);
        EXPECT_NEAR(at_60 / row.reference_60, row.ratio_60, kMargin) << "60 dB: " << at_60 << " sone";
        if (row.reference_80 > 0.0) {
            const double at_80 = settled_loudness(row.hz, 80.0);
            EXPECT_NEAR(at_80 / row.reference_80, row.ratio_80, kMargin) << "80 dB: " << at_80 << " sone";
        }
    }
}

TEST(ToneLoudness, InaudibleLowToneReadsNothing) {
    // 25 Hz at 60 dB lies below the hearing threshold in both methods.
    EXPECT_LT(settled_loudness(25.0, 60.0), 0.001);
}

}  // namespace
