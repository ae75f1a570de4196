/*
 * Tests the stereo STFT processor. Samples go in one left/right pair at a time, and `snapshot`
 * turns the newest window's worth into two half-spectra with the caller's index and rate attached.
 * A long-double direct DFT of the same end-aligned, windowed samples is the reference, using the
 * processor's own window so that only the transform is tested. Other tests check the edge cases:
 * history that must drop out bit for bit, a single sample, no samples, the periodic-Hann window,
 * rejected sizes, and channels loud enough to need a scaled copy.
 */
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <complex>
#include <cstring>
#include <numbers>
#include <span>
#include <vector>

#include "stft.hpp"
#include "signals.hpp"
#include "util/panic.hpp"

namespace {

using stft::StereoStftProcessor;

using test_signals::random_signal;

// Direct DFT of the newest min(len, N) samples, end-aligned in the given N-point window.
std::vector<std::complex<long double>> direct_dft(const std::vector<float>& x, std::span<const float> window) {
    const size_t n = window.size();
    // With fewer samples than the window, only the last c slots are filled and the rest stay zero;
    // e.g. 100 pushes into 512 fill slots 412..511.
    const size_t c = std::min(x.size(), n);
    std::vector<long double> frame(n, 0.0L);
    for (size_t i = 0; i < c; ++i) {
        // End alignment puts the newest sample at slot n-1 and the oldest used one at n-c.
        const size_t p = n - c + i;
        frame[p] = static_cast<long double>(window[p]) * x[x.size() - c + i];
    }
    // The twiddles repeat with period n, so a table of n values, indexed by (k*p) mod n, serves
    // every bin.
    std::vector<std::complex<long double>> twiddle(n);
    for (size_t j = 0; j < n; ++j) {
        const long double ang = -2.0L * std::numbers::pi_v<long double> * j / n;
        twiddle[j] = {std::cos(ang), std::sin(ang)};
    }
    // Only bins 0..n/2-1 are produced, the same count the processor returns.
    std::vector<std::complex<long double>> out(n / 2);
    for (size_t k = 0; k < n / 2; ++k) {
        std::complex<long double> acc = 0;
        for (size_t p = 0; p < n; ++p) acc += frame[p] * twiddle[(k * p) % n];
        out[k] = acc;
    }
    return out;
}

// Largest bin error relative to the largest reference magnitude.
double relative_error(const std::vector<std::complex<float>>& got, const std::vector<std::complex<long double>>& ref) {
    // Errors are taken against the largest reference bin rather than bin by bin, so bins near zero
    // do not dominate the measure.
    long double peak = 0, err = 0;
    for (size_t k = 0; k < ref.size(); ++k) {
        peak = std::max(peak, std::abs(ref[k]));
        // The float bin is widened to long double before the difference is taken.
        const std::complex<long double> g(got[k].real(), got[k].imag());
        err = std::max(err, std::abs(g - ref[k]));
    }
    return static_cast<double>(err / peak);
}

TEST(Stft, MatchesDirectDftWhileFillingAndWhenSliding) {
    double worst = 0.0;
    struct Case { size_t n; size_t pushes; };
    // The push counts cover a window partly filled (1, 100), exactly full (512), and wrapped
    // several times (1300 into 512, 2500 into 2048).
    for (const auto c : {Case{512, 1}, Case{512, 100}, Case{512, 512}, Case{512, 1300}, Case{2048, 2500}}) {
        StereoStftProcessor p(c.n, 128);
        // Different seeds make the channels differ, so swapped outputs would fail.
        const auto l = random_signal(c.pushes, 1);
        const auto r = random_signal(c.pushes, 2);
        for (size_t i = 0; i < c.pushes; ++i) p.push_sample(l[i], r[i]);
        const auto frame = p.snapshot(c.pushes, 48000.0f);
        ASSERT_TRUE(frame.has_value());
        ASSERT_EQ(frame->left.size(), c.n / 2);
        ASSERT_EQ(frame->right.size(), c.n / 2);
        // `p.window()` gives the reference the exact float window the processor applied.
        const double err_l = relative_error(frame->left, direct_dft(l, p.window()));
        const double err_r = relative_error(frame->right, direct_dft(r, p.window()));
        EXPECT_LT(err_l, 2e-6) << c.n << " " << c.pushes;
        EXPECT_LT(err_r, 2e-6) << c.n << " " << c.pushes;
        worst = std::max({worst, err_l, err_r});
    }
    std::printf("worst error against the direct DFT, relative to the peak bin: %.3g\n", worst);
}

// The first processor sees 1500 older samples before the same 1024 the second one sees. The byte
// comparison requires identical bits, so nothing of the older samples may remain, and the position
// within the stored history must not matter.
TEST(Stft, OnlyTheNewestSamplesContribute) {
    const size_t n = 1024;
    const auto old_part = random_signal(1500, 3);
    const auto recent = random_signal(n, 4);
    StereoStftProcessor with_history(n, 512), fresh(n, 512);
    for (float x : old_part) with_history.push_sample(x, -x);
    for (float x : recent) {
        with_history.push_sample(x, -x);
        fresh.push_sample(x, -x);
    }
    // Index and rate are arbitrary here but the same for both processors.
    const auto a = with_history.snapshot(1, 1.0f), b = fresh.snapshot(1, 1.0f);
    ASSERT_TRUE(a && b);
    EXPECT_EQ(std::memcmp(a->left.data(), b->left.data(), n / 2 * sizeof(a->left[0])), 0);
    EXPECT_EQ(std::memcmp(a->right.data(), b->right.data(), n / 2 * sizeof(a->right[0])), 0);
}

// One sample at end-aligned slot n-1 is a scaled impulse, whose DFT has magnitude |w[n-1]·x| in
// every bin. The right channel received 0, so every one of its bins must be exactly zero.
TEST(Stft, OneSampleGivesAFlatSpectrumOfTheLastWindowValue) {
    StereoStftProcessor p(8192, 512);
    const float x = 0.75f;
    p.push_sample(x, 0.0f);
    const auto frame = p.snapshot(1, 48000.0f);
    ASSERT_TRUE(frame.has_value());
    ASSERT_EQ(frame->left.size(), 4096u);
    // For a periodic Hann window, w[8191] is small but not zero, which the next check confirms.
    const float expected = std::abs(p.window()[8191] * x);
    EXPECT_GT(expected, 0.0f);
    for (size_t k = 0; k < frame->left.size(); ++k) {
        ASSERT_NEAR(std::abs(frame->left[k]), expected, expected * 1e-6f) << k;
        ASSERT_EQ(frame->right[k], std::complex<float>(0.0f, 0.0f)) << k;
    }
}

TEST(Stft, NothingBeforeTheFirstSample) {
    StereoStftProcessor p(2048, 512);
    // Before any push there is nothing to transform, so no frame is returned.
    EXPECT_FALSE(p.snapshot(0, 48000.0f).has_value());
}

TEST(Stft, FrameCarriesSizeHopIndexAndRate) {
    StereoStftProcessor p(2048, 512);
    for (int i = 0; i < 3000; ++i) p.push_sample(0.1f, 0.2f);
    // The index exceeds 32 bits, so any narrowing on the way through would show.
    const auto frame = p.snapshot(123456789012ull, 44100.0f);
    ASSERT_TRUE(frame.has_value());
    EXPECT_EQ(frame->left.size(), 1024u);
    EXPECT_EQ(frame->right.size(), 1024u);
    EXPECT_EQ(frame->sample_index, 123456789012ull);
    EXPECT_EQ(frame->size, 2048u);
    EXPECT_EQ(frame->hop, 512u);
    EXPECT_EQ(frame->sample_rate, 44100.0f);
}

TEST(Stft, WindowIsThePeriodicHann) {
    StereoStftProcessor p(2048, 512);
    const auto w = p.window();
    ASSERT_EQ(w.size(), 2048u);
    EXPECT_EQ(w[0], 0.0f);
    // sin²(π·n/N) is 0 at n=0, 1 at N/2 and 0.5 at N/4.
    EXPECT_NEAR(w[1024], 1.0f, 1e-7f);
    EXPECT_NEAR(w[512], 0.5f, 1e-6f);
    for (size_t n = 0; n < w.size(); ++n) {
        const long double s = std::sin(std::numbers::pi_v<long double> * n / 2048);
        ASSERT_NEAR(w[n], static_cast<float>(s * s), 5e-7f) << n;
    }
    // The mean of sin⁴ over a full period is 3/8, so the sum of squares is 2048·3/8 = 768.
    float power = -0.0f;
    for (float v : w) power += v * v;
    EXPECT_NEAR(power, 768.0f, 1e-3f);
}

TEST(Stft, RejectsSizesThatAreNotPowersOfTwoAndAZeroHop) {
    struct Case { uint64_t size, hop; const char* message; };
    // The size is checked before the hop, so {3000, 0} reports the size. A size of 0 also counts
    // as not a power of two.
    for (const auto c : {Case{3000, 512, "STFT size must be a power of two"},
                         Case{0, 512, "STFT size must be a power of two"},
                         Case{3000, 0, "STFT size must be a power of two"},
                         Case{2048, 0, "STFT hop size must be positive"}}) {
        try {
            StereoStftProcessor p(c.size, c.hop);
            // This line is reached only if the constructor returns instead of panicking.
            ADD_FAILURE() << "no failure for " << c.size << ", " << c.hop;
        } catch (const util::Panic& e) {
            EXPECT_STREQ(e.what(), c.message) << c.size << ", " << c.hop;
        }
    }
}

}  // namespace

