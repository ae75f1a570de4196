/*
 * Tests creating a Core Audio aggregate device around a process tap, the AggregateDevice and
 * IoProc handles that undo what they hold, and dictionary_from_pairs. Before each test the
 * OrvexAggregateDevice fixture creates a global tap that excludes nothing, reads its UID and
 * records the live Foundation object count, so tests can check that nothing they create is left
 * alive. Tests read the created device's description back to check its exact keys and values. They
 * inject failing statuses to check the reported errors and that no device remains, and they count
 * destroy, stop and unregister calls. OrvexIoProcHandle adds one device per test and a helper that
 * registers an IO proc, so each test sees only the calls its IoProc makes.
 */
#include <gtest/gtest.h>

#include "orvex/core_audio_device.hpp"
#include "orvex/tap.hpp"
#include "orvex/target.hpp"
#include "platform/coreaudio/hal.hpp"
#include "standin_fixture.hpp"

namespace {

using namespace orvex::core_audio_device;
using orvex::error::Error;
using Kind = ca::PlistValue::Kind;

// Holds one process tap per test; every test builds its aggregate device from this tap's UID.
class OrvexAggregateDevice : public orvex_test::StandIn {
protected:
    void SetUp() override {
        StandIn::SetUp();
        tap.emplace(orvex::tap::ProcessTap::create(orvex::target::TapDescriptionBuilder::global_excluding({}).build().value())
                        .value());
        uid = orvex::tap::tap_uid(tap->id()).value();
        // The baseline is taken after the tap exists, so objects owned by the tap are not counted
        // as leaks by later checks.
        objects_before = ca::live_counts().objc_objects;
    }
    void TearDown() override {
        // The tap is released before StandIn::TearDown runs, so its teardown happens while the
        // base fixture is still set up.
        tap.reset();
        StandIn::TearDown();
    }
    std::optional<orvex::tap::ProcessTap> tap;
    std::string uid;
    size_t objects_before = 0;
};

// Accepts only 36 characters with hyphens at positions 8, 13, 18 and 23 and upper-case hex digits
// elsewhere; for example "01234567-89AB-CDEF-0123-456789ABCDEF" passes, while the same text with
// any lower-case letter fails.
bool is_uuid_text(std::string_view s) {
    if (s.size() != 36) return false;
    for (size_t i = 0; i < s.size(); ++i) {
        bool hyphen = i == 8 || i == 13 || i == 18 || i == 23;
        char c = s[i];
        if (hyphen ? c != '-' : !((c >= '0' && c <= '9') || (c >= 'A' && c <= 'F'))) return false;
    }
    return true;
}

TEST_F(OrvexAggregateDevice, DescriptionHasTheFivePairsAndOneSubTap) {
    // Passing no drift quality leaves the "drift quality" key out of the sub-tap, as the key list
    // checked below shows.
    auto id = create_aggregate_device_for_tap_with_drift_quality(uid, std::nullopt);
    ASSERT_TRUE(id) << id.error().message();
    // The handle destroys the device when it leaves scope, as ReleaseDestroysAnOwnedDeviceOnce
    // counts.
    AggregateDevice device(*id, true);
    // Checked right after creation: every temporary Foundation object built for the description
    // must already be released.
    EXPECT_EQ(ca::live_counts().objc_objects, objects_before) << "every Foundation object made was released";

    auto d = ca::aggregate_description(*id).value();
    // The comparison is against an ordered vector, so both the key set and its order are fixed.
    EXPECT_EQ(d.keys(), (std::vector<std::string>{"name", "uid", "private", "taps", "tapautostart"}));
    EXPECT_EQ(d.find("name")->text, "orvex aggregate recorder");
    const std::string& device_uid = d.find("uid")->text;
    EXPECT_TRUE(device_uid.starts_with(kAggregateUidPrefix));
    // The part after the prefix must be upper-case UUID text, so the UID is the prefix followed by
    // a fresh identifier.
    EXPECT_TRUE(is_uuid_text(std::string_view(device_uid).substr(kAggregateUidPrefix.size()))) << device_uid;
    EXPECT_EQ(d.find("private")->kind, Kind::Bool);
    // Bool values are read as numbers: private is 1 and tapautostart is 0.
    EXPECT_EQ(d.find("private")->number, 1);
    EXPECT_EQ(d.find("tapautostart")->kind, Kind::Bool);
    EXPECT_EQ(d.find("tapautostart")->number, 0);
    ASSERT_EQ(d.find("taps")->items.size(), 1u);
    const auto& sub = d.find("taps")->items[0];
    EXPECT_EQ(sub.keys(), (std::vector<std::string>{"uid", "drift"}));
    EXPECT_EQ(sub.find("uid")->text, uid);
    EXPECT_EQ(sub.find("drift")->kind, Kind::Bool);
    EXPECT_EQ(sub.find("drift")->number, 1);
}

TEST_F(OrvexAggregateDevice, DriftQualityIsAddedWhenGivenEvenZero) {
    // A drift quality of zero still adds the key, so the presence of the optional decides and not
    // its value.
    auto id = create_aggregate_device_for_tap_with_drift_quality(uid, 0u);
    ASSERT_TRUE(id);
    AggregateDevice device(*id, true);
    const auto sub = ca::aggregate_description(*id)->find("taps")->items.at(0);
    EXPECT_EQ(sub.keys(), (std::vector<std::string>{"uid", "drift", "drift quality"}));
    EXPECT_EQ(sub.find("drift quality")->kind, Kind::UnsignedInt);
    EXPECT_EQ(sub.find("drift quality")->number, 0);
    EXPECT_EQ(ca::live_counts().objc_objects, objects_before);
}

TEST_F(OrvexAggregateDevice, EveryDeviceGetsAFreshUidUnderThePrefix) {
    // Two devices over the same tap are still given distinct UIDs.
    AggregateDevice a(create_aggregate_device_for_tap_with_drift_quality(uid, std::nullopt).value(), true);
    AggregateDevice b(create_aggregate_device_for_tap_with_drift_quality(uid, std::nullopt).value(), true);
    std::string ua = ca::aggregate_description(a.id())->find("uid")->text;
    std::string ub = ca::aggregate_description(b.id())->find("uid")->text;
    EXPECT_NE(ua, ub);
    EXPECT_TRUE(is_orvex_aggregate_device_uid(ua));
    EXPECT_TRUE(is_orvex_aggregate_device_uid(ub));
    std::string_view prefix = kAggregateUidPrefix;
    EXPECT_EQ(prefix.back(), '.');
    // Dropping the trailing dot makes the prefix itself unrecognised, so a UID must contain the
    // whole prefix including the dot.
    EXPECT_FALSE(is_orvex_aggregate_device_uid(prefix.substr(0, prefix.size() - 1)));
    EXPECT_FALSE(is_orvex_aggregate_device_uid(""));
    EXPECT_FALSE(is_orvex_aggregate_device_uid("BuiltInSpeakerDevice"));
    EXPECT_FALSE(is_orvex_aggregate_device_uid("DEV.ORVEX.AGGREGATE.X"));
}

TEST_F(OrvexAggregateDevice, CreationFailuresLeaveNoDevice) {
    // The injected status shows up in the message as its number and its four-character form.
    ca::inject({.call = ca::Call::CreateAggregateDevice, .status = coreaudio::kAudioHardwareIllegalOperationError});
    EXPECT_EQ(create_aggregate_device_for_tap_with_drift_quality(uid, std::nullopt).error().message(),
              "AudioHardwareCreateAggregateDevice failed with OSStatus 1852797029 ('nope')");
    ca::return_null_id(ca::Call::CreateAggregateDevice);
    // A creation call that succeeds but yields no object is reported as UnknownAudioObject naming
    // the call; the drift quality given does not change this.
    EXPECT_EQ(create_aggregate_device_for_tap_with_drift_quality(uid, 3u).error(),
              Error(orvex::error::UnknownAudioObject{"AudioHardwareCreateAggregateDevice"}));
    // A sub-tap UID that names no tap is refused by Core Audio.
    EXPECT_TRUE(create_aggregate_device_for_tap_with_drift_quality("no such tap", std::nullopt).error().get<orvex::error::CoreAudio>());
    // None of the three failed attempts may leave a device or a Foundation object behind.
    EXPECT_EQ(ca::live_counts().aggregate_devices, 0u);
    EXPECT_EQ(ca::live_counts().objc_objects, objects_before);
}

// The dictionary must keep its own references: the caller's values are released before the lookup,
// yet "two" is still found.
TEST_F(OrvexAggregateDevice, DictionaryHoldsItsOwnReferences) {
    {
        orvex::foundation::Object one = orvex::foundation::number_with_unsigned_int(1);
        orvex::foundation::Object two = orvex::foundation::string("two");
        const std::pair<std::string_view, coreaudio::id> pairs[] = {{"a", one.get()}, {"b", two.get()}};
        orvex::foundation::Object dictionary = dictionary_from_pairs(pairs);
        one.reset();
        two.reset();
        EXPECT_EQ(ca::live_counts().objc_objects, objects_before + 5);  // dictionary, two keys, two values
        auto value = orvex::foundation::send_owned(dictionary.get(), "objectForKey:", orvex::foundation::string("b").get());
        EXPECT_EQ(orvex::foundation::text_of(value.get()), "two");
    }
    // Leaving the scope releases the dictionary, its keys, its values and the looked-up value,
    // returning the count to the baseline.
    EXPECT_EQ(ca::live_counts().objc_objects, objects_before);
}

TEST_F(OrvexAggregateDevice, ReleaseDestroysAnOwnedDeviceOnce) {
    {
        AggregateDevice owned(create_aggregate_device_for_tap_with_drift_quality(uid, std::nullopt).value(), true);
        // The moved-from handle must not destroy the device; only the handle it was moved into
        // does.
        AggregateDevice moved(std::move(owned));
        AggregateDevice disowned(create_aggregate_device_for_tap_with_drift_quality(uid, std::nullopt).value(), true);
        // After disown() the handle destroys nothing, so the test destroys that device itself; a
        // status of 0 means success.
        disowned.disown();
        EXPECT_EQ(coreaudio::AudioHardwareDestroyAggregateDevice(disowned.id()), 0);
    }
    // Two destroy calls in all, one from the moved-into handle and one made directly, prove the
    // device is not destroyed twice.
    EXPECT_EQ(ca::calls_of(ca::Call::DestroyAggregateDevice).size(), 2u);
    EXPECT_EQ(ca::live_counts().aggregate_devices, 0u);
}

// An IO proc that touches no buffers and always returns 0; the tests only count the calls made
// around it.
coreaudio::OSStatus silent_proc(coreaudio::AudioObjectID, const coreaudio::AudioTimeStamp*,
                                const coreaudio::AudioBufferList*, const coreaudio::AudioTimeStamp*,
                                coreaudio::AudioBufferList*, const coreaudio::AudioTimeStamp*, void*) {
    return 0;
}

class OrvexIoProcHandle : public OrvexAggregateDevice {
protected:
    void SetUp() override {
        OrvexAggregateDevice::SetUp();
        ca::set_io_pacing({.frames_per_cycle = 512, .period = std::chrono::nanoseconds(0), .gated = true});
        // The device is created after the pacing is set and lives until TearDown resets it, ahead
        // of the base fixture.
        device.emplace(create_aggregate_device_for_tap_with_drift_quality(uid, std::nullopt).value(), true);
    }
    void TearDown() override {
        device.reset();
        OrvexAggregateDevice::TearDown();
    }
    // The two flags passed to IoProc decide what destroy() undoes: the tests show true,true stops
    // and then unregisters, false,true only unregisters, and false,false makes no call at all.
    IoProc make(bool start) {
        coreaudio::AudioDeviceIOProcID id = nullptr;
        EXPECT_EQ(coreaudio::AudioDeviceCreateIOProcID(device->id(), silent_proc, nullptr, &id), 0);
        if (start) { EXPECT_EQ(coreaudio::AudioDeviceStart(device->id(), id), 0); }
        // Clearing here drops the create and start calls, so proc_calls() later lists only what
        // the IoProc itself does.
        ca::clear_calls();
        return IoProc(id, device->id(), start, true);
    }
    // Lists each logged call by name, with " failed" appended whenever its status was nonzero.
    static std::vector<std::string> proc_calls() {
        std::vector<std::string> out;
        for (auto& c : ca::calls())
            out.push_back(std::string(ca::call_name(c.call)) + (c.status ? " failed" : ""));
        return out;
    }
    std::optional<AggregateDevice> device;
};

TEST_F(OrvexIoProcHandle, DestroyOfAnUnstartedProcUnregistersOnce) {
    ASSERT_TRUE(make(false).destroy());
    EXPECT_EQ(proc_calls(), (std::vector<std::string>{"AudioDeviceDestroyIOProcID"}));
    EXPECT_EQ(ca::live_counts().io_procs, 0u);
}

TEST_F(OrvexIoProcHandle, DestroyOfAStartedProcStopsThenUnregisters) {
    ASSERT_TRUE(make(true).destroy());
    EXPECT_EQ(proc_calls(), (std::vector<std::string>{"AudioDeviceStop", "AudioDeviceDestroyIOProcID"}));
    EXPECT_EQ(ca::live_counts().io_procs, 0u);
    // Stopping the only started proc leaves no IO thread running on the device.
    EXPECT_FALSE(ca::io_thread_running(device->id()));
}

TEST_F(OrvexIoProcHandle, FailedStopIsReportedAndRetriedOnceWithOneUnregistration) {
    // Only the first stop fails; destroy reports that error but stops once more and then
    // unregisters, leaving no proc behind.
    ca::inject({.call = ca::Call::DeviceStop, .status = coreaudio::kAudioHardwareIllegalOperationError});
    auto result = make(true).destroy();
    ASSERT_FALSE(result);
    EXPECT_EQ(result.error().message(), "AudioDeviceStop failed with OSStatus 1852797029 ('nope')");
    EXPECT_EQ(proc_calls(),
              (std::vector<std::string>{"AudioDeviceStop failed", "AudioDeviceStop", "AudioDeviceDestroyIOProcID"}));
    EXPECT_EQ(ca::live_counts().io_procs, 0u);
}

TEST_F(OrvexIoProcHandle, FailedUnregistrationIsReportedAndRetriedOnce) {
    // Both unregister attempts fail, so destroy returns the error, makes exactly two attempts and
    // never tries again.
    ca::inject({.call = ca::Call::DestroyIOProcID, .status = -1, .times = 2});
    auto result = make(false).destroy();
    ASSERT_FALSE(result);
    EXPECT_EQ(result.error(), Error(orvex::error::CoreAudio{"AudioDeviceDestroyIOProcID", {-1}}));
    EXPECT_EQ(proc_calls(),
              (std::vector<std::string>{"AudioDeviceDestroyIOProcID failed", "AudioDeviceDestroyIOProcID failed"}));
    EXPECT_EQ(ca::live_counts().io_procs, 1u);  // still registered with Core Audio: never retried again
}

TEST_F(OrvexIoProcHandle, ReleaseUndoesWhatIsStillSet) {
    { IoProc started = make(true); }
    EXPECT_EQ(proc_calls(), (std::vector<std::string>{"AudioDeviceStop", "AudioDeviceDestroyIOProcID"}));
    ca::clear_calls();
    {
        IoProc first = make(false);
        // The moved-from handle makes no call; only the moved-into handle unregisters, once.
        IoProc moved(std::move(first));
        ca::clear_calls();
    }
    EXPECT_EQ(proc_calls(), (std::vector<std::string>{"AudioDeviceDestroyIOProcID"}));
    ca::clear_calls();
    // A handle with a null id and both flags false has nothing to undo, so destroy succeeds
    // without any Core Audio call.
    ASSERT_TRUE(IoProc(nullptr, device->id(), false, false).destroy());
    EXPECT_TRUE(proc_calls().empty());
}

}  // namespace
