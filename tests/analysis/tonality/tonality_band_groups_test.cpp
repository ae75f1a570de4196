#include <gtest/gtest.h>

#include <cmath>
#include <limits>
#include <numbers>
#include <random>
#include <vector>

#include "analysis/tonality/core_.hpp"
#include "analysis/tonality/processor.hpp"
#include "analysis/tonality/streaming.hpp"
#include "calibration.hpp"
#include "util/fft.hpp"
#include "util/simd.hpp"

namespace {

using namespace analysis::tonality;
using streaming::kGroups;

TEST(TonalityBandGroups, LagRanges) {
    struct Case {
        size_t band;
        uint64_t lo, hi;
    };
    std::vector<Case> cases{{0, 292, 2335}, {15, 150, 1194}, {25, 96, 563}};
    for (size_t b = 43; b <= 52; ++b) cases.push_back({b, 96, 144});
    for (auto c : cases) {
        auto [lo, hi] = streaming::lag_range(c.band);
        EXPECT_EQ(lo, c.lo) << "band " << c.band;
        EXPECT_EQ(hi, c.hi) << "band " << c.band;
    }
    const size_t acf_len[4] = {2336, 2226, 1114, 564};
    for (size_t g = 0; g < 4; ++g) EXPECT_EQ(streaming::GroupState(g).acf_len, acf_len[g]) << "group " << g;
}

TEST(TonalityBandGroups, GroupsOfEachBand) {
    streaming::EarStream stream;
    for (size_t b = 0; b < frontend::kBandCount; ++b) {
        std::vector<size_t> expected;
        if (b <= 4) expected.push_back(0);
        if (b >= 1 && b <= 17) expected.push_back(1);
        if (b >= 15 && b <= 25) expected.push_back(2);
        if (b >= 25) expected.push_back(3);
        EXPECT_EQ(stream.band_groups[b], expected) << "band " << b;
        const size_t owner = streaming::owning_group(b);
        EXPECT_GE(b, kGroups[owner].first_own);
        EXPECT_LE(b, kGroups[owner].last_own);
    }
}

// Independent reference of the tonal-peak search: one 16384-point real FFT of the mean-removed,
// zero-padded segment; strongest bin, lowest on ties.
core_::TonalPeak reference_peak(const std::vector<double>& acf, size_t lo, size_t hi) {
    const size_t len = hi - lo + 1;
    double mean = 0.0;
    for (size_t k = lo; k <= hi; ++k) mean += acf[k];
    mean /= static_cast<double>(len);
    fft::RealForwardF64 plan(16384);
    auto in = plan.input();
    std::fill(in.begin(), in.end(), 0.0);
    for (size_t k = 0; k < len; ++k) in[k] = acf[lo + k] - mean;
    plan.execute();
    core_::TonalPeak peak;
    double best = -1.0;
    for (size_t k = 0; k <= 8192; ++k) {
        double p = std::norm(plan.output()[k]);
        if (p > best) {
            best = p;
            peak.peak_bin = k;
        }
    }
    peak.peak_magnitude = std::sqrt(best);
    peak.tonal_loudness = std::min(acf[0], 4.0 * peak.peak_magnitude / static_cast<double>(len));
    return peak;
}

TEST(TonalityBandGroups, TonalPeakMatchesFullSpectrum) {
    // Segment lengths that use transforms of 256 (h = 32), 512, 1024 and 2048 points, and the
    // longest segment of 8192 values (one transform of 8192); tones on the fine grid at bins of every
    // residue class (j = 0, j = h / 2, others), near 0 Hz and near and at 24 kHz, plus noise.
    core_::TonalPeakPlan plan;
    std::mt19937 rng(7);
    std::normal_distribution<double> noise(0.0, 1.0);
    const std::vector<std::pair<size_t, size_t>> ranges{{96, 144}, {96, 563}, {150, 1194}, {292, 2335}, {0, 4000},
                                                        {10, 8201}};
    const std::vector<double> bins{1.0, 16.0, 32.0, 341.3, 4095.0, 4096.0, 4097.0, 8000.5, 8191.0, 8192.0};
    for (auto [lo, hi] : ranges) {
        std::vector<std::vector<double>> signals;
        for (double k : bins) {
            std::vector<double> acf(hi + 1);
            for (size_t n = 0; n <= hi; ++n) {
                acf[n] = std::cos(2.0 * std::numbers::pi * k * static_cast<double>(n) / 16384.0 + 0.4) +
                         0.01 * noise(rng);
            }
            signals.push_back(acf);
        }
        std::vector<double> white(hi + 1);
        for (auto& v : white) v = noise(rng);
        signals.push_back(white);
        for (size_t s = 0; s < signals.size(); ++s) {
            auto got = core_::tonal_loudness_estimate(signals[s], lo, hi, plan);
            auto ref = reference_peak(signals[s], lo, hi);
            EXPECT_EQ(got.peak_bin, ref.peak_bin) << lo << ".." << hi << " signal " << s;
            EXPECT_NEAR(got.peak_magnitude, ref.peak_magnitude, 1e-10 * ref.peak_magnitude) << lo << ".." << hi;
            EXPECT_NEAR(got.tonal_loudness, ref.tonal_loudness, 1e-10 * std::abs(ref.tonal_loudness));
        }
    }
}

// Autocorrelation of one block at lags 0..lags-1: its four chunks pushed into fresh state.
std::vector<double> whole_block_acf(std::span<const double> block, double scale, size_t lags) {
    const size_t h = block.size() / 4;
    core_::AcfPlans plans(h);
    core_::BlockChunks chunks(h);
    for (size_t i = 0; i < 4; ++i) core_::push_chunk(plans, chunks, block.subspan(i * h, h));
    std::vector<double> out(lags);
    core_::block_acf(plans, chunks, block, scale, 0, lags - 1, out);
    return out;
}

// The normalised autocorrelation of a rectified block at lag k, direct sums: the reference.
// `tolerance` allows for rounding of the transforms (about 1e-16 of the block's energy in every
// lag) magnified by the normalisation, which is large where one overlapping part is nearly
// silent: there the value is set by rounding, whatever the method.
struct DirectAcf {
    double value = 0.0;
    double tolerance = 1e-12;
};

DirectAcf direct_acf(const std::vector<double>& r, size_t k) {
    const size_t b = r.size();
    if (k >= 3 * b / 4) return {};
    double sum = 0.0, e_late = 0.0, e_early = 0.0, total = 0.0;
    for (size_t n = 0; n + k < b; ++n) sum += r[n] * r[n + k];
    for (size_t n = k; n < b; ++n) e_late += r[n] * r[n];
    for (size_t n = 0; n < b - k; ++n) e_early += r[n] * r[n];
    for (double v : r) total += v * v;
    const double norm = std::sqrt(e_late * e_early) + 1e-12;
    return {sum / norm, 1e-12 + 1e-13 * total / norm};
}

std::vector<double> rectified(std::span<const double> block) {
    std::vector<double> r(block.size());
    for (size_t n = 0; n < r.size(); ++n) r[n] = std::max(block[n], 0.0);
    return r;
}

// The normalised, loudness-scaled autocorrelation of a rectified band signal: what the search
// meets in use.
std::vector<double> band_autocorrelation(size_t band, const std::vector<double>& signal, size_t block_len,
                                         double scale) {
    auto filt = frontend::AuditoryBandFilter::for_band(band);
    std::vector<double> y;
    filt.process_into(signal, y);
    return whole_block_acf(std::span<const double>(y).last(block_len), scale, std::min<size_t>(block_len, 2336));
}

TEST(TonalityBandGroups, TonalPeakOfBandAutocorrelationsMatchesFullSpectrum) {
    // Segments of real band autocorrelations (a tone at the band centre in noise, noise alone,
    // two tones a band apart) over every group's lag ranges.
    std::mt19937 rng(13);
    std::normal_distribution<double> noise(0.0, 1.0);
    core_::TonalPeakPlan plan;
    for (size_t band : {0u, 2u, 5u, 10u, 15u, 16u, 20u, 24u, 25u, 30u, 36u, 42u, 52u}) {
        const size_t block_len = streaming::kGroups[streaming::owning_group(band)].block;
        const double w = 2.0 * std::numbers::pi * frontend::band_centre_hz(band) / frontend::kModelRate;
        const double w2 = 2.0 * std::numbers::pi * frontend::band_centre_hz(std::min<size_t>(band + 1, 52)) / frontend::kModelRate;
        const size_t n = block_len + 4000;
        std::vector<std::vector<double>> signals(3, std::vector<double>(n));
        for (size_t i = 0; i < n; ++i) {
            const double t = static_cast<double>(i);
            signals[0][i] = std::sin(w * t) + 0.3 * noise(rng);
            signals[1][i] = noise(rng);
            signals[2][i] = std::sin(w * t) + 0.7 * std::sin(w2 * t + 1.0);
        }
        const auto [lo, hi] = streaming::lag_range(band);
        for (size_t s = 0; s < signals.size(); ++s) {
            const auto acf = band_autocorrelation(band, signals[s], block_len, 0.8);
            auto got = core_::tonal_loudness_estimate(acf, lo, hi, plan);
            auto ref = reference_peak(acf, lo, hi);
            EXPECT_EQ(got.peak_bin, ref.peak_bin) << "band " << band << " signal " << s;
            EXPECT_NEAR(got.peak_magnitude, ref.peak_magnitude, 1e-10 * ref.peak_magnitude) << "band " << band;
            EXPECT_NEAR(got.tonal_loudness, ref.tonal_loudness, 1e-10 * std::abs(ref.tonal_loudness)) << "band " << band;
        }
    }
}

TEST(TonalityBandGroups, TonalPeakFallsBackToTheFullTransform) {
    // A search that runs out of its direct-sum budget, before the refinement or in the middle
    // of it, finishes with the full transform and finds the same peak.
    std::mt19937 rng(17);
    std::normal_distribution<double> noise(0.0, 1.0);
    for (auto [lo, hi] : std::vector<std::pair<size_t, size_t>>{{96, 144}, {96, 563}, {150, 1194}, {292, 2335}}) {
        const size_t len = hi - lo + 1;
        std::vector<double> acf(hi + 1);
        for (size_t k = 0; k <= hi; ++k) {
            acf[k] = std::cos(2.0 * std::numbers::pi * 1234.5 * static_cast<double>(k) / 16384.0) *
                         std::exp(-0.0005 * static_cast<double>(k)) +
                     0.05 * noise(rng);
        }
        const auto ref = reference_peak(acf, lo, hi);
        for (size_t budget : {size_t{0}, len, 2 * len, 3 * len, 5 * len, 8 * len, 13 * len, 21 * len, 3 * size_t{16384}}) {
            core_::TonalPeakPlan plan;
            plan.sum_budget = budget;
            auto got = core_::tonal_loudness_estimate(acf, lo, hi, plan);
            EXPECT_EQ(got.peak_bin, ref.peak_bin) << lo << ".." << hi << " budget " << budget;
            EXPECT_NEAR(got.peak_magnitude, ref.peak_magnitude, 1e-10 * ref.peak_magnitude) << lo << ".." << hi;
        }
    }
}

TEST(TonalityBandGroups, TonalPeakEdgeCases) {
    core_::TonalPeakPlan plan;
    // A constant segment has nothing left after the mean: bin 0, magnitude 0, tonal loudness 0.
    std::vector<double> flat(600, 0.25);
    auto p = core_::tonal_loudness_estimate(flat, 96, 563, plan);
    EXPECT_EQ(p.peak_bin, 0u);
    EXPECT_EQ(p.peak_magnitude, 0.0);
    EXPECT_EQ(p.tonal_loudness, 0.0);
    // The tonal loudness never exceeds the lag-0 value of the ACF passed in.
    std::vector<double> acf(600);
    for (size_t n = 0; n < acf.size(); ++n) acf[n] = std::cos(2.0 * std::numbers::pi * 0.05 * static_cast<double>(n));
    acf[0] = 0.3;
    p = core_::tonal_loudness_estimate(acf, 96, 563, plan);
    EXPECT_EQ(p.tonal_loudness, 0.3);
    EXPECT_NEAR(static_cast<double>(p.peak_bin), 0.05 * 16384.0, 1.0);
    // An alternating segment peaks at 24 kHz exactly, with |X| = L.
    std::vector<double> alt(145);
    for (size_t n = 0; n < alt.size(); ++n) alt[n] = n % 2 ? -1.0 : 1.0;
    p = core_::tonal_loudness_estimate(alt, 96, 144, plan);
    EXPECT_EQ(p.peak_bin, 8192u);
    EXPECT_NEAR(p.peak_magnitude, 49.0 * (1.0 - 1.0 / (49.0 * 49.0)), 1e-9);  // mean 1/49 removed
}

TEST(TonalityBandGroups, BlockAcfIsNormalisedAutocorrelationOfRectifiedBlock) {
    const size_t b = 1024;
    std::mt19937 rng(3);
    std::normal_distribution<double> noise(0.0, 1.0);
    std::vector<double> block(b);
    for (size_t n = 0; n < b; ++n) block[n] = std::sin(0.07 * static_cast<double>(n)) + 0.3 * noise(rng);
    const auto out = whole_block_acf(block, 2.5, b);
    const auto r = rectified(block);
    for (size_t k = 0; k < b; ++k) {
        if (k >= 3 * b / 4) {
            EXPECT_EQ(out[k], 0.0) << k;
            continue;
        }
        const auto ref = direct_acf(r, k);
        EXPECT_NEAR(out[k], 2.5 * ref.value, 2.5 * ref.tolerance) << k;
    }
    EXPECT_NEAR(out[0], 2.5, 1e-12);

    std::vector<double> silent(b, 0.0);
    for (double v : whole_block_acf(silent, 1.0, 300)) EXPECT_EQ(v, 0.0);
}

TEST(TonalityBandGroups, SlidingBlockAcfFromChunks) {
    // Each group's blocks slide by one chunk (a quarter block) and are assembled from chunk
    // spectra kept across blocks, transformed only when a block needs them (a zero scale skips
    // the transforms). Lag 0 and the lag window must equal the direct sums for every block,
    // from the stream's zero padding on; the returned energy is the block's positive energy.
    std::mt19937 rng(5);
    std::normal_distribution<double> noise(0.0, 1.0);
    for (size_t g = 0; g < 4; ++g) {
        const size_t h = streaming::kGroups[g].hop, b = 4 * h;
        const size_t lags = streaming::GroupState(g).acf_len;
        const size_t first = lags / 3, last = lags - 1;
        std::vector<double> x(3 * h, 0.0);  // the padding before the stream
        for (size_t n = 0; n < 6 * h; ++n) x.push_back(std::sin(0.05 * static_cast<double>(n)) + 0.5 * noise(rng));
        core_::AcfPlans plans(h);
        core_::BlockChunks chunks(h);
        const double scales[6] = {1.5, 0.0, 0.0, 1.5, 0.0, 1.5};
        for (size_t n = 0; n < 6; ++n) {
            const std::span<const double> block(x.data() + n * h, b);
            const double energy = core_::push_chunk(plans, chunks, block.last(h));
            double positive = 0.0;
            for (double v : block) positive += v > 0.0 ? v * v : 0.0;
            EXPECT_NEAR(energy, positive, 1e-12 * positive) << "group " << g << " block " << n;
            std::vector<double> out(lags, 7.0);
            core_::block_acf(plans, chunks, block, scales[n], first, last, out);
            EXPECT_EQ(out[1], 7.0);
            EXPECT_EQ(out[first - 1], 7.0);
            const auto r = rectified(block);
            for (size_t k = 0; k <= last; k += (k == 0 ? first : 5)) {
                const auto ref = direct_acf(r, k);
                EXPECT_NEAR(out[k], scales[n] * ref.value, scales[n] * ref.tolerance)
                    << "group " << g << " block " << n << " lag " << k;
            }
        }
    }
}

TEST(TonalityBandGroups, BlockAcfIsTheSameOnEveryVectorPath) {
    // The loops run four or eight elements at a time on AVX2 and AVX-512 processors; the lags
    // must come out bit for bit as one at a time, including window edges that leave a partial step.
    if (!util::simd_path_supported(util::SimdPath::Avx2)) GTEST_SKIP() << "no AVX2";
    std::mt19937 rng(21);
    std::normal_distribution<double> noise(0.0, 1.0);
    std::vector<double> block(2048);
    for (auto& v : block) v = noise(rng);
    std::vector<std::vector<double>> outs;
    for (auto path : {util::SimdPath::Scalar, util::SimdPath::Avx2, util::SimdPath::Avx512}) {
        if (!util::simd_path_supported(path)) continue;
        util::force_simd_path(path);
        core_::AcfPlans plans(512);
        util::force_simd_path(std::nullopt);
        EXPECT_EQ(plans.kernels->path, path);
        core_::BlockChunks chunks(512);
        for (size_t i = 0; i < 4; ++i) core_::push_chunk(plans, chunks, std::span<const double>(block).subspan(i * 512, 512));
        std::vector<double> out(1114, 0.0);
        core_::block_acf(plans, chunks, block, 0.7, 97, 1113, out);
        outs.push_back(out);
    }
    for (size_t i = 1; i < outs.size(); ++i) {
        for (size_t k = 0; k < outs[0].size(); ++k) ASSERT_EQ(outs[0][k], outs[i][k]) << "path " << i << " lag " << k;
    }
}

TEST(TonalityBandGroups, ZeroScaleSkipsTheTransformsOnlyForFiniteBlocks) {
    // Below the loudness threshold the autocorrelation is zero and needs no transforms; a block
    // holding a NaN still gives NaN, as the transforms would.
    std::vector<double> block(1024);
    for (size_t n = 0; n < block.size(); ++n) block[n] = std::sin(0.3 * static_cast<double>(n));
    core_::AcfPlans plans(256);
    core_::BlockChunks chunks(256);
    for (size_t i = 0; i < 4; ++i) core_::push_chunk(plans, chunks, std::span<const double>(block).subspan(i * 256, 256));
    std::vector<double> out(564, 7.0);
    core_::block_acf(plans, chunks, block, 0.0, 96, 563, out);
    EXPECT_EQ(out[0], 0.0);
    for (size_t k = 96; k < 564; ++k) EXPECT_EQ(out[k], 0.0) << k;
    EXPECT_EQ(out[95], 7.0);

    block[500] = std::numeric_limits<double>::quiet_NaN();
    core_::BlockChunks spoilt(256);
    double energy = 0.0;
    for (size_t i = 0; i < 4; ++i) energy = core_::push_chunk(plans, spoilt, std::span<const double>(block).subspan(i * 256, 256));
    EXPECT_TRUE(std::isfinite(energy));  // the NaN is not a positive value
    core_::block_acf(plans, spoilt, block, 0.0, 96, 563, out);
    EXPECT_TRUE(std::isnan(out[0]));
}

TEST(TonalityBandGroups, BlockLoudnessUsesThePositiveHalfWave) {
    // A whole number of sine periods: the rectified energy is half the energy, so the block RMS
    // is the sine's RMS. The energy is the one the band groups get from a block's chunks.
    auto block_loudness = [](const std::vector<double>& block) {
        core_::AcfPlans plans(block.size() / 4);
        core_::BlockChunks chunks(block.size() / 4);
        double energy = 0.0;
        for (size_t i = 0; i < 4; ++i) {
            energy = core_::push_chunk(plans, chunks, std::span<const double>(block).subspan(i * block.size() / 4, block.size() / 4));
        }
        return core_::half_wave_loudness(energy, block.size());
    };
    std::vector<double> sine(1024);
    for (size_t n = 0; n < sine.size(); ++n) sine[n] = 0.02 * std::sin(2.0 * std::numbers::pi * 8.0 * static_cast<double>(n) / 1024.0);
    EXPECT_NEAR(block_loudness(sine), core_::specific_loudness(0.02 / std::sqrt(2.0)), 1e-12);
    std::vector<double> negative(1024, -0.5);
    EXPECT_EQ(block_loudness(negative), 0.0);
    // Loudness grows with level and is a0 (rms / p0) far below the first threshold level.
    EXPECT_NEAR(core_::specific_loudness(2e-9), 0.0211964 * 1e-4, 1e-12);
    double prev = 0.0;
    for (double db = 0; db <= 120; db += 10) {
        double n = core_::specific_loudness(2e-5 * std::pow(10.0, db / 20.0));
        EXPECT_GT(n, prev) << db;
        prev = n;
    }
}

TEST(TonalityBandGroups, SpecificLoudnessFollowsThePublishedNonlinearity) {
    // a0 (p / p0) times the eight threshold factors (1 + (p / p_ti)^1.5)^((nu_i - nu_(i-1)) / 1.5),
    // evaluated separately from the standard's constants: one wrong exponent or threshold level
    // moves these by far more than the tolerance.
    struct Case {
        double level_db;
        double sone;
    };
    for (const Case c : {Case{20.0, 0.14378509158855748}, Case{60.0, 0.7919037846710785}, Case{90.0, 3.0304146487242027}}) {
        const double rms = 2e-5 * std::pow(10.0, c.level_db / 20.0);
        EXPECT_NEAR(core_::specific_loudness(rms), c.sone, 1e-9 * c.sone) << c.level_db << " dB";
    }
}

TEST(TonalityBandGroups, BlockCountsAndPoints) {
    // Group g has processed floor(T / H_g) + 1 blocks after T samples at 48 kHz (block 0 is all
    // zeros and needs none); groups 0 and 1 push no point for block 1.
    calibration::PsychoacousticCalibration cal;
    TonalityHmsProcessor p(48000.0f, cal.pascal_scale(), 0);
    std::vector<float> chunk(10000, 0.0f);
    uint64_t total = 0;
    for (size_t n : {0u, 1u, 255u, 1791u, 1u, 2047u, 1u, 1023u, 10000u}) {
        p.push_samples(std::span<const float>(chunk).first(n));
        total += n;
        ASSERT_EQ(p.samples_48k_total, total);
        for (size_t g = 0; g < 4; ++g) {
            const auto& gs = p.stream.groups[g];
            const uint64_t blocks = total / kGroups[g].hop + 1;
            EXPECT_EQ(gs.blocks_done, blocks) << "group " << g << " after " << total;
            const uint64_t points = g < 2 ? std::max<uint64_t>(1, blocks - 1) : blocks;
            EXPECT_EQ(gs.points_available, points) << "group " << g << " after " << total;
            for (const auto& q : gs.points) EXPECT_EQ(gs.front_point + q.size(), points);
        }
    }
    // Before 2048 samples only block 0 of group 0; after blocks 0, 1 and 2 two points.
    TonalityHmsProcessor q(48000.0f, cal.pascal_scale(), 0);
    q.push_samples(std::span<const float>(chunk).first(2047));
    EXPECT_EQ(q.stream.groups[0].blocks_done, 1u);
    EXPECT_EQ(q.stream.groups[3].blocks_done, 8u);
    q.push_samples(std::span<const float>(chunk).first(2049));
    EXPECT_EQ(q.stream.groups[0].blocks_done, 3u);
    EXPECT_EQ(q.stream.groups[0].points_available, 2u);
    EXPECT_EQ(q.stream.groups[1].points_available, 4u);
}

TEST(TonalityBandGroups, SilentBandsGivePointsOfZero) {
    calibration::PsychoacousticCalibration cal;
    TonalityHmsProcessor p(48000.0f, cal.pascal_scale(), 0);
    std::vector<float> silence(3000, 0.0f);
    p.push_samples(silence);
    size_t seen = 0;
    for (const auto& g : p.stream.groups) {
        for (const auto& q : g.points) {
            for (size_t i = 0; i < q.size(); ++i) {
                EXPECT_EQ(q[i].tonal_loudness, 0.0);
                EXPECT_EQ(q[i].loudness, 0.0);
                EXPECT_EQ(q[i].frequency_hz, 0.0);
                ++seen;
            }
        }
    }
    EXPECT_GT(seen, 0u);
}

TEST(TonalityBandGroups, BandBuffersAreTrimmedOnlyPastTheSlack) {
    // Values are dropped only once more than 4096 of them can no longer be reached by any group's
    // next block, then all of those at once, and never one that can.
    calibration::PsychoacousticCalibration cal;
    TonalityHmsProcessor p(48000.0f, cal.pascal_scale(), 0);
    std::vector<float> chunk(512, 0.0f);
    std::array<uint64_t, frontend::kBandCount> previous{};
    std::array<int, frontend::kBandCount> trims{};
    for (int hop = 0; hop < 40; ++hop) {
        p.push_samples(chunk);
        for (size_t b = 0; b < frontend::kBandCount; ++b) {
            uint64_t keep_from = UINT64_MAX;
            for (size_t g : p.stream.band_groups[b]) {
                const auto& gs = p.stream.groups[g];
                keep_from = std::min(keep_from, gs.blocks_done * kGroups[g].hop + 8192 - kGroups[g].block);
            }
            if (p.band_bases[b] != previous[b]) {
                EXPECT_EQ(p.band_bases[b], keep_from) << "band " << b;
                ++trims[b];
            }
            EXPECT_LE(keep_from - p.band_bases[b], 4096u) << "band " << b;
            EXPECT_EQ(p.band_bases[b] + p.band_signals[b].size(), 8192 + p.samples_48k_total);
            previous[b] = p.band_bases[b];
        }
    }
    // After 20480 samples every band has dropped values several times.
    for (size_t b = 0; b < frontend::kBandCount; ++b) EXPECT_GE(trims[b], 2) << "band " << b;
}

}  // namespace
