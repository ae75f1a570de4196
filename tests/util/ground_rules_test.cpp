/*
 * Tests shared helpers: numeric rounding, casting, ordering and NaN-aware comparison; float and
 * string formatting; error chains with context; panics; thread naming and per-thread priority; and
 * a heap setting that lets freed memory go back to the system.
 */
#include <gtest/gtest.h>
#include <unistd.h>

#include <algorithm>
#include <condition_variable>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <mutex>
#include <thread>
#include <cmath>
#include <limits>
#include <vector>

#include "platform/memory.hpp"
#include "platform/thread.hpp"
#include "util/error.hpp"
#include "util/numeric.hpp"
#include "util/panic.hpp"
#include "util/text.hpp"

namespace {

const float kNaN = std::numeric_limits<float>::quiet_NaN();
const float kInf = std::numeric_limits<float>::infinity();

TEST(Numeric, NintRoundsHalfAwayFromZero) {
    struct Case { double in, out; };
    // Exact halves go away from zero (2.5 → 3, not the ties-to-even 2), and 2.4999 shows that
    // anything short of a half rounds down.
    for (auto c : std::vector<Case>{{0.5, 1}, {1.5, 2}, {2.5, 3}, {-0.5, -1}, {-2.5, -3}, {2.4999, 2}, {-0.0, -0.0}}) {
        EXPECT_EQ(util::nint(c.in), c.out) << c.in;
    }
}

TEST(Numeric, SaturatingCastClampsAndMapsNaNToZero) {
    // NaN becomes 0, and the infinities saturate to the type's limits.
    EXPECT_EQ(util::saturating_cast<int32_t>(kNaN), 0);
    EXPECT_EQ(util::saturating_cast<int32_t>(kInf), std::numeric_limits<int32_t>::max());
    EXPECT_EQ(util::saturating_cast<int32_t>(-kInf), std::numeric_limits<int32_t>::min());
    EXPECT_EQ(util::saturating_cast<uint32_t>(-5.0f), 0u);
    EXPECT_EQ(util::saturating_cast<uint64_t>(1e30), std::numeric_limits<uint64_t>::max());
    // 2^32 is exact in double and in range for uint64, so it passes through unchanged.
    EXPECT_EQ(util::saturating_cast<uint64_t>(4294967296.0), 4294967296ull);
    // Casting truncates toward zero: -3.9 → -3.
    EXPECT_EQ(util::saturating_cast<int64_t>(-3.9), -3);
    EXPECT_EQ(util::saturating_cast<uint8_t>(255.9), 255);
    // 255.9 truncates to 255, while 256 is out of range and clamps to 255.
    EXPECT_EQ(util::saturating_cast<uint8_t>(256.0), 255);
    // `nint_to` rounds half away from zero before casting.
    EXPECT_EQ(util::nint_to<int32_t>(2.5), 3);
}

TEST(Numeric, TotalOrderSortsNaNAndSignedZero) {
    // In total order, a NaN with the sign bit sorts below -inf and a positive NaN above +inf, and
    // -0 sorts before +0.
    std::vector<float> v{1.0f, kNaN, -kInf, 0.0f, -0.0f, kInf, -kNaN, -1.0f};
    std::sort(v.begin(), v.end(), util::total_less<float>);
    EXPECT_TRUE(std::isnan(v[0]) && std::signbit(v[0]));
    EXPECT_EQ(v[1], -kInf);
    EXPECT_EQ(v[2], -1.0f);
    EXPECT_TRUE(v[3] == 0.0f && std::signbit(v[3]));
    EXPECT_TRUE(v[4] == 0.0f && !std::signbit(v[4]));
    EXPECT_EQ(v[5], 1.0f);
    EXPECT_EQ(v[6], kInf);
    EXPECT_TRUE(std::isnan(v[7]) && !std::signbit(v[7]));
}

TEST(Numeric, NanAwareMinMaxClamp) {
    // The non-NaN operand wins in either position.
    EXPECT_EQ(util::max_num(kNaN, 2.0f), 2.0f);
    EXPECT_EQ(util::max_num(2.0f, kNaN), 2.0f);
    EXPECT_EQ(util::min_num(kNaN, -2.0f), -2.0f);
    // One clamp passes NaN through; the other replaces it with the given fallback.
    EXPECT_TRUE(std::isnan(util::clamp_keep_nan(kNaN, 0.0f, 1.0f)));
    EXPECT_EQ(util::clamp_nan_to(kNaN, 0.0f, 1.0f, 0.5f), 0.5f);
    EXPECT_EQ(util::clamp_keep_nan(7.0f, 0.0f, 1.0f), 1.0f);
}

TEST(Text, DisplayAndDebugFloats) {
    struct Case { double v; bool is_f32; const char* display; const char* debug; };
    // Display form drops ".0" from whole numbers and debug form keeps it. Neither uses an
    // exponent, as 1e-7 shows.
    for (auto c : std::vector<Case>{
             {96.0, true, "96", "96.0"},
             {94.5, true, "94.5", "94.5"},
             {48000.0, true, "48000", "48000.0"},
             {0.1, true, "0.1", "0.1"},
             {0.1, false, "0.1", "0.1"},
             {150.0, false, "150", "150.0"},
             {std::nan(""), true, "NaN", "NaN"},
             {HUGE_VAL, true, "inf", "inf"},
             {-HUGE_VAL, false, "-inf", "-inf"},
             {1e-7, true, "0.0000001", "0.0000001"},
         }) {
        if (c.is_f32) {
            EXPECT_EQ(util::display_float(static_cast<float>(c.v)), c.display);
            EXPECT_EQ(util::debug_float(static_cast<float>(c.v)), c.debug);
        } else {
            EXPECT_EQ(util::display_float(c.v), c.display);
            EXPECT_EQ(util::debug_float(c.v), c.debug);
        }
    }
    // Debug strings are quoted, with the quote, backslash and newline escaped.
    EXPECT_EQ(util::debug_string("a\"b\\c\n"), "\"a\\\"b\\\\c\\n\"");
}

TEST(ErrorChain, ContextWrapsOutermostFirst) {
    util::Result<int> r = util::fail("No such file or directory (os error 2)");
    // Context wraps the existing error as the new outermost link.
    r = util::with_context(std::move(r), "read settings file `/x/settings.json`");
    ASSERT_FALSE(r);
    EXPECT_EQ(r.error().message(), "read settings file `/x/settings.json`");
    // `full` joins the links outermost first with ": ", while `message` gives only the outermost.
    EXPECT_EQ(r.error().full(), "read settings file `/x/settings.json`: No such file or directory (os error 2)");
    EXPECT_EQ(r.error().chain().size(), 2u);
}

TEST(Panic, CarriesFixedMessage) {
    try {
        util::panic("unsupported hop size");
        // FAIL runs only if `panic` returns.
        FAIL();
    } catch (const util::Panic& p) {
        EXPECT_STREQ(p.what(), "unsupported hop size");
    }
}

TEST(PlatformThread, NamesAreShortenedToTheLinuxLimit) {
    // Longer names are cut to 15 characters, leaving room for the terminating NUL in Linux's
    // 16-byte name limit.
    EXPECT_EQ(platform::thread_name_for_platform("auralith-ear-split"), "auralith-ear-sp");
    EXPECT_EQ(platform::thread_name_for_platform("short"), "short");
}

// Lowering the priority of the threads a step started: only those change, a thread they start
// afterwards inherits it, and the value stops at 19.
TEST(PlatformThread, LoweredThreadsYieldAndPassItOn) {
    // The ids are captured before the worker starts, so only the worker counts as started since
    // then.
    const auto before = platform::process_thread_ids();
    const auto self = platform::thread_nice(platform::ThreadId(gettid()));
    ASSERT_TRUE(self);
    // Skipping above 14 keeps self+4 at or below 18. The first lowering then shows plainly, and
    // the later one at 19 shows the cap.
    if (*self > 14) GTEST_SKIP() << "this process already runs at nice " << *self;
    std::mutex m;
    std::condition_variable cv;
    bool lowered = false, done = false;
    std::optional<int> child_nice;
    // The worker waits until its priority has been lowered, then starts a child to see whether the
    // child inherits the value.
    std::thread worker([&] {
        std::unique_lock lock(m);
        cv.wait(lock, [&] { return lowered; });
        std::thread child([&] { child_nice = platform::thread_nice(platform::ThreadId(gettid())); });
        child.join();
        done = true;
        cv.notify_all();
    });
    const auto started = platform::threads_started_since(before);
    ASSERT_EQ(started.size(), 1u);
    // The result counts the threads whose priority changed.
    EXPECT_EQ(platform::lower_thread_priority(started, 4), 1u);
    EXPECT_EQ(platform::thread_nice(started[0]), *self + 4);
    EXPECT_EQ(platform::thread_nice(platform::ThreadId(gettid())), self) << "the caller keeps its priority";
    // Adding 40 would pass 19, so the value stops there.
    EXPECT_EQ(platform::lower_thread_priority(started, 40), 1u);
    EXPECT_EQ(platform::thread_nice(started[0]), 19);
    {
        std::unique_lock lock(m);
        lowered = true;
        cv.notify_all();
        // Waiting for `done` ensures the child has run and recorded its value before the checks
        // below.
        cv.wait(lock, [&] { return done; });
    }
    worker.join();
    EXPECT_EQ(child_nice, 19);
    // After the join the worker's id no longer exists, so nothing is changed.
    EXPECT_EQ(platform::lower_thread_priority(started, 1), 0u) << "an ended thread is skipped";
}

double resident_mb() {
    // The VmRSS line holds the resident size in kB, and dividing by 1024 gives MB. If the line is
    // missing, the result is 0.
    std::ifstream status("/proc/self/status");
    std::string line;
    while (std::getline(status, line))
        if (line.starts_with("VmRSS:")) return std::stod(line.substr(6)) / 1024.0;
    return 0.0;
}

// A retired analyzer frees blocks of megabytes. The allocator's defaults would then let every
// arena keep twice that at its free end for good; the program's settings hand it back.
TEST(PlatformHeap, FreedMemoryGoesBackAfterALargeBlockCameAndWent) {
#if defined(__SANITIZE_ADDRESS__) || defined(__SANITIZE_THREAD__)
    GTEST_SKIP() << "a sanitizer's allocator replaces the one these settings tune";
#endif
    // The settings are applied before any of the allocations they must govern.
    platform::configure_heap();
    constexpr size_t kLarge = size_t(8) << 20, kPiece = size_t(512) << 10, kPieces = 32;
    char* large = static_cast<char*>(std::malloc(kLarge));
    ASSERT_NE(large, nullptr);
    // Writing every byte makes the pages resident before the block is freed, so the baseline is
    // taken after the large block has come and gone.
    std::memset(large, 1, kLarge);
    std::free(large);
    const double before = resident_mb();
    // A thread of its own, like an analyzer: 16 MB in pieces below the mapping threshold.
    std::thread([] {
        std::vector<char*> pieces;
        for (size_t i = 0; i < kPieces; ++i) {
            pieces.push_back(static_cast<char*>(std::malloc(kPiece)));
            std::memset(pieces.back(), 1, kPiece);
        }
        for (auto it = pieces.rbegin(); it != pieces.rend(); ++it) std::free(*it);
    }).join();
    // The baseline excludes the large block, so this measures only what the pieces left behind.
    EXPECT_LT(resident_mb() - before, 4.0) << "of 16 MB freed, no more than 4 MB may stay resident";
}

}  // namespace
