#include "analysis/ear_split.hpp"

#include <gtest/gtest.h>

#include <atomic>
#include <cfenv>
#include <chrono>
#include <functional>
#include <stdexcept>
#include <string>
#include <thread>
#include <vector>

#include "platform/fp_control.hpp"
#include "platform/thread.hpp"
#include "util/log.hpp"
#include "util/panic.hpp"
#include "../support/recording_sink.hpp"

namespace {

using analysis::ear_split::EarSplitWorker;

std::string panic_text(const std::function<void()>& f) {
    try {
        f();
    } catch (const util::Panic& p) {
        return p.what();
    }
    return "<no panic>";
}

TEST(EarSplit, CreatedAndDroppedWithoutJobs) {
    for (int i = 0; i < 20; ++i) EarSplitWorker worker;
}

TEST(EarSplit, SecondHalfRunsOnNamedWorkerThread) {
    EarSplitWorker worker;
    std::thread::id first_id, second_id;
    std::string second_name;
    for (int round = 0; round < 3; ++round) {
        worker.run_pair([&] { first_id = std::this_thread::get_id(); },
                        [&] {
                            second_id = std::this_thread::get_id();
                            second_name = platform::current_thread_name();
                        });
        EXPECT_EQ(first_id, std::this_thread::get_id());
        EXPECT_NE(second_id, std::this_thread::get_id());
        // Linux allows 15 bytes: the name is shortened, not refused.
        EXPECT_EQ(second_name, "auralith-ear-sp");
    }
}

TEST(EarSplit, RightFailureReachesCallerAfterBothHalvesRan) {
    EarSplitWorker worker;
    bool left_done = false;
    EXPECT_THROW(worker.run_pair([&] { left_done = true; }, [] { throw std::runtime_error("right ear failed"); }),
                 std::runtime_error);
    EXPECT_TRUE(left_done);
    // The worker survives and serves the next job normally, with no stale failure.
    int right = 0;
    worker.run_pair([] {}, [&] { right = 7; });
    EXPECT_EQ(right, 7);
    // A panic on the worker travels with its fixed text.
    EXPECT_EQ(panic_text([&] { worker.run_pair([] {}, [] { util::panic("broken right"); }); }), "broken right");
}

TEST(EarSplit, LeftFailureWaitsForRightHalfAndWins) {
    EarSplitWorker worker;
    std::atomic<bool> left_threw{false};
    bool right_finished = false;
    try {
        worker.run_pair(
            [&] {
                left_threw = true;
                throw std::runtime_error("left");
            },
            [&] {
                while (!left_threw) std::this_thread::yield();
                // Give an unguarded caller time to unwind past this half's data.
                std::this_thread::sleep_for(std::chrono::milliseconds(20));
                right_finished = true;
                throw std::logic_error("right");  // dropped: the caller is already failing
            });
        FAIL() << "no failure";
    } catch (const std::runtime_error& e) {
        EXPECT_STREQ(e.what(), "left");
    }
    EXPECT_TRUE(right_finished);
    // The dropped right failure does not surface on the next job.
    EXPECT_NO_THROW(worker.run_pair([] {}, [] {}));
}

TEST(EarSplit, ReentryStopsWithFixedText) {
    EarSplitWorker worker;
    const std::string kText = "EarSplitWorker::run_pair re-entered while a job is in flight";
    // From the caller's own half, while the outer job is in flight.
    EXPECT_EQ(panic_text([&] { worker.run_pair([&] { worker.run_pair([] {}, [] {}); }, [] {}); }), kText);
    // From the worker's half: the stop is carried back to the caller.
    EXPECT_EQ(panic_text([&] { worker.run_pair([] {}, [&] { worker.run_pair([] {}, [] {}); }); }), kText);
    // From the caller's half after the worker has already finished its own half.
    std::atomic<bool> right_done{false};
    EXPECT_EQ(panic_text([&] {
                  worker.run_pair(
                      [&] {
                          while (!right_done.load()) std::this_thread::yield();
                          // Give the worker time to mark its job finished.
                          std::this_thread::sleep_for(std::chrono::milliseconds(20));
                          worker.run_pair([] {}, [] {});
                      },
                      [&] { right_done = true; });
              }),
              kText);
    int right = 0;
    worker.run_pair([] {}, [&] { right = 1; });
    EXPECT_EQ(right, 1);
}

TEST(EarSplit, JobEntryRunsOnlyOnce) {
    int runs = 0;
    auto f = [&] { ++runs; };
    analysis::ear_split::JobRecord<decltype(f)> record{f};
    analysis::ear_split::call_erased<decltype(f)>(&record);
    EXPECT_EQ(runs, 1);
    EXPECT_EQ(panic_text([&] { analysis::ear_split::call_erased<decltype(f)>(&record); }), "ear-split job ran twice");
    EXPECT_EQ(runs, 1);
}

// The worker installs the control state it was given, rather than relying on inheritance: a state
// different from the creating thread's must be the one the worker computes under.
TEST(EarSplit, WorkerInstallsGivenFloatingPointControl) {
    if (!platform::kFpControlSupported) GTEST_SKIP() << "no floating-point control word on this processor";
    const platform::FpControl creator = platform::capture_fp_control();
    // Rounding toward -inf, set through the C library so that it lands in the control word.
    const int rounding = std::fegetround();
    ASSERT_EQ(std::fesetround(FE_DOWNWARD), 0);
    const platform::FpControl round_down = platform::capture_fp_control();
    std::fesetround(rounding);
    ASSERT_NE(round_down, creator);
    for (platform::FpControl wanted :
         {platform::with_flush_to_zero(round_down, true), platform::with_flush_to_zero(creator, false)}) {
        EarSplitWorker worker(wanted);
        platform::FpControl seen;
        float tiny = 0.0f;
        worker.run_pair([] {}, [&] {
            seen = platform::capture_fp_control();
            volatile float a = 1e-30f;
            volatile float b = 1e-10f;
            tiny = a * b;  // a denormal result, flushed under flush-to-zero
        });
        EXPECT_EQ(seen, wanted);
        EXPECT_EQ(tiny == 0.0f, platform::flushes_to_zero(wanted));
        EXPECT_EQ(platform::capture_fp_control(), creator);
    }
}

TEST(EarSplit, DefaultWorkerAdoptsCreatorsFloatingPointControl) {
    if (!platform::kFpControlSupported) GTEST_SKIP() << "no floating-point control word on this processor";
    const platform::FpControl saved = platform::capture_fp_control();
    platform::install_fp_control(platform::with_flush_to_zero(saved, true));
    EarSplitWorker worker;
    platform::install_fp_control(saved);  // the creator changes its own state after the capture
    platform::FpControl seen;
    worker.run_pair([] {}, [&] { seen = platform::capture_fp_control(); });
    EXPECT_TRUE(platform::flushes_to_zero(seen));
}

TEST(EarSplit, QosRefusalIsOnlyAWarning) {
    auto sink = std::make_shared<RecordingSink>();
    util::log::shared_sinks()->add_sink(sink);
    platform::script_qos_error(13);
    {
        EarSplitWorker worker;
        int right = 0;
        worker.run_pair([] {}, [&] { right = 3; });  // the worker is past its start-up
        EXPECT_EQ(right, 3);
    }
    platform::script_qos_error(std::nullopt);
    util::log::shared_sinks()->remove_sink(sink);
    EXPECT_EQ(sink->records(), std::vector<std::string>{"auralith::analysis::ear_split|warning|"
                                                        "Could not set user-initiated QoS for DSP thread (error 13)"});
}

// Many short pairs in a row: each half writes only its own ear's data, and the right ear's result is
// visible to the caller as soon as run_pair returns.
TEST(EarSplitConcurrency, HundredThousandPairs) {
    EarSplitWorker worker;
    std::vector<uint64_t> left(4), right(4);
    uint64_t checked = 0;
    for (uint64_t i = 1; i <= 100000; ++i) {
        worker.run_pair([&] { for (auto& v : left) v = i; },
                        [&] { for (auto& v : right) v = i * 3 + 4; });
        for (size_t k = 0; k < 4; ++k) {
            if (left[k] != i || right[k] != i * 3 + 4) FAIL() << "pair " << i << " lane " << k;
        }
        ++checked;
    }
    EXPECT_EQ(checked, 100000u);
}

TEST(EarSplitConcurrency, FailuresInterleavedWithCleanPairs) {
    EarSplitWorker worker;
    int failures = 0;
    int right = 0;
    for (int i = 0; i < 2000; ++i) {
        try {
            worker.run_pair([] {}, [&, i] {
                right = i;
                if (i % 3 == 0) throw std::runtime_error("odd");
            });
        } catch (const std::runtime_error&) {
            ++failures;
        }
        ASSERT_EQ(right, i);
    }
    EXPECT_EQ(failures, 667);
}

}  // namespace
