/*
 * Builds CATapDescription objects by sending alloc and a named initializer, then sets tap options
 * on them through setters. Process object IDs become an NSArray of NSNumber, and device-stream
 * forms add an NSString UID and an NSInteger stream index. Every factory goes through initialized,
 * which turns a nil result into UnknownAudioObject naming the initializer.
 * bundle_id_taps_supported checks at runtime for the bundle-ID and process-restore accessors, and
 * set_bundle_ids refuses when they are missing.
 */
#include "orvex/tap_description.hpp"

#include <cstdint>
#include <limits>

namespace orvex::tap_description {

using coreaudio::id;
using coreaudio::SEL;
namespace {

using foundation::Object;

// The arguments are forwarded unchanged to the message send, so their types must match the
// initializer's parameters.
error::Result<TapDescription> initialized(const char* initializer, auto... arguments) {
    id allocated = foundation::send(foundation::class_object("CATapDescription"), "alloc");
    // An initializer that refuses releases its receiver and answers nil.
    Object description = foundation::send_owned(allocated, initializer, arguments...);
    if (!description) return error::fail(error::UnknownAudioObject{initializer});
    return TapDescription(std::move(description));
}

error::Result<TapDescription> with_processes(const char* initializer, std::span<const uint32_t> processes) {
    Object array = process_id_array(processes);
    return initialized(initializer, array.get());
}

// Both checks run before any object is created. The stream index is sent as an NSInteger, so a
// larger value is rejected rather than converted.
error::Result<TapDescription> for_device_stream(const char* initializer, std::span<const uint32_t> processes,
                                                std::string_view device_uid, size_t stream) {
    if (device_uid.empty()) return error::fail(error::InvalidTapTarget{"device UID cannot be empty"});
    if (stream > size_t(std::numeric_limits<coreaudio::NSInteger>::max()))
        return error::fail(
            error::InvalidTapTarget{"device stream index " + std::to_string(stream) + " exceeds NSInteger::MAX"});
    Object array = process_id_array(processes);
    Object uid = foundation::string(device_uid);
    return initialized(initializer, array.get(), uid.get(), coreaudio::NSInteger(stream));
}

// Collects borrowed ids only. The items must stay alive until foundation::array_of has built the
// array.
Object array_of_owned(std::span<const Object> items) {
    std::vector<id> raw;
    raw.reserve(items.size());
    for (auto& item : items) raw.push_back(item.get());
    return foundation::array_of(raw);
}

}  // namespace

// An empty span gives an empty array, which bundle-ID targets rely on.
Object process_id_array(std::span<const uint32_t> processes) {
    std::vector<Object> numbers;
    numbers.reserve(processes.size());
    for (uint32_t p : processes) numbers.push_back(foundation::number_with_unsigned_int(p));
    return array_of_owned(numbers);  // the numbers are released when `numbers` goes
}

error::Result<TapDescription> TapDescription::mono_global_tap_excluding(std::span<const uint32_t> processes) {
    return with_processes("initMonoGlobalTapButExcludeProcesses:", processes);
}

error::Result<TapDescription> TapDescription::stereo_global_tap_excluding(std::span<const uint32_t> processes) {
    return with_processes("initStereoGlobalTapButExcludeProcesses:", processes);
}

error::Result<TapDescription> TapDescription::mono_mixdown_of_processes(std::span<const uint32_t> processes) {
    return with_processes("initMonoMixdownOfProcesses:", processes);
}

error::Result<TapDescription> TapDescription::stereo_mixdown_of_processes(std::span<const uint32_t> processes) {
    return with_processes("initStereoMixdownOfProcesses:", processes);
}

error::Result<TapDescription> TapDescription::of_processes_for_device_stream(std::span<const uint32_t> processes,
                                                                             std::string_view device_uid,
                                                                             size_t stream) {
    return for_device_stream("initWithProcesses:andDeviceUID:withStream:", processes, device_uid, stream);
}

error::Result<TapDescription> TapDescription::excluding_processes_for_device_stream(
    std::span<const uint32_t> processes, std::string_view device_uid, size_t stream) {
    return for_device_stream("initExcludingProcesses:andDeviceUID:withStream:", processes, device_uid, stream);
}

// Refuses with UnsupportedMacOsFeature before building any strings. The setters are const because
// they message the wrapped object and leave the wrapper unchanged.
error::Status TapDescription::set_bundle_ids(std::span<const std::string> bundle_ids) const {
    if (!bundle_id_taps_supported()) return error::fail(error::UnsupportedMacOsFeature{kBundleIdFeature, kBundleIdMacOs});
    std::vector<Object> strings;
    strings.reserve(bundle_ids.size());
    for (auto& b : bundle_ids) strings.push_back(foundation::string(b));
    Object array = array_of_owned(strings);
    foundation::send<void>(get(), "setBundleIDs:", array.get());
    return {};
}

void TapDescription::set_name(std::string_view name) const {
    Object text = foundation::string(name);
    foundation::send<void>(get(), "setName:", text.get());
}

void TapDescription::set_private(bool is_private) const { foundation::send<void>(get(), "setPrivate:", is_private); }

// The value is passed through unchecked.
void TapDescription::set_mute_behavior(intptr_t mute_behavior) const {
    foundation::send<void>(get(), "setMuteBehavior:", coreaudio::NSInteger(mute_behavior));
}

void TapDescription::set_process_restore_enabled(bool enabled) const {
    foundation::send<void>(get(), "setProcessRestoreEnabled:", enabled);
}

// The class and the selectors are resolved once, on first call, into function-local statics. The
// class check and the method lookups run on every call. All four accessors must exist, or the
// answer is false.
bool bundle_id_taps_supported() {
    static const coreaudio::Class cls = coreaudio::objc_getClass("CATapDescription");
    static const SEL selectors[] = {foundation::selector("bundleIDs"), foundation::selector("setBundleIDs:"),
                                    foundation::selector("isProcessRestoreEnabled"),
                                    foundation::selector("setProcessRestoreEnabled:")};
    if (!cls) return false;
    for (SEL s : selectors)
        if (!coreaudio::class_getInstanceMethod(cls, s)) return false;
    return true;
}

}  // namespace orvex::tap_description
