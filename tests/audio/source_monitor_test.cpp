// The source monitor with an injected clock, discovery function and change events: when lists
// arrive, how bursts collapse, which results are dropped, what is logged, and that poll never
// waits for a discovery.
#include <gtest/gtest.h>

#include <condition_variable>
#include <mutex>

#include "../support/recording_sink.hpp"
#include "audio/source_monitor.hpp"

using namespace audio;
using namespace std::chrono_literals;
using Clock = AudioSourceMonitor::Clock;

namespace {

// Change events backed by a shared counter that the test raises directly. try_recv takes one event
// per call, and compare_exchange_weak reloads `v` on failure, so concurrent takers never push the
// count below zero.
struct FakeEvents : SourceChangeEvents {
    std::shared_ptr<std::atomic<int>> pending = std::make_shared<std::atomic<int>>(0);
    bool try_recv() override {
        int v = pending->load();
        while (v > 0)
            if (pending->compare_exchange_weak(v, v - 1)) return true;
        return false;
    }
};

// Discovery that records its calls; each list names the selection it was made for.
struct Discovery {
    // One entry per discovery, holding the selection that discovery was made for.
    std::vector<std::optional<AudioSourceIdentity>> calls;
    SourceMonitorHooks::Discover fn() {
        return [this](const std::optional<AudioSourceIdentity>& selected) {
            calls.push_back(selected);
            // The second entry is named "call N", where N counts this call, so a test can tell
            // which discovery produced a delivered list.
            return std::vector<AudioSourceInfo>{system_source(), {"call " + std::to_string(calls.size()), kind::System{}, identity::System{}, true}};
        };
    }
};

// Runs the worker body on the polling thread, so a discovery completes within the poll.
SourceMonitorHooks::Spawn inline_spawn() {
    // Runs the body synchronously and returns a default-constructed, non-joinable thread, so a
    // started discovery has already finished when the poll returns.
    return [](std::function<void()> body) -> std::expected<std::thread, std::string> {
        body();
        return std::thread();
    };
}

struct Harness {
    Discovery discovery;
    std::shared_ptr<std::atomic<int>> events;
    // A nonzero start point, so offsets such as t0 + 2s stay clear of the clock's epoch.
    Clock::time_point t0 = Clock::time_point{} + 100s;
    std::unique_ptr<AudioSourceMonitor> monitor;

    explicit Harness(bool with_events = true) {
        SourceMonitorHooks hooks;
        hooks.discover = discovery.fn();
        hooks.spawn = inline_spawn();
        if (with_events) {
            auto e = std::make_unique<FakeEvents>();
            events = e->pending;
            // std::function needs a copyable callable, so the unique_ptr sits in a shared holder.
            // The harness keeps only the shared counter, and the hook moves the events out, so
            // only its first call gets them.
            auto holder = std::make_shared<std::unique_ptr<FakeEvents>>(std::move(e));
            hooks.events = [holder]() -> std::expected<std::unique_ptr<SourceChangeEvents>, std::string> {
                return std::move(*holder);
            };
        } else {
            // The refusing hook makes the monitor run without change events.
            hooks.events = []() -> std::expected<std::unique_ptr<SourceChangeEvents>, std::string> {
                return std::unexpected(std::string("listener refused"));
            };
        }
        monitor = std::make_unique<AudioSourceMonitor>(t0, std::move(hooks));
    }
};

}  // namespace

// The 2000ms tick only starts a discovery; its list comes out at the following poll at 2016ms. The
// next tick falls at 4000ms, so nothing new starts between 2032ms and 3999ms.
TEST(SourceMonitor, FirstListTwoSecondsAfterCreationThenEveryPeriod) {
    Harness h;
    std::optional<AudioSourceIdentity> none;
    // The discovery started by the tick is received at the next poll.
    EXPECT_FALSE(h.monitor->poll(h.t0 + 1999ms, none));
    EXPECT_TRUE(h.discovery.calls.empty());
    EXPECT_FALSE(h.monitor->poll(h.t0 + 2000ms, none));
    EXPECT_EQ(h.discovery.calls.size(), 1u);
    auto list = h.monitor->poll(h.t0 + 2016ms, none);
    ASSERT_TRUE(list);
    EXPECT_EQ(list->at(1).name, "call 1");
    EXPECT_FALSE(h.monitor->poll(h.t0 + 2032ms, none));
    EXPECT_FALSE(h.monitor->poll(h.t0 + 3999ms, none));
    EXPECT_EQ(h.discovery.calls.size(), 1u);
    EXPECT_FALSE(h.monitor->poll(h.t0 + 4000ms, none));
    EXPECT_TRUE(h.monitor->poll(h.t0 + 4016ms, none));
    EXPECT_EQ(h.discovery.calls.size(), 2u);
}

