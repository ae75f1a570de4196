// Source records and discovery: application grouping, output-stream naming, input devices with
// trimmed names, the capture-target rule, and the whole list over the Core Audio stand-in and a
// fake input host.
#include <gtest/gtest.h>

#include "audio/macos_application_sources.hpp"
#include "audio/sources.hpp"
#include "orvex/core_audio_device.hpp"
#include "orvex/tap_description.hpp"
#include "platform/coreaudio/control.hpp"
#include "../support/fake_input_host.hpp"
#include "../support/recording_sink.hpp"

namespace ca = coreaudio::control;
using namespace audio;
using orvex::process::AudioProcess;

namespace {

AudioProcess proc(uint32_t object, int32_t pid, std::optional<std::string> bundle, std::string name, bool output) {
    AudioProcess p;
    p.object_id = object;
    p.pid = pid;
    p.bundle_id = std::move(bundle);
    p.name = std::move(name);
    p.is_running = true;
    p.is_running_output = output;
    return p;
}

// `std::get` throws when the record is not an application, so a wrong kind fails the test by
// exception rather than returning a bad reference.
const kind::Application& app_of(const AudioSourceInfo& s) { return std::get<kind::Application>(s.kind); }

class StandInWorld : public ::testing::Test {
protected:
    void SetUp() override { ca::reset(); }
    void TearDown() override { ca::reset(); }
};

}  // namespace

// The processes arrive as objects 31 then 12 and come out ascending, and only the helper plays
// output, yet the one grouped entry is still available.
TEST(ApplicationGrouping, TwoProcessesOfOneBundleGiveOneEntryWithSortedObjects) {
    auto list = application_sources({proc(31, 200, "com.example.player", "Player", false),
                                     proc(12, 201, "com.example.player", "Player Helper", true)},
                                    std::nullopt);
    ASSERT_EQ(list.size(), 1u);
    EXPECT_EQ(list[0].name, "Player");  // the first process names the group
    EXPECT_EQ(app_of(list[0]).process_objects, (std::vector<uint32_t>{12, 31}));
    EXPECT_EQ(app_of(list[0]).bundle_id, "com.example.player");
    EXPECT_EQ(list[0].identity, AudioSourceIdentity(identity::ApplicationBundle{"com.example.player"}));
    EXPECT_TRUE(list[0].available);
}

// A bundle given as an empty string is handled like a missing one, so both processes key by pid
// and stay separate. Only the placeholder name "Unknown" is replaced; a real name such as "tool"
// is kept.
TEST(ApplicationGrouping, EmptyBundleAndUnknownNameFallBackToProcessId) {
    auto list = application_sources({proc(5, 77, std::string(""), "Unknown", true), proc(6, 78, std::nullopt, "tool", true)},
                                    std::nullopt);
    ASSERT_EQ(list.size(), 2u);
    EXPECT_EQ(list[0].name, "Process 77");
    EXPECT_EQ(list[0].identity, AudioSourceIdentity(identity::ApplicationPid{77}));
    EXPECT_FALSE(app_of(list[0]).bundle_id.has_value());
    EXPECT_EQ(list[1].name, "tool");
}

// When a bundle is known, it, not the pid, stands in for the placeholder name.
TEST(ApplicationGrouping, BundleUnknownNameTakesTheBundleId) {
    auto list = application_sources({proc(5, 77, "org.example.synth", "Unknown", true)}, std::nullopt);
    ASSERT_EQ(list.size(), 1u);
    EXPECT_EQ(list[0].name, "org.example.synth");
}

// The input order is pid 20, pid 100, bundle, and the result is exactly reversed, which shows the
// ordering is by key text and not by input order or pid value.
TEST(ApplicationGrouping, KeysSortAsTextBundlesFirst) {
    auto list = application_sources({proc(1, 20, std::nullopt, "twenty", true), proc(2, 100, std::nullopt, "hundred", true),
                                     proc(3, 5, "zzz.last", "Z", true)},
                                    std::nullopt);
    ASSERT_EQ(list.size(), 3u);
    EXPECT_EQ(list[0].name, "Z");        // "bundle:..." before "pid:..."
    EXPECT_EQ(list[1].name, "hundred");  // "pid:100" < "pid:20"
    EXPECT_EQ(list[2].name, "twenty");
}

