#pragma once
// What a tap captures, and the validating builder that turns a target and a few options into a
// tap description.
#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <variant>
#include <vector>

#include "orvex/error.hpp"
#include "orvex/tap_description.hpp"

namespace orvex::target {

// Process ids here are Core Audio process object ids, not operating-system pids.
struct DeviceStream {
    std::vector<uint32_t> processes;
    std::string device_uid;
    size_t stream = 0;           // index of the stream on the device
    bool output_stream = false;  // the chosen stream is an output stream
    bool exclude_processes = false;  // true: everything on the stream except the listed processes
};
// The whole system output except the listed processes (an empty list means everything).
struct GlobalExcluding {
    std::vector<uint32_t> processes;
};
// A mixdown of the listed processes.
struct Processes {
    std::vector<uint32_t> processes;
};
// A mixdown of the applications with these bundle identifiers.
struct BundleIds {
    std::vector<std::string> bundle_ids;
    bool process_restore = false;
};

using TapTarget = std::variant<DeviceStream, GlobalExcluding, Processes, BundleIds>;

class TapDescriptionBuilder {
public:
    explicit TapDescriptionBuilder(TapTarget target) : target_(std::move(target)) {}
    static TapDescriptionBuilder global_excluding(std::vector<uint32_t> processes);
    static TapDescriptionBuilder processes(std::vector<uint32_t> processes);
    static TapDescriptionBuilder bundle_ids(std::vector<std::string> bundle_ids, bool process_restore);
    static TapDescriptionBuilder device_stream(std::vector<uint32_t> processes, std::string device_uid, size_t stream,
                                               bool output_stream, bool exclude_processes);

    // Options; each returns the builder by value. Unset: no name of its own (the target's default
    // name is used), stereo, not private, mute behaviour 0 (CATapUnmuted).
    TapDescriptionBuilder name(std::string name) &&;
    TapDescriptionBuilder mono(bool mono) &&;
    TapDescriptionBuilder private_tap(bool is_private) &&;
    TapDescriptionBuilder mute_behavior(intptr_t mute_behavior) &&;

    // Validates the target, then creates and configures the description.
    error::Result<tap_description::TapDescription> build() &&;

    const TapTarget& target() const { return target_; }

private:
    TapTarget target_;
    std::optional<std::string> name_;
    bool mono_ = false;
    bool private_ = false;
    intptr_t mute_behavior_ = 0;
};

// The first reason the target cannot be built with these options, if any.
std::optional<std::string> validate(const TapTarget& target, bool mono);
// "orvex global capture", "orvex process capture", "orvex capture {ids}", "orvex capture device {uid}".
std::string default_name(const TapTarget& target);

}  // namespace orvex::target
