// Every vector table of the tonality loops against the one-element table, bit for bit, over
// lengths that leave partial steps and values that break careless vector code (denormals,
// signed zeros, infinities, NaN, values near overflow); and the whole model's readings under
// each forced path.
#include <gtest/gtest.h>

#include <bit>
#include <cmath>
#include <cstdint>
#include <limits>
#include <numbers>
#include <random>
#include <string>
#include <vector>

#include "analysis/tonality/core_.hpp"
#include "analysis/tonality/core_kernels.hpp"
#include "analysis/tonality/processor.hpp"
#include "calibration.hpp"
#include "util/simd.hpp"

namespace {

using namespace analysis::tonality;
using core_::CoreKernels;
using util::SimdPath;

constexpr double kInf = std::numeric_limits<double>::infinity();
constexpr double kNaN = std::numeric_limits<double>::quiet_NaN();

// Lengths around the four- and eight-element steps.
const std::vector<size_t> kLengths{0, 1, 2, 3, 4, 5, 7, 8, 9, 15, 16, 17, 23, 31, 33, 64, 257, 515};

// Chooses how values() fills a vector; each kernel is compared under all three.
enum class Fill { Plain, Sprinkled, Hostile };

// Values of each fill: plain normal values; normal values with one hostile value in seven; or
// hostile values only.
std::vector<double> values(size_t n, Fill fill, uint32_t seed) {
    // Smallest and negative denormals, a value just above the smallest normal, both zeros, both
    // infinities, NaN, magnitudes whose products overflow, and 1e-160, whose square lands in the
    // denormal range.
    static const double hostile[] = {std::numeric_limits<double>::denorm_min(), -1e-310, 2.5e-308, 0.0, -0.0,
                                     kInf, -kInf, kNaN, 1e300, -1e300, std::numeric_limits<double>::max(), 1e-160};
    std::mt19937 rng(seed);
    std::normal_distribution<double> normal(0.0, 1.0);
    std::uniform_int_distribution<size_t> pick(0, std::size(hostile) - 1);
    std::vector<double> v(n);
    for (size_t i = 0; i < n; ++i) {
        // Under Sprinkled, each element is independently hostile with probability 1/7. The same
        // (n, fill, seed) always yields the same vector, which is what lets both tables get
        // identical inputs.
        const bool odd = fill == Fill::Hostile || (fill == Fill::Sprinkled && rng() % 7 == 0);
        v[i] = odd ? hostile[pick(rng)] : normal(rng);
    }
    return v;
}

const Fill kFills[] = {Fill::Plain, Fill::Sprinkled, Fill::Hostile};

std::string fill_name(Fill f) { return f == Fill::Plain ? "plain" : f == Fill::Sprinkled ? "sprinkled" : "hostile"; }

// The same bits; two NaNs of any payload also count as the same (which NaN survives an
// operation on two of them follows the operand order, which the compiler may commute).
bool same_bits(double a, double b) {
    // Signed zeros still differ here, since only NaN is excused from the bit comparison.
    return std::bit_cast<uint64_t>(a) == std::bit_cast<uint64_t>(b) || (std::isnan(a) && std::isnan(b));
}

void expect_same(const std::vector<double>& want, const std::vector<double>& got, const std::string& what) {
    ASSERT_EQ(want.size(), got.size()) << what;
    for (size_t i = 0; i < want.size(); ++i) {
        ASSERT_TRUE(same_bits(want[i], got[i])) << what << " at " << i << ": " << want[i] << " against " << got[i];
    }
}

// The test is parameterised by a vector path. Each test runs that path's kernel table beside the
// scalar table and demands identical results.
class TonalityKernels : public ::testing::TestWithParam<SimdPath> {
protected:
    void SetUp() override {
        // Skips the test when the CPU cannot run the path, instead of comparing a table that would
        // never be chosen.
        if (!util::simd_path_supported(GetParam())) {
            GTEST_SKIP() << "this processor lacks " << util::simd_path_name(GetParam()) << ", so its table is never chosen";
        }
        vector_ = &core_::core_kernels(GetParam());
        // Catches a lookup that falls back to a different table from the one requested.
        ASSERT_EQ(vector_->path, GetParam());
    }
    const CoreKernels& one() const { return core_::core_kernels_scalar(); }
    const CoreKernels& vec() const { return *vector_; }

