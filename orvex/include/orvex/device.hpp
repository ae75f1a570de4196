#pragma once
// Enumeration of Core Audio devices with their streams and default-device flags.
#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "orvex/error.hpp"
#include "platform/coreaudio/types.hpp"

namespace orvex::device {

struct AudioDeviceStream {
    uint32_t id = 0;
    size_t index = 0;  // position in its scope's stream list: what a device-stream tap target takes
    bool is_output = false;
    std::string name;
    coreaudio::AudioStreamBasicDescription physical_format{};
    std::string device_uid;
    std::string device_name;
};

struct AudioDevice {
    uint32_t id = 0;
    std::string uid;   // never empty
    std::string name;  // never empty
    std::optional<std::string> manufacturer;
    std::vector<AudioDeviceStream> streams;  // output-scope streams first, then input-scope ones
    bool is_default_input = false;
    bool is_default_output = false;
    bool is_default_system_output = false;

    std::vector<const AudioDeviceStream*> output_streams() const;
};

// Every readable device, default output first, then by lower-cased name and by UID.
error::Result<std::vector<AudioDevice>> list_audio_devices();
// The system's default device for 'dIn ', 'dOut' or 'sOut'; nothing when unknown or 0.
std::optional<uint32_t> default_device_id(uint32_t selector);
// One device; nothing when its UID, name or manufacturer cannot be read.
std::optional<AudioDevice> read_audio_device(uint32_t id);
void sort_audio_devices(std::vector<AudioDevice>& devices);

}  // namespace orvex::device
