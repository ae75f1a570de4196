#pragma once
// Selectable audio sources: what the panel lists, what a capture opens, and the stable key that
// finds the same source again in a newer list.
#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <variant>
#include <vector>

namespace audio {

namespace input {
class InputDevice;
}

namespace identity {
struct System {
    bool operator==(const System&) const = default;
};
struct InputDevice {
    std::string id;
    bool operator==(const InputDevice&) const = default;
};
// An input device whose id cannot be read: its description name as reported, and trimmed.
struct InputDeviceName {
    std::string reported_name;
    std::string display_name;
    bool operator==(const InputDeviceName&) const = default;
};
struct ApplicationBundle {
    std::string bundle_id;
    bool operator==(const ApplicationBundle&) const = default;
};
struct ApplicationPid {
    int32_t pid = 0;
    bool operator==(const ApplicationPid&) const = default;
};
struct OutputDeviceStream {
    std::string device_uid;
    uint64_t stream_index = 0;
    bool operator==(const OutputDeviceStream&) const = default;
};
}  // namespace identity

using AudioSourceIdentity = std::variant<identity::System, identity::InputDevice, identity::InputDeviceName,
                                         identity::ApplicationBundle, identity::ApplicationPid,
                                         identity::OutputDeviceStream>;

namespace kind {
struct System {
    bool operator==(const System&) const = default;
};
struct InputDevice {
    bool operator==(const InputDevice&) const = default;
};
struct Application {
    std::vector<uint32_t> process_objects;  // ascending, no duplicates
    std::optional<std::string> bundle_id;
    bool operator==(const Application&) const = default;
};
struct OutputDevice {
    std::string device_uid;
    uint64_t stream_index = 0;
    bool is_output = false;
    bool operator==(const OutputDevice&) const = default;
};
}  // namespace kind

using AudioSourceKind = std::variant<kind::System, kind::InputDevice, kind::Application, kind::OutputDevice>;

struct AudioSourceInfo {
    std::string name;
    AudioSourceKind kind;
    AudioSourceIdentity identity;
    bool available = true;

    // True when a capture opened for `other` would capture the same thing as one opened for this.
    bool has_same_capture_target(const AudioSourceInfo& other) const;
    bool operator==(const AudioSourceInfo&) const = default;
};

inline constexpr const char* kSystemSourceName = "All System Audio";
AudioSourceInfo system_source();

// Leading and trailing Unicode white space removed (U+00A0 and U+3000 count).
std::string trim_unicode_whitespace(const std::string& text);

// The input device's entry; nothing when its description cannot be read.
std::optional<AudioSourceInfo> device_info(input::InputDevice& device);

// The whole list: system audio, applications, output streams, input devices. Never fails;
// enumeration failures only shorten it. `selected` keeps a silent selected application listed.
std::vector<AudioSourceInfo> list_audio_sources_retaining(const std::optional<AudioSourceIdentity>& selected);

// The output-stream entries of one device, in the device's order (" · " joins the device and
// stream names when the device has several streams).
struct OutputStreamRecord {
    std::string device_uid;
    uint64_t index = 0;
    bool is_output = false;
    std::string name;
};
std::vector<AudioSourceInfo> output_stream_sources(const std::string& device_name,
                                                   const std::vector<OutputStreamRecord>& streams);

// Input-device entries from the given devices: non-input devices, the tap library's own
// aggregate devices and devices without a description are skipped.
std::vector<AudioSourceInfo> input_device_sources(const std::vector<std::shared_ptr<input::InputDevice>>& devices);
// Entries of one kind that would read alike in the list (two devices with the same description)
// get what tells them apart in brackets: the device's own id, the application's identifier or
// process id; a number when even that is shared.
void distinguish_duplicate_names(std::vector<AudioSourceInfo>& sources);

}  // namespace audio
