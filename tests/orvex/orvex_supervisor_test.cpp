/*
 * Tests the capture supervisor. capture_supervisor_loop runs on its own thread: it takes event
 * bits from a shared SupervisorSignal, re-reads the tap format, the tap list and the device's
 * liveness, and records only the first failure in a shared CaptureControl, waking readers through
 * its pipe. capture_supervisor_listener maps property selectors to those bits and writes one wake
 * byte per burst; a ListenerClient guards it, and retiring the client waits for calls in progress.
 * CaptureSupervisor::start validates the tap and device, registers five listeners and undoes them
 * if one fails, and stop removes them. The last test drives a whole TapCapture through each system
 * event.
 */
#include <gtest/gtest.h>

#include <cstring>
#include <thread>

#include "orvex/capture/supervisor.hpp"
#include "orvex/capture/tap_capture.hpp"
#include "orvex/target.hpp"
#include "standin_fixture.hpp"

namespace {

using namespace orvex::capture;
using namespace std::chrono_literals;
using coreaudio::fourcc;
using orvex::error::Error;
using orvex::events::ListenerClient;

// A global tap that excludes no processes. Both value() calls expect creation to succeed.
orvex::tap::ProcessTap make_tap() {
    return orvex::tap::ProcessTap::create(orvex::target::TapDescriptionBuilder::global_excluding({}).build().value())
        .value();
}

// Each control gets its own wake pipe, so wake bytes from different tests never mix.
std::shared_ptr<CaptureControl> new_control() {
    return std::make_shared<CaptureControl>(orvex::wake::WakePipe::create().value());
}

// The supervisor loop on its own thread, fed event bits by hand.
class LoopHarness {
public:
    // Members initialise in declaration order, so signal_ and control exist before thread_ starts
    // the loop with them; thread_ must stay declared last.
    LoopHarness(uint32_t tap, uint32_t device, orvex::audio_format::AudioFormat format)
        : signal_(std::make_shared<SupervisorSignal>(orvex::wake::WakePipe::create().value())),
          control(new_control()),
          thread_(capture_supervisor_loop, tap, device, format, signal_, control) {}
    ~LoopHarness() { finish(); }

