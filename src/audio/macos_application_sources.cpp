/*
 * Turns the tap library's process list into one application source per group. An ordered map
 * collects the groups, keyed by bundle identifier or else by pid, and each process adds its object
 * id to its group. Groups are then emitted in key order, and only those that run output or match
 * the selection.
 */
#include "audio/macos_application_sources.hpp"

#include <algorithm>
#include <map>
#include <string>

namespace audio {

namespace {

struct ApplicationGroup {
    std::string name;
    std::vector<uint32_t> process_objects;
    std::optional<std::string> bundle_id;
    AudioSourceIdentity identity;
    bool running_output = false;
};

}  // namespace

std::vector<AudioSourceInfo> application_sources(const std::vector<orvex::process::AudioProcess>& processes,
                                                 const std::optional<AudioSourceIdentity>& selected) {
    std::map<std::string, ApplicationGroup> groups;
    for (const auto& process : processes) {
        // An empty bundle identifier counts as none, so such a process is grouped by its pid.
        const bool by_bundle = process.bundle_id && !process.bundle_id->empty();
        std::string key;
        std::string fallback;
        AudioSourceIdentity identity;
        if (by_bundle) {
            // The prefixes keep bundle keys and pid keys from colliding in one map and make every
            // bundle group sort before every pid group.
            key = "bundle:" + *process.bundle_id;
            fallback = *process.bundle_id;
            identity = identity::ApplicationBundle{*process.bundle_id};
        } else {
            key = "pid:" + std::to_string(process.pid);
            fallback = "Process " + std::to_string(process.pid);
            identity = identity::ApplicationPid{process.pid};
        }
        auto it = groups.find(key);
        if (it == groups.end()) {
            ApplicationGroup group;
            // The first process seen names the group. "Unknown" is replaced by the fallback, e.g.
            // pid 42 gives "Process 42".
            group.name = process.name == "Unknown" ? fallback : process.name;
            group.identity = identity;
            if (by_bundle) group.bundle_id = process.bundle_id;
            it = groups.emplace(key, std::move(group)).first;
        }
        it->second.process_objects.push_back(process.object_id);
        // A group runs output if any one of its processes does.
        if (process.is_running_output) it->second.running_output = true;
    }
    std::vector<AudioSourceInfo> out;
    for (auto& [key, group] : groups) {
        // The selected group is kept even when silent, so the current selection stays in the list.
        if (!group.running_output && !(selected && *selected == group.identity)) continue;
        // Sorting then unique drops repeated object ids, e.g. {7, 3, 7} becomes {3, 7}.
        std::ranges::sort(group.process_objects);
        group.process_objects.erase(std::unique(group.process_objects.begin(), group.process_objects.end()),
                                    group.process_objects.end());
        out.push_back({group.name, kind::Application{std::move(group.process_objects), group.bundle_id},
                       group.identity, true});
    }
    return out;
}

}  // namespace audio
