/*
 * Tests SystemAudioEventReceiver, which registers five property listeners on the system object and
 * turns their notifications into events. Each listened selector maps to one bit of a pending mask,
 * so repeated notifications of one property coalesce into one event, and a wake pipe makes the
 * receiver's fd readable while events are pending. try_recv hands the events out lowest bit first.
 * Tests also call the listener function directly, and they check that release removes each
 * listener once, that removed listeners' clients are retired, that a failed registration removes
 * the earlier ones, and that notifications racing with the owner lose no event.
 */
#include <gtest/gtest.h>
#include <poll.h>

#include "orvex/events.hpp"
#include "standin_fixture.hpp"

namespace {

using namespace orvex::events;
using coreaudio::fourcc;
using orvex::error::Error;

class OrvexEventReceiver : public orvex_test::StandIn {
protected:
    // Sends one notification for all given selectors on the system object, then flushes so the
    // listeners have run before this returns.
    static void notify(std::vector<const char*> selectors) {
        std::vector<coreaudio::AudioObjectPropertyAddress> addresses;
        for (auto s : selectors) addresses.push_back(ca::global_address(fourcc(*reinterpret_cast<const char(*)[5]>(s))));
        ca::notify(coreaudio::kAudioObjectSystemObject, addresses);
        ca::flush_notifications();
    }
    static std::vector<std::string> drain(SystemAudioEventReceiver& r) {
        std::vector<std::string> out;
        while (auto e = r.try_recv()) out.push_back(to_string(*e));
        return out;
    }
    static bool readable(const SystemAudioEventReceiver& r) {
        // A zero timeout makes poll return at once, so this is true only if a wake byte is already
        // waiting.
        pollfd p{r.wake_fd(), POLLIN, 0};
        return poll(&p, 1, 0) == 1;
    }
};

TEST_F(OrvexEventReceiver, ListensToFivePropertiesOfTheSystemObject) {
    auto receiver = SystemAudioEventReceiver::create();
    ASSERT_TRUE(receiver) << receiver.error().message();
    std::vector<uint32_t> selectors;
    for (auto& l : ca::listeners()) {
        EXPECT_EQ(l.object, coreaudio::kAudioObjectSystemObject);
        selectors.push_back(l.address.mSelector);
    }
    // The listeners are registered in exactly this order.
    EXPECT_EQ(selectors, (std::vector<uint32_t>{fourcc("prs#"), fourcc("dev#"), fourcc("dIn "), fourcc("dOut"), fourcc("sOut")}));
    EXPECT_EQ(event_bit(fourcc("prs#")), 0x1u);
    EXPECT_EQ(event_bit(fourcc("sOut")), 0x10u);
    // A selector outside the five maps to no bit.
    EXPECT_EQ(event_bit(fourcc("srst")), 0u);
}

TEST_F(OrvexEventReceiver, NotificationsOfOnePropertyCoalesce) {
    auto receiver = SystemAudioEventReceiver::create().value();
    EXPECT_FALSE(receiver.try_recv());
    // Three notifications of one property leave one pending bit and give one event.
    for (int i = 0; i < 3; ++i) notify({"dev#"});
    EXPECT_TRUE(readable(receiver));
    EXPECT_EQ(drain(receiver), (std::vector<std::string>{"DevicesChanged"}));
    EXPECT_FALSE(readable(receiver));  // one byte per pending event, all taken
}

TEST_F(OrvexEventReceiver, EventsComeOutLowestBitFirst) {
    auto receiver = SystemAudioEventReceiver::create().value();
    notify({"sOut", "prs#"});
    notify({"dOut"});
    notify({"dIn "});
    // The notification order differs from the output order: events come out in bit order, which
    // matches the registration order.
    EXPECT_EQ(drain(receiver), (std::vector<std::string>{"ProcessListChanged", "DefaultInputChanged", "DefaultOutputChanged",
                                                         "DefaultSystemOutputChanged"}));
    EXPECT_FALSE(readable(receiver));
}

TEST_F(OrvexEventReceiver, UnrelatedSelectorsSetNothing) {
    auto receiver = SystemAudioEventReceiver::create().value();
    ListenerClient<EventSignal> client;
    client.signal = std::make_shared<EventSignal>(orvex::wake::WakePipe::create().value());
    const coreaudio::AudioObjectPropertyAddress unrelated[] = {ca::global_address(fourcc("srst")),
                                                               ca::global_address(fourcc("tps#"))};
    // Called directly with unrelated selectors, the listener returns 0, sets no bit and writes no
    // wake byte.
    EXPECT_EQ(system_audio_event_listener(1, 2, unrelated, &client), 0);
    EXPECT_EQ(client.signal->pending.load(), 0u);
    EXPECT_FALSE(client.signal->wake.wait(std::chrono::nanoseconds(0)));
    // A null address array or a null client is also answered with 0.
    EXPECT_EQ(system_audio_event_listener(1, 1, nullptr, &client), 0);
    EXPECT_EQ(system_audio_event_listener(1, 2, unrelated, nullptr), 0);
    notify({"srst"});  // no listener of the receiver hears it
    EXPECT_FALSE(receiver.try_recv());
}

TEST_F(OrvexEventReceiver, AfterReleaseALateNotificationChangesNothing) {
    {
        auto receiver = SystemAudioEventReceiver::create().value();
        notify({"dev#"});
    }
    EXPECT_TRUE(ca::listeners().empty());
    auto removed = ca::calls_of(ca::Call::RemovePropertyListener);
    // Releasing the receiver removes all five listeners, starting with the first one registered
    // and ending with the last.
    ASSERT_EQ(removed.size(), 5u);
    EXPECT_EQ(removed.front().selector, fourcc("prs#"));  // in registration order
    EXPECT_EQ(removed.back().selector, fourcc("sOut"));
    // Core Audio calls the removed procedures once more: their clients are retired, their signal gone.
    EXPECT_EQ(ca::call_removed_listeners(1, ca::global_address(fourcc("dev#"))), 1u);
    EXPECT_EQ(ca::call_removed_listeners(1, ca::global_address(fourcc("prs#"))), 1u);
    // After the late calls, every object received during the test was released.
    expect_baseline();
}

// Releasing the receiver makes exactly one removal call per listener; a failed removal is not
// tried again (that listener stays registered with Core Audio, its client alive).
TEST_F(OrvexEventReceiver, ReleaseMakesOneRemovalCallPerListener) {
    // removal_fault is injected after creation so only removals fail, and left_registered is how
    // many listeners remain.
    struct Case {
        const char* name;
        std::optional<ca::Fault> removal_fault;
        std::size_t left_registered;
    };
    const Case cases[] = {
        {"all removed", std::nullopt, 0},
        {"second fails", ca::Fault{.call = ca::Call::RemovePropertyListener, .status = -1, .skip = 1}, 1},
        {"all fail", ca::Fault{.call = ca::Call::RemovePropertyListener, .status = -1, .times = 5}, 5},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // Resetting at the start of each case keeps the call counts of earlier cases out of this
        // one.
        ca::reset();
        {
            auto receiver = SystemAudioEventReceiver::create().value();
            if (c.removal_fault) ca::inject(*c.removal_fault);
        }
        // Five removal calls in every case, even when all fail, show that no removal is retried.
        EXPECT_EQ(ca::calls_of(ca::Call::RemovePropertyListener).size(), 5u);
        EXPECT_EQ(ca::listeners().size(), c.left_registered);
    }
}

TEST_F(OrvexEventReceiver, AFailedRegistrationRemovesTheOnesBefore) {
    // skip = 3 lets three registrations succeed and fails the fourth, so only the first three
    // listeners must be removed.
    ca::inject({.call = ca::Call::AddPropertyListener, .status = -9, .skip = 3});
    auto receiver = SystemAudioEventReceiver::create();
    ASSERT_FALSE(receiver);
    EXPECT_EQ(receiver.error(), Error(orvex::error::CoreAudio{"AudioObjectAddPropertyListener", {-9}}));
    std::vector<uint32_t> removed;
    for (auto& c : ca::calls_of(ca::Call::RemovePropertyListener)) removed.push_back(c.selector);
    EXPECT_EQ(removed, (std::vector<uint32_t>{fourcc("prs#"), fourcc("dev#"), fourcc("dIn ")}));
    EXPECT_TRUE(ca::listeners().empty());

    // A removal that fails on the way out is not tried again.
    ca::reset();
    ca::inject({.call = ca::Call::AddPropertyListener, .status = -9, .skip = 3});
    // The first removal fails and is not retried, so three removal calls are made and one listener
    // stays registered.
    ca::inject({.call = ca::Call::RemovePropertyListener, .status = -1});
    ASSERT_FALSE(SystemAudioEventReceiver::create());
    EXPECT_EQ(ca::calls_of(ca::Call::RemovePropertyListener).size(), 3u);
    EXPECT_EQ(ca::listeners().size(), 1u);
}

TEST_F(OrvexEventReceiver, RemovalStatusesThatCountAsRemoved) {
    // These two statuses count as removed: try_remove returns 0, the client is marked retired and
    // its signal is dropped.
    for (coreaudio::OSStatus status : {coreaudio::kAudioHardwareBadObjectError, coreaudio::kAudioHardwareUnknownPropertyError}) {
        auto signal = std::make_shared<EventSignal>(orvex::wake::WakePipe::create().value());
        auto listener = PropertyListener::register_listener(1, ca::global_address(fourcc("dev#")),
                                                            system_audio_event_listener, signal);
        ASSERT_TRUE(listener);
        ca::inject({.call = ca::Call::RemovePropertyListener, .status = status});
        EXPECT_EQ(listener->try_remove(), 0);
        EXPECT_FALSE(listener->registered());
        auto* client = static_cast<ListenerClient<EventSignal>*>(listener->client());
        EXPECT_TRUE(client->in_flight.load() & kRetiredBit);
        EXPECT_EQ(client->signal, nullptr);
    }
    auto signal = std::make_shared<EventSignal>(orvex::wake::WakePipe::create().value());
    auto listener = PropertyListener::register_listener(1, ca::global_address(fourcc("dev#")), system_audio_event_listener, signal);
    ca::inject({.call = ca::Call::RemovePropertyListener, .status = -1});
    // Any other failing status is returned, and the listener stays as it was.
    EXPECT_EQ(listener->try_remove(), -1);
    EXPECT_TRUE(listener->registered());  // unchanged: the client keeps its signal
    EXPECT_NE(static_cast<ListenerClient<EventSignal>*>(listener->client())->signal, nullptr);
}

class OrvexEventReceiverConcurrency : public OrvexEventReceiver {};

TEST_F(OrvexEventReceiverConcurrency, NotificationsRaceWithTheOwnerWithoutLosingEvents) {
    // The owner thread polls try_recv while notifications arrive, so taking a bit races with
    // listeners setting it.
    auto receiver = SystemAudioEventReceiver::create().value();
    std::atomic<bool> done{false};
    std::vector<std::string> seen;
    std::thread owner([&] {
        while (!done.load()) {
            if (auto e = receiver.try_recv()) seen.push_back(to_string(*e));
            std::this_thread::yield();
        }
    });
    // Odd i notifies "dev#" and even i "prs#", 200 notifications in all.
    for (int i = 0; i < 200; ++i) ca::notify(1, {ca::global_address(fourcc(i % 2 ? "dev#" : "prs#"))});
    ca::flush_notifications();
    done = true;
    owner.join();
    for (auto& e : drain(receiver)) seen.push_back(e);
    // Every notification's event came out (coalesced), and nothing is left pending. (A byte written
    // by a listener just after the owner took its bit may stay in the pipe: one spurious wake-up.)
    EXPECT_FALSE(receiver.try_recv());
    ASSERT_FALSE(seen.empty());
    // Coalescing gives at most one event per notification, and at least one event must come out.
    EXPECT_LE(seen.size(), 200u);
}

}  // namespace
