// Fixtures of the stand-in's audio world: devices with their streams, process objects, and the
// default devices.
#include "platform/coreaudio/hal_internal.hpp"

namespace coreaudio::control {

namespace {


// Creates the stream object and stores only the fixture fields that are set. An unset field leaves
// its property absent rather than storing a default. The new id is returned so the device can list
// it.
AudioObjectID add_stream(const StreamFixture& s) {
    AudioObjectID id = create_object(ObjectKind::Stream);
    if (s.name) set_property_string(id, global_address(kAudioObjectPropertyName), *s.name);
    if (s.direction) set_property_u32(id, global_address(kAudioStreamPropertyDirection), *s.direction);
    if (s.physical_format) set_property_format(id, global_address(kAudioStreamPropertyPhysicalFormat), *s.physical_format);
    return id;
}

// A template so it takes any optional-like field. It writes at the global address only when the
// value is engaged.
template <class T>
void set_optional_string(AudioObjectID id, AudioObjectPropertySelector selector, const T& value) {
    if (value) set_property_string(id, global_address(selector), *value);
}

}  // namespace

AudioObjectID add_device(const DeviceFixture& device) {
    AudioObjectID id = create_object(ObjectKind::Device);
    if (device.uid) set_property_string(id, global_address(kAudioDevicePropertyDeviceUID), *device.uid);
    set_optional_string(id, kAudioObjectPropertyName, device.name);
    set_optional_string(id, kAudioObjectPropertyManufacturer, device.manufacturer);
    // Output streams are created before input streams, so output stream ids come first.
    const std::pair<const std::optional<std::vector<StreamFixture>>&, AudioObjectPropertyScope> scopes[] = {
        {device.output_streams, kAudioObjectPropertyScopeOutput},
        {device.input_streams, kAudioObjectPropertyScopeInput},
    };
    for (auto& [streams, scope] : scopes) {
        // An absent list stores nothing. A present but empty list stores an empty id list.
        // Example: two output streams and no input list give the output scope [s1, s2] and leave
        // the input scope without the property.
        if (!streams) continue;
        std::vector<uint32_t> ids;
        for (auto& s : *streams) ids.push_back(add_stream(s));
        set_property_u32_list(id, {kAudioDevicePropertyStreams, scope, kAudioObjectPropertyElementMain}, ids);
    }
    return id;
}

AudioObjectID add_process(const ProcessFixture& process) {
    AudioObjectID id = create_object(ObjectKind::Process);
    // The pid is stored as its uint32_t conversion.
    if (process.pid) set_property_u32(id, global_address(kAudioProcessPropertyPID), uint32_t(*process.pid));
    set_optional_string(id, kAudioProcessPropertyBundleID, process.bundle_id);
    const std::pair<const std::optional<uint32_t>&, AudioObjectPropertySelector> flags[] = {
        {process.is_running, kAudioProcessPropertyIsRunning},
        {process.is_running_input, kAudioProcessPropertyIsRunningInput},
        {process.is_running_output, kAudioProcessPropertyIsRunningOutput},
    };
    for (auto& [value, selector] : flags)
        if (value) set_property_u32(id, global_address(selector), *value);
    return id;
}

// Writes the device id as a u32 on the system object under the given default-device selector. No
// notification is posted here.
void set_default_device(AudioObjectPropertySelector selector, AudioObjectID device) {
    set_property_u32(kAudioObjectSystemObject, global_address(selector), device);
}

}  // namespace coreaudio::control