TEST(Stft, ChannelsNearTheFloatRangeAlsoGetAFiniteScaledTransform) {
    // Left a quiet signal, right the same signal times 2^m, through one transform. Ordinary and
    // merely loud levels get no scaled copy; at levels where the bins overflow the copy is finite
    // and bit for bit the quiet bins times a power of two.
    const auto quiet = random_signal(8192 + 300, 21);
    // Each m is a power-of-two gain on the right channel. Up to 90, the bins fit in float; above
    // that, a scaled copy must appear.
    for (const int m : {0, 60, 90, 110, 126}) {
        SCOPED_TRACE(m);
        StereoStftProcessor s(8192, 512);
        // `ldexp` scales exactly by 2^m, so the right channel is the left one shifted in exponent
        // only.
        for (float x : quiet) s.push_sample(x, std::ldexp(x, m));
        const auto f = s.snapshot(0, 48000.0f);
        ASSERT_TRUE(f);
        EXPECT_EQ(f->left_exponent, 0);
        EXPECT_TRUE(f->left_scaled.empty());
        // A bin whose magnitude is not finite marks an overflow of the plain float output.
        const bool overflows = std::any_of(f->right.begin(), f->right.end(),
                                           [](std::complex<float> b) { return !std::isfinite(std::abs(b)); });
        if (m <= 90) {
            EXPECT_FALSE(overflows);
            EXPECT_EQ(f->right_exponent, 0);
            EXPECT_TRUE(f->right_scaled.empty());
            continue;
        }
        EXPECT_EQ(overflows, m == 126);  // 2^126 times a bin of ~2^10 is past the float range
        ASSERT_EQ(f->right_scaled.size(), f->left.size());
        // The scaled copy holds the true right bins times 2^-right_exponent. Since right =
        // left·2^m, that equals left·2^(m - right_exponent).
        const int shift = m - f->right_exponent;
        for (std::size_t k = 0; k < f->left.size(); ++k) {
            // Exact equality: the copy may differ from the quiet bins only in exponent, never in
            // mantissa.
            ASSERT_EQ(f->right_scaled[k].real(), std::ldexp(f->left[k].real(), shift)) << k;
            ASSERT_EQ(f->right_scaled[k].imag(), std::ldexp(f->left[k].imag(), shift)) << k;
        }
    }
}