// Ten pending events are all taken by one poll and start a single discovery, whose list is
// delivered at 116ms and not repeated at 132ms.
TEST(SourceMonitor, BurstOfEventsGivesOneDiscovery) {
    Harness h;
    h.events->store(10);
    EXPECT_FALSE(h.monitor->poll(h.t0 + 100ms, std::nullopt));
    EXPECT_EQ(h.discovery.calls.size(), 1u);
    EXPECT_EQ(h.events->load(), 0) << "all pending events taken at once";
    EXPECT_TRUE(h.monitor->poll(h.t0 + 116ms, std::nullopt));
    EXPECT_FALSE(h.monitor->poll(h.t0 + 132ms, std::nullopt));
    EXPECT_EQ(h.discovery.calls.size(), 1u);
}

// The list made for no selection finishes at 100ms. At 116ms the poll passes `app`, so that list
// is dropped and a discovery for `app` starts in the same poll; that discovery's list is "call 2".
TEST(SourceMonitor, ChangedSelectionDropsTheResultAndRediscoversAtOnce) {
    Harness h;
    AudioSourceIdentity app = identity::ApplicationPid{42};
    h.events->store(1);
    EXPECT_FALSE(h.monitor->poll(h.t0 + 100ms, std::nullopt));
    EXPECT_FALSE(h.monitor->poll(h.t0 + 116ms, app)) << "result for the old selection dropped";
    ASSERT_EQ(h.discovery.calls.size(), 2u);
    EXPECT_EQ(h.discovery.calls[1], std::optional(app));
    auto list = h.monitor->poll(h.t0 + 132ms, app);
    ASSERT_TRUE(list);
    EXPECT_EQ(list->at(1).name, "call 2");
}

// An event that is pending when the first result would be delivered drops that result and starts a
// second discovery, whose list arrives at 132ms.
TEST(SourceMonitor, EventOrTickDuringADiscoveryDropsItsResult) {
    Harness h;
    h.events->store(1);
    EXPECT_FALSE(h.monitor->poll(h.t0 + 100ms, std::nullopt));
    h.events->store(1);  // something changed while the discovery ran
    EXPECT_FALSE(h.monitor->poll(h.t0 + 116ms, std::nullopt));
    EXPECT_EQ(h.discovery.calls.size(), 2u);
    EXPECT_TRUE(h.monitor->poll(h.t0 + 132ms, std::nullopt));
}

// With the event hook refusing, exactly one warning is logged, and it carries the refusal text;
// the two-second tick still yields a list.
TEST(SourceMonitor, WithoutNotificationsItWarnsOnceAndStillDiscoversPeriodically) {
    ScopedLogRecorder log;
    Harness h(false);
    EXPECT_FALSE(h.monitor->has_events());
    EXPECT_FALSE(h.monitor->poll(h.t0 + 2s, std::nullopt));
    EXPECT_TRUE(h.monitor->poll(h.t0 + 2s + 16ms, std::nullopt));
    auto records = log.records();
    ASSERT_EQ(records.size(), 1u);
    EXPECT_EQ(records[0],
              "auralith::audio|warning|Core Audio source-change notifications unavailable (listener refused); using periodic discovery");
}

