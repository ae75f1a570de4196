/*
 * Tests TapDescriptionBuilder, default_name, the bundle-ID support check and ProcessTap using the
 * StandIn fixture. build validates the TapTarget first and returns InvalidTapTarget before any
 * message is sent. A valid build sends alloc, one initializer chosen by target kind and the mono
 * or exclusive flags, then setters in a fixed order; tap_messages records these as strings.
 * ProcessTap::create hands a built description over and owns the resulting ID, which it destroys
 * once unless ownership was moved away or the tap was constructed unowned. expect_baseline at the
 * end of tests checks that the descriptions were released.
 */
#include <gtest/gtest.h>

#include <limits>

#include "orvex/tap.hpp"
#include "orvex/target.hpp"
#include "standin_fixture.hpp"

namespace {

using namespace orvex::target;
using orvex::error::Error;
using orvex::tap::ProcessTap;

class OrvexTapDescription : public orvex_test::StandIn {
protected:
    // The messages sent to the tap description class and its instances, as "selector(arguments)".
    static std::vector<std::string> tap_messages() {
        std::vector<std::string> out;
        for (auto& m : ca::messages())
            if (m.receiver == "CATapDescription") out.push_back(m.selector + "(" + m.arguments + ")");
        return out;
    }
};

struct ValidationCase {
    const char* label;
    TapTarget target;
    bool mono;
    const char* error;  // nullptr: builds
};

TEST_F(OrvexTapDescription, TargetsAreValidatedInOrder) {
    const char* unknown = "kAudioObjectUnknown is not a valid process object ID";
    const char* inclusive = "an inclusive device-stream tap requires at least one process object ID";
    // Rows also fix the check order. An input-only device stream with an empty UID reports the
    // output-stream rule first. A mono device stream with an inclusive empty list reports mono
    // first. A 0 among global exclusions is accepted, but a 0 in any device-stream list, inclusive
    // or exclusive, is rejected.
    const ValidationCase cases[] = {
        {"global, no processes", GlobalExcluding{}, false, nullptr},
        {"global excluding id 0", GlobalExcluding{{0, 5}}, false, nullptr},
        {"global mono", GlobalExcluding{{4}}, true, nullptr},
        {"processes empty", Processes{}, false, "a process tap must include at least one process object ID"},
        {"processes [0]", Processes{{0}}, false, unknown},
        {"processes [3, 0]", Processes{{3, 0}}, false, unknown},
        {"processes [3]", Processes{{3}}, true, nullptr},
        {"bundle empty list", BundleIds{}, false, "a bundle-ID tap requires at least one non-empty bundle ID"},
        {"bundle empty id", BundleIds{{"", "com.example"}}, false,
         "a bundle-ID tap requires at least one non-empty bundle ID"},
        {"device input stream, empty uid", DeviceStream{{1}, "", 0, false, false}, false,
         "device-targeted process taps require an output stream"},
        {"device empty uid", DeviceStream{{1}, "", 0, true, false}, false, "device UID cannot be empty"},
        {"device mono", DeviceStream{{}, "UID", 0, true, false}, true,
         "device-stream taps use the stream's native format and cannot be mixed to mono"},
        {"device inclusive empty", DeviceStream{{}, "UID", 0, true, false}, false, inclusive},
        {"device exclusive empty", DeviceStream{{}, "UID", 0, true, true}, false, nullptr},
        {"device inclusive [0]", DeviceStream{{0}, "UID", 0, true, false}, false, unknown},
        {"device exclusive [0]", DeviceStream{{0}, "UID", 0, true, true}, false, unknown},
        {"device inclusive [2]", DeviceStream{{2}, "UID", 1, true, false}, false, nullptr},
    };
    for (const auto& c : cases) {
        ca::clear_messages();
        auto built = TapDescriptionBuilder(c.target).mono(c.mono).build();
        if (c.error) {
            ASSERT_FALSE(built) << c.label;
            EXPECT_EQ(built.error(), Error(orvex::error::InvalidTapTarget{c.error})) << c.label;
            // A rejected target must fail before any message is sent, so it never allocates
            // anything that would need releasing.
            EXPECT_TRUE(ca::messages().empty()) << c.label << ": no class is consulted for an invalid target";
        } else {
            EXPECT_TRUE(built) << c.label << ": " << built.error().message();
        }
    }
    expect_baseline();
}

TEST_F(OrvexTapDescription, DefaultNamesAndOwnName) {
    EXPECT_EQ(default_name(GlobalExcluding{}), "orvex global capture");
    EXPECT_EQ(default_name(Processes{{1}}), "orvex process capture");
    // Bundle IDs are joined with ", " in list order.
    EXPECT_EQ(default_name(BundleIds{{"a.b", "c.d"}}), "orvex capture a.b, c.d");
    EXPECT_EQ(default_name(BundleIds{{"a.b"}}), "orvex capture a.b");
    EXPECT_EQ(default_name(DeviceStream{{}, "BuiltInSpeakerDevice", 0, true, true}),
              "orvex capture device BuiltInSpeakerDevice");

    // A later name() replaces an earlier one. Index 2 is the message after alloc and the
    // initializer.
    auto named = TapDescriptionBuilder::processes({3}).name("first").name("Auralith capture").build();
    ASSERT_TRUE(named);
    EXPECT_EQ(tap_messages().at(2), "setName:(\"Auralith capture\")");
}

TEST_F(OrvexTapDescription, InitializerThenNamePrivateMuteInOrder) {
    {
        auto built = TapDescriptionBuilder::processes({7, 9}).private_tap(true).mute_behavior(2).build();
        ASSERT_TRUE(built);
        EXPECT_EQ(tap_messages(), (std::vector<std::string>{
                                      "alloc()",
                                      "initStereoMixdownOfProcesses:([7, 9])",
                                      "setName:(\"orvex process capture\")",
                                      "setPrivate:(YES)",
                                      "setMuteBehavior:(2)",
                                  }));
        // The process array is made of one number per id, in order.
        std::vector<std::string> numbers;
        for (auto& m : ca::messages())
            if (m.receiver == "NSNumber") numbers.push_back(m.selector + " " + m.arguments);
        EXPECT_EQ(numbers, (std::vector<std::string>{"numberWithUnsignedInt: 7", "numberWithUnsignedInt: 9"}));
    }
    expect_baseline();

    // Global and process taps choose a stereo or mono initializer. Device-stream taps choose by
    // their last flag: false uses initWithProcesses, true uses initExcludingProcesses, and the
    // stream index is passed through.
    const std::pair<TapDescriptionBuilder, const char*> initializers[] = {
        {TapDescriptionBuilder::global_excluding({}), "initStereoGlobalTapButExcludeProcesses:([])"},
        {TapDescriptionBuilder::global_excluding({4}).mono(true), "initMonoGlobalTapButExcludeProcesses:([4])"},
        {TapDescriptionBuilder::processes({5}).mono(true), "initMonoMixdownOfProcesses:([5])"},
        {TapDescriptionBuilder::device_stream({6}, "DEV", 3, true, false),
         "initWithProcesses:andDeviceUID:withStream:([6], \"DEV\", 3)"},
        {TapDescriptionBuilder::device_stream({}, "DEV", 0, true, true),
         "initExcludingProcesses:andDeviceUID:withStream:([], \"DEV\", 0)"},
    };
    for (auto& [builder, expected] : initializers) {
        ca::clear_messages();
        // The table entries are const, so each one is copied before the rvalue-only build.
        TapDescriptionBuilder copy = builder;
        ASSERT_TRUE(std::move(copy).build());
        EXPECT_EQ(tap_messages().at(1), expected);
        // Five messages: alloc, initializer, name, private and mute, for every non-bundle target.
        EXPECT_EQ(tap_messages().size(), 5u);
    }
    expect_baseline();
}

TEST_F(OrvexTapDescription, BundleIdTapSetsIdsAndAlwaysSendsProcessRestore) {
    for (bool restore : {true, false}) {
        ca::clear_messages();
        auto built = TapDescriptionBuilder::bundle_ids({"com.a", "org.b"}, restore).build();
        ASSERT_TRUE(built) << built.error().message();
        // Bundle taps start from an empty process mixdown, then set the IDs and the restore flag
        // before the common name, private and mute setters. The default private and mute values
        // here are NO and 0.
        EXPECT_EQ(tap_messages(), (std::vector<std::string>{
                                      "alloc()",
                                      "initStereoMixdownOfProcesses:([])",
                                      "setBundleIDs:([\"com.a\", \"org.b\"])",
                                      std::string("setProcessRestoreEnabled:(") + (restore ? "YES" : "NO") + ")",
                                      "setName:(\"orvex capture com.a, org.b\")",
                                      "setPrivate:(NO)",
                                      "setMuteBehavior:(0)",
                                  }));
    }
    expect_baseline();
}

TEST_F(OrvexTapDescription, BundleIdTapNeedsAllFourMethods) {
    EXPECT_TRUE(orvex::tap_description::bundle_id_taps_supported());
    // Removes one method at a time and restores it at the end of each iteration, so each iteration
    // isolates a single missing method.
    for (const char* missing : {"bundleIDs", "setBundleIDs:", "isProcessRestoreEnabled", "setProcessRestoreEnabled:"}) {
        ca::set_instance_method_available("CATapDescription", missing, false);
        EXPECT_FALSE(orvex::tap_description::bundle_id_taps_supported()) << missing;
        auto built = TapDescriptionBuilder::bundle_ids({"com.a"}, false).build();
        ASSERT_FALSE(built);
        EXPECT_EQ(built.error().message(),
                  "bundle-ID process taps and process restoration requires macOS 26 or later");
        ca::set_instance_method_available("CATapDescription", missing, true);
    }
    EXPECT_TRUE(orvex::tap_description::bundle_id_taps_supported());
    expect_baseline();  // the description made before the test failed was released
}

TEST_F(OrvexTapDescription, DeviceStreamIndexMustFitNSInteger) {
    using orvex::tap_description::TapDescription;
    // 2^63, one above the largest long, which is rejected. One less is accepted.
    const size_t too_big = size_t(std::numeric_limits<long>::max()) + 1;
    auto built = TapDescriptionBuilder::device_stream({}, "DEV", too_big, true, true).build();
    ASSERT_FALSE(built);
    EXPECT_EQ(built.error().message(), "invalid tap target: device stream index 9223372036854775808 exceeds NSInteger::MAX");
    EXPECT_TRUE(TapDescriptionBuilder::device_stream({}, "DEV", too_big - 1, true, true).build());
    // The lower-level constructor enforces the non-empty UID rule on its own, without the builder.
    EXPECT_EQ(TapDescription::of_processes_for_device_stream({}, "", 0).error(),
              Error(orvex::error::InvalidTapTarget{"device UID cannot be empty"}));
    expect_baseline();
}

TEST_F(OrvexTapDescription, InitializerReturningNilReleasesEverything) {
    // A nil initializer becomes UnknownAudioObject naming the selector. The second case shows that
    // the device-stream initializer fails the same way.
    ca::fail_message("CATapDescription", "initStereoMixdownOfProcesses:");
    auto built = TapDescriptionBuilder::processes({1, 2}).build();
    ASSERT_FALSE(built);
    EXPECT_EQ(built.error(), Error(orvex::error::UnknownAudioObject{"initStereoMixdownOfProcesses:"}));
    ca::fail_message("CATapDescription", "initWithProcesses:andDeviceUID:withStream:");
    EXPECT_FALSE(TapDescriptionBuilder::device_stream({1}, "DEV", 0, true, false).build());
    expect_baseline();
}

class OrvexProcessTap : public OrvexTapDescription {};

TEST_F(OrvexProcessTap, CreateHandsTheDescriptionToCoreAudioAndReleaseDestroysOnce) {
    {
        // The name, private and mute settings and the process list must reach the created tap
        // unchanged, while mono stays false.
        auto tap = ProcessTap::create(
            TapDescriptionBuilder::processes({11, 12}).name("mine").private_tap(true).mute_behavior(1).build().value());
        ASSERT_TRUE(tap) << tap.error().message();
        EXPECT_TRUE(tap->owned());
        auto info = ca::tap_info(tap->id());
        ASSERT_TRUE(info);
        EXPECT_EQ(info->name, "mine");
        EXPECT_EQ(info->processes, (std::vector<uint32_t>{11, 12}));
        EXPECT_TRUE(info->is_private);
        EXPECT_EQ(info->mute_behavior, 1);
        EXPECT_FALSE(info->mono);

        auto uid = orvex::tap::tap_uid(tap->id());
        ASSERT_TRUE(uid);
        EXPECT_EQ(*uid, info->uid);

        // The moved-from tap reports owned() as false, so its destructor does not destroy the tap
        // again.
        ProcessTap moved = std::move(*tap);  // ownership moves; only one destroy in all
        EXPECT_FALSE(tap->owned());
    }
    EXPECT_EQ(ca::calls_of(ca::Call::DestroyProcessTap).size(), 1u);
    expect_baseline();

    { ProcessTap borrowed(12345, false); }
    EXPECT_EQ(ca::calls_of(ca::Call::DestroyProcessTap).size(), 1u);
}

TEST_F(OrvexProcessTap, CreateFailuresLeaveNothingBehind) {
    // A failing create reports the OSStatus in both numeric and four-character form. A null ID is
    // an error of its own, and since neither case created a tap, nothing is destroyed.
    ca::inject({.call = ca::Call::CreateProcessTap, .status = coreaudio::kAudioDevicePermissionsError});
    auto denied = ProcessTap::create(TapDescriptionBuilder::global_excluding({}).build().value());
    ASSERT_FALSE(denied);
    EXPECT_EQ(denied.error().message(), "AudioHardwareCreateProcessTap failed with OSStatus 560492391 ('!hog')");

    ca::return_null_id(ca::Call::CreateProcessTap);
    auto unknown = ProcessTap::create(TapDescriptionBuilder::global_excluding({}).build().value());
    ASSERT_FALSE(unknown);
    EXPECT_EQ(unknown.error().message(), "AudioHardwareCreateProcessTap returned kAudioObjectUnknown");
    EXPECT_TRUE(ca::calls_of(ca::Call::DestroyProcessTap).empty());
    expect_baseline();
}

TEST_F(OrvexProcessTap, UidReadFailures) {
    auto tap = ProcessTap::create(TapDescriptionBuilder::global_excluding({}).build().value()).value();
    // A null UID string gives NullObjectProperty with the tap ID and selector. Once the tap is
    // gone, the size read itself fails instead.
    ca::set_property_string(tap.id(), ca::global_address(coreaudio::kAudioTapPropertyUID), std::nullopt);
    EXPECT_EQ(orvex::tap::tap_uid(tap.id()).error(),
              Error(orvex::error::NullObjectProperty{tap.id(), coreaudio::kAudioTapPropertyUID}));
    ca::vanish_tap(tap.id());
    EXPECT_EQ(orvex::tap::tap_uid(tap.id()).error().message(),
              "AudioObjectGetPropertyDataSize failed with OSStatus 560947818 ('!obj')");
}

}  // namespace
