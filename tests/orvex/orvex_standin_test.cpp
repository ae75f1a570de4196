// The Core Audio stand-in keeps the contracts the capture library relies on.
#include <gtest/gtest.h>
#include <malloc.h>

#include <atomic>
#include <cstring>
#include <thread>

#include "platform/coreaudio/hal.hpp"
#include "platform/coreaudio/mach_time.hpp"
#include "platform/coreaudio/objc_internal.hpp"
#include "standin_fixture.hpp"

namespace {

using namespace std::chrono_literals;
using namespace coreaudio;

// The IO thread writes these fields while the test thread reads them, hence the atomics.
// must_not_run is set only after a stop or destroy has returned, so any nonzero calls_after_end
// means the callback ran after that point.
struct ProcProbe {
    std::atomic<uint64_t> calls{0};
    std::atomic<bool> must_not_run{false};
    std::atomic<uint64_t> calls_after_end{0};
    std::atomic<uint32_t> buffers{0};
};

// Matches the IO procedure signature and always returns 0. client must be the ProcProbe passed at
// registration.
OSStatus probe_proc(AudioObjectID, const AudioTimeStamp*, const AudioBufferList* input, const AudioTimeStamp*,
                    AudioBufferList*, const AudioTimeStamp*, void* client) {
    auto* p = static_cast<ProcProbe*>(client);
    p->calls.fetch_add(1);
    // A null input list leaves the last recorded buffer count in place.
    if (input) p->buffers = input->mNumberBuffers;
    if (p->must_not_run.load()) p->calls_after_end.fetch_add(1);
    return 0;
}

class StandInDevices : public orvex_test::StandIn {
protected:
    // Creates a global stereo tap that excludes an empty process list and stores its id in tap. It
    // then creates an aggregate device whose description names that tap's uid. Failures are only
    // EXPECTed, so a failing create yields device 0 and the test goes on.
    AudioObjectID make_device() {
        id description = nullptr;
        {
            // A tap and an aggregate device built the way Core Audio's clients build them.
            id processes = empty_array();
            id tap_description = objc_msgSend(objc_msgSend(class_as_object(objc_getClass("CATapDescription")),
                                                           sel_registerName("alloc")),
                                              sel_registerName("initStereoGlobalTapButExcludeProcesses:"), processes);
            // Every object allocated here is released once it has been passed on, balancing its
            // alloc/init.
            objc_release(processes);
            EXPECT_EQ(AudioHardwareCreateProcessTap(tap_description, &tap), 0);
            objc_release(tap_description);
            description = aggregate_description_for(ca::tap_info(tap)->uid);
        }
        AudioObjectID device = 0;
        EXPECT_EQ(AudioHardwareCreateAggregateDevice(description, &device), 0);
        objc_release(description);
        return device;
    }
    static id empty_array() {
        id a = objc_msgSend(class_as_object(objc_getClass("NSArray")), sel_registerName("alloc"));
        // A nil object pointer with count 0 builds an empty array.
        return objc_msgSend(a, sel_registerName("initWithObjects:count:"), static_cast<const void*>(nullptr), 0ul);
    }
    static id string(const char* s) {
        id a = objc_msgSend(class_as_object(objc_getClass("NSString")), sel_registerName("alloc"));
        // The length comes from strlen, so the terminating zero is not part of the string.
        return objc_msgSend(a, sel_registerName("initWithBytes:length:encoding:"), static_cast<const void*>(s),
                            std::strlen(s), NSUTF8StringEncoding);
    }
    // Consumes one reference to every key and value, releasing each after the dictionary has been
    // built. Only keys.size() is passed, so values must have at least as many entries.
    static id dictionary(std::vector<id> keys, std::vector<id> values) {
        id a = objc_msgSend(class_as_object(objc_getClass("NSDictionary")), sel_registerName("alloc"));
        id d = objc_msgSend(a, sel_registerName("initWithObjects:forKeys:count:"), static_cast<const void*>(values.data()),
                            static_cast<const void*>(keys.data()), keys.size());
        for (id k : keys) objc_release(k);
        for (id v : values) objc_release(v);
        return d;
    }
    // Builds {uid: "test.<tap uid>", taps: [{uid: <tap uid>}]}; a tap uid "abc" gives the
    // aggregate uid "test.abc".
    id aggregate_description_for(const std::string& tap_uid) {
        id sub = dictionary({string("uid")}, {string(tap_uid.c_str())});
        id a = objc_msgSend(class_as_object(objc_getClass("NSArray")), sel_registerName("alloc"));
        // &sub serves as a one-element object array.
        id taps = objc_msgSend(a, sel_registerName("initWithObjects:count:"), static_cast<const void*>(&sub), 1ul);
        objc_release(sub);
        return dictionary({string("uid"), string("taps")}, {string(("test." + tap_uid).c_str()), taps});
    }
    // Set by make_device; each test destroys the tap itself.
    AudioObjectID tap = 0;
};

TEST_F(StandInDevices, FaultsSkipThenFailTheGivenNumberOfCalls) {
    AudioObjectID device = make_device();
    ProcProbe probe;
    AudioDeviceIOProcID id = nullptr;
    ASSERT_EQ(AudioDeviceCreateIOProcID(device, probe_proc, &probe, &id), 0);
    // skip 1 lets the first start through, and times 2 makes the next two return -7. The fourth
    // call is past the fault, hence {0, -7, -7, 0}.
    ca::inject({.call = ca::Call::DeviceStart, .status = -7, .skip = 1, .times = 2});
    std::vector<OSStatus> results;
    for (int i = 0; i < 4; ++i) results.push_back(AudioDeviceStart(device, id));
    EXPECT_EQ(results, (std::vector<OSStatus>{0, -7, -7, 0}));
    EXPECT_EQ(AudioDeviceDestroyIOProcID(device, id), 0);
    EXPECT_EQ(AudioDeviceDestroyIOProcID(device, id), kAudioHardwareIllegalOperationError);
    EXPECT_EQ(AudioHardwareDestroyAggregateDevice(device), 0);
    EXPECT_EQ(AudioHardwareDestroyProcessTap(tap), 0);
    EXPECT_EQ(AudioHardwareDestroyProcessTap(tap), kAudioHardwareBadObjectError);
    expect_baseline();
}

TEST_F(StandInDevices, IoThreadDeliversTheTapFormat) {
    // The 44.1 kHz three-channel non-interleaved format becomes the default for taps created after
    // this call, so it must be set before make_device.
    ca::set_default_tap_format(ca::float32_format(44100.0, 3, false));
    // Gated pacing runs only the cycles released by allow_io_cycles, so the call count is exactly
    // 3 rather than at least 3.
    ca::set_io_pacing({.frames_per_cycle = 256, .period = 0ns, .gated = true});
    AudioObjectID device = make_device();
    ProcProbe probe;
    AudioDeviceIOProcID id = nullptr;
    ASSERT_EQ(AudioDeviceCreateIOProcID(device, probe_proc, &probe, &id), 0);
    ASSERT_EQ(AudioDeviceStart(device, id), 0);
    ca::allow_io_cycles(device, 3);
    ASSERT_TRUE(ca::wait_io_cycles(device, 3, 60s));
    EXPECT_EQ(probe.calls.load(), 3u);
    EXPECT_EQ(probe.buffers.load(), 3u);  // non-interleaved: one buffer per channel
    // The fault applies to the next delivered cycle, giving the probe a buffer list that no longer
    // matches the three-channel format.
    ca::inject_buffer_fault(device, ca::BufferFault::TooManyBuffers);
    ca::allow_io_cycles(device, 1);
    // wait_io_cycles takes a cumulative total, so 4 means the one extra cycle has run.
    ASSERT_TRUE(ca::wait_io_cycles(device, 4, 60s));
    EXPECT_EQ(probe.buffers.load(), 9u);
    EXPECT_EQ(AudioHardwareDestroyAggregateDevice(device), 0);  // ends the procedure with the device
    // The IO thread has already ended by the time destroying the device returns.
    EXPECT_FALSE(ca::io_thread_running(device));
}

class StandInConcurrency : public StandInDevices {};

TEST_F(StandInConcurrency, NoCallbackAfterStopOrDestroyReturns) {
    // Ungated pacing runs cycles continuously. Both procedures below are driven by the same device
    // thread.
    ca::set_io_pacing({.frames_per_cycle = 64, .period = 0ns, .gated = false});
    AudioObjectID device = make_device();
    ProcProbe a, b;
    AudioDeviceIOProcID ida = nullptr, idb = nullptr;
    ASSERT_EQ(AudioDeviceCreateIOProcID(device, probe_proc, &a, &ida), 0);
    ASSERT_EQ(AudioDeviceCreateIOProcID(device, probe_proc, &b, &idb), 0);
    ASSERT_EQ(AudioDeviceStart(device, ida), 0);
    ASSERT_EQ(AudioDeviceStart(device, idb), 0);
    ASSERT_TRUE(ca::wait_io_cycles(device, 50, 60s));

    ASSERT_EQ(AudioDeviceStop(device, ida), 0);
    // The flag is raised only after AudioDeviceStop has returned, so a callback in flight during
    // the stop is not counted. Only later calls count.
    a.must_not_run = true;
    uint64_t cycles = ca::io_cycles(device);
    ASSERT_TRUE(ca::wait_io_cycles(device, cycles + 200, 60s));  // b keeps the thread running
    EXPECT_EQ(a.calls_after_end.load(), 0u);

    ASSERT_EQ(AudioDeviceDestroyIOProcID(device, idb), 0);  // destroyed while started
    b.must_not_run = true;
    // With a stopped and the started b destroyed, nothing remains running, and the thread has
    // ended when destroy returns.
    EXPECT_FALSE(ca::io_thread_running(device));
    EXPECT_EQ(b.calls_after_end.load(), 0u);
    // A stopped procedure stays registered until it is destroyed.
    ASSERT_EQ(AudioDeviceDestroyIOProcID(device, ida), 0);
    EXPECT_EQ(AudioHardwareDestroyAggregateDevice(device), 0);
    EXPECT_EQ(AudioHardwareDestroyProcessTap(tap), 0);
    expect_baseline();
}

struct ListenerProbe {
    std::atomic<int> calls{0};
    std::atomic<uint32_t> last_selector{0};
    std::atomic<uint32_t> addresses{0};
    // Records which thread made the latest call, so the test can tell the notification thread from
    // its own.
    std::thread::id thread;
};

// Reads addresses[0], so it expects count to be at least 1.
OSStatus listener_proc(AudioObjectID, UInt32 count, const AudioObjectPropertyAddress* addresses, void* client) {
    auto* p = static_cast<ListenerProbe*>(client);
    p->thread = std::this_thread::get_id();
    p->addresses = count;
    p->last_selector = addresses[0].mSelector;
    p->calls.fetch_add(1);
    return 0;
}

TEST_F(StandInConcurrency, ListenersHearChangesOnTheNotificationThread) {
    ListenerProbe probe;
    const AudioObjectPropertyAddress devices = ca::global_address(kAudioHardwarePropertyDevices);
    ASSERT_EQ(AudioObjectAddPropertyListener(kAudioObjectSystemObject, &devices, listener_proc, &probe), 0);
    AudioObjectID device = make_device();  // creating an aggregate device changes the device list
    // Deliveries are asynchronous; flushing before each check makes the counts below final.
    ca::flush_notifications();
    EXPECT_EQ(probe.calls.load(), 1);
    EXPECT_NE(probe.thread, std::this_thread::get_id());
    EXPECT_EQ(probe.last_selector.load(), kAudioHardwarePropertyDevices);

    // A change set reaches a listener of any of its properties whole.
    ca::notify(kAudioObjectSystemObject, {ca::global_address(kAudioHardwarePropertyServiceRestarted), devices});
    // This set holds no address this listener registered for, so it causes no call.
    ca::notify(kAudioObjectSystemObject, {ca::global_address(kAudioHardwarePropertyServiceRestarted)});
    ca::flush_notifications();
    EXPECT_EQ(probe.calls.load(), 2);
    EXPECT_EQ(probe.addresses.load(), 2u);

    ASSERT_EQ(AudioObjectRemovePropertyListener(kAudioObjectSystemObject, &devices, listener_proc, &probe), 0);
    // Removing a listener that is no longer registered is refused.
    EXPECT_EQ(AudioObjectRemovePropertyListener(kAudioObjectSystemObject, &devices, listener_proc, &probe),
              kAudioHardwareIllegalOperationError);
    EXPECT_EQ(AudioHardwareDestroyAggregateDevice(device), 0);
    ca::flush_notifications();
    // Destroying the device after removal changes the device list but reaches no removed listener.
    EXPECT_EQ(probe.calls.load(), 2);
    // Simulates a call that arrives after removal. It runs on the calling thread, so the probe
    // records the test thread and the count becomes 3.
    EXPECT_EQ(ca::call_removed_listeners(kAudioObjectSystemObject, devices), 1u);  // a late call
    EXPECT_EQ(probe.calls.load(), 3);
    EXPECT_EQ(probe.thread, std::this_thread::get_id());
    // The result is not checked; the fixture only needs the tap gone.
    AudioHardwareDestroyProcessTap(tap);
}

TEST_F(StandInDevices, MachTimeFollowsTheScriptedClockAndTimebase) {
    // A scripted value fixes mach_absolute_time; nullopt returns to a running clock that never
    // goes backwards between two reads.
    ca::set_mach_time(1234);
    EXPECT_EQ(mach_absolute_time(), 1234u);
    ca::set_mach_time(std::nullopt);
    uint64_t a = mach_absolute_time(), b = mach_absolute_time();
    EXPECT_LE(a, b);
    mach_timebase_info_data_t info{};
    EXPECT_EQ(mach_timebase_info(&info), KERN_SUCCESS);
    EXPECT_EQ(info.numer, 1u);
    EXPECT_EQ(info.denom, 1u);
    // With timebase 125/3, host ticks convert to nanoseconds as ticks * 125 / 3.
    ca::set_mach_timebase(125, 3);
    EXPECT_EQ(mach_timebase_info(&info), KERN_SUCCESS);
    EXPECT_EQ(info.numer, 125u);
    EXPECT_EQ(info.denom, 3u);
    // The third argument is the status mach_timebase_info returns instead of KERN_SUCCESS.
    ca::set_mach_timebase(1, 1, 5);
    EXPECT_EQ(mach_timebase_info(&info), 5);
}

TEST(StandInRuntime, OverReleaseAndMessagesToDeallocatedObjectsStopTheProgram) {
    // The threadsafe style re-runs the test binary for each death statement, so the child starts
    // without other running threads.
    GTEST_FLAG_SET(death_test_style, "threadsafe");
    ca::reset();  // under the test controls deallocated instances are kept, so misuse is caught
    auto make = [] {
        id a = objc_msgSend(class_as_object(objc_getClass("NSUUID")), sel_registerName("alloc"));
        return objc_msgSend(a, sel_registerName("init"));
    };
    // After the first release deallocates the instance, a second release terminates the program
    // with the class name in the message.
    EXPECT_DEATH(
        {
            id u = make();
            objc_release(u);
            objc_release(u);
        },
        "release of deallocated instance of NSUUID");
    // Sending any message to the deallocated instance also terminates, naming the selector.
    EXPECT_DEATH(
        {
            id u = make();
            objc_release(u);
            objc_msgSend(u, sel_registerName("UUIDString"));
        },
        "message UUIDString sent to deallocated instance of NSUUID");
    id u = make();
    // An unknown selector on a live instance throws instead of terminating, so u is still released
    // afterwards.
    EXPECT_THROW(objc_msgSend(u, sel_registerName("noSuchMessage")), std::logic_error);
    objc_release(u);
}

// A program never calls the test controls: every source switch makes and drops objects, listeners
// and calls, and none of them may stay behind.
TEST(StandInRuntime, AProgramKeepsNoLogsListenersOrDeallocatedInstances) {
    // Clears both logs and switches observation off, so the runtime behaves as it would in a
    // program that never uses the test controls.
    ca::clear_calls();
    ca::clear_messages();
    runtime::set_observed(false);
    // uordblks is the number of heap bytes currently allocated.
    const auto heap_in_use = [] { return mallinfo2().uordblks; };
    const size_t before = heap_in_use();
    // 20000 alloc/init/release rounds must grow the heap by less than 256 << 10 = 262144 bytes.
    for (int i = 0; i < 20000; ++i) {
        id a = objc_msgSend(class_as_object(objc_getClass("NSUUID")), sel_registerName("alloc"));
        objc_release(objc_msgSend(a, sel_registerName("init")));
    }
    // Kept, twenty thousand instances and their log entries would hold megabytes.
    EXPECT_LT(heap_in_use() - before, size_t(256) << 10);

    ListenerProbe probe;
    const AudioObjectPropertyAddress devices = ca::global_address(kAudioHardwarePropertyDevices);
    ASSERT_EQ(AudioObjectAddPropertyListener(kAudioObjectSystemObject, &devices, listener_proc, &probe), 0);
    ASSERT_EQ(AudioObjectRemovePropertyListener(kAudioObjectSystemObject, &devices, listener_proc, &probe), 0);
    EXPECT_EQ(AudioObjectRemovePropertyListener(kAudioObjectSystemObject, &devices, listener_proc, &probe),
              kAudioHardwareIllegalOperationError);
    // Unlike the observed case, where one removed listener was still callable, nothing is kept
    // after removal here.
    EXPECT_EQ(ca::call_removed_listeners(kAudioObjectSystemObject, devices), 0u);
    EXPECT_TRUE(ca::calls().empty());
    EXPECT_TRUE(ca::messages().empty());

    // The test controls observe again from their reset on.
    ca::reset();
    id u = objc_msgSend(class_as_object(objc_getClass("NSUUID")), sel_registerName("alloc"));
    objc_release(objc_msgSend(u, sel_registerName("init")));
    // Observation resumes after reset, and this alloc, init and release sequence leaves two log
    // entries.
    EXPECT_EQ(ca::messages().size(), 2u);
}

}  // namespace
