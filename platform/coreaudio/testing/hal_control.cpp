// Control interface of the hardware-layer stand-in: reset, logs, scripts, objects and properties,
// notifications, taps and aggregate devices, and the events the system produces by itself.
#include <stdexcept>

#include "platform/coreaudio/hal_internal.hpp"
#include "platform/coreaudio/objc_internal.hpp"

namespace coreaudio::control {

using hal::state;

void use_sound_server(bool on) { hal::set_live_mode(on ? hal::LiveMode::On : hal::LiveMode::Off); }

void reset() {
    runtime::set_observed(true);
    hal::set_live_mode(hal::LiveMode::Off);
    flush_notifications();
    auto& h = state();
    // Records are collected under the mutex and their device IO is torn down only after the lock
    // is released. Teardown therefore runs without h.mutex held.
    std::vector<std::shared_ptr<hal::ObjectRecord>> dropped;
    {
        std::lock_guard lock(h.mutex);
        for (auto& [id, rec] : h.objects)
            if (id != kAudioObjectSystemObject) dropped.push_back(rec);
        // The system object keeps its record and id 1 but loses every property. It is put back
        // after the clear so it survives the reset.
        auto system = h.objects[kAudioObjectSystemObject];
        system->properties.clear();
        h.objects.clear();
        h.objects[kAudioObjectSystemObject] = system;
        h.listeners.clear();
        h.faults.clear();
        h.null_ids.clear();
        h.replies.clear();
        h.calls.clear();
        // The default tap format goes back to float32, 48 kHz, two channels.
        h.default_tap_format = float32_format(48000.0, 2);
        h.pacing = IoPacing{};
    }
    for (auto& rec : dropped)
        if (rec->io) hal::teardown_device_io(*rec->io);
    runtime::reset_runtime();
    runtime::reset_foundation();
    // The mach clock is unfixed, and the timebase becomes 1/1 with status 0.
    set_mach_time(std::nullopt);
    set_mach_timebase(1, 1, 0);
}

// Tap, aggregate and active-listener counts are taken under the mutex. IO proc counts are read
// afterwards from the copied shared pointers, outside the lock.
LiveCounts live_counts() {
    LiveCounts c;
    c.objc_objects = runtime::live_objects();
    std::vector<std::shared_ptr<hal::DeviceIo>> ios;
    {
        auto& h = state();
        std::lock_guard lock(h.mutex);
        for (auto& [id, rec] : h.objects) {
            if (rec->kind == ObjectKind::Tap) ++c.taps;
            if (rec->kind == ObjectKind::AggregateDevice) {
                ++c.aggregate_devices;
                ios.push_back(rec->io);
            }
        }
        // The active flag adds 1 per listener still registered; removed records remain in the
        // table but add 0.
        for (auto& l : h.listeners) c.listeners += l.active;
    }
    for (auto& io : ios) {
        c.io_procs += hal::count_procs(*io, false);
        c.started_io_procs += hal::count_procs(*io, true);
    }
    return c;
}

// Example: one tap and nothing else gives "objc_objects=0 taps=1 aggregate_devices=0 io_procs=0
// started_io_procs=0 listeners=0".
std::string to_string(const LiveCounts& c) {
    return "objc_objects=" + std::to_string(c.objc_objects) + " taps=" + std::to_string(c.taps) +
           " aggregate_devices=" + std::to_string(c.aggregate_devices) + " io_procs=" + std::to_string(c.io_procs) +
           " started_io_procs=" + std::to_string(c.started_io_procs) + " listeners=" + std::to_string(c.listeners);
}

std::ostream& operator<<(std::ostream& os, const LiveCounts& counts) { return os << to_string(counts); }

// Maps a logged call to its HAL function name. A value outside the enum falls through to "?".
const char* call_name(Call call) {
    switch (call) {
        case Call::GetPropertyDataSize: return "AudioObjectGetPropertyDataSize";
        case Call::GetPropertyData: return "AudioObjectGetPropertyData";
        case Call::AddPropertyListener: return "AudioObjectAddPropertyListener";
        case Call::RemovePropertyListener: return "AudioObjectRemovePropertyListener";
        case Call::CreateProcessTap: return "AudioHardwareCreateProcessTap";
        case Call::DestroyProcessTap: return "AudioHardwareDestroyProcessTap";
        case Call::CreateAggregateDevice: return "AudioHardwareCreateAggregateDevice";
        case Call::DestroyAggregateDevice: return "AudioHardwareDestroyAggregateDevice";
        case Call::CreateIOProcID: return "AudioDeviceCreateIOProcID";
        case Call::DestroyIOProcID: return "AudioDeviceDestroyIOProcID";
        case Call::DeviceStart: return "AudioDeviceStart";
        case Call::DeviceStop: return "AudioDeviceStop";
    }
    return "?";
}

// Returns a copy of the log taken under the mutex.
std::vector<CallRecord> calls() {
    auto& h = state();
    std::lock_guard lock(h.mutex);
    return h.calls;
}

void clear_calls() {
    auto& h = state();
    std::lock_guard lock(h.mutex);
    h.calls.clear();
}

// Filters one snapshot of the log. Example: after two GetPropertyData and one DeviceStart calls,
// calls_of(DeviceStart) holds one record.
std::vector<CallRecord> calls_of(Call call) {
    std::vector<CallRecord> out;
    for (auto& c : calls())
        if (c.call == call) out.push_back(c);
    return out;
}

void inject(const Fault& fault) {
    // A fault with zero repetitions is dropped rather than queued. Other faults are appended in
    // the order given.
    if (fault.times == 0) return;
    auto& h = state();
    std::lock_guard lock(h.mutex);
    h.faults.push_back(fault);
}

// Each call appends an entry, so naming the same call twice queues two entries.
void return_null_id(Call call) {
    auto& h = state();
    std::lock_guard lock(h.mutex);
    h.null_ids.push_back(call);
}

// The reply is stored with its skip count, appended after earlier scripts.
void script_reply(AudioObjectID object, AudioObjectPropertySelector selector, const Reply& reply, unsigned skip) {
    auto& h = state();
    std::lock_guard lock(h.mutex);
    h.replies.push_back({object, selector, reply, skip});
}

AudioObjectID create_object(ObjectKind kind) {
    auto& h = state();
    std::lock_guard lock(h.mutex);
    return hal::new_object_locked(h, kind)->id;
}

// Unknown ids and the system object are ignored. The record is erased under the lock, and its IO
// is torn down after the lock is released.
void destroy_object(AudioObjectID object) {
    std::shared_ptr<hal::ObjectRecord> rec;
    {
        auto& h = state();
        std::lock_guard lock(h.mutex);
        rec = hal::find_locked(h, object);
        if (!rec || object == kAudioObjectSystemObject) return;
        h.objects.erase(object);
    }
    if (rec->io) hal::teardown_device_io(*rec->io);
}

bool object_exists(AudioObjectID object) {
    auto& h = state();
    std::lock_guard lock(h.mutex);
    return hal::find_locked(h, object) != nullptr;
}

AudioObjectPropertyAddress global_address(AudioObjectPropertySelector selector) { return hal::global(selector); }

namespace {
// Throws logic_error for an unknown object. A value already stored at the same address is
// replaced. No notification is posted.
void set_value(AudioObjectID object, AudioObjectPropertyAddress address, hal::PropertyValue value) {
    auto& h = state();
    std::lock_guard lock(h.mutex);
    auto rec = hal::find_locked(h, object);
    if (!rec) throw std::logic_error("no audio object " + std::to_string(object));
    rec->properties[hal::key_of(address)] = std::move(value);
}
}  // namespace

void set_property_bytes(AudioObjectID object, AudioObjectPropertyAddress address, std::vector<uint8_t> bytes) {
    set_value(object, address, hal::bytes_value(std::move(bytes)));
}

void set_property_u32(AudioObjectID object, AudioObjectPropertyAddress address, uint32_t value) {
    set_value(object, address, hal::bytes_value(hal::u32_bytes(value)));
}

void set_property_u32_list(AudioObjectID object, AudioObjectPropertyAddress address, const std::vector<uint32_t>& values) {
    set_value(object, address, hal::bytes_value(hal::u32_list_bytes(values)));
}

// A nullopt text is stored as a string value that holds no text, which differs from an absent
// property.
void set_property_string(AudioObjectID object, AudioObjectPropertyAddress address, std::optional<std::string> text) {
    set_value(object, address, hal::string_value(std::move(text)));
}

void set_property_format(AudioObjectID object, AudioObjectPropertyAddress address, const AudioStreamBasicDescription& format) {
    set_value(object, address, hal::bytes_value(hal::format_bytes(format)));
}

// An unknown object is ignored here, while the setters above throw for it.
void remove_property(AudioObjectID object, AudioObjectPropertyAddress address) {
    auto& h = state();
    std::lock_guard lock(h.mutex);
    if (auto rec = hal::find_locked(h, object)) rec->properties.erase(hal::key_of(address));
}

void notify(AudioObjectID object, std::vector<AudioObjectPropertyAddress> addresses) {
    hal::post(object, std::move(addresses));
}

void flush_notifications() { hal::flush_notifications(); }

size_t call_removed_listeners(AudioObjectID object, AudioObjectPropertyAddress address) {
    std::vector<hal::ListenerRecord> removed;
    {
        auto& h = state();
        std::lock_guard lock(h.mutex);
        for (auto& l : h.listeners)
            if (!l.active && l.object == object && hal::matches(l.address, address)) removed.push_back(l);
    }
    for (auto& l : removed) l.proc(object, 1, &address, l.client);
    return removed.size();
}

std::vector<ListenerInfo> listeners() {
    auto& h = state();
    std::lock_guard lock(h.mutex);
    std::vector<ListenerInfo> out;
    // Only registrations still active are reported.
    for (auto& l : h.listeners)
        if (l.active) out.push_back({l.object, l.address, l.client});
    return out;
}

void set_default_tap_format(const AudioStreamBasicDescription& format) {
    auto& h = state();
    std::lock_guard lock(h.mutex);
    h.default_tap_format = format;
}

// Returns nullopt both for a missing id and for an object that is not a tap.
std::optional<TapInfo> tap_info(AudioObjectID tap) {
    auto& h = state();
    std::lock_guard lock(h.mutex);
    auto rec = hal::find_locked(h, tap);
    if (!rec || rec->kind != ObjectKind::Tap) return std::nullopt;
    return rec->tap;
}

std::vector<AudioObjectID> tap_ids() {
    auto& h = state();
    std::lock_guard lock(h.mutex);
    std::vector<AudioObjectID> out;
    // Ids come in the iteration order of the object table.
    for (auto& [id, rec] : h.objects)
        if (rec->kind == ObjectKind::Tap) out.push_back(id);
    return out;
}

std::optional<PlistValue> aggregate_description(AudioObjectID device) {
    auto& h = state();
    std::lock_guard lock(h.mutex);
    auto rec = hal::find_locked(h, device);
    // Returns nullopt for a missing id and for any object that is not an aggregate device.
    if (!rec || rec->kind != ObjectKind::AggregateDevice) return std::nullopt;
    return rec->description;
}

std::vector<AudioObjectID> aggregate_device_ids() {
    auto& h = state();
    std::lock_guard lock(h.mutex);
    std::vector<AudioObjectID> out;
    for (auto& [id, rec] : h.objects)
        if (rec->kind == ObjectKind::AggregateDevice) out.push_back(id);
    return out;
}

// Throws for an id that is not a tap. It updates the tap record and its format property, then
// collects the IO of every aggregate device bound to this tap. The new format is applied to those
// IOs after unlocking, and finally a format change is posted on the tap.
void change_tap_format(AudioObjectID tap, const AudioStreamBasicDescription& format) {
    std::vector<std::shared_ptr<hal::DeviceIo>> ios;
    {
        auto& h = state();
        std::lock_guard lock(h.mutex);
        auto rec = hal::find_locked(h, tap);
        if (!rec || rec->kind != ObjectKind::Tap) throw std::logic_error("no tap " + std::to_string(tap));
        rec->tap.format = format;
        rec->properties[hal::key_of(hal::global(kAudioTapPropertyFormat))] = hal::bytes_value(hal::format_bytes(format));
        for (auto& [id, obj] : h.objects)
            if (obj->kind == ObjectKind::AggregateDevice && obj->tap_id == tap) ios.push_back(obj->io);
    }
    for (auto& io : ios) hal::set_device_io_format(*io, format);
    hal::post(tap, {hal::global(kAudioTapPropertyFormat)});
}

// The tap stays in the object table but no longer answers. A tap-list change is posted on the
// system object.
void vanish_tap(AudioObjectID tap) {
    {
        auto& h = state();
        std::lock_guard lock(h.mutex);
        auto rec = hal::find_locked(h, tap);
        if (!rec || rec->kind != ObjectKind::Tap) throw std::logic_error("no tap " + std::to_string(tap));
        rec->answers = false;
    }
    hal::post(kAudioObjectSystemObject, {hal::global(kAudioHardwarePropertyTapList)});
}

// Only posts the restart notification; no state changes.
void restart_service() { hal::post(kAudioObjectSystemObject, {hal::global(kAudioHardwarePropertyServiceRestarted)}); }

// Throws through set_property_u32 if the device is unknown. No kind check is made, so any object
// can be marked dead this way.
void kill_aggregate_device(AudioObjectID device) {
    set_property_u32(device, hal::global(kAudioDevicePropertyDeviceIsAlive), 0);
    hal::post(device, {hal::global(kAudioDevicePropertyDeviceIsAlive)});
}

// Same path as change_tap_format: update under the lock, push to bound IOs after unlocking. No
// notification is posted.
void set_tap_signal(AudioObjectID tap, const Signal& signal) {
    std::vector<std::shared_ptr<hal::DeviceIo>> ios;
    {
        auto& h = state();
        std::lock_guard lock(h.mutex);
        auto rec = hal::find_locked(h, tap);
        if (!rec || rec->kind != ObjectKind::Tap) throw std::logic_error("no tap " + std::to_string(tap));
        rec->signal = signal;
        for (auto& [id, obj] : h.objects)
            if (obj->kind == ObjectKind::AggregateDevice && obj->tap_id == tap) ios.push_back(obj->io);
    }
    for (auto& io : ios) hal::set_device_io_signal(*io, signal);
}

// Stores the pacing in the shared state and applies it to the IO of every existing aggregate
// device after unlocking.
void set_io_pacing(const IoPacing& pacing) {
    std::vector<std::shared_ptr<hal::DeviceIo>> ios;
    {
        auto& h = state();
        std::lock_guard lock(h.mutex);
        h.pacing = pacing;
        for (auto& [id, obj] : h.objects)
            if (obj->kind == ObjectKind::AggregateDevice) ios.push_back(obj->io);
    }
    for (auto& io : ios) hal::set_device_io_pacing(*io, pacing);
}

}  // namespace coreaudio::control