// The first spawn fails at 2s and the next attempt waits for the 4s tick. That attempt's discovery
// throws, so the worker ends without a result, and the poll at 4s + 16ms starts a third attempt at
// once.
TEST(SourceMonitor, WorkerThatDoesNotStartOrEndsWithoutAResultIsReported) {
    ScopedLogRecorder log;
    int attempts = 0;
    SourceMonitorHooks hooks;
    hooks.events = []() -> std::expected<std::unique_ptr<SourceChangeEvents>, std::string> { return std::make_unique<FakeEvents>(); };
    hooks.discover = [](const std::optional<AudioSourceIdentity>&) -> std::vector<AudioSourceInfo> {
        throw std::runtime_error("enumeration crashed");
    };
    hooks.spawn = [&](std::function<void()> body) -> std::expected<std::thread, std::string> {
        if (++attempts == 1) return std::unexpected(std::string("Resource temporarily unavailable"));
        body();
        return std::thread();
    };
    const auto t0 = Clock::time_point{} + 100s;
    AudioSourceMonitor monitor(t0, hooks);
    EXPECT_FALSE(monitor.poll(t0 + 2s, std::nullopt));
    EXPECT_FALSE(monitor.discovering());
    EXPECT_FALSE(monitor.poll(t0 + 3s, std::nullopt)) << "next attempt waits a period";
    EXPECT_EQ(attempts, 1);
    EXPECT_FALSE(monitor.poll(t0 + 4s, std::nullopt));
    EXPECT_EQ(attempts, 2);
    EXPECT_FALSE(monitor.poll(t0 + 4s + 16ms, std::nullopt)) << "closed without a message: a new discovery starts";
    EXPECT_EQ(attempts, 3);
    auto records = log.records();
    EXPECT_NE(std::ranges::find(records, "auralith::audio|warning|Could not start audio-source discovery: Resource temporarily unavailable"),
              records.end());
    EXPECT_NE(std::ranges::find(records, "auralith::audio|warning|Audio-source discovery worker stopped unexpectedly"),
              records.end());
}

// No spawn hook is set and discovery blocks until released, so the 100 frame-spaced polls
// returning false show that poll does not wait for a running discovery.
TEST(SourceMonitor, PollNeverWaitsForARunningDiscovery) {
    std::mutex m;
    std::condition_variable cv;
    bool release = false;
    std::atomic<int> started{0};
    SourceMonitorHooks hooks;
    hooks.events = []() -> std::expected<std::unique_ptr<SourceChangeEvents>, std::string> { return std::make_unique<FakeEvents>(); };
    hooks.discover = [&](const std::optional<AudioSourceIdentity>&) {
        ++started;
        std::unique_lock lock(m);
        cv.wait(lock, [&] { return release; });
        return std::vector<AudioSourceInfo>{system_source()};
    };
    const auto t0 = Clock::time_point{} + 100s;
    auto monitor = std::make_unique<AudioSourceMonitor>(t0, hooks);
    EXPECT_FALSE(monitor->poll(t0 + 2s, std::nullopt));
    for (int frame = 1; frame <= 100; ++frame) EXPECT_FALSE(monitor->poll(t0 + 2s + frame * 16ms, std::nullopt));
    EXPECT_TRUE(monitor->discovering());
    {
        std::lock_guard lock(m);
        release = true;
    }
    cv.notify_all();
    std::optional<std::vector<AudioSourceInfo>> list;
    // Up to 5000 polls, 1ms apart, wait for the released worker's list. The fixed time of 3.7s
    // stays before the 4s tick, so no second discovery starts and `started` stays 1.
    for (int i = 0; i < 5000 && !list; ++i) {
        list = monitor->poll(t0 + 2s + 1700ms, std::nullopt);
        if (!list) std::this_thread::sleep_for(1ms);
    }
    ASSERT_TRUE(list);
    EXPECT_EQ(started.load(), 1);
}

// The worker is released by another thread only after 20ms, while reset() is already running;
// `finished` being true afterwards shows destruction waited for the discovery to return.
TEST(SourceMonitor, DroppingTheMonitorWaitsForItsWorkerWithinABound) {
    std::atomic<bool> finished{false};
    std::mutex m;
    std::condition_variable cv;
    bool release = false;
    SourceMonitorHooks hooks;
    hooks.events = []() -> std::expected<std::unique_ptr<SourceChangeEvents>, std::string> { return std::make_unique<FakeEvents>(); };
    hooks.discover = [&](const std::optional<AudioSourceIdentity>&) {
        std::unique_lock lock(m);
        cv.wait(lock, [&] { return release; });
        finished = true;
        return std::vector<AudioSourceInfo>{};
    };
    const auto t0 = Clock::time_point{} + 100s;
    auto monitor = std::make_unique<AudioSourceMonitor>(t0, hooks);
    monitor->poll(t0 + 2s, std::nullopt);
    std::thread releaser([&] {
        std::this_thread::sleep_for(20ms);
        {
            std::lock_guard lock(m);
            release = true;
        }
        cv.notify_all();
    });
    monitor.reset();  // returns once the worker has ended: its state outlives nothing
    EXPECT_TRUE(finished.load());
    releaser.join();
}
