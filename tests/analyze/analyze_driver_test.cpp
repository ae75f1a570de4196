// The offline hop driver in process: hop bookkeeping, the measured columns, and the specific-loudness
// collection (stationary means of the warm hops, per-ear matrices kept only when asked for).
#include <gtest/gtest.h>

#include <cmath>
#include <string>
#include <vector>

#include "../support/analyze_text.hpp"
#include "../support/wav_file.hpp"
#include "analyze.hpp"

namespace {

using test_support::split;

// The data rows of a features CSV, split into fields.
std::vector<std::vector<std::string>> rows_of(const std::string& csv) {
    std::vector<std::vector<std::string>> rows;
    auto lines = split(csv, '\n');
    EXPECT_EQ(lines.back(), "");
    for (std::size_t i = 7; i + 1 < lines.size(); ++i) rows.push_back(split(lines[i], ','));
    return rows;
}

analyze::StereoAudio stereo(std::vector<float> left, std::vector<float> right, float rate = 48000.0f) {
    return {std::move(left), std::move(right), rate, 1};
}

TEST(AnalyzeDriver, OneRowPerHopWithOutputOnWholeHopsOnly) {
    const auto audio = stereo(std::vector<float>(1000, 0.25f), std::vector<float>(1000, -0.5f));
    const auto out = analyze::analyze_audio(audio, {});
    EXPECT_TRUE(out.features_csv.starts_with(out.header_comments + analyze::features_header() + "\n"));
    EXPECT_EQ(out.header_comments, analyze::comment_lines({}));
    const auto rows = rows_of(out.features_csv);
    ASSERT_EQ(rows.size(), 1u);  // samples 0..511; the other 488 are ignored
    EXPECT_EQ(rows[0].size(), analyze::kFeatureColumns);
    EXPECT_EQ(rows[0][0], "0");
    EXPECT_EQ(rows[0][1], "512");
    EXPECT_EQ(rows[0][2], "0.010667");
    EXPECT_EQ(rows[0][3], "0.250000");
    EXPECT_EQ(rows[0][4], "0.500000");  // RMS ignores the sign
    EXPECT_EQ(rows[0][5], "86.97");     // 20 log10(0.25) + 96 + 3.0103
    EXPECT_EQ(rows[0][6], "92.99");

    // Channels of different length: only the common whole hops count.
    const auto uneven = analyze::analyze_audio(stereo(std::vector<float>(2048, 0.0f), std::vector<float>(1100, 0.0f)), {});
    EXPECT_EQ(rows_of(uneven.features_csv).size(), 2u);

    const auto empty = analyze::analyze_audio(stereo({}, {}), {});
    EXPECT_EQ(empty.features_csv, empty.header_comments + analyze::features_header() + "\n");
    EXPECT_EQ(empty.warm_hops, 0u);
    EXPECT_TRUE(empty.stationary_left.empty());
    EXPECT_TRUE(empty.matrix_left.empty());
}

TEST(AnalyzeDriver, CalibrationMovesTheLevelsAndTheCommentLine) {
    analysis::engine::AnalysisOptions options;
    options.calibration.full_scale_sine_spl_db = 94.5f;
    const auto sine = test_support::sine(1024, 12 * 93.75, 1.0);  // whole periods in every hop
    const auto out = analyze::analyze_audio(stereo(sine, std::vector<float>(1024, 1e-7f)), options);
    const auto rows = rows_of(out.features_csv);
    ASSERT_EQ(rows.size(), 2u);
    for (const auto& row : rows) {
        EXPECT_EQ(row[3], "0.707107");
        EXPECT_EQ(row[5], "94.50");   // the full-scale sine reads the anchor
        EXPECT_EQ(row[4], "0.000000");
        EXPECT_EQ(row[6], "-20.00");  // 1e-7 is -140 dB below full scale: clamped
    }
    EXPECT_NE(out.header_comments.find("# calibration: full-scale sine = 94.5 dB SPL (virtual anchor)\n"),
              std::string::npos);
}

TEST(AnalyzeDriver, NonFiniteSamplesShowInTheRmsAndReachTheEngineAsZero) {
    std::vector<float> left(1536, 0.5f), right(1536, 0.5f);
    left[600] = std::nanf("");
    right[1100] = INFINITY;
    const auto rows = rows_of(analyze::analyze_audio(stereo(left, right), {}).features_csv);
    ASSERT_EQ(rows.size(), 3u);
    EXPECT_EQ(rows[1][3], "NaN");
    EXPECT_EQ(rows[1][5], "-20.00");
    EXPECT_EQ(rows[2][4], "inf");
    EXPECT_EQ(rows[2][6], "120.00");  // an infinite RMS clamps at the SPL maximum
    // The engine saw zeros, so its outputs stay finite.
    for (const auto& row : rows) {
        for (std::size_t c = 9; c < row.size(); ++c) {
            EXPECT_TRUE(std::isfinite(std::stod(row[c]))) << "column " << c + 1 << ": " << row[c];
        }
    }
}

TEST(AnalyzeDriver, SpectralColumnsOfALoudSignalAreThoseOfTheSameSignalScaledDown) {
    // Finite samples near 2^100 (about 1e30): the squares of their spectrum overflow 32-bit floats.
    // Scaling by a power of two is exact, so centroid and rolloff must read exactly as for the
    // quiet signal, and the flatness as near as its printed decimals allow.
    const std::size_t n = 40 * 512;
    std::vector<float> left = test_support::sine(n, 440.0, 0.3), right = test_support::sine(n, 3000.0, 0.2);
    const auto upper = test_support::sine(n, 1875.0, 0.1);
    for (std::size_t i = 0; i < n; ++i) left[i] += upper[i];
    std::vector<float> loud_left(left), loud_right(right);
    for (auto& x : loud_left) x = std::ldexp(x, 100);
    for (auto& x : loud_right) x = std::ldexp(x, 100);
    const auto quiet = rows_of(analyze::analyze_audio(stereo(left, right), {}, {false, false}).features_csv);
    const auto loud = rows_of(analyze::analyze_audio(stereo(loud_left, loud_right), {}, {false, false}).features_csv);
    ASSERT_EQ(loud.size(), quiet.size());
    for (std::size_t r = 0; r < quiet.size(); ++r) {
        for (std::size_t c = 12; c <= 15; ++c) EXPECT_EQ(loud[r][c], quiet[r][c]) << "row " << r << " column " << c + 1;
        for (std::size_t c = 16; c <= 17; ++c) {
            EXPECT_NEAR(std::stod(loud[r][c]), std::stod(quiet[r][c]), 1e-4) << "row " << r << " column " << c + 1;
        }
    }
    EXPECT_NE(quiet.back()[12], "0.00");
}

TEST(AnalyzeDriver, MatricesAreCollectedOnlyWhenAskedAndChangeNothingElse) {
    const std::size_t n = 16 * 512;
    const auto audio = stereo(test_support::sine(n, 440.0, 0.3), test_support::sine(n, 1000.0, 0.1));
    const auto both = analyze::analyze_audio(audio, {}, {.left = true, .right = true});
    const auto none = analyze::analyze_audio(audio, {}, {.left = false, .right = false});
    const auto left_only = analyze::analyze_audio(audio, {}, {.left = true, .right = false});
    EXPECT_EQ(none.features_csv, both.features_csv);
    EXPECT_EQ(none.stationary_left, both.stationary_left);
    EXPECT_EQ(none.stationary_right, both.stationary_right);
    EXPECT_EQ(none.warm_hops, both.warm_hops);
    EXPECT_TRUE(none.matrix_left.empty());
    EXPECT_TRUE(none.matrix_right.empty());
    EXPECT_EQ(left_only.matrix_left.size(), both.matrix_left.size());
    EXPECT_TRUE(left_only.matrix_right.empty());
    EXPECT_EQ(analyze::bark_matrix_csv(left_only, analyze::Ear::Left, "x.wav"),
              analyze::bark_matrix_csv(both, analyze::Ear::Left, "x.wav"));

    // One matrix row per hop that carried a loudness frame, stamped with the hop's time; the
    // stationary pattern is the mean over the rows whose 2048-sample window was full.
    ASSERT_EQ(both.matrix_left.size(), both.matrix_right.size());
    const auto rows = rows_of(both.features_csv);
    std::vector<double> sum(analyze::kBarkBands, 0.0);
    uint64_t warm = 0;
    for (std::size_t i = 0; i < both.matrix_left.size(); ++i) {
        const auto& row = both.matrix_left[i];
        EXPECT_EQ(row.values.size(), analyze::kBarkBands);
        const auto sample_index = static_cast<uint64_t>(std::llround(row.time_s * 48000.0));
        EXPECT_EQ(sample_index % 512, 0u);
        if (sample_index < 2048) continue;
        ++warm;
        for (std::size_t b = 0; b < row.values.size() && b < sum.size(); ++b) sum[b] += row.values[b];
    }
    EXPECT_EQ(both.warm_hops, warm);
    if (warm == 0) {
        EXPECT_TRUE(both.stationary_left.empty());
    } else {
        ASSERT_EQ(both.stationary_left.size(), analyze::kBarkBands);
        for (std::size_t b = 0; b < sum.size(); ++b) {
            EXPECT_NEAR(both.stationary_left[b], sum[b] / static_cast<double>(warm), 1e-6 * (1.0 + std::abs(sum[b])));
        }
    }
    EXPECT_LE(both.matrix_left.size(), rows.size());
}

}  // namespace