    // Runs `kernel` (filling its outputs from fresh inputs) with both tables for every length
    // and fill, and compares the outputs.
    template <class Kernel>
    void compare(const char* name, Kernel kernel) {
        // The seed advances once per length and fill combination, so each combination gets fresh
        // inputs while both tables within it share them.
        uint32_t seed = 1;
        for (size_t n : kLengths) {
            for (Fill fill : kFills) {
                // Each kernel lambda returns several output vectors, and every one of them is
                // compared.
                const auto want = kernel(one(), n, fill, seed);
                const auto got = kernel(vec(), n, fill, seed);
                ASSERT_EQ(want.size(), got.size());
                for (size_t o = 0; o < want.size(); ++o) {
                    expect_same(want[o], got[o], std::string(name) + " output " + std::to_string(o) + ", length " +
                                                     std::to_string(n) + ", " + fill_name(fill));
                }
                ++seed;
            }
        }
    }

private:
    const CoreKernels* vector_ = nullptr;
};

using Outputs = std::vector<std::vector<double>>;

TEST_P(TonalityKernels, SpectrumSplitAndSums) {
    compare("split_spectrum", [](const CoreKernels& k, size_t n, Fill fill, uint32_t seed) {
        const auto bins = values(2 * n, fill, seed);
        // Outputs are prefilled with 7.0 in both runs, so an element written by one table but not
        // the other shows up as a difference.
        Outputs out(3, std::vector<double>(n, 7.0));
        k.split_spectrum(bins.data(), n, out[0].data(), out[1].data(), out[2].data());
        return out;
    });
    compare("power_sum", [](const CoreKernels& k, size_t n, Fill fill, uint32_t seed) {
        std::vector<double> p[4];
        const double* ptr[4];
        for (uint32_t i = 0; i < 4; ++i) {
            p[i] = values(n, fill, seed * 4 + i);
            ptr[i] = p[i].data();
        }
        Outputs out{std::vector<double>(2 * n + 1, 7.0)};  // one past the end stays untouched
        k.power_sum(ptr, n, out[0].data());
        return out;
    });
    // Runs each of the values 1 to 3 for d as a separate comparison.
    for (size_t d = 1; d <= 3; ++d) {
        compare("cross_sum", [d](const CoreKernels& k, size_t n, Fill fill, uint32_t seed) {
            std::vector<double> re[4], im[4];
            const double* rp[4];
            const double* ip[4];
            for (uint32_t i = 0; i < 4; ++i) {
                re[i] = values(n, fill, seed * 8 + i);
                im[i] = values(n, fill, seed * 8 + 4 + i);
                rp[i] = re[i].data();
                ip[i] = im[i].data();
            }
            Outputs out{std::vector<double>(2 * n + 1, 7.0)};
            k.cross_sum(rp, ip, d, n, out[0].data());
            return out;
        });
    }
}

TEST_P(TonalityKernels, ElementwiseSteps) {
    compare("add", [](const CoreKernels& k, size_t n, Fill fill, uint32_t seed) {
        const auto a = values(n, fill, seed), b = values(n, fill, seed + 100);
        Outputs out{std::vector<double>(n + 1, 7.0)};
        k.add(a.data(), b.data(), n, out[0].data());
        return out;
    });
    // The offsets include a denormal, infinity and NaN, so the propagation of special values must
    // also match.
    for (double offset : {0.0, 1.5, 1e-310, kInf, kNaN}) {
        compare("add_offset", [offset](const CoreKernels& k, size_t n, Fill fill, uint32_t seed) {
            const auto p = values(n, fill, seed);
            Outputs out{std::vector<double>(n + 1, 7.0)};
            k.add_offset(p.data(), offset, n, out[0].data());
            return out;
        });
    }
    // The divisors include a denormal and zero.
    for (double divisor : {3.0, 5.0, 1e-310, 0.0}) {
        compare("add_divided", [divisor](const CoreKernels& k, size_t n, Fill fill, uint32_t seed) {
            const auto x = values(n, fill, seed);
            // The output starts with data rather than 7.0 because the kernel receives it as
            // existing contents; the appended 7.0 marks one past the end.
            Outputs out{values(n, fill, seed + 7)};
            out[0].push_back(7.0);
            k.add_divided(x.data(), divisor, n, out[0].data());
            return out;
        });
    }
    compare("mean_of_three", [](const CoreKernels& k, size_t n, Fill fill, uint32_t seed) {
        const auto a = values(n, fill, seed), b = values(n, fill, seed + 1), c = values(n, fill, seed + 2);
        Outputs out{std::vector<double>(n + 1, 7.0)};
        k.mean_of_three(a.data(), b.data(), c.data(), n, out[0].data());
        return out;
    });
}

TEST_P(TonalityKernels, LagNormalisation) {
    // Lags [from, from + n) of a block of 1024 whose prefix energies the lanes read in reverse
    // from the block's end; lags outside stay untouched.
    struct Terms {
        double total, n, scale;
    };
    // Cases include a zero total, an infinite total with a larger n, a huge total with a denormal
    // scale, and a NaN total.
    for (const Terms t : {Terms{40.0, 512.0, 0.7}, Terms{0.0, 512.0, 1.0}, Terms{kInf, 2048.0, 0.3},
                          Terms{1e300, 512.0, 1e-310}, Terms{kNaN, 512.0, 1.0}}) {
        for (size_t from : {size_t{0}, size_t{1}, size_t{97}, size_t{500}}) {
            compare("normalise_lags", [t, from](const CoreKernels& k, size_t n, Fill fill, uint32_t seed) {
                const size_t block = 1024;
                // Clamps the lag range to the 768 raw lags, e.g. from = 500 with n = 515 becomes n
                // = 268.
                if (from + n > 3 * block / 4) n = 3 * block / 4 - from;
                const auto raw = values(3 * block / 4, fill, seed);
                // Holds block + 1 prefix energies.
                const auto prefix = values(block + 1, fill, seed + 1);
                const core_::LagTerms terms{raw.data(), prefix.data(), block, t.total, t.n, t.scale};
                Outputs out{std::vector<double>(3 * block / 4, 7.0)};
                k.normalise_lags(terms, from, from + n, out[0].data());
                return out;
            });
        }
    }
}

TEST_P(TonalityKernels, PeakSearchSetUp) {
    // Means include zero, a huge negative value and NaN.
    for (double mean : {0.0, 0.25, -1e300, kNaN}) {
        compare("centre_segment", [mean](const CoreKernels& k, size_t n, Fill fill, uint32_t seed) {
            const auto seg = values(n, fill, seed);
            // The third and fourth outputs are short vectors with preset contents, identical for
            // both tables.
            Outputs out{std::vector<double>(n + 1, 7.0), std::vector<double>(n + 1, 7.0), {0.5, 0.0, 1.0, 2.0},
                        {0.0, 3.0, 0.0, 1e-310}};
            // For n == 0 the middle index is 0, since (n - 1) / 2 on an unsigned n would wrap to a
            // huge value.
            k.centre_segment(seg.data(), n, mean, n == 0 ? 0 : (n - 1) / 2, out[0].data(), out[1].data(), out[2].data(),
                             out[3].data());
            return out;
        });
    }
    compare("fold_segment", [](const CoreKernels& k, size_t n, Fill fill, uint32_t seed) {
        const auto segment = values(n, fill, seed);
        Outputs out{std::vector<double>(2 * n + 2, 7.0), std::vector<double>(2 * n + 2, 7.0)};
        // Skipped for an empty segment for the same wrap reason; both outputs then stay all 7.0.
        if (n > 0) k.fold_segment(segment.data(), n, (n - 1) / 2, out[0].data(), out[1].data());
        return out;
    });
    for (double floor : {0.0, 0.5, 2.0, kInf, kNaN}) {
        // Where each scan from every start stops, over |values| (a few reach the floor) and the
        // raw values (NaN and negatives among them).
        compare("next_reaching", [floor](const CoreKernels& k, size_t n, Fill fill, uint32_t seed) {
            // Holds n + 1 values, so starting points from 0 to n, including the empty scan at n,
            // are all tried.
            const auto quick = values(n + 1, fill, seed);
            Outputs out(2);
            for (size_t from = 0; from <= n; ++from) {
                // Returned indices are stored as doubles so they fit the common Outputs
                // comparison.
                out[0].push_back(static_cast<double>(k.next_reaching(quick.data(), from, n, floor)));
            }
            std::vector<double> positive(quick);
            // Squares of absolute values are non-negative except for NaN, which stays NaN;
            // infinity stays infinity.
            for (double& v : positive) v = std::fabs(v) * std::fabs(v);
            for (size_t from = 0; from <= n; ++from) {
                out[1].push_back(static_cast<double>(k.next_reaching(positive.data(), from, n, floor)));
            }
            return out;
        });
    }
    for (double tt : {0.0, 1e-5, 2.5, kInf}) {
        compare("coarse_bounds", [tt](const CoreKernels& k, size_t n, Fill fill, uint32_t seed) {
            // Each input has 2n values for the n elements of each output.
            const auto x = values(2 * n, fill, seed), b = values(2 * n, fill, seed + 1);
            Outputs out{std::vector<double>(n + 1, 7.0), std::vector<double>(n + 1, 7.0)};
            k.coarse_bounds(x.data(), b.data(), n, tt, out[0].data(), out[1].data());
            return out;
        });
    }
}

TEST_P(TonalityKernels, BlockAutocorrelationAndPeaks) {
    // The kernels as the band groups call them: every group's block length over a stream of
    // blocks (zero scale, a NaN block, silence), each path's plans built while it is forced.
    std::mt19937 rng(31);
    std::normal_distribution<double> noise(0.0, 1.0);
    for (size_t h : {size_t{256}, size_t{512}, size_t{1024}, size_t{2048}}) {
        std::vector<double> x(10 * h);
        for (size_t n = 0; n < x.size(); ++n) x[n] = std::sin(0.07 * static_cast<double>(n)) + 0.3 * noise(rng);
        // From sample 7h on the signal is silent, and a single NaN sits at 5h + 3 inside the
        // earlier part.
        std::fill(x.begin() + static_cast<std::ptrdiff_t>(7 * h), x.end(), 0.0);
        x[5 * h + 3] = kNaN;
        // Since h is at least 256, 3h + 100 is always below 4h, so lags = 3h + 100, e.g. 868 for h
        // = 256, with first = 90.
        const size_t lags = std::min<size_t>(3 * h + 100, 4 * h), first = h / 3 + 5;
        std::vector<std::vector<double>> outs;
        std::vector<core_::TonalPeak> peaks;
        // Each path's plans are built while that path is forced, then forcing is cleared; the
        // asserts confirm that the plans kept the path they were built under.
        for (SimdPath path : {SimdPath::Scalar, GetParam()}) {
            util::force_simd_path(path);
            core_::AcfPlans plans(h);
            core_::TonalPeakPlan peak_plan;
            util::force_simd_path(std::nullopt);
            ASSERT_EQ(plans.kernels->path, path);
            ASSERT_EQ(peak_plan.kernels->path, path);
            // The chunks persist across blocks, so the carried history is compared as well as each
            // block.
            core_::BlockChunks chunks(h);
            std::vector<double> all;
            // Blocks start at n*h for n = 0 to 6 and are 4h long, overlapping by 3h; the last one
            // ends at 10h.
            for (size_t n = 0; n + 4 <= 10; ++n) {
                const std::span<const double> block(x.data() + n * h, 4 * h);
                // The newest h samples of each block are pushed before its autocorrelation is
                // taken.
                core_::push_chunk(plans, chunks, block.last(h));
                std::vector<double> out(lags, 7.0);
                // Block 2 uses a zero scale, as the comment above describes.
                core_::block_acf(plans, chunks, block, n == 2 ? 0.0 : 1.3, first, lags - 1, out);
                all.insert(all.end(), out.begin(), out.end());
                // Runs two peak searches per block: one over a 48-lag range and one over the whole
                // range.
                for (auto [lo, hi] : {std::pair<size_t, size_t>{first, first + 48}, {first, lags - 1}}) {
                    peaks.push_back(core_::tonal_loudness_estimate(out, lo, hi, peak_plan));
                }
            }
            outs.push_back(all);
        }
        expect_same(outs[0], outs[1], "autocorrelations, H = " + std::to_string(h));
        // Both paths append to one vector, so the first half holds scalar peaks and the second
        // half the vector path's.
        const size_t half = peaks.size() / 2;
        for (size_t i = 0; i < half; ++i) {
            EXPECT_TRUE(same_bits(peaks[i].tonal_loudness, peaks[half + i].tonal_loudness)) << "H = " << h << ", peak " << i;
            EXPECT_TRUE(same_bits(peaks[i].peak_magnitude, peaks[half + i].peak_magnitude)) << "H = " << h << ", peak " << i;
            EXPECT_EQ(peaks[i].peak_bin, peaks[half + i].peak_bin) << "H = " << h << ", peak " << i;
        }
    }
}

// One ear's readings over a signal at `rate` with the path forced while the processor is built.
std::vector<TonalityReading> readings_under(SimdPath path, float rate, const std::vector<float>& signal) {
    // The path is forced only while the processor is built; the checks below confirm the processor
    // kept it.
    util::force_simd_path(path);
    TonalityHmsProcessor p(rate, calibration::PsychoacousticCalibration{}.pascal_scale(), 0);
    util::force_simd_path(std::nullopt);
    EXPECT_EQ(p.simd_path, path);
    EXPECT_EQ(p.peak_plan.kernels->path, path);
    std::vector<TonalityReading> all;
    size_t pos = 0, call = 0;
    while (pos < signal.size()) {
        // Call sizes cycle through 300, 511, 722, 933 and 1144, so the call boundaries rarely line
        // up with hops.
        const size_t n = std::min<size_t>(signal.size() - pos, 300 + 211 * (call++ % 5));
        p.push_samples(std::span<const float>(signal).subspan(pos, n));
        pos += n;
        all.insert(all.end(), p.readings.begin(), p.readings.end());
        p.readings.clear();
    }
    return all;
}

TEST_P(TonalityKernels, ModelReadingsAreTheSameOnEveryPath) {
    // Tones in noise, a near-silent stretch of denormal-sized samples, a loud stretch, then
    // (second case) a NaN that spoils the band filters from there on (and must not stop the
    // model: the filters' common input history then compares unequal to itself).
    struct Case {
        float rate;
        bool nan;
    };
    for (const Case c : {Case{48000.0f, false}, Case{44100.0f, true}}) {
        std::mt19937 rng(17);
        std::normal_distribution<float> noise(0.0f, 0.01f);
        std::vector<float> signal(static_cast<size_t>(c.rate * 1.4f));
        for (size_t n = 0; n < signal.size(); ++n) {
            const double t = static_cast<double>(n) / c.rate;
            signal[n] = static_cast<float>(0.1 * std::sin(2.0 * std::numbers::pi * 440.0 * t) +
                                           0.05 * std::sin(2.0 * std::numbers::pi * 3100.0 * t)) +
                        noise(rng);
        }
        const size_t quiet = signal.size() / 3, loud = signal.size() / 2;
        // 1e-40f lies below the smallest normal float, so this stretch is made of denormal
        // samples.
        for (size_t n = quiet; n < quiet + 4000; ++n) signal[n] = 1e-40f;
        // A square wave of period 40 samples at 0.99, close to full scale.
        for (size_t n = loud; n < loud + 2000; ++n) signal[n] = n % 40 < 20 ? 0.99f : -0.99f;
        // The NaN sits 3000 samples before the end, so readings continue for a while after it.
        if (c.nan) signal[signal.size() - 3000] = std::numeric_limits<float>::quiet_NaN();

        const auto want = readings_under(SimdPath::Scalar, c.rate, signal);
        const auto got = readings_under(GetParam(), c.rate, signal);
        ASSERT_EQ(want.size(), got.size());
        ASSERT_GT(want.size(), 200u);
        EXPECT_GT(want[want.size() / 4].tonality, 0.0);  // tones found: the comparison is not of zeros
        for (size_t i = 0; i < want.size(); ++i) {
            const auto& a = want[i];
            const auto& b = got[i];
            const std::string at = std::to_string(c.rate) + " Hz, reading " + std::to_string(i);
            ASSERT_EQ(a.hop_index, b.hop_index) << at;
            ASSERT_TRUE(same_bits(a.tonality, b.tonality)) << at;
            ASSERT_TRUE(same_bits(a.frequency_hz, b.frequency_hz)) << at;
            ASSERT_TRUE(same_bits(a.mean_tonality, b.mean_tonality)) << at;
            ASSERT_TRUE(same_bits(a.smoothed_tonality, b.smoothed_tonality)) << at;
            for (size_t band = 0; band < a.specific_tonality.size(); ++band) {
                ASSERT_TRUE(same_bits(a.specific_tonality[band], b.specific_tonality[band])) << at << ", band " << band;
            }
        }
    }
}

// Only the vector paths are parameters; the scalar table is the reference every test compares
// against.
INSTANTIATE_TEST_SUITE_P(VectorPaths, TonalityKernels, ::testing::Values(SimdPath::Avx2, SimdPath::Avx512),
                         [](const auto& info) { return std::string(util::simd_path_name(info.param)); });

}  // namespace
