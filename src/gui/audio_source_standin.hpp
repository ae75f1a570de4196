#pragma once
// Stand-in for the capture side's source records until they land: the fields the GUI parameters
// read (name, kind with an application's process objects, identity, availability).
#include <cstdint>
#include <optional>
#include <string>
#include <variant>
#include <vector>

namespace audio {

struct SystemIdentity {
    friend bool operator==(const SystemIdentity&, const SystemIdentity&) = default;
};
struct InputDeviceIdentity {
    std::string id;
    friend bool operator==(const InputDeviceIdentity&, const InputDeviceIdentity&) = default;
};
struct ApplicationBundleIdentity {
    std::string bundle_id;
    friend bool operator==(const ApplicationBundleIdentity&, const ApplicationBundleIdentity&) = default;
};
struct ApplicationPidIdentity {
    int32_t pid = 0;
    friend bool operator==(const ApplicationPidIdentity&, const ApplicationPidIdentity&) = default;
};
using AudioSourceIdentity = std::variant<SystemIdentity, InputDeviceIdentity, ApplicationBundleIdentity, ApplicationPidIdentity>;

struct SystemKind {};
struct InputDeviceKind {};
struct ApplicationKind {
    std::vector<uint32_t> process_objects;
    std::optional<std::string> bundle_id;
};
using AudioSourceKind = std::variant<SystemKind, InputDeviceKind, ApplicationKind>;

struct AudioSourceInfo {
    std::string name;
    AudioSourceKind kind;
    AudioSourceIdentity identity;
    bool available = true;
};

// How a capture is doing, as the status caption shows it.
struct AudioCaptureStatus {
    enum class Kind : uint8_t { Starting, Active, NoSignal, PermissionMayBeRequired, Reconnecting, Failed };
    Kind kind = Kind::Starting;
    std::string message;  // Failed only
};

}  // namespace audio
