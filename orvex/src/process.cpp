/*
 * Reads Core Audio process objects into AudioProcess records and lists them sorted by display
 * name. The PID is required, but the bundle ID and the three running flags treat an unknown
 * property as absent or false. The display name, and a bundle ID the HAL did not give, come from
 * NSRunningApplication, looked up by PID first and then by bundle ID. list_audio_processes drops
 * processes that fail to read, then sorts by ICU-lowercased name with ties broken by PID.
 */
#include "orvex/process.hpp"

#include <algorithm>

#include "orvex/audio_object.hpp"
#include "orvex/foundation.hpp"

namespace orvex::process {
namespace {

using audio_object::global;
using foundation::Object;

// Lets absent properties read as a soft default instead of a failure.
constexpr int32_t kUnknownProperty = coreaudio::kAudioHardwareUnknownPropertyError;

// A running flag: not 0 is true; an unknown property is false.
error::Result<bool> flag(uint32_t object, uint32_t selector) {
    auto v = audio_object::get_property_u32(object, global(selector));
    if (!v) {
        if (audio_object::is_status(v.error(), kUnknownProperty)) return false;
        return std::unexpected(v.error());
    }
    return *v != 0;
}

// The running application of the pid, or else the first one with the bundle identifier.
Object running_application(int32_t pid, const std::optional<std::string>& bundle_id) {
    const coreaudio::id cls = foundation::class_object("NSRunningApplication");
    // Falls back to the bundle lookup only when no app matches the PID and a bundle ID is known.
    // firstObject of an empty array is nil, so the result can still be empty.
    Object app = foundation::send_owned(cls, "runningApplicationWithProcessIdentifier:", int(pid));
    if (app || !bundle_id) return app;
    Object bundle = foundation::string(*bundle_id);
    Object apps = foundation::send_owned(cls, "runningApplicationsWithBundleIdentifier:", bundle.get());
    return foundation::send_owned(apps.get(), "firstObject");
}

}  // namespace

error::Result<AudioProcess> read_audio_process(uint32_t object_id) {
    AudioProcess p;
    p.object_id = object_id;
    // The PID is the one property whose absence fails the whole read.
    auto pid = audio_object::get_property_u32(object_id, global(coreaudio::kAudioProcessPropertyPID));
    if (!pid) return std::unexpected(pid.error());
    p.pid = int32_t(*pid);

    // An unknown property leaves bundle_id empty. Any other error fails the read.
    auto bundle = audio_object::get_property_optional_nsstring(object_id, global(coreaudio::kAudioProcessPropertyBundleID));
    if (bundle) p.bundle_id = std::move(*bundle);
    else if (!audio_object::is_status(bundle.error(), kUnknownProperty)) return std::unexpected(bundle.error());
    // A bundle ID given by the HAL is never replaced by the app's. The app's value is used only
    // when the HAL gave none.
    const bool bundle_was_read = p.bundle_id.has_value();

    // Pairs each selector with a pointer to the field it sets, so one loop reads all three flags.
    const std::pair<uint32_t, bool AudioProcess::*> flags[] = {
        {coreaudio::kAudioProcessPropertyIsRunning, &AudioProcess::is_running},
        {coreaudio::kAudioProcessPropertyIsRunningInput, &AudioProcess::is_running_input},
        {coreaudio::kAudioProcessPropertyIsRunningOutput, &AudioProcess::is_running_output},
    };
    for (auto [selector, field] : flags) {
        auto v = flag(object_id, selector);
        if (!v) return std::unexpected(v.error());
        p.*field = *v;
    }

    // "Unknown" stays when no app is found or its localized name is nil or empty.
    p.name = "Unknown";
    if (Object app = running_application(p.pid, p.bundle_id)) {
        Object name = foundation::send_owned(app.get(), "localizedName");
        if (auto text = name ? foundation::text_of(name.get()) : std::nullopt; text && !text->empty()) p.name = *text;
        if (!bundle_was_read) {
            Object bundle_id = foundation::send_owned(app.get(), "bundleIdentifier");
            if (bundle_id) p.bundle_id = foundation::text_of(bundle_id.get());
        }
    }
    return p;
}

// Each lowercased key is computed once per process rather than once per comparison. Names that
// differ only in case, such as "Safari" and "safari", tie and are ordered by PID.
void sort_audio_processes(std::vector<AudioProcess>& processes) {
    struct Keyed {
        std::string lower_name;
        AudioProcess process;
    };
    std::vector<Keyed> keyed;
    keyed.reserve(processes.size());
    for (auto& p : processes) keyed.push_back({foundation::lowercase(p.name), std::move(p)});
    std::stable_sort(keyed.begin(), keyed.end(), [](const Keyed& a, const Keyed& b) {
        if (a.lower_name != b.lower_name) return a.lower_name < b.lower_name;  // byte order
        return a.process.pid < b.process.pid;
    });
    processes.clear();
    for (auto& k : keyed) processes.push_back(std::move(k.process));
}

error::Result<std::vector<AudioProcess>> list_audio_processes() {
    auto ids = audio_object::get_property_array(coreaudio::kAudioObjectSystemObject,
                                                global(coreaudio::kAudioHardwarePropertyProcessObjectList));
    if (!ids) return std::unexpected(ids.error());
    std::vector<AudioProcess> processes;
    // A process that fails to read, for example one that exited between the list and the read, is
    // skipped rather than failing the list.
    for (uint32_t id : *ids)
        if (auto p = read_audio_process(id)) processes.push_back(std::move(*p));
    sort_audio_processes(processes);
    return processes;
}

}  // namespace orvex::process