    // Delivers the bits as one notification would and waits until the loop has taken them.
    void deliver(uint32_t bits) {
        // fetch_or returns the previous bits, so only the delivery that finds pending empty writes
        // a wake byte, matching the listener. The spin ends once the loop has taken the bits and
        // reset pending to 0.
        if (signal_->pending.fetch_or(bits) == 0) signal_->wake.signal();
        while (signal_->pending.load() != 0) std::this_thread::yield();
    }
    // Stops the loop; every delivered notification has been handled when this returns.
    void finish() {
        // Returns at once if the loop has already been joined, because the destructor calls this
        // again after a test has finished.
        if (!thread_.joinable()) return;
        // The stop bit is delivered like any event, so bits delivered earlier are taken first.
        // join waits for the loop to exit.
        deliver(kSupervisorStop);
        thread_.join();
    }
    // Decodes the atomic state word into a status such as "Running" or "Failed(FormatChanged)".
    std::string status() const { return CaptureStatus::of_state(control->state.load()).debug(); }

private:
    std::shared_ptr<SupervisorSignal> signal_;

public:
    std::shared_ptr<CaptureControl> control;

private:
    std::thread thread_;
};

class OrvexSupervisorConcurrency : public orvex_test::StandIn {
protected:
    // Creates a tap with a 48 kHz stereo format, lists it in the system's tps# list and marks the
    // device live with livn = 1. These are the conditions every check in the loop passes.
    void SetUp() override {
        StandIn::SetUp();
        ca::set_io_pacing({.frames_per_cycle = 512, .period = 0ns, .gated = true});
        tap = ca::create_object(ca::ObjectKind::Tap);
        device = ca::create_object(ca::ObjectKind::AggregateDevice);
        ca::set_property_format(tap, ca::global_address(fourcc("tfmt")), start_format);
        ca::set_property_u32_list(coreaudio::kAudioObjectSystemObject, ca::global_address(fourcc("tps#")), {tap});
        ca::set_property_u32(device, ca::global_address(fourcc("livn")), 1);
    }
    // The format the loop and start are given; a tap whose tfmt differs from it counts as
    // FormatChanged.
    const coreaudio::AudioStreamBasicDescription start_format = ca::float32_format(48000.0, 2);
    uint32_t tap = 0, device = 0;
};

// world changes the objects before bits are delivered; status is the expected result once the loop
// has finished.
struct EventCase {
    const char* label;
    std::function<void(uint32_t tap, uint32_t device)> world;
    uint32_t bits;
    const char* status;
};

TEST_F(OrvexSupervisorConcurrency, EachEventIsCheckedAgainstTheWorld) {
    // Object 1 is kAudioObjectSystemObject; emptying its tps# list makes the tap vanish.
    auto remove_tap = [](uint32_t tap, uint32_t) { ca::set_property_u32_list(1, ca::global_address(fourcc("tps#")), {}); };
    const EventCase cases[] = {
        {"description changed, same format", [](uint32_t, uint32_t) {}, kTapFormatChanged, "Running"},
        {"format changed",
         [](uint32_t tap, uint32_t) { ca::set_property_format(tap, ca::global_address(fourcc("tfmt")), ca::float32_format(44100.0, 2)); },
         kTapFormatChanged, "Failed(FormatChanged)"},
        {"format unreadable", [](uint32_t tap, uint32_t) { ca::destroy_object(tap); }, kTapFormatChanged,
         "Failed(TapUnavailable)"},
        {"tap list changed, tap still there", [](uint32_t, uint32_t) {}, kTapListChanged, "Running"},
        {"tap vanished", remove_tap, kTapListChanged, "Failed(TapUnavailable)"},
        {"tap list unreadable",
         [](uint32_t, uint32_t) { ca::inject({.call = ca::Call::GetPropertyData, .status = -1, .selector = fourcc("tps#")}); },
         kTapListChanged, "Failed(TapUnavailable)"},
        {"service restarted", [](uint32_t, uint32_t) {}, kServiceRestarted, "Failed(CoreAudioServiceRestarted)"},
        {"device alive", [](uint32_t, uint32_t) {}, kDeviceAliveChanged, "Running"},
        {"device dead", [](uint32_t, uint32_t d) { ca::set_property_u32(d, ca::global_address(fourcc("livn")), 0); },
         kDeviceAliveChanged, "Failed(AggregateDeviceUnavailable)"},
        {"liveness of the wrong size",
         [](uint32_t, uint32_t d) { ca::set_property_bytes(d, ca::global_address(fourcc("livn")), std::vector<uint8_t>(8, 1)); },
         kDeviceAliveChanged, "Failed(AggregateDeviceUnavailable)"},
        {"device gone", [](uint32_t, uint32_t d) { ca::destroy_object(d); }, kDeviceAliveChanged,
         "Failed(AggregateDeviceUnavailable)"},
        {"tap list and restart, tap vanished", remove_tap, kTapListChanged | kServiceRestarted, "Failed(TapUnavailable)"},
        {"all four, format changed and device dead",
         [](uint32_t tap, uint32_t d) {
             // With all four bits set (0xF is their union, as the listener test shows) and two
             // real failures, FormatChanged is recorded. The tap list and restart case likewise
             // records TapUnavailable, so within one batch these checks come before liveness and
             // restart.
             ca::set_property_format(tap, ca::global_address(fourcc("tfmt")), ca::float32_format(96000.0, 2));
             ca::set_property_u32(d, ca::global_address(fourcc("livn")), 0);
         },
         0xF, "Failed(FormatChanged)"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.label);
        // Runs SetUp again so each case gets a new tap and device, and the previous case's loop
        // has already been joined when its harness leaves scope.
        SetUp();
        LoopHarness loop(tap, device, {start_format});
        // The world changes before the bits arrive, so the loop sees the changed state when it
        // re-reads properties.
        c.world(tap, device);
        loop.deliver(c.bits);
        loop.finish();
        EXPECT_EQ(loop.status(), c.status);
    }
}

// Three failing events arrive one after another; the state keeps the first failure.
TEST_F(OrvexSupervisorConcurrency, TheFirstFailureStays) {
    LoopHarness loop(tap, device, {start_format});
    ca::set_property_format(tap, ca::global_address(fourcc("tfmt")), ca::float32_format(44100.0, 2));
    loop.deliver(kTapFormatChanged);
    loop.deliver(kServiceRestarted);
    ca::set_property_u32(device, ca::global_address(fourcc("livn")), 0);
    loop.deliver(kDeviceAliveChanged);
    loop.finish();
    EXPECT_EQ(loop.status(), "Failed(FormatChanged)");
    // Only the failure that was recorded wrote a byte to the control's pipe.
    EXPECT_TRUE(loop.control->wake.wait(0ns));
    EXPECT_FALSE(loop.control->wake.wait(0ns));
}

TEST_F(OrvexSupervisorConcurrency, ListenerMapsSelectorsAndWakesOncePerBurst) {
    auto signal = std::make_shared<SupervisorSignal>(orvex::wake::WakePipe::create().value());
    ListenerClient<SupervisorSignal> client;
    client.signal = signal;
    const coreaudio::AudioObjectPropertyAddress addresses[] = {
        ca::global_address(fourcc("tdsc")), ca::global_address(fourcc("srst")), ca::global_address(fourcc("dev#"))};
    // tdsc maps to kTapFormatChanged, srst to kServiceRestarted, and dev# to no bit. The call
    // returns 0 regardless.
    EXPECT_EQ(capture_supervisor_listener(1, 3, addresses, &client), 0);
    EXPECT_EQ(signal->pending.load(), kTapFormatChanged | kServiceRestarted);
    EXPECT_EQ(capture_supervisor_listener(1, 1, &addresses[2], &client), 0);  // unrelated: nothing
    const coreaudio::AudioObjectPropertyAddress more[] = {ca::global_address(fourcc("tps#")), ca::global_address(fourcc("livn")),
                                                          ca::global_address(fourcc("tfmt"))};
    // tps#, livn and tfmt add the remaining bits. pending was already nonzero, so this call writes
    // no wake byte.
    capture_supervisor_listener(1, 3, more, &client);
    EXPECT_EQ(signal->pending.load(), 0xFu);
    EXPECT_TRUE(signal->wake.wait(0ns));
    EXPECT_FALSE(signal->wake.wait(0ns));  // one byte for the burst
    // A null address list or a null client returns 0 without touching the signal, and every call
    // leaves in_flight back at 0.
    EXPECT_EQ(capture_supervisor_listener(1, 1, nullptr, &client), 0);
    EXPECT_EQ(capture_supervisor_listener(1, 1, addresses, nullptr), 0);
    EXPECT_EQ(client.in_flight.load(), 0u);

    // Retiring sets the retired bit and releases the client's signal, so later calls return before
    // reading it.
    orvex::events::retire_listener_client<SupervisorSignal>(&client);
    signal->pending = 0;
    capture_supervisor_listener(1, 3, addresses, &client);  // a retired client returns at once
    EXPECT_EQ(signal->pending.load(), 0u);
    EXPECT_EQ(client.signal, nullptr);
}

TEST_F(OrvexSupervisorConcurrency, RetiringWaitsForACallInProgress) {
    auto signal = std::make_shared<SupervisorSignal>(orvex::wake::WakePipe::create().value());
    std::weak_ptr<SupervisorSignal> watch = signal;
    auto client = std::make_unique<ListenerClient<SupervisorSignal>>();
    client->signal = std::move(signal);
    // enter stands for a listener call that has not returned yet; it holds the signal until leave.
    ASSERT_TRUE(client->enter());  // a call is in progress
    std::atomic<bool> retired{false};
    std::thread retire([&] {
        orvex::events::retire_listener_client<SupervisorSignal>(client.get());
        retired = true;
    });
    while (!(client->in_flight.load() & orvex::events::kRetiredBit)) std::this_thread::yield();
    EXPECT_FALSE(client->enter());  // no new call gets in
    // A retire that did not wait for the call would have finished during this pause.
    std::this_thread::sleep_for(20ms);
    EXPECT_FALSE(retired.load());
    EXPECT_FALSE(watch.expired());  // the call still holds the signal
    // Leaving the last call lets retire finish, and only then is the signal released.
    client->leave();
    retire.join();
    EXPECT_TRUE(retired.load());
    EXPECT_TRUE(watch.expired());
}

TEST_F(OrvexSupervisorConcurrency, StartChecksTheTapAndDeviceThenListensToFiveProperties) {
    auto control = new_control();
    // Start is refused while the tap is missing from the system's tap list.
    ca::set_property_u32_list(1, ca::global_address(fourcc("tps#")), {});
    EXPECT_EQ(CaptureSupervisor::start(tap, device, {start_format}, control).error(), Error(orvex::error::TapNotFound{tap}));
    ca::set_property_u32_list(1, ca::global_address(fourcc("tps#")), {tap});
    // A device reporting livn = 0 is refused with this error.
    ca::set_property_u32(device, ca::global_address(fourcc("livn")), 0);
    EXPECT_EQ(CaptureSupervisor::start(tap, device, {start_format}, control).error(),
              Error(orvex::error::UnknownAudioObject{"AudioHardwareCreateAggregateDevice"}));
    // A two-byte livn value is refused: 4 bytes were expected and 2 were read.
    ca::set_property_bytes(device, ca::global_address(fourcc("livn")), {1, 0});
    EXPECT_EQ(CaptureSupervisor::start(tap, device, {start_format}, control).error(),
              Error(orvex::error::PropertySizeMismatch{device, fourcc("livn"), 4, 2}));
    ca::set_property_u32(device, ca::global_address(fourcc("livn")), 1);

    auto supervisor = CaptureSupervisor::start(tap, device, {start_format}, control);
    ASSERT_TRUE(supervisor) << supervisor.error().message();
    std::vector<std::pair<uint32_t, uint32_t>> listened;
    for (auto& l : ca::listeners()) listened.push_back({l.object, l.address.mSelector});
    // Listeners are registered in this order: tfmt and tdsc on the tap, tps# and srst on the
    // system object, livn on the device.
    EXPECT_EQ(listened, (std::vector<std::pair<uint32_t, uint32_t>>{{tap, fourcc("tfmt")},
                                                                     {tap, fourcc("tdsc")},
                                                                     {1, fourcc("tps#")},
                                                                     {1, fourcc("srst")},
                                                                     {device, fourcc("livn")}}));
    // A real notification through the stand-in's notification thread.
    ca::set_property_u32(device, ca::global_address(fourcc("livn")), 0);
    ca::notify(device, {ca::global_address(fourcc("livn"))});
    EXPECT_TRUE(control->wake.wait_readable(30s));  // the supervisor records the failure and wakes readers
    EXPECT_EQ(CaptureStatus::of_state(control->state.load()).debug(), "Failed(AggregateDeviceUnavailable)");
    // stop removes all five listeners, and a second stop still succeeds.
    ASSERT_TRUE(supervisor->stop());
    EXPECT_TRUE(ca::listeners().empty());
    EXPECT_TRUE(supervisor->stop());
}

TEST_F(OrvexSupervisorConcurrency, AThirdRegistrationFailureUndoesTheFirstTwo) {
    // skip 2 lets the tfmt and tdsc registrations through and fails the third with -3.
    ca::inject({.call = ca::Call::AddPropertyListener, .status = -3, .skip = 2});
    auto supervisor = CaptureSupervisor::start(tap, device, {start_format}, new_control());
    ASSERT_FALSE(supervisor);
    EXPECT_EQ(supervisor.error(), Error(orvex::error::CoreAudio{"AudioObjectAddPropertyListener", {-3}}));
    auto removed = ca::calls_of(ca::Call::RemovePropertyListener);
    ASSERT_EQ(removed.size(), 2u);
    // The two registrations that succeeded are removed in reverse order: tdsc, then tfmt.
    EXPECT_EQ(removed[0].selector, fourcc("tdsc"));
    EXPECT_EQ(removed[1].selector, fourcc("tfmt"));
    EXPECT_TRUE(ca::listeners().empty());
}

TEST_F(OrvexSupervisorConcurrency, FailedRemovalIsReportedAndTriedOnceMore) {
    auto supervisor = CaptureSupervisor::start(tap, device, {start_format}, new_control());
    ASSERT_TRUE(supervisor);
    // tps# removal fails twice and tfmt removal fails once. The first error, -4, is the one stop
    // reports.
    ca::inject({.call = ca::Call::RemovePropertyListener, .status = -4, .times = 2, .selector = fourcc("tps#")});
    ca::inject({.call = ca::Call::RemovePropertyListener, .status = -5, .selector = fourcc("tfmt")});
    ca::clear_calls();
    auto stopped = supervisor->stop();
    ASSERT_FALSE(stopped);
    EXPECT_EQ(stopped.error(), Error(orvex::error::CoreAudio{"AudioObjectRemovePropertyListener", {-4}}));
    std::vector<std::string> removals;
    // Each removal is logged as the selector's first character, taken from the top byte, with "!"
    // appended when it failed.
    for (auto& c : ca::calls_of(ca::Call::RemovePropertyListener))
        removals.push_back(std::string(1, char(c.selector >> 24)) + (c.status ? "!" : ""));
    // livn, srst, tps# (fails), tdsc, tfmt (fails); then one more try each, in list order, for tfmt
    // and tps# (which fails again).
    EXPECT_EQ(removals, (std::vector<std::string>{"l", "s", "t!", "t", "t!", "t", "t!"}));
    EXPECT_EQ(ca::listeners().size(), 1u);  // tps# stays registered; its client keeps its signal
}

class OrvexSupervisedCaptureConcurrency : public orvex_test::StandIn {
protected:
    void SetUp() override {
        StandIn::SetUp();
        // Gated pacing keeps the IO thread from running cycles unless a test releases them.
        ca::set_io_pacing({.frames_per_cycle = 512, .period = 0ns, .gated = true});
    }
};

TEST_F(OrvexSupervisedCaptureConcurrency, CaptureEndsOnEachSystemEvent) {
    const std::pair<const char*, std::function<void(const TapCapture&)>> events[] = {
        {"Failed(FormatChanged)", [](const TapCapture& c) { ca::change_tap_format(*c.tap_id(), ca::float32_format(44100.0, 2)); }},
        {"Failed(TapUnavailable)", [](const TapCapture& c) { ca::vanish_tap(*c.tap_id()); }},
        {"Failed(CoreAudioServiceRestarted)", [](const TapCapture&) { ca::restart_service(); }},
        {"Failed(AggregateDeviceUnavailable)", [](const TapCapture& c) { ca::kill_aggregate_device(*c.aggregate_device_id()); }},
    };
    for (auto& [expected, event] : events) {
        SCOPED_TRACE(expected);
        {
            // started holds the capture and its reader; both are destroyed at the end of the inner
            // block, before expect_baseline.
            auto started = TapCapture::start(make_tap(), {});
            ASSERT_TRUE(started) << started.error().message();
            auto& [capture, reader] = *started;
            event(capture);
            CaptureChunkBuffer buffer;
            // No chunk arrives with gated pacing, so the read returns false. It returns because
            // the recorded failure wakes the reader, not because of the 30 s timeout.
            EXPECT_FALSE(reader.read_chunk_timeout(buffer, 30s));  // the failure wakes the reader
            EXPECT_EQ(reader.status().debug(), expected);
            // Shutdown succeeds after a failure and leaves the recorded status unchanged.
            EXPECT_TRUE(capture.shutdown());
            EXPECT_EQ(reader.status().debug(), expected);
        }
        expect_baseline();
        // Restores the fixture state for the next event, since each iteration starts a new
        // capture.
        SetUp();
    }
}

}  // namespace