// A process that is not playing output is left out unless its identity is the one passed as
// selected; a different selection keeps nothing, and the kept entry still reads as available.
TEST(ApplicationGrouping, SilentApplicationStaysOnlyWhileSelected) {
    std::vector<AudioProcess> silent{proc(9, 300, "com.example.quiet", "Quiet", false)};
    EXPECT_TRUE(application_sources(silent, std::nullopt).empty());
    auto kept = application_sources(silent, identity::ApplicationBundle{"com.example.quiet"});
    ASSERT_EQ(kept.size(), 1u);
    EXPECT_TRUE(kept[0].available);
    EXPECT_TRUE(application_sources(silent, identity::ApplicationBundle{"com.example.other"}).empty());
}

// Two pids reporting the same object 4 under one bundle yield one object in the group, not two.
TEST(ApplicationGrouping, DuplicateObjectIdsAppearOnce) {
    auto list = application_sources({proc(4, 1, "b", "B", true), proc(4, 2, "b", "B", true)}, std::nullopt);
    ASSERT_EQ(list.size(), 1u);
    EXPECT_EQ(app_of(list[0]).process_objects, (std::vector<uint32_t>{4}));
}

// The separator is a middle dot between the device name and the stream name; one stream, or a
// stream named like the device, gets no suffix, and no streams gives no entries.
TEST(OutputStreamNaming, SeparatorOnlyForSeveralDifferentlyNamedStreams) {
    struct Case {
        const char* label;
        std::vector<OutputStreamRecord> streams;
        std::vector<std::string> names;
    };
    const Case cases[] = {
        {"two named streams", {{"uid", 0, true, "Main"}, {"uid", 1, true, "Aux"}}, {"Desk \u00B7 Main", "Desk \u00B7 Aux"}},
        {"single stream", {{"uid", 0, true, "Whatever"}}, {"Desk"}},
        {"stream named like the device", {{"uid", 0, true, "Desk"}, {"uid", 1, true, "Aux"}}, {"Desk", "Desk \u00B7 Aux"}},
        {"no streams", {}, {}},
    };
    for (const auto& c : cases) {
        auto list = output_stream_sources("Desk", c.streams);
        std::vector<std::string> names;
        for (auto& s : list) names.push_back(s.name);
        EXPECT_EQ(names, c.names) << c.label;
    }
    // The stream's own index (3), not its position in the list (1), goes into both the kind and
    // the identity.
    auto list = output_stream_sources("Desk", {{"uid-7", 1, true, "Aux"}, {"uid-7", 3, true, "Main"}});
    EXPECT_EQ(list[1].kind, AudioSourceKind(kind::OutputDevice{"uid-7", 3, true}));
    EXPECT_EQ(list[1].identity, AudioSourceIdentity(identity::OutputDeviceStream{"uid-7", 3}));
}

// Only entries of the same kind are compared: outputs and inputs sharing "USB Audio" leave the
// input untouched, while same-kind duplicates take the id from their identity in brackets.
// Name-only identities have nothing to show, so they are numbered in list order.
TEST(DuplicateNames, EntriesOfOneKindThatReadAlikeAreToldApart) {
    auto input = [](std::string name, std::string id) {
        return AudioSourceInfo{std::move(name), kind::InputDevice{}, identity::InputDevice{std::move(id)}, true};
    };
    auto output = [](std::string name, std::string uid) {
        return AudioSourceInfo{std::move(name), kind::OutputDevice{uid, 0, true}, identity::OutputDeviceStream{uid, 0}, true};
    };
    auto unnamed = [](std::string name) {
        return AudioSourceInfo{name, kind::InputDevice{}, identity::InputDeviceName{name, name}, true};
    };
    std::vector<AudioSourceInfo> list{
        system_source(),
        output("USB Audio", "sink-a"),
        output("USB Audio", "sink-b"),
        input("USB Audio", "source-a"),  // another kind: told apart by its group already
        input("Headset", "mic-1"),
        input("Headset", "mic-2"),
        input("Webcam", "cam"),
        unnamed("Line"),  // nothing of its own tells them apart: numbered
        unnamed("Line"),
    };
    distinguish_duplicate_names(list);
    std::vector<std::string> names;
    for (const auto& s : list) names.push_back(s.name);
    EXPECT_EQ(names, (std::vector<std::string>{"All System Audio", "USB Audio [sink-a]", "USB Audio [sink-b]",
                                               "USB Audio", "Headset [mic-1]", "Headset [mic-2]", "Webcam",
                                               "Line (1)", "Line (2)"}));
}

