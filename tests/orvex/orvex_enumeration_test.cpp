/*
 * Tests listing audio devices and audio processes. Each test adds fixture devices, streams,
 * running applications or processes, may inject failing reads, and then checks which entries are
 * kept, the names and fallbacks they get, their streams, the order they come out in and the
 * default flags. A failed read of one property drops only the entry it belongs to, while a failed
 * read of the device list or the process list fails the whole listing. expect_baseline checks that
 * every object received during a listing was released. The sort order, full Unicode lower-casing,
 * default_device_id and read_audio_process are also tested directly.
 */
#include <gtest/gtest.h>

#include <cstring>

#include "orvex/audio_format.hpp"

#include "orvex/core_audio_device.hpp"
#include "orvex/device.hpp"
#include "orvex/foundation.hpp"
#include "orvex/process.hpp"
#include "standin_fixture.hpp"

namespace {

using namespace orvex::device;
using namespace orvex::process;
using coreaudio::fourcc;

// A 48 kHz, two-channel float format given to every stream that has a physical format.
const auto kFormat = ca::float32_format(48000.0, 2);

std::vector<std::string> names(const std::vector<AudioDevice>& devices) {
    std::vector<std::string> out;
    for (auto& d : devices) out.push_back(d.name);
    return out;
}

// Joins the name and pid, so processes with equal names can still be told apart in the expected
// order.
std::vector<std::string> names(const std::vector<AudioProcess>& processes) {
    std::vector<std::string> out;
    for (auto& p : processes) out.push_back(p.name + "/" + std::to_string(p.pid));
    return out;
}

class OrvexDevices : public orvex_test::StandIn {};

// A missing, null or empty name falls back to the UID, while an empty or missing UID drops the
// device entirely.
TEST_F(OrvexDevices, NamesFallBackToTheUidAndDevicesWithoutUidAreLeftOut) {
    ca::add_device({.uid = "uid-named", .name = std::optional<std::string>("Named")});
    ca::add_device({.uid = "uid-no-name"});                                      // no name property
    ca::add_device({.uid = "uid-null-name", .name = std::optional<std::string>()});  // a null string
    ca::add_device({.uid = "uid-empty-name", .name = std::optional<std::string>("")});
    ca::add_device({.uid = "", .name = std::optional<std::string>("Empty UID")});
    ca::add_device({.name = std::optional<std::string>("No UID")});
    auto devices = list_audio_devices();
    ASSERT_TRUE(devices) << devices.error().message();
    // The result is sorted by lower-cased name, and here "named" comes before the three "uid-..."
    // names.
    EXPECT_EQ(names(*devices), (std::vector<std::string>{"Named", "uid-empty-name", "uid-no-name", "uid-null-name"}));
    expect_baseline();  // every string received was released
}

TEST_F(OrvexDevices, AnUnreadableNameOrManufacturerLeavesOnlyThatDeviceOut) {
    auto broken_name = ca::add_device({.uid = "a", .name = std::optional<std::string>("A")});
    auto broken_maker = ca::add_device({.uid = "b", .name = std::optional<std::string>("B"), .manufacturer = std::optional<std::string>("M")});
    ca::add_device({.uid = "c", .name = std::optional<std::string>("C"), .manufacturer = std::optional<std::string>("")});
    ca::add_device({.uid = "d", .name = std::optional<std::string>("D")});
    // A's read fails at the size query and B's at the data query, so a failure at either step
    // drops only that device.
    ca::inject({.call = ca::Call::GetPropertyDataSize, .status = coreaudio::kAudioHardwareBadObjectError, .object = broken_name,
                .selector = fourcc("lnam")});
    ca::inject({.call = ca::Call::GetPropertyData, .status = -1, .object = broken_maker, .selector = fourcc("lmak")});
    auto devices = list_audio_devices().value();
    // C is kept although its manufacturer is empty, and D is kept with none.
    ASSERT_EQ(names(devices), (std::vector<std::string>{"C", "D"}));
    EXPECT_EQ(devices[0].manufacturer, std::optional<std::string>(""));  // an empty manufacturer stays
    EXPECT_EQ(devices[1].manufacturer, std::nullopt);                    // missing ('who?') is none
}

TEST_F(OrvexDevices, StreamsOfBothScopesWithTheirFallbacks) {
    auto device = ca::add_device({
        .uid = "dev",
        .name = std::optional<std::string>("Interface"),
        .output_streams = std::vector<ca::StreamFixture>{
            {.name = std::nullopt, .direction = 1, .physical_format = kFormat},   // reads as an input stream
            {.name = "Main Out", .direction = 0, .physical_format = kFormat},
            {.name = "No Format", .direction = 0, .physical_format = std::nullopt},  // left out
            {.name = std::nullopt, .direction = std::nullopt, .physical_format = kFormat},  // scope's default
        },
        .input_streams = std::vector<ca::StreamFixture>{{.name = "", .direction = 1, .physical_format = kFormat}},
    });
    auto devices = list_audio_devices().value();
    ASSERT_EQ(devices.size(), 1u);
    const auto& d = devices[0];
    std::vector<std::string> streams;
    for (auto& s : d.streams)
        streams.push_back(s.name + (s.is_output ? " out " : " in ") + std::to_string(s.index) + " " + s.device_uid + " " +
                          s.device_name);
    // Traced: the first output-list stream reads direction 1, so it is an input with the fallback
    // name "Input Stream 0"; "No Format" is dropped; the last stream has no direction, takes its
    // scope's output default and is named "Output Stream 3". Indexes are positions in the scope's
    // own list and are kept even after a dropped stream, and the empty input name also falls back.
    // Output-list streams come before input-list streams.
    EXPECT_EQ(streams, (std::vector<std::string>{"Input Stream 0 in 0 dev Interface", "Main Out out 1 dev Interface",
                                                 "Output Stream 3 out 3 dev Interface",
                                                 "Input Stream 0 in 0 dev Interface"}));
    // Only streams whose is_output is set are returned: "Main Out" and index 3.
    auto outputs = d.output_streams();
    ASSERT_EQ(outputs.size(), 2u);
    EXPECT_EQ(outputs[0]->name, "Main Out");
    EXPECT_EQ(outputs[1]->index, 3u);
    EXPECT_EQ(orvex::audio_format::AudioFormat{outputs[0]->physical_format}, orvex::audio_format::AudioFormat{kFormat});

    // An unreadable stream list of one scope leaves the other.
    ca::inject({.call = ca::Call::GetPropertyDataSize, .status = -1, .object = device, .selector = fourcc("stm#")});
    auto without_outputs = list_audio_devices().value();
    ASSERT_EQ(without_outputs[0].streams.size(), 1u);
    EXPECT_FALSE(without_outputs[0].streams[0].is_output);
    // The input list unreadable instead (it is read second).
    ca::inject({.call = ca::Call::GetPropertyDataSize, .status = -1, .skip = 1, .object = device, .selector = fourcc("stm#")});
    auto without_inputs = list_audio_devices().value();
    ASSERT_EQ(without_inputs[0].streams.size(), 3u);
    EXPECT_EQ(without_inputs[0].output_streams().size(), 2u);
}

TEST_F(OrvexDevices, InputStreamsRemainWhenTheInputListIsTheOnlyOneReadable) {
    ca::add_device({.uid = "only-in",
                    .name = std::optional<std::string>("In"),
                    .input_streams = std::vector<ca::StreamFixture>{{.name = "Mic", .direction = 1, .physical_format = kFormat}}});
    ca::add_device({.uid = "only-out",
                    .name = std::optional<std::string>("Out"),
                    .output_streams = std::vector<ca::StreamFixture>{{.name = "Spk", .direction = 0, .physical_format = kFormat}}});
    // Each device keeps the streams of its only readable list, and the two devices sort by name,
    // "In" before "Out".
    auto devices = list_audio_devices().value();
    ASSERT_EQ(devices.size(), 2u);
    EXPECT_EQ(devices[0].streams.at(0).name, "Mic");
    EXPECT_EQ(devices[1].streams.at(0).name, "Spk");
}

TEST_F(OrvexDevices, DefaultOutputFirstThenUnicodeLowerCaseThenUid) {
    auto add = [](const char* uid, const char* name) { return ca::add_device({.uid = uid, .name = std::optional<std::string>(name)}); };
    add("u3", "speakers");
    add("u1", "Speakers");
    add("u5", "Zed");
    add("b", "Écho");   // lower-cases to "écho", equal to the next: ordered by UID
    add("a", "écho");
    add("c", "echo");
    add("k", "İx");     // full mapping: "i̇x", after "ix"
    add("l", "ix");
    auto last = add("u9", "zzz last");
    auto input = add("u8", "Mic");
    ca::set_default_device(fourcc("dOut"), last);
    ca::set_default_device(fourcc("dIn "), input);
    ca::set_default_device(fourcc("sOut"), 0);  // none
    auto devices = list_audio_devices().value();
    // Traced: the default output "zzz last" comes first. The rest sort by lower-cased name:
    // "echo", "ix", "i̇x", "mic", then the two "speakers" tied and ordered by UID u1 before u3,
    // then "zed". Last come "écho" for UIDs a and b, which sort after z, consistent with comparing
    // lower-cased UTF-8 bytes. The default input, "Mic", stays in its name order at index 4.
    EXPECT_EQ(names(devices), (std::vector<std::string>{"zzz last", "echo", "ix", "İx", "Mic", "Speakers", "speakers", "Zed",
                                                        "écho", "Écho"}));
    EXPECT_TRUE(devices[0].is_default_output);
    // No device was made the default system output, so the default output device is not marked as
    // one.
    EXPECT_FALSE(devices[0].is_default_system_output);
    EXPECT_TRUE(devices[4].is_default_input);
    EXPECT_EQ(default_device_id(fourcc("dIn ")), input);
    // A default set to 0 is reported as no device.
    EXPECT_EQ(default_device_id(fourcc("sOut")), std::nullopt);
    EXPECT_EQ(orvex::foundation::lowercase("ÉCHO İ ΣΑΣ"), "écho i̇ σας");  // final sigma, full mapping
}

TEST_F(OrvexDevices, OwnAggregateDevicesAreRecognisable) {
    // The suffix is not UUID text, so any UID starting with the prefix is recognised.
    ca::add_device({.uid = std::string(orvex::core_audio_device::kAggregateUidPrefix) + "1234", .name = std::optional<std::string>("orvex aggregate recorder")});
    auto devices = list_audio_devices().value();
    ASSERT_EQ(devices.size(), 1u);
    EXPECT_TRUE(orvex::core_audio_device::is_orvex_aggregate_device_uid(devices[0].uid));
}

TEST_F(OrvexDevices, AnUnreadableDeviceListFailsTheListing) {
    ca::add_device({.uid = "x"});
    // Failing to read the device list of object 1 fails the whole listing. -2 is not printable as
    // four characters, so only the number is shown.
    ca::inject({.call = ca::Call::GetPropertyData, .status = -2, .object = 1u, .selector = fourcc("dev#")});
    auto devices = list_audio_devices();
    ASSERT_FALSE(devices);
    EXPECT_EQ(devices.error().message(), "AudioObjectGetPropertyData failed with OSStatus -2");
}

class OrvexProcesses : public orvex_test::StandIn {};

TEST_F(OrvexProcesses, NamesComeFromRunningApplicationsByPidOrBundle) {
    // Names come from the running application with the same pid, or else from one whose bundle id
    // matches the process's. Process 100 matches "Player" by pid and process 200 matches "Helper
    // App" by bundle. Processes 300 and 400 match applications with no name or an empty one, and
    // 500 matches none, so all three are "Unknown". The result is sorted by lower-cased name, then
    // by pid.
    ca::add_running_application(100, "Player", "com.example.player");
    ca::add_running_application(999, "Helper App", "com.example.helper");
    ca::add_running_application(300, std::nullopt, "com.example.nameless");
    ca::add_running_application(400, "", std::nullopt);
    ca::add_process({.pid = 100, .bundle_id = std::nullopt, .is_running = 1, .is_running_output = 7});
    ca::add_process({.pid = 200, .bundle_id = std::optional<std::string>("com.example.helper")});  // found by bundle
    ca::add_process({.pid = 300, .bundle_id = std::optional<std::optional<std::string>>(std::nullopt)});  // null reference
    ca::add_process({.pid = 400, .bundle_id = std::optional<std::string>("")});
    ca::add_process({.pid = 500, .is_running_input = std::nullopt});  // no running-input property: false
    auto processes = list_audio_processes();
    ASSERT_TRUE(processes) << processes.error().message();
    EXPECT_EQ(names(*processes), (std::vector<std::string>{"Helper App/200", "Player/100", "Unknown/300", "Unknown/400",
                                                           "Unknown/500"}));
    const auto& player = (*processes)[1];
    // No bundle id was read for process 100, so the matched application's id is used.
    EXPECT_EQ(player.bundle_id, "com.example.player");  // none read: the application's
    EXPECT_TRUE(player.is_running);
    EXPECT_FALSE(player.is_running_input);
    // Any nonzero value reads as true: the output flag here is 7.
    EXPECT_TRUE(player.is_running_output);
    EXPECT_EQ((*processes)[0].bundle_id, "com.example.helper");
    EXPECT_EQ((*processes)[2].bundle_id, "com.example.nameless");
    EXPECT_EQ((*processes)[3].bundle_id, std::optional<std::string>(""));  // an empty one that was read stays
    // With no bundle read and no matching application, the bundle id stays empty.
    EXPECT_EQ((*processes)[4].bundle_id, std::nullopt);
    expect_baseline();  // every application, string and array received was released
}

TEST_F(OrvexProcesses, UnreadableProcessesAreLeftOutAndEqualNamesSortByPid) {
    // Processes 30, -5 and 10 are readable and all named "Unknown", so they sort by pid, with the
    // negative pid first.
    ca::add_process({.pid = 30});
    ca::add_process({.pid = -5});
    ca::add_process({.pid = 10});
    ca::add_process({.pid = std::nullopt});  // no pid
    auto wrong_size = ca::add_process({.pid = 40});
    // The stored value is 2 bytes, so reading it as a 4-byte property fails and process 40 is
    // dropped.
    ca::set_property_bytes(wrong_size, ca::global_address(fourcc("pir?")), {1, 0});
    auto bad_bundle = ca::add_process({.pid = 50, .bundle_id = std::optional<std::string>("com.example.x")});
    ca::inject({.call = ca::Call::GetPropertyData, .status = -3, .object = bad_bundle, .selector = fourcc("pbid")});
    auto bad_flag = ca::add_process({.pid = 60});
    ca::inject({.call = ca::Call::GetPropertyData, .status = -4, .object = bad_flag, .selector = fourcc("piro")});
    // An id in the list whose object is already gone.
    auto ids = std::vector<uint32_t>{};
    // Collects each id in [100, 100000) that currently names an object, then appends 99999, which
    // the test treats as gone.
    for (uint32_t id = 100; id < 100000; ++id)
        if (ca::object_exists(id)) ids.push_back(id);
    ids.push_back(99999);
    // Each id is copied as 4 bytes in native order, making a process-list payload of ids.size() *
    // 4 bytes for object 1.
    std::vector<uint8_t> payload(ids.size() * 4);
    std::memcpy(payload.data(), ids.data(), payload.size());
    ca::script_reply(1, fourcc("prs#"), {.payload = payload});
    auto processes = list_audio_processes().value();
    // The processes with no pid, the wrong size, a failed bundle read, a failed flag read or no
    // object are all left out, without failing the listing.
    EXPECT_EQ(names(processes), (std::vector<std::string>{"Unknown/-5", "Unknown/10", "Unknown/30"}));
    // The size error names the selector in hex along with the object id and both byte counts.
    EXPECT_EQ(read_audio_process(wrong_size).error().message(),
              "property 0x7069723f on audio object " + std::to_string(wrong_size) + " returned 2 bytes; expected 4");
    EXPECT_EQ(read_audio_process(99999).error().message(),
              "AudioObjectGetPropertyDataSize failed with OSStatus 560947818 ('!obj')");
}

TEST_F(OrvexProcesses, SortIsByUnicodeLowerCaseThenPid) {
    std::vector<AudioProcess> processes = {{.pid = 3, .name = "écho"}, {.pid = 2, .name = "Écho"}, {.pid = 9, .name = "Echo"},
                                           {.pid = 1, .name = "zulu"}, {.pid = 5, .name = "echo"}};
    sort_audio_processes(processes);
    // Equal lower-cased names go by pid: "echo"/5 before "Echo"/9 and "Écho"/2 before "écho"/3.
    // "zulu" sorts before both "écho" names.
    EXPECT_EQ(names(processes), (std::vector<std::string>{"echo/5", "Echo/9", "zulu/1", "Écho/2", "écho/3"}));
}

TEST_F(OrvexProcesses, AnUnreadableProcessListFailsTheListing) {
    // Three bytes is not a whole number of 4-byte ids, so the listing fails with
    // PropertySizeNotMultiple.
    ca::set_property_bytes(1, ca::global_address(fourcc("prs#")), {1, 2, 3});
    auto processes = list_audio_processes();
    ASSERT_FALSE(processes);
    EXPECT_TRUE(processes.error().get<orvex::error::PropertySizeNotMultiple>());
}

}  // namespace
