// The sound server behind the stand-in's model. While live, the process list holds the server's
// clients (one process object per pid, running output while one of its streams plays), the device
// list its sinks (one output stream each, the default sink as default output), and a tap records
// what it targets: all output (the default sink's monitor), one sink's monitor, or the streams of
// the tapped processes. The program is always live: without a server the world is empty and no
// tap can be made (nothing is ever invented). Only a test that shaped the world itself turns the
// model synthetic.
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <map>
#include <set>

#include "platform/coreaudio/hal_internal.hpp"
#include "platform/coreaudio/objc_internal.hpp"
#include "platform/coreaudio/sound_server.hpp"
#include "platform/pulse/client.hpp"

namespace coreaudio::hal {

namespace {

using Clock = std::chrono::steady_clock;
constexpr auto kResync = std::chrono::milliseconds(250);
constexpr const char* kSinkUidPrefix = "pulse-sink:";

struct Live {
    std::mutex mutex;  // taken before state().mutex, never inside it
    LiveMode mode = LiveMode::On;
    std::optional<pulse::Snapshot> snapshot;
    Clock::time_point synced{};
    std::atomic<bool> stale{false};  // the server's world changed: the next sync reads it again
    std::map<std::string, AudioObjectID> ids;  // "pid:N", "sink:NAME", "stream:NAME"
    std::set<int32_t> named_pids;
};

Live& live() {
    static Live* l = new Live;  // never destroyed: IO threads may outlive static teardown
    return *l;
}

bool active_locked(Live& l) { return l.mode == LiveMode::On; }

std::vector<int32_t> pids_of(const pulse::Snapshot& s) {
    std::set<int32_t> pids;
    for (auto& c : s.clients)
        if (c.pid) pids.insert(*c.pid);
    return {pids.begin(), pids.end()};
}

bool pid_plays(const pulse::Snapshot& s, int32_t pid) {
    for (auto& in : s.sink_inputs) {
        if (in.corked || !in.client) continue;
        for (auto& c : s.clients)
            if (c.index == *in.client && c.pid == pid) return true;
    }
    return false;
}

AudioStreamBasicDescription live_format(uint32_t rate, uint32_t channels) {
    return control::float32_format(double(rate ? rate : 48000), channels);
}

std::shared_ptr<ObjectRecord> object_for_locked(Hal& h, Live& l, const std::string& key, control::ObjectKind kind) {
    auto it = l.ids.find(key);
    if (it != l.ids.end())
        if (auto rec = find_locked(h, it->second)) return rec;
    auto rec = new_object_locked(h, kind);
    l.ids[key] = rec->id;
    return rec;
}

void set_locked(ObjectRecord& rec, AudioObjectPropertySelector selector, PropertyValue value,
                AudioObjectPropertyScope scope = kAudioObjectPropertyScopeGlobal) {
    rec.properties[key_of({selector, scope, kAudioObjectPropertyElementMain})] = std::move(value);
}

// Rebuilds the live objects from the snapshot; returns the system properties that changed.
std::vector<AudioObjectPropertyAddress> apply_locked(Hal& h, Live& l, const pulse::Snapshot& s) {
    std::vector<uint32_t> before_processes, before_devices;
    std::map<uint32_t, std::vector<uint8_t>> before_running;
    for (auto& [key, id] : l.ids) {
        auto rec = find_locked(h, id);
        if (!rec) continue;
        if (rec->kind == control::ObjectKind::Process) {
            before_processes.push_back(id);
            before_running[id] = rec->properties[key_of(global(kAudioProcessPropertyIsRunningOutput))].bytes;
        }
        if (rec->kind == control::ObjectKind::Device) before_devices.push_back(id);
    }
    std::set<std::string> keep;
    std::vector<uint32_t> processes, devices;
    std::map<uint32_t, std::vector<uint8_t>> running;
    for (int32_t pid : pids_of(s)) {
        const std::string key = "pid:" + std::to_string(pid);
        keep.insert(key);
        auto rec = object_for_locked(h, l, key, control::ObjectKind::Process);
        set_locked(*rec, kAudioProcessPropertyPID, bytes_value(u32_bytes(uint32_t(pid))));
        set_locked(*rec, kAudioProcessPropertyIsRunning, bytes_value(u32_bytes(1)));
        set_locked(*rec, kAudioProcessPropertyIsRunningInput, bytes_value(u32_bytes(0)));
        set_locked(*rec, kAudioProcessPropertyIsRunningOutput, bytes_value(u32_bytes(pid_plays(s, pid) ? 1 : 0)));
        processes.push_back(rec->id);
        running[rec->id] = u32_bytes(pid_plays(s, pid) ? 1 : 0);
        if (!l.named_pids.contains(pid)) {
            for (auto& c : s.clients)
                if (c.pid == pid) {
                    runtime::add_running_application({pid, c.name, application_key(c)});
                    l.named_pids.insert(pid);
                    break;
                }
        }
    }
    std::optional<AudioObjectID> default_output;
    for (auto& sink : s.sinks) {
        const std::string key = "sink:" + sink.name;
        keep.insert(key);
        keep.insert("stream:" + sink.name);
        auto rec = object_for_locked(h, l, key, control::ObjectKind::Device);
        auto stream = object_for_locked(h, l, "stream:" + sink.name, control::ObjectKind::Stream);
        set_locked(*stream, kAudioObjectPropertyName, string_value(sink.description));
        set_locked(*stream, kAudioStreamPropertyDirection, bytes_value(u32_bytes(0)));
        set_locked(*stream, kAudioStreamPropertyPhysicalFormat,
                   bytes_value(format_bytes(live_format(sink.spec.rate, sink.spec.channels))));
        set_locked(*rec, kAudioDevicePropertyDeviceUID, string_value(kSinkUidPrefix + sink.name));
        set_locked(*rec, kAudioObjectPropertyName, string_value(sink.description.empty() ? sink.name : sink.description));
        set_locked(*rec, kAudioDevicePropertyStreams, bytes_value(u32_list_bytes({stream->id})),
                   kAudioObjectPropertyScopeOutput);
        devices.push_back(rec->id);
        if (sink.name == s.default_sink) default_output = rec->id;
    }
    for (auto it = l.ids.begin(); it != l.ids.end();) {
        if (keep.contains(it->first)) {
            ++it;
            continue;
        }
        h.objects.erase(it->second);
        it = l.ids.erase(it);
    }
    auto system = find_locked(h, kAudioObjectSystemObject);
    std::vector<AudioObjectPropertyAddress> changed;
    for (auto selector : {kAudioHardwarePropertyDefaultOutputDevice, kAudioHardwarePropertyDefaultSystemOutputDevice}) {
        auto bytes = u32_bytes(default_output.value_or(0));
        auto& slot = system->properties[key_of(global(selector))];
        if (slot.bytes != bytes) changed.push_back(global(selector));
        slot = bytes_value(bytes);
    }
    std::sort(processes.begin(), processes.end());
    std::sort(before_processes.begin(), before_processes.end());
    if (processes != before_processes || running != before_running)
        changed.push_back(global(kAudioHardwarePropertyProcessObjectList));
    std::sort(devices.begin(), devices.end());
    std::sort(before_devices.begin(), before_devices.end());
    if (devices != before_devices) changed.push_back(global(kAudioHardwarePropertyDevices));
    return changed;
}

const pulse::SinkInfo* sink_named(const pulse::Snapshot& s, const std::string& name) {
    for (auto& sink : s.sinks)
        if (sink.name == name) return &sink;
    return nullptr;
}

// Refreshes the snapshot when stale; l.mutex held. Returns the changes to notify, or why the
// server could not be read (the world then stays as it was last seen).
std::expected<std::vector<AudioObjectPropertyAddress>, std::string> refresh_locked(
    Live& l, bool force, std::chrono::milliseconds timeout = pulse::kQueryTimeout) {
    const auto now = Clock::now();
    if (!l.stale.exchange(false) && !force && l.snapshot && now - l.synced < kResync) return {};
    auto snapshot = pulse::read_snapshot(timeout);
    l.synced = now;
    if (!snapshot) return std::unexpected(snapshot.error());
    l.snapshot = std::move(*snapshot);
    auto& h = state();
    std::lock_guard lock(h.mutex);
    return apply_locked(h, l, *l.snapshot);
}

// Why the server refused the last call of this thread that needed it. Captures are set up on a
// thread of their own; the Core Audio calls in between carry only a status code.
thread_local std::optional<std::string> t_refusal;

}  // namespace

void note_server_refusal(std::string cause) { t_refusal = std::move(cause); }

std::optional<std::string> application_key(const pulse::ClientInfo& client) {
    if (client.app_id && !client.app_id->empty()) return client.app_id;
    if (client.binary && !client.binary->empty()) return client.binary;
    return std::nullopt;
}

bool LiveTarget::wants(const pulse::ClientInfo& client) const {
    if (client.pid && pids.contains(*client.pid)) return true;
    auto key = application_key(client);
    return key && std::ranges::find(application_keys, *key) != application_keys.end();
}

void set_live_mode(LiveMode mode) {
    auto& l = live();
    std::lock_guard lock(l.mutex);
    l.mode = mode;
    l.snapshot.reset();
    l.ids.clear();
    l.named_pids.clear();
}

bool live_active() {
    auto& l = live();
    std::lock_guard lock(l.mutex);
    return active_locked(l);
}

void live_sync_world() {
    std::vector<AudioObjectPropertyAddress> changed;
    {
        auto& l = live();
        std::lock_guard lock(l.mutex);
        if (!active_locked(l)) return;
        changed = refresh_locked(l, false).value_or(std::vector<AudioObjectPropertyAddress>{});
    }
    if (!changed.empty()) post(kAudioObjectSystemObject, changed);
}

std::optional<LiveTarget> live_target(const control::TapInfo& tap) {
    auto& l = live();
    std::lock_guard lock(l.mutex);
    if (!active_locked(l)) return std::nullopt;
    LiveTarget target;
    // A tap is made from the server's world as it is now; without a server there is none. A tap
    // is made while a capture is set up, off the window's thread: the server gets the setup's time.
    if (auto fresh = refresh_locked(l, true, pulse::kSetupTimeout); !fresh) {
        note_server_refusal(fresh.error());
        target.refusal = kAudioHardwareNotRunningError;
        return target;
    }
    const pulse::Snapshot& s = *l.snapshot;
    const pulse::SinkInfo* sink = sink_named(s, s.default_sink);
    if (tap.device_uid) {
        sink = nullptr;
        if (tap.device_uid->starts_with(kSinkUidPrefix)) sink = sink_named(s, tap.device_uid->substr(std::string_view(kSinkUidPrefix).size()));
        if (!sink) {
            target.refusal = kAudioHardwareBadDeviceError;  // a device the server does not know
            return target;
        }
    } else if (!tap.bundle_ids.empty() || !tap.exclusive) {
        // The tapped processes' streams, by the pids of the objects or by application: all of
        // them, including those that start later. The rate is that of a sink one of them plays on.
        target.follow_clients = true;
        target.application_keys = tap.bundle_ids;
        for (auto id : tap.processes)
            for (auto& [key, oid] : l.ids)
                if (oid == id && key.starts_with("pid:")) target.pids.insert(std::stoi(key.substr(4)));
        bool playing = false;
        for (auto& in : s.sink_inputs) {
            for (auto& c : s.clients) {
                if (!in.client || c.index != *in.client || !target.wants(c) || (playing && in.corked)) continue;
                for (auto& sk : s.sinks)
                    if (sk.index == in.sink) sink = &sk;
                playing = playing || !in.corked;
            }
        }
        target.rate = sink ? sink->spec.rate : 0;
        target.valid = true;
        return target;
    }
    if (!sink) return target;
    target.source = sink->monitor_source;
    target.rate = sink->spec.rate;
    // All system output is what the user hears: the default output's monitor, whichever that is.
    target.follow_default_sink = !tap.device_uid && tap.bundle_ids.empty() && tap.exclusive;
    target.valid = true;
    return target;
}

void live_stream_lost(AudioObjectID device, bool server_gone) {
    if (server_gone) {
        post(kAudioObjectSystemObject, {global(kAudioHardwarePropertyServiceRestarted)});
        return;
    }
    {
        auto& h = state();
        std::lock_guard lock(h.mutex);
        auto rec = find_locked(h, device);
        if (!rec || rec->kind != control::ObjectKind::AggregateDevice) return;
        set_locked(*rec, kAudioDevicePropertyDeviceIsAlive, bytes_value(u32_bytes(0)));
    }
    post(device, {global(kAudioDevicePropertyDeviceIsAlive)});
}

void live_default_output_moved() {
    live().stale.store(true);
    post(kAudioObjectSystemObject,
         {global(kAudioHardwarePropertyDefaultOutputDevice), global(kAudioHardwarePropertyDefaultSystemOutputDevice)});
}

}  // namespace coreaudio::hal

namespace coreaudio {

std::optional<std::string> sound_server_unavailable() {
    {
        auto& l = hal::live();
        std::lock_guard lock(l.mutex);
        if (!hal::active_locked(l)) return std::nullopt;
    }
    auto snapshot = pulse::read_snapshot(pulse::kSetupTimeout);
    if (!snapshot) return snapshot.error();
    return std::nullopt;
}

std::optional<std::string> take_sound_server_refusal() { return std::exchange(hal::t_refusal, std::nullopt); }

}  // namespace coreaudio