// The cases cover no-break, ideographic, em and medium mathematical spaces with tab and newline;
// inner runs stay, and a string of only spaces trims to empty.
TEST(UnicodeTrim, WhiteSpaceOfEveryKindIsRemovedAtBothEnds) {
    struct Case {
        std::string in, out;
    };
    const Case cases[] = {
        {"  Mic  ", "Mic"},
        {"\u00A0Mic\u00A0", "Mic"},
        {"\u3000USB Mic\u3000\t\n", "USB Mic"},
        {"\u2003\u205FMic", "Mic"},
        {"Inner  space", "Inner  space"},
        {"   ", ""},
        {"", ""},
        {"\xFFMic ", "\xFFMic"},  // an invalid byte is kept, not taken for space
    };
    for (const auto& c : cases) EXPECT_EQ(trim_unicode_whitespace(c.in), c.out) << c.in;
}

// With an id, the identity carries the id; without one, the fallback identity keeps the untrimmed
// description beside the trimmed display name, and a device with no description yields no record
// at all.
TEST(InputDeviceInfo, TrimmedDisplayNameAndRawNameInTheFallbackIdentity) {
    fake_input::FakeDevice with_id({.description = "\u00A0 Studio In \u3000", .id = "alsa_input.studio"});
    auto a = device_info(with_id);
    ASSERT_TRUE(a);
    EXPECT_EQ(a->name, "Studio In");
    EXPECT_EQ(a->identity, AudioSourceIdentity(identity::InputDevice{"alsa_input.studio"}));

    fake_input::FakeDevice without_id({.description = "\u00A0 Studio In \u3000", .id = std::nullopt});
    auto b = device_info(without_id);
    ASSERT_TRUE(b);
    EXPECT_EQ(b->name, "Studio In");
    EXPECT_EQ(b->identity,
              AudioSourceIdentity(identity::InputDeviceName{"\u00A0 Studio In \u3000", "Studio In"}));

    fake_input::FakeDevice unreadable({.description = std::nullopt});
    EXPECT_FALSE(device_info(unreadable));
}

// Each of the first three devices is dropped for a different reason: no input support, an
// aggregate id of the program's own, and no readable description.
TEST(InputDeviceSources, SkipsNonInputOwnAggregatesAndUnreadableDevices) {
    std::vector<std::shared_ptr<input::InputDevice>> devices{
        std::make_shared<fake_input::FakeDevice>(fake_input::DeviceScript{.description = "Out only", .id = "o"}),
        std::make_shared<fake_input::FakeDevice>(fake_input::DeviceScript{.description = "Agg", .id = "dev.orvex.aggregate.1"}),
        std::make_shared<fake_input::FakeDevice>(fake_input::DeviceScript{.description = std::nullopt, .id = "x"}),
        std::make_shared<fake_input::FakeDevice>(fake_input::DeviceScript{.description = "Mic", .id = "m"}),
    };
    // Input support is switched off after construction by reaching the fake's script through the
    // shared pointer; every other device keeps its default.
    static_cast<fake_input::FakeDevice&>(*devices[0]).script_.supports_input = false;
    auto list = input_device_sources(devices);
    std::vector<std::string> names;
    for (auto& s : list) names.push_back(s.name);
    EXPECT_EQ(names, (std::vector<std::string>{"Mic"}));
}

class CaptureTarget : public StandInWorld {};

// Every case runs twice, with the tap description's bundle-ID method reported present and absent,
// and the assertion below confirms the switch took effect before comparing.
TEST_F(CaptureTarget, TruthTable) {
  for (const bool bundle_taps : {true, false}) {
    ca::set_instance_method_available("CATapDescription", "setBundleIDs:", bundle_taps);
    ASSERT_EQ(orvex::tap_description::bundle_id_taps_supported(), bundle_taps);
    AudioSourceInfo sys = system_source();
    AudioSourceInfo sys_gone = sys;
    sys_gone.available = false;
    AudioSourceInfo app{"A", kind::Application{{1, 2}, "com.a"}, identity::ApplicationBundle{"com.a"}, true};
    AudioSourceInfo app_moved = app;
    std::get<kind::Application>(app_moved.kind).process_objects = {3};
    AudioSourceInfo pid_app{"P", kind::Application{{5}, std::nullopt}, identity::ApplicationPid{9}, true};
    AudioSourceInfo pid_moved = pid_app;
    std::get<kind::Application>(pid_moved.kind).process_objects = {6};
    AudioSourceInfo pid_gone = pid_app;
    pid_gone.available = false;
    AudioSourceInfo dev{"D", kind::OutputDevice{"u", 0, true}, identity::OutputDeviceStream{"u", 0}, true};

    struct Case {
        const char* label;
        const AudioSourceInfo& a;
        const AudioSourceInfo& b;
        bool same;
    };
    // Only a bundle application whose process objects changed depends on the switch: with bundle
    // taps the bundle is the target, without them the objects are. A change in availability makes
    // two records different in every case.
    const Case cases[] = {
        {"record and its copy", sys, sys, true},
        {"availability changed", sys, sys_gone, false},
        {"different identities", sys, dev, false},
        {"bundle app, other processes", app, app_moved, bundle_taps},
        {"pid app, same processes", pid_app, pid_app, true},
        {"pid app, other processes", pid_app, pid_moved, false},
        {"pid app, availability changed", pid_app, pid_gone, false},
    };
    for (const auto& c : cases) EXPECT_EQ(c.a.has_same_capture_target(c.b), c.same) << c.label << " " << bundle_taps;
  }
}

