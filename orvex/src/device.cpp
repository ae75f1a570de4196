/*
 * Enumerates Core Audio devices into AudioDevice records with their streams, marks the default
 * input, output and system-output devices, and sorts the result. A device or stream whose
 * properties cannot be read is left out instead of failing the listing; only a failed read of the
 * device list itself is returned as an error. Name and manufacturer reads treat "unknown property"
 * as absent, not as a failure.
 */
#include "orvex/device.hpp"

#include <algorithm>

#include "orvex/audio_object.hpp"
#include "orvex/foundation.hpp"

namespace orvex::device {
namespace {

using audio_object::global;
using audio_object::is_status;

// The only status treated as "property not present" instead of a real failure.
constexpr int32_t kUnknownProperty = coreaudio::kAudioHardwareUnknownPropertyError;

// A name property: the text when it is not empty; the fallback when there is none, it is empty or
// the property is unknown; nothing (leave the item out) on any other failure.
std::optional<std::string> name_or(uint32_t object, const std::string& fallback) {
    auto name = audio_object::get_property_optional_nsstring(object, global(coreaudio::kAudioObjectPropertyName));
    if (!name) return is_status(name.error(), kUnknownProperty) ? std::optional(fallback) : std::nullopt;
    if (!*name || (*name)->empty()) return fallback;
    return **name;
}

// k is the stream's index in the scope's list and is kept even when earlier streams are skipped,
// so fallback names such as "Output Stream 1" match that position. A direction of 0 means output;
// when the direction cannot be read, the scope decides through default_output.
void read_streams(AudioDevice& device, uint32_t scope, bool default_output) {
    auto ids = audio_object::get_property_array(device.id, audio_object::scoped(coreaudio::kAudioDevicePropertyStreams, scope));
    if (!ids) return;
    for (size_t k = 0; k < ids->size(); ++k) {
        const uint32_t stream = (*ids)[k];
        auto direction = audio_object::get_property_u32(stream, global(coreaudio::kAudioStreamPropertyDirection));
        const bool is_output = direction ? *direction == 0 : default_output;
        auto format = audio_object::get_property(stream, global(coreaudio::kAudioStreamPropertyPhysicalFormat));
        // A stream without a readable physical format is skipped, as is one whose name read fails.
        if (!format) continue;
        auto name = name_or(stream, std::string(is_output ? "Output" : "Input") + " Stream " + std::to_string(k));
        if (!name) continue;
        // Each stream copies the device's uid and name, so those must be set before read_streams
        // runs.
        device.streams.push_back({stream, k, is_output, std::move(*name), *format, device.uid, device.name});
    }
}

}  // namespace

// The pointers point into streams and stay valid only while that vector is not changed.
std::vector<const AudioDeviceStream*> AudioDevice::output_streams() const {
    std::vector<const AudioDeviceStream*> out;
    for (auto& s : streams)
        if (s.is_output) out.push_back(&s);
    return out;
}

// A failed read and an ID of 0 both mean there is no default device.
std::optional<uint32_t> default_device_id(uint32_t selector) {
    auto id = audio_object::get_property_u32(coreaudio::kAudioObjectSystemObject, global(selector));
    if (!id || *id == 0) return std::nullopt;
    return *id;
}

// A device without a non-empty UID is dropped; its name falls back to the UID; the manufacturer
// stays unset when that property is unknown, while any other failure drops the device. Output
// streams are read first, so they come before input streams.
std::optional<AudioDevice> read_audio_device(uint32_t id) {
    AudioDevice device;
    device.id = id;
    auto uid = audio_object::get_property_optional_nsstring(id, global(coreaudio::kAudioDevicePropertyDeviceUID));
    if (!uid || !*uid || (*uid)->empty()) return std::nullopt;
    device.uid = **uid;
    auto name = name_or(id, device.uid);
    if (!name) return std::nullopt;
    device.name = std::move(*name);
    auto manufacturer = audio_object::get_property_optional_nsstring(id, global(coreaudio::kAudioObjectPropertyManufacturer));
    if (manufacturer) device.manufacturer = std::move(*manufacturer);
    else if (!is_status(manufacturer.error(), kUnknownProperty)) return std::nullopt;
    read_streams(device, coreaudio::kAudioObjectPropertyScopeOutput, true);
    read_streams(device, coreaudio::kAudioObjectPropertyScopeInput, false);
    return device;
}

// Order: the default output device first, then lowercase name in byte order, then UID. Example:
// "Beta", "alpha" and a default "Zed" sort to Zed, alpha, Beta. Lowercase keys are computed once
// per device, not once per comparison.
void sort_audio_devices(std::vector<AudioDevice>& devices) {
    struct Keyed {
        std::string lower_name;
        AudioDevice device;
    };
    std::vector<Keyed> keyed;
    keyed.reserve(devices.size());
    for (auto& d : devices) keyed.push_back({foundation::lowercase(d.name), std::move(d)});
    std::stable_sort(keyed.begin(), keyed.end(), [](const Keyed& a, const Keyed& b) {
        if (a.device.is_default_output != b.device.is_default_output) return a.device.is_default_output;
        if (a.lower_name != b.lower_name) return a.lower_name < b.lower_name;  // byte order
        return a.device.uid < b.device.uid;
    });
    devices.clear();
    for (auto& k : keyed) devices.push_back(std::move(k.device));
}

error::Result<std::vector<AudioDevice>> list_audio_devices() {
    auto ids = audio_object::get_property_array(coreaudio::kAudioObjectSystemObject,
                                                global(coreaudio::kAudioHardwarePropertyDevices));
    if (!ids) return std::unexpected(ids.error());
    // Each default is read once; a failed read gives nullopt, which compares unequal to every id,
    // so no device is marked.
    const auto input = default_device_id(coreaudio::kAudioHardwarePropertyDefaultInputDevice);
    const auto output = default_device_id(coreaudio::kAudioHardwarePropertyDefaultOutputDevice);
    const auto system_output = default_device_id(coreaudio::kAudioHardwarePropertyDefaultSystemOutputDevice);
    std::vector<AudioDevice> devices;
    for (uint32_t id : *ids) {
        auto device = read_audio_device(id);
        if (!device) continue;
        device->is_default_input = input == id;
        device->is_default_output = output == id;
        device->is_default_system_output = system_output == id;
        devices.push_back(std::move(*device));
    }
    sort_audio_devices(devices);
    return devices;
}

}  // namespace orvex::device
