/*
 * Describes what a tap captures as a TapTarget variant with four kinds: global excluding,
 * processes, bundle IDs and device stream. TapDescriptionBuilder collects the target and options
 * through rvalue-qualified setters. build checks the target, picks a name, creates the description
 * through the matching TapDescription factory, then applies the name, privacy and mute behavior.
 * Three visitors, Validate, DefaultName and Create, each handle every kind.
 */
#include "orvex/target.hpp"

#include <algorithm>

namespace orvex::target {
namespace {

using tap_description::TapDescription;

constexpr const char* kUnknownProcess = "kAudioObjectUnknown is not a valid process object ID";

// Treats 0 as the unknown object ID named in kUnknownProcess.
bool has_unknown(const std::vector<uint32_t>& processes) {
    return std::find(processes.begin(), processes.end(), 0u) != processes.end();
}

// Returns the first failing reason, or nullopt when the target is acceptable. mono matters only to
// device-stream targets.
struct Validate {
    bool mono;
    // A global tap accepts any exclusion list, even an empty one or one containing 0.
    std::optional<std::string> operator()(const GlobalExcluding&) const { return std::nullopt; }
    std::optional<std::string> operator()(const Processes& t) const {
        if (t.processes.empty()) return "a process tap must include at least one process object ID";
        if (has_unknown(t.processes)) return kUnknownProcess;
        return std::nullopt;
    }
    std::optional<std::string> operator()(const BundleIds& t) const {
        if (t.bundle_ids.empty() || std::any_of(t.bundle_ids.begin(), t.bundle_ids.end(),
                                                [](const std::string& b) { return b.empty(); }))
            return "a bundle-ID tap requires at least one non-empty bundle ID";
        return std::nullopt;
    }
    // The checks run in order. For example, a mono tap with an empty UID reports the UID, not
    // mono. An excluding device-stream tap may list no processes.
    std::optional<std::string> operator()(const DeviceStream& t) const {
        if (!t.output_stream) return "device-targeted process taps require an output stream";
        if (t.device_uid.empty()) return "device UID cannot be empty";
        if (mono) return "device-stream taps use the stream's native format and cannot be mixed to mono";
        if (!t.exclude_processes && t.processes.empty())
            return "an inclusive device-stream tap requires at least one process object ID";
        if (has_unknown(t.processes)) return kUnknownProcess;
        return std::nullopt;
    }
};

struct DefaultName {
    std::string operator()(const GlobalExcluding&) const { return "orvex global capture"; }
    std::string operator()(const Processes&) const { return "orvex process capture"; }
    // With bundle IDs {"a", "b"}, joined becomes "a, b" and the name is "orvex capture a, b".
    std::string operator()(const BundleIds& t) const {
        std::string joined;
        for (size_t i = 0; i < t.bundle_ids.size(); ++i) joined += (i ? ", " : "") + t.bundle_ids[i];
        return "orvex capture " + joined;
    }
    std::string operator()(const DeviceStream& t) const { return "orvex capture device " + t.device_uid; }
};

struct Create {
    bool mono;
    error::Result<TapDescription> operator()(const GlobalExcluding& t) const {
        return mono ? TapDescription::mono_global_tap_excluding(t.processes)
                    : TapDescription::stereo_global_tap_excluding(t.processes);
    }
    error::Result<TapDescription> operator()(const Processes& t) const {
        return mono ? TapDescription::mono_mixdown_of_processes(t.processes)
                    : TapDescription::stereo_mixdown_of_processes(t.processes);
    }
    // Starts from a mixdown of no processes and then sets the bundle IDs on it. Process restore is
    // set only after support is confirmed.
    error::Result<TapDescription> operator()(const BundleIds& t) const {
        auto description = mono ? TapDescription::mono_mixdown_of_processes({})
                                : TapDescription::stereo_mixdown_of_processes({});
        if (!description) return description;
        if (auto set = description->set_bundle_ids(t.bundle_ids); !set) return std::unexpected(set.error());
        if (!tap_description::bundle_id_taps_supported())
            return error::fail(
                error::UnsupportedMacOsFeature{tap_description::kBundleIdFeature, tap_description::kBundleIdMacOs});
        description->set_process_restore_enabled(t.process_restore);
        return description;
    }
    // mono is not consulted here, because Validate already rejects mono device-stream targets.
    error::Result<TapDescription> operator()(const DeviceStream& t) const {
        return t.exclude_processes
                   ? TapDescription::excluding_processes_for_device_stream(t.processes, t.device_uid, t.stream)
                   : TapDescription::of_processes_for_device_stream(t.processes, t.device_uid, t.stream);
    }
};

}  // namespace

std::optional<std::string> validate(const TapTarget& target, bool mono) { return std::visit(Validate{mono}, target); }

std::string default_name(const TapTarget& target) { return std::visit(DefaultName{}, target); }

TapDescriptionBuilder TapDescriptionBuilder::global_excluding(std::vector<uint32_t> processes) {
    return TapDescriptionBuilder(GlobalExcluding{std::move(processes)});
}

TapDescriptionBuilder TapDescriptionBuilder::processes(std::vector<uint32_t> processes) {
    return TapDescriptionBuilder(Processes{std::move(processes)});
}

TapDescriptionBuilder TapDescriptionBuilder::bundle_ids(std::vector<std::string> bundle_ids, bool process_restore) {
    return TapDescriptionBuilder(BundleIds{std::move(bundle_ids), process_restore});
}

TapDescriptionBuilder TapDescriptionBuilder::device_stream(std::vector<uint32_t> processes, std::string device_uid,
                                                           size_t stream, bool output_stream, bool exclude_processes) {
    return TapDescriptionBuilder(
        DeviceStream{std::move(processes), std::move(device_uid), stream, output_stream, exclude_processes});
}

// Each setter consumes the builder and returns it moved, so calls chain on a temporary. The
// builder must not be used after a setter has taken it.
TapDescriptionBuilder TapDescriptionBuilder::name(std::string name) && {
    name_ = std::move(name);
    return std::move(*this);
}

TapDescriptionBuilder TapDescriptionBuilder::mono(bool mono) && {
    mono_ = mono;
    return std::move(*this);
}

TapDescriptionBuilder TapDescriptionBuilder::private_tap(bool is_private) && {
    private_ = is_private;
    return std::move(*this);
}

TapDescriptionBuilder TapDescriptionBuilder::mute_behavior(intptr_t mute_behavior) && {
    mute_behavior_ = mute_behavior;
    return std::move(*this);
}

// Validation runs before any Objective-C object is made. A name that was set explicitly is used
// even when empty. Otherwise default_name supplies one.
error::Result<tap_description::TapDescription> TapDescriptionBuilder::build() && {
    if (auto reason = validate(target_, mono_)) return error::fail(error::InvalidTapTarget{std::move(*reason)});
    std::string chosen = name_ ? *name_ : default_name(target_);
    auto description = std::visit(Create{mono_}, target_);
    if (!description) return description;
    description->set_name(chosen);
    description->set_private(private_);
    description->set_mute_behavior(mute_behavior_);
    return description;
}

}  // namespace orvex::target