class SourceList : public StandInWorld {};

// One output-playing process with a running application name, one idle process, one speakers
// device set as default output with a single stream, and one input device whose name carries
// spaces at both ends.
TEST_F(SourceList, SectionsInOrderOverTheStandInAndTheInputHost) {
    fake_input::ScopedHost host;
    host->add({.description = " Line In ", .id = "line"});
    ca::add_process({.pid = 4242, .bundle_id = std::optional<std::string>("com.example.music"), .is_running = 1,
                     .is_running_output = 1});
    ca::add_running_application(4242, "Music", "com.example.music");
    ca::add_process({.pid = 4243, .bundle_id = std::optional<std::string>("com.example.idle"), .is_running = 1,
                     .is_running_output = 0});
    auto speakers = ca::add_device({.uid = "spk", .name = std::optional<std::string>("Speakers"),
                                    .output_streams = std::vector<ca::StreamFixture>{{"Main", 0u, ca::float32_format(48000, 2)}},
                                    .input_streams = std::vector<ca::StreamFixture>{}});
    ca::set_default_device(coreaudio::kAudioHardwarePropertyDefaultOutputDevice, speakers);

    auto list = list_audio_sources_retaining(std::nullopt);
    std::vector<std::string> names;
    for (auto& s : list) names.push_back(s.name);
    // The sections come in order: system, applications, output devices, inputs. The idle process
    // is absent, the one-stream device takes the bare device name, and the input name is trimmed.
    EXPECT_EQ(names, (std::vector<std::string>{"All System Audio", "Music", "Speakers", "Line In"}));
    EXPECT_EQ(list[0].kind, AudioSourceKind(kind::System{}));

    // Selecting the idle bundle brings it back as a fifth entry, and it lands at index 1 before
    // "Music" because "com.example.idle" sorts before "com.example.music" as text.
    auto with_idle = list_audio_sources_retaining(identity::ApplicationBundle{"com.example.idle"});
    ASSERT_EQ(with_idle.size(), 5u);
    EXPECT_EQ(with_idle[1].identity, AudioSourceIdentity(identity::ApplicationBundle{"com.example.idle"}));
}

// Failing property-size reads on the system object, a hundred times over, makes both the
// application and the output-device discovery fail, while the fake host fails input enumeration.
// The list still holds the system source, and exactly two warnings are logged.
TEST_F(SourceList, EnumerationFailuresOnlyShortenTheListWithWarnings) {
    fake_input::ScopedHost host;
    host->enumeration_error = "host down";
    ScopedLogRecorder log;
    ca::inject({.call = ca::Call::GetPropertyDataSize, .status = coreaudio::kAudioHardwareUnspecifiedError, .times = 100,
                .object = coreaudio::kAudioObjectSystemObject});
    auto list = list_audio_sources_retaining(std::nullopt);
    ASSERT_EQ(list.size(), 1u);
    EXPECT_EQ(list[0].name, "All System Audio");
    auto records = log.records();
    auto has_prefix = [&](const std::string& prefix) {
        return std::ranges::any_of(records, [&](const std::string& r) { return r.starts_with(prefix); });
    };
    EXPECT_TRUE(has_prefix("auralith::audio|warning|Could not discover Core Audio applications: "));
    EXPECT_TRUE(has_prefix("auralith::audio|warning|Could not discover Core Audio output devices: "));
    EXPECT_EQ(records.size(), 2u) << "the input host's failure is silent";
}
