/*
 * Checks the constant-Q processor against independently computed window constants, a direct
 * long-double DFT, and exact sine and impulse responses. It also checks that every SIMD path gives
 * identical bits. A path is chosen when a processor or Qdft is built, so ForcedPath wraps only
 * construction and the built object keeps its path afterwards. Samples are queued and applied in
 * blocks, so accumulator reads must follow complex_spectrum(), and several tests compare whole
 * buffers with memcmp to catch any bit difference.
 */
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <complex>
#include <cstring>
#include <numbers>
#include <optional>
#include <vector>

#include "cqt.hpp"
#include "signals.hpp"
#include "util/panic.hpp"
#include "util/simd.hpp"

namespace {

using cqt::CqtProcessor;
using util::SimdPath;

// Processors built while this lives take the given path.
class ForcedPath {
public:
    explicit ForcedPath(SimdPath p) { util::force_simd_path(p); }
    // Clearing the override lets later tests and processors go back to the default path choice.
    ~ForcedPath() { util::force_simd_path(std::nullopt); }
};

CqtProcessor make_processor(float sample_rate, SimdPath path) {
    ForcedPath forced(path);
    // The guard is destroyed only after the processor is constructed, so the path forced here is
    // the one it keeps.
    return CqtProcessor(sample_rate);
}

using test_signals::random_signal;

// Read after complex_spectrum(), which applies the queued samples.
std::complex<double> accumulator(const qdft::Qdft& q, size_t k, int j) {
    // A vector kernel stores accumulators as arrays indexed [j][k]. Without one, the scalar path
    // keeps them in each bin. The tests read j = 0..2.
    if (const auto& kernel = q.newest_kernel()) return {kernel->accumulator_re[j][k], kernel->accumulator_im[j][k]};
    return q.bins()[k].accumulators[j];
}

// The first supported path in this order gives runs[0] and spectra[0], which every other path is
// compared against.
const SimdPath kAllPaths[] = {SimdPath::Scalar, SimdPath::Avx2, SimdPath::Avx512};

TEST(Cqt, WindowConstantsAtCommonRates) {
    struct Case { float rate; uint64_t n0, n_top; };
    // At 48 kHz, Q ≈ 207.25, and N_0 = ceil(207.25·48000/27.5) = 361743. All 1296 bins (9 octaves
    // × 144) must end at the newest sample, so the top bin's offset is 361743 − 710.
    for (const auto c : {Case{48000.0f, 361743, 710}, Case{44100.0f, 332352, 653}}) {
        const CqtProcessor p(c.rate);
        const auto bins = p.bins();
        ASSERT_EQ(bins.size(), 1296u);
        EXPECT_EQ(bins[0].window_len, c.n0);
        EXPECT_EQ(bins[0].input_offset, 0u);
        EXPECT_EQ(bins[1295].window_len, c.n_top);
        EXPECT_EQ(bins[1295].input_offset, c.n0 - c.n_top);
        // The ring holds the longest window plus one block of queued samples.
        EXPECT_EQ(p.qdft().ring_len(), c.n0 + qdft::kPendingBlock);
        EXPECT_TRUE(p.qdft().windows_end_at_newest());
        EXPECT_EQ(p.qdft().window().a0, 0.5f);
        EXPECT_EQ(p.qdft().window().a1, -0.5f);
        // Independently: Q = 1 / (2^(1/144) - 1) and N_k = ceil(Q sr / f_k), f_k = 27.5 2^(k/144).
        const long double q = 1.0L / (std::exp2(1.0L / 144) - 1.0L);
        for (size_t k = 0; k < bins.size(); ++k) {
            ASSERT_NEAR(bins[k].quality, static_cast<double>(q), 1e-11) << k;
            const long double f = 27.5L * std::exp2(static_cast<long double>(k) / 144);
            // The window length is recomputed in long double so that any rounding change in the
            // processor's ceil argument shows up as an off-by-one.
            ASSERT_EQ(bins[k].window_len, static_cast<uint64_t>(std::ceil(q * c.rate / f))) << c.rate << " " << k;
            ASSERT_EQ(bins[k].input_offset + bins[k].window_len, c.n0) << k;
            // This is an exact comparison: the stored reciprocal must be the plain double
            // division.
            ASSERT_EQ(bins[k].inv_window_len, 1.0 / static_cast<double>(bins[k].window_len)) << k;
        }
    }
}

TEST(Cqt, PathChoiceFollowsTheProcessor) {
    const auto scalar = make_processor(48000.0f, SimdPath::Scalar);
    EXPECT_FALSE(scalar.qdft().newest_kernel().has_value());
    if (util::simd_path_supported(SimdPath::Avx2)) {
        const auto avx2 = make_processor(48000.0f, SimdPath::Avx2);
        ASSERT_TRUE(avx2.qdft().newest_kernel().has_value());
        EXPECT_TRUE(avx2.qdft().newest_kernel()->use_avx2);
        EXPECT_FALSE(avx2.qdft().newest_kernel()->use_avx512);
        // The kernel's offset for the top bin is 361743 − 710 = 361033, matching the scalar bins'
        // input_offset.
        EXPECT_EQ(avx2.qdft().newest_kernel()->input_offsets[1295], 361033);
    }
    if (util::simd_path_supported(SimdPath::Avx512) && util::cpu_has_avx2()) {
        const auto avx512 = make_processor(48000.0f, SimdPath::Avx512);
        ASSERT_TRUE(avx512.qdft().newest_kernel().has_value());
        EXPECT_TRUE(avx512.qdft().newest_kernel()->use_avx512);
    }
}

// The same random input through every path gives the same bits, spectra and accumulators alike.
// 4 kHz keeps the ring short (M = 30154), so the run slides every window, the longest one included,
// and wraps the ring.
TEST(Cqt, ScalarAvx2AndAvx512PathsAreBitIdentical) {
    // With 34000 samples and a ring of 30154 at 4 kHz, the write position wraps at least once.
    const auto input = random_signal(34000, 7);
    struct Run {
        SimdPath path;
        std::vector<std::complex<float>> spectra;
        std::vector<double> accumulators;
    };
    std::vector<Run> runs;
    for (const SimdPath path : kAllPaths) {
        if (!util::simd_path_supported(path)) {
            std::printf("skipping the %s path: not supported here\n", util::simd_path_name(path));
            continue;
        }
        auto p = make_processor(4000.0f, path);
        Run run{path, {}, {}};
        for (size_t i = 0; i < input.size(); ++i) {
            p.push_sample(input[i]);
            // This takes snapshots at i = 0, 4999, …, 29994 and at the last sample, 33999: eight
            // spectra of 1296 bins each.
            if (i % 4999 == 0 || i + 1 == input.size()) {
                const auto s = p.complex_spectrum();
                run.spectra.insert(run.spectra.end(), s.begin(), s.end());
            }
        }
        // This applies any queued samples, which accumulator() requires before reading.
        p.complex_spectrum();
        for (size_t k = 0; k < cqt::kBinCount; ++k) {
            for (int j = 0; j < 3; ++j) {
                const auto a = accumulator(p.qdft(), k, j);
                run.accumulators.push_back(a.real());
                run.accumulators.push_back(a.imag());
            }
        }
        runs.push_back(std::move(run));
    }
    ASSERT_FALSE(runs.empty());
    for (const Run& r : runs) {
        SCOPED_TRACE(util::simd_path_name(r.path));
        ASSERT_EQ(r.spectra.size(), runs[0].spectra.size());
        // memcmp checks exact bits, which is stricter than == on floats (it tells −0 from +0).
        EXPECT_EQ(std::memcmp(r.spectra.data(), runs[0].spectra.data(), r.spectra.size() * sizeof(r.spectra[0])), 0);
        EXPECT_EQ(std::memcmp(r.accumulators.data(), runs[0].accumulators.data(),
                              r.accumulators.size() * sizeof(double)),
                  0);
    }
}

// A bin count that is no multiple of the vector widths leaves bins to the one-at-a-time tail.
TEST(Cqt, VectorTailBinsMatchTheScalarPath) {
    // Thirteen bins from 440 Hz at 8 kHz keep the run small.
    const qdft::QdftParams params{.sample_rate = 8000.0, .min_frequency = 440.0, .bins_per_octave = 144.0,
                                  .bin_count = 13, .window = {}};
    const auto input = random_signal(5000, 9);
    std::vector<std::vector<std::complex<float>>> spectra;
    for (const SimdPath path : kAllPaths) {
        if (!util::simd_path_supported(path)) continue;
        ForcedPath forced(path);
        qdft::Qdft q(params);
        for (float x : input) q.push_sample(x);
        spectra.emplace_back(params.bin_count);
        // windowed_spectrum fills a buffer supplied by the caller, which is sized to bin_count
        // here.
        q.windowed_spectrum(spectra.back());
    }
    for (const auto& s : spectra) {
        EXPECT_EQ(std::memcmp(s.data(), spectra[0].data(), s.size() * sizeof(s[0])), 0);
    }
}

// Direct Hann-windowed DFT over the newest N_k samples (zeros before the first one), in long double:
// (1/N) sum_j x_j sin^2(pi j / N) e^{-i 2 pi Q j / N}, j = 0 oldest.
std::complex<long double> reference_bin(const std::vector<float>& x, size_t pushed, const qdft::QdftBin& bin) {
    const size_t n = bin.window_len;
    const long double q = bin.quality;
    std::complex<long double> acc = 0;
    // If fewer samples were pushed than N, j starts where x index pushed − n + j is 0. For
    // example, with pushed = 50000 and n = 361743, j starts at 311743.
    for (size_t j = pushed < n ? n - pushed : 0; j < n; ++j) {  // zeros before the first sample
        const long double s = std::sin(std::numbers::pi_v<long double> * j / n);
        const long double angle = -2.0L * std::numbers::pi_v<long double> * q * j / n;
        acc += static_cast<long double>(x[pushed - n + j]) * s * s * std::polar(1.0L, angle);
    }
    return acc / static_cast<long double>(n);
}

TEST(Cqt, MatchesDirectWindowedDft) {
    // This is the longest 48 kHz window plus 2000, so at the final checkpoint every window is full
    // and has slid.
    const size_t total = 361743 + 2000;
    const auto input = random_signal(total, 11);
    CqtProcessor p(48000.0f);
    // The chosen bins span low, middle and high, including the first and the last two.
    const size_t bins[] = {0, 71, 144, 300, 577, 864, 1000, 1151, 1294, 1295};
    double worst = 0.0;
    size_t pushed = 0;
    // First while the longest windows still hold the zeros from before the first sample.
    for (size_t checkpoint : {size_t{50000}, total}) {
        for (; pushed < checkpoint; ++pushed) p.push_sample(input[pushed]);
        const auto spectrum = p.complex_spectrum();
        for (size_t k : bins) {
            const auto ref = reference_bin(input, pushed, p.bins()[k]);
            const std::complex<long double> got(spectrum[k].real(), spectrum[k].imag());
            // The error is relative to the reference magnitude, and the bound suits float output.
            const double rel = static_cast<double>(std::abs(got - ref) / std::abs(ref));
            worst = std::max(worst, rel);
            EXPECT_LT(rel, 1e-6) << "bin " << k << " after " << pushed << " samples";
        }
    }
    std::printf("worst relative error against the direct DFT: %.3g\n", worst);
}

TEST(Cqt, SteadySineOnABinHasAQuarterOfItsAmplitude) {
    CqtProcessor p(48000.0f);
    const size_t k = 1000;
    const double f = std::exp2(k / 144.0) * 27.5;
    const float amplitude = 0.8f;
    const size_t n = p.bins()[k].window_len;
    // Pushing 2·N_k samples fills bin k's window with steady signal, with no zeros left in it.
    for (size_t i = 0; i < 2 * n; ++i) {
        p.push_sample(amplitude * static_cast<float>(std::sin(2.0 * std::numbers::pi * f * i / 48000.0)));
    }
    const auto s = p.complex_spectrum();
    // The Hann window's mean of 1/2 and the split of the real sine into two complex halves each
    // halve the amplitude, giving 0.8/4 = 0.2.
    EXPECT_NEAR(std::abs(s[k]), amplitude / 4, amplitude / 4 * 0.01);
    // Bins are one DFT bin of their window apart: four bins away is past the Hann main lobe.
    EXPECT_LT(std::abs(s[k + 4]), amplitude / 4 * 0.01);
    EXPECT_LT(std::abs(s[k - 4]), amplitude / 4 * 0.01);
}

// An impulse leaves bin k's window N_k samples later; the input phase factor then cancels what it
// contributed, so every accumulator of the bin returns to zero up to rounding.
TEST(Cqt, ImpulseLeavesEveryBinAfterItsWindow) {
    // At 8 kHz the windows are short enough to step through sample by sample.
    CqtProcessor p(8000.0f);
    const auto bins = p.bins();
    std::vector<std::vector<size_t>> leaving_at(bins[0].window_len + 2);
    // Bin k is checked once N_k + 1 samples have been pushed, when the impulse has just left its
    // window. The vector has N_0 + 2 entries so that this index fits for bin 0.
    for (size_t k = 0; k < bins.size(); ++k) leaving_at[bins[k].window_len + 1].push_back(k);
    p.push_sample(1.0f);
    for (size_t pushed = 1; pushed < leaving_at.size(); ++pushed) {
        if (pushed > 1) p.push_sample(0.0f);
        // This is true when some bin will be checked at the next push, so at this push the impulse
        // is still that bin's oldest sample.
        const bool last_sample_inside = pushed + 1 < leaving_at.size() && !leaving_at[pushed + 1].empty();
        // Spectra are computed only when a check is due, and the other zeros stay queued.
        if (leaving_at[pushed].empty() && !last_sample_inside) continue;
        p.complex_spectrum();
        for (size_t k : leaving_at[pushed]) {
            const double n = static_cast<double>(bins[k].window_len);
            for (int j = 0; j < 3; ++j) {
                // The tolerance is scaled by 1/N because the accumulators are scaled that way.
                ASSERT_LT(std::abs(accumulator(p.qdft(), k, j)), 1e-9 / n) << "bin " << k;
            }
        }
        // One sample earlier the impulse is the oldest sample of these bins.
        if (last_sample_inside) {
            for (size_t k : leaving_at[pushed + 1]) {
                const double n = static_cast<double>(bins[k].window_len);
                // A single oldest sample of value 1 gives this accumulator a magnitude of 1/N_k.
                ASSERT_NEAR(std::abs(accumulator(p.qdft(), k, 1)), 1.0 / n, 1e-9 / n) << "bin " << k;
            }
        }
    }
}

TEST(Cqt, ResetStateReproducesAFreshProcessor) {
    const auto warmup = random_signal(31000, 21);  // past the ring's wrap at 4 kHz
    // Shorter than the longest windows: they must find zeros, not the warm-up, in the ring.
    const auto input = random_signal(10000, 22);
    cqt::StereoCqtProcessor used(4000.0f), fresh(4000.0f);
    // The right channel gets the negated warm-up, so both channels carry state that the reset must
    // clear.
    for (size_t i = 0; i < warmup.size(); ++i) used.left.push_sample(warmup[i]), used.right.push_sample(-warmup[i]);
    used.reset_state();
    // After the reset the write position is back at the start, and the spectrum read next must be
    // all zeros.
    EXPECT_EQ(used.left.qdft().write_pos(), 0u);
    for (const auto& v : used.left.complex_spectrum()) ASSERT_EQ(v, std::complex<float>{});
    for (size_t i = 0; i < input.size(); ++i) {
        used.left.push_sample(input[i]);
        used.right.push_sample(input[i] * 0.5f);
        fresh.left.push_sample(input[i]);
        fresh.right.push_sample(input[i] * 0.5f);
    }
    const size_t bytes = cqt::kBinCount * sizeof(std::complex<float>);
    // Matching bits show that no warm-up samples survive anywhere in the ring.
    EXPECT_EQ(std::memcmp(used.left.complex_spectrum().data(), fresh.left.complex_spectrum().data(), bytes), 0);
    EXPECT_EQ(std::memcmp(used.right.complex_spectrum().data(), fresh.right.complex_spectrum().data(), bytes), 0);
}

// Samples are queued and applied in blocks; where the reads fall must not change a bit.
TEST(Cqt, ReadingAfterEverySampleChangesNothing) {
    const auto input = random_signal(3001, 5);
    CqtProcessor every(8000.0f), once(8000.0f);
    for (float x : input) {
        every.push_sample(x);
        every.complex_spectrum();
        once.push_sample(x);
    }
    // Without reads, the remainder of 3001 samples modulo the block size stays queued.
    EXPECT_EQ(once.qdft().pending_count(), input.size() % qdft::kPendingBlock);
    const size_t bytes = cqt::kBinCount * sizeof(std::complex<float>);
    EXPECT_EQ(std::memcmp(every.complex_spectrum().data(), once.complex_spectrum().data(), bytes), 0);
    // Reading applies the whole queue.
    EXPECT_EQ(once.qdft().pending_count(), 0u);
}

// Runs of samples of any length give the bits of one sample at a time, on every path.
TEST(Cqt, RunsOfSamplesMatchOneAtATime) {
    const auto input = random_signal(36000, 5);
    for (const SimdPath path : kAllPaths) {
        if (!util::simd_path_supported(path)) continue;
        SCOPED_TRACE(util::simd_path_name(path));
        auto runs = make_processor(4000.0f, path);
        auto single = make_processor(4000.0f, path);
        std::size_t at = 0;
        // The run lengths sum to 36000, the input size. The min() only guards against running past
        // the end.
        for (const std::size_t run : {1u, 63u, 64u, 65u, 512u, 5000u, 3u, 30292u}) {
            const std::size_t n = std::min(run, input.size() - at);
            runs.push_samples(std::span<const float>(input).subspan(at, n));
            for (std::size_t i = at; i < at + n; ++i) single.push_sample(input[i]);
            at += n;
            const auto a = runs.complex_spectrum();
            const std::vector<std::complex<float>> got(a.begin(), a.end());
            const auto b = single.complex_spectrum();
            // Runs are checked after every batch, so a mismatch names the exact sample count.
            ASSERT_EQ(std::memcmp(got.data(), b.data(), got.size() * sizeof(got[0])), 0) << "after " << at;
        }
        ASSERT_EQ(at, input.size());
    }
}

TEST(Cqt, SpectrumTwiceWithoutNewSamplesIsUnchanged) {
    CqtProcessor p(44100.0f);
    for (float x : random_signal(5000, 3)) p.push_sample(x);
    const auto first = p.complex_spectrum();
    // The copy is needed because, without it, both spans could view one buffer and the comparison
    // would prove nothing.
    const std::vector<std::complex<float>> copy(first.begin(), first.end());
    const auto second = p.complex_spectrum();
    ASSERT_EQ(second.size(), 1296u);
    EXPECT_EQ(std::memcmp(copy.data(), second.data(), copy.size() * sizeof(copy[0])), 0);
}

TEST(Cqt, OffsetsBeyondTheSimdIndexWidthStop) {
    // The skip reason states that only the vector kernel indexes with 32 bits, so without AVX2
    // there is nothing to test.
    if (!util::cpu_has_avx2()) GTEST_SKIP() << "only the vector kernel indexes with 32 bits";
    try {
        // At 3e8 Hz, N_0 ≈ 207.25·3e8/27.5 ≈ 2.26e9, which is above 2^31, so construction must
        // panic.
        CqtProcessor p(3.0e8f);
        ADD_FAILURE() << "no failure";
    } catch (const util::Panic& e) {
        EXPECT_STREQ(e.what(), "QDFT input offsets must fit the SIMD index width");
    }
}

}  // namespace
