// The hardware-layer stand-in: objects and properties, scripted replies and faults, property
// listeners with their notification thread, process taps and aggregate devices.
#include <algorithm>
#include <cstring>
#include <deque>
#include <stdexcept>

#include "platform/coreaudio/hal_internal.hpp"
#include "platform/coreaudio/mach_time.hpp"
#include "platform/coreaudio/objc_internal.hpp"
#include "platform/thread.hpp"

namespace coreaudio::hal {

using control::Call;
using control::ObjectKind;

// Wildcard selector or scope in a registered listener address; see matches.
constexpr AudioObjectPropertySelector kWildcard = fourcc("****");
// Wildcard element in a registered listener address.
constexpr AudioObjectPropertyElement kElementWildcard = 0xFFFFFFFFu;

// The registry singleton, created on first use with only the system object in it.
Hal& state() {
    static Hal* hal = [] {
        auto* h = new Hal;  // never destroyed: notification and IO threads may outlive static teardown
        auto system = std::make_shared<ObjectRecord>();
        system->id = kAudioObjectSystemObject;
        system->kind = ObjectKind::System;
        h->objects[system->id] = system;
        return h;
    }();
    return *hal;
}

std::vector<uint8_t> u32_bytes(uint32_t v) {
    std::vector<uint8_t> b(4);
    std::memcpy(b.data(), &v, 4);
    return b;
}

// Packs ids in native byte order. An empty list gives an empty vector and skips the copy.
std::vector<uint8_t> u32_list_bytes(const std::vector<uint32_t>& values) {
    std::vector<uint8_t> b(values.size() * 4);
    if (!values.empty()) std::memcpy(b.data(), values.data(), b.size());
    return b;
}

// The property payload of a format is the raw bytes of the struct.
std::vector<uint8_t> format_bytes(const AudioStreamBasicDescription& f) {
    std::vector<uint8_t> b(sizeof f);
    std::memcpy(b.data(), &f, sizeof f);
    return b;
}

// is_string selects which half is used: bytes for plain data, or text for a string reference,
// where nullopt models a null reference.
PropertyValue bytes_value(std::vector<uint8_t> bytes) { return PropertyValue{false, std::move(bytes), {}}; }
PropertyValue string_value(std::optional<std::string> text) { return PropertyValue{true, {}, std::move(text)}; }

// The caller holds h.mutex. The shared pointer keeps the record alive after the registry erases
// it.
std::shared_ptr<ObjectRecord> find_locked(Hal& h, AudioObjectID id) {
    auto it = h.objects.find(id);
    return it == h.objects.end() ? nullptr : it->second;
}

std::shared_ptr<ObjectRecord> find_answering_locked(Hal& h, AudioObjectID id) {
    auto rec = find_locked(h, id);
    return rec && rec->answers ? rec : nullptr;
}

// Ids come from next_id, which this function only increments.
std::shared_ptr<ObjectRecord> new_object_locked(Hal& h, ObjectKind kind) {
    auto rec = std::make_shared<ObjectRecord>();
    rec->id = h.next_id++;
    rec->kind = kind;
    h.objects[rec->id] = rec;
    return rec;
}

// Calls are logged only while runtime::observed() holds.
void record_call_locked(Hal& h, Call call, AudioObjectID object, AudioObjectPropertySelector selector, OSStatus status) {
    if (runtime::observed()) h.calls.push_back({call, object, selector, status});
}

namespace {

// Only answering objects are listed, so an object that stops answering drops out of the computed
// lists.
std::vector<uint32_t> ids_of_kind_locked(Hal& h, std::initializer_list<ObjectKind> kinds) {
    std::vector<uint32_t> out;
    for (auto& [id, rec] : h.objects)
        if (rec->answers && std::find(kinds.begin(), kinds.end(), rec->kind) != kinds.end()) out.push_back(id);
    return out;
}

// The value of a property, computing the system object's lists from the registry.
std::optional<PropertyValue> read_property_locked(Hal& h, const ObjectRecord& rec, const PropertyKey& key) {
    // A stored property wins over the computed lists, so a test can set the system's device or tap
    // list by hand.
    auto it = rec.properties.find(key);
    if (it != rec.properties.end()) return it->second;
    // Only the global scope of the system object has computed lists; anything else that is missing
    // is an unknown property.
    if (rec.kind == ObjectKind::System && key.scope == kAudioObjectPropertyScopeGlobal) {
        if (key.selector == kAudioHardwarePropertyTapList)
            return bytes_value(u32_list_bytes(ids_of_kind_locked(h, {ObjectKind::Tap})));
        if (key.selector == kAudioHardwarePropertyDevices)
            return bytes_value(u32_list_bytes(ids_of_kind_locked(h, {ObjectKind::Device, ObjectKind::AggregateDevice})));
        if (key.selector == kAudioHardwarePropertyProcessObjectList)
            return bytes_value(u32_list_bytes(ids_of_kind_locked(h, {ObjectKind::Process})));
    }
    return std::nullopt;
}

// ---- Notification thread

struct Notification {
    AudioObjectID object;
    std::vector<AudioObjectPropertyAddress> addresses;
};

// State of the single notification thread. busy is true while one notification is being delivered
// outside the mutex, so flush can wait for that delivery and not only for an empty queue. started
// records that the thread exists.
struct Notifier {
    std::mutex mutex;
    std::condition_variable work;
    std::condition_variable idle;
    std::deque<Notification> queue;
    bool busy = false;
    bool started = false;
};

// Never freed, since the detached thread keeps using it.
Notifier& notifier() {
    static Notifier* n = new Notifier;
    return *n;
}

// Listeners are chosen under the registry lock and called after it is released, so a listener may
// call back into these functions without deadlock. Only active listeners on the same object, with
// an address matching one of the changed ones, are called. A listener removed after the snapshot
// is still called for this notification.
void deliver(const Notification& n) {
    struct Target {
        AudioObjectPropertyListenerProc proc;
        void* client;
    };
    std::vector<Target> targets;
    {
        Hal& h = state();
        std::lock_guard lock(h.mutex);
        for (auto& l : h.listeners) {
            if (!l.active || l.object != n.object) continue;
            bool any = std::any_of(n.addresses.begin(), n.addresses.end(),
                                   [&](const AudioObjectPropertyAddress& a) { return matches(l.address, a); });
            if (any) targets.push_back({l.proc, l.client});
        }
    }
    // Every listener that watches one of the changed properties hears the whole change set.
    for (auto& t : targets) t.proc(n.object, UInt32(n.addresses.size()), n.addresses.data(), t.client);
}

// Delivers notifications one at a time in posting order. The notifier mutex is released during
// delivery so posts can queue meanwhile. idle is signalled only once the queue is empty after a
// delivery.
void notifier_loop() {
    platform::set_current_thread_name("ca-notify");
    Notifier& n = notifier();
    std::unique_lock lock(n.mutex);
    for (;;) {
        n.work.wait(lock, [&] { return !n.queue.empty(); });
        Notification next = std::move(n.queue.front());
        n.queue.pop_front();
        n.busy = true;
        lock.unlock();
        deliver(next);
        lock.lock();
        n.busy = false;
        if (n.queue.empty()) n.idle.notify_all();
    }
}

}  // namespace

// The first post starts the detached notification thread. Checking started under the mutex keeps
// it to one thread.
void post(AudioObjectID object, std::vector<AudioObjectPropertyAddress> addresses) {
    Notifier& n = notifier();
    std::lock_guard lock(n.mutex);
    if (!n.started) {
        std::thread(notifier_loop).detach();
        n.started = true;
    }
    n.queue.push_back({object, std::move(addresses)});
    n.work.notify_one();
}

// Waits for an empty queue with no delivery in progress. A listener that posts during delivery
// adds to the queue before busy clears, so that follow-up is waited for too.
void flush_notifications() {
    auto& n = notifier();
    std::unique_lock lock(n.mutex);
    n.idle.wait(lock, [&] { return n.queue.empty() && !n.busy; });
}

AudioObjectPropertyAddress global(AudioObjectPropertySelector selector) {
    return {selector, kAudioObjectPropertyScopeGlobal, kAudioObjectPropertyElementMain};
}

// Each of selector, scope and element must be a wildcard in the registered address or equal the
// changed one. For example, registered ('****', global, main) matches every selector changed at
// global scope, main element.
bool matches(AudioObjectPropertyAddress registered, AudioObjectPropertyAddress changed) {
    return (registered.mSelector == kWildcard || registered.mSelector == changed.mSelector) &&
           (registered.mScope == kWildcard || registered.mScope == changed.mScope) &&
           (registered.mElement == kElementWildcard || registered.mElement == changed.mElement);
}

namespace {

// ---- Scripts

std::optional<control::Reply> peek_reply_locked(Hal& h, AudioObjectID object, AudioObjectPropertySelector selector) {
    // Looks only at the first script for (object, selector) and does not consume it. While that
    // script still skips, the size query sees no script, so with skip 1 the first size and data
    // queries pass and the second pair gets the reply.
    for (auto& r : h.replies)
        if (r.object == object && r.selector == selector) return r.skip == 0 ? std::optional(r.reply) : std::nullopt;
    return std::nullopt;
}

// A data query either uses up one skip of the first matching script, or removes and returns that
// script.
std::optional<control::Reply> take_reply_locked(Hal& h, AudioObjectID object, AudioObjectPropertySelector selector) {
    for (auto it = h.replies.begin(); it != h.replies.end(); ++it) {
        if (it->object != object || it->selector != selector) continue;
        if (it->skip > 0) {
            --it->skip;
            return std::nullopt;
        }
        control::Reply reply = std::move(it->reply);
        h.replies.erase(it);
        return reply;
    }
    return std::nullopt;
}

// An unset object or selector matches any. A skipping fault uses up one skip and lets the search
// go on to later faults for the same call, and a firing fault is removed once its times run out.
// With skip 2 and times 1, the third matching call fails.
std::optional<OSStatus> take_fault_locked(Hal& h, Call call, AudioObjectID object, AudioObjectPropertySelector selector) {
    for (auto it = h.faults.begin(); it != h.faults.end(); ++it) {
        if (it->call != call) continue;
        if (it->object && *it->object != object) continue;
        if (it->selector && *it->selector != selector) continue;
        if (it->skip > 0) {
            --it->skip;
            continue;
        }
        OSStatus status = it->status;
        if (--it->times == 0) h.faults.erase(it);
        return status;
    }
    return std::nullopt;
}


// Converts an object tree into a plain value. nil becomes Null, non-string dictionary keys become
// empty strings, other classes become Other, and arrays and dictionaries keep their order.
control::PlistValue plist_of(id object) {
    using runtime::as;
    control::PlistValue v;
    if (!object) return v;
    if (auto s = as<NSStringObject>(object)) {
        v.kind = control::PlistValue::Kind::String;
        v.text = s->utf8;
    } else if (auto n = as<NSNumberObject>(object)) {
        v.kind = n->kind == NSNumberObject::Kind::Bool          ? control::PlistValue::Kind::Bool
                 : n->kind == NSNumberObject::Kind::UnsignedInt ? control::PlistValue::Kind::UnsignedInt
                                                                : control::PlistValue::Kind::Integer;
        v.number = n->value;
    } else if (auto a = as<NSArrayObject>(object)) {
        v.kind = control::PlistValue::Kind::Array;
        for (id item : a->items) v.items.push_back(plist_of(item));
    } else if (auto d = as<NSDictionaryObject>(object)) {
        v.kind = control::PlistValue::Kind::Dictionary;
        for (auto& [key, value] : d->entries) {
            auto ks = as<NSStringObject>(key);
            v.entries.emplace_back(ks ? ks->utf8 : std::string(), plist_of(value));
        }
    } else {
        v.kind = control::PlistValue::Kind::Other;
    }
    return v;
}

// Recomputes sizes for a new channel count: a non-interleaved frame holds one sample, and an
// interleaved frame holds one sample per channel. Reducing 32-bit interleaved stereo to mono gives
// 4 bytes per frame.
AudioStreamBasicDescription with_channels(AudioStreamBasicDescription f, uint32_t channels) {
    f.mChannelsPerFrame = channels;
    uint32_t sample = f.mBitsPerChannel / 8;
    f.mBytesPerFrame = (f.mFormatFlags & kAudioFormatFlagIsNonInterleaved) ? sample : sample * channels;
    f.mBytesPerPacket = f.mBytesPerFrame * f.mFramesPerPacket;
    return f;
}

}  // namespace

PropertyKey key_of(const AudioObjectPropertyAddress& a) { return {a.mSelector, a.mScope, a.mElement}; }

void record_call(Call call, AudioObjectID object, AudioObjectPropertySelector selector, OSStatus status) {
    Hal& h = state();
    std::lock_guard lock(h.mutex);
    record_call_locked(h, call, object, selector, status);
}

std::optional<OSStatus> take_fault(Call call, AudioObjectID object, AudioObjectPropertySelector selector) {
    Hal& h = state();
    std::lock_guard lock(h.mutex);
    return take_fault_locked(h, call, object, selector);
}

// Removes one pending entry, so each entry is used once.
bool take_null_id(Call call) {
    Hal& h = state();
    std::lock_guard lock(h.mutex);
    auto it = std::find(h.null_ids.begin(), h.null_ids.end(), call);
    if (it == h.null_ids.end()) return false;
    h.null_ids.erase(it);
    return true;
}

control::IoPacing current_pacing() {
    Hal& h = state();
    std::lock_guard lock(h.mutex);
    return h.pacing;
}

// Null for an unknown id or for an object that is not an aggregate device.
std::shared_ptr<DeviceIo> device_io(AudioObjectID device) {
    Hal& h = state();
    std::lock_guard lock(h.mutex);
    auto rec = find_locked(h, device);
    return rec && rec->kind == ObjectKind::AggregateDevice ? rec->io : nullptr;
}

}  // namespace coreaudio::hal

namespace coreaudio {

using control::Call;
using control::ObjectKind;
using hal::state;

// Checks run in this order: missing arguments, then a scripted fault (which fires even for a
// nonexistent object), then the object, then a script or the property. A string property reports
// the size of one reference, and a scripted announced size overrides the real one.
OSStatus AudioObjectGetPropertyDataSize(AudioObjectID object, const AudioObjectPropertyAddress* address, UInt32,
                                        const void*, UInt32* out_size) {
    // live_sync_world runs before the registry lock is taken, and only for size queries on the
    // system's process and device lists.
    if (object == kAudioObjectSystemObject && address &&
        (address->mSelector == kAudioHardwarePropertyProcessObjectList || address->mSelector == kAudioHardwarePropertyDevices))
        hal::live_sync_world();
    auto& h = state();
    std::lock_guard lock(h.mutex);
    AudioObjectPropertySelector selector = address ? address->mSelector : 0;
    auto finish = [&](OSStatus status) {
        hal::record_call_locked(h, Call::GetPropertyDataSize, object, selector, status);
        return status;
    };
    if (!address || !out_size) return finish(kAudioHardwareIllegalOperationError);
    if (auto fault = hal::take_fault_locked(h, Call::GetPropertyDataSize, object, selector)) return finish(*fault);
    auto rec = hal::find_answering_locked(h, object);
    if (!rec) return finish(kAudioHardwareBadObjectError);
    // Peeked, not taken: the following data query consumes the script.
    auto reply = hal::peek_reply_locked(h, object, selector);
    size_t size;
    if (reply && reply->payload) {
        size = reply->payload->size();
    } else {
        auto value = hal::read_property_locked(h, *rec, hal::key_of(*address));
        if (!value) return finish(kAudioHardwareUnknownPropertyError);
        size = value->is_string ? sizeof(void*) : value->bytes.size();
    }
    *out_size = reply && reply->announced_size ? *reply->announced_size : UInt32(size);
    return finish(kAudioHardwareNoError);
}

// The same checks as the size query, except that a nonzero *io_size requires out_data and the
// script is consumed here. A scripted payload replaces the value as plain bytes, even for a string
// property.
OSStatus AudioObjectGetPropertyData(AudioObjectID object, const AudioObjectPropertyAddress* address, UInt32,
                                    const void*, UInt32* io_size, void* out_data) {
    auto& h = state();
    std::lock_guard lock(h.mutex);
    AudioObjectPropertySelector selector = address ? address->mSelector : 0;
    auto finish = [&](OSStatus status) {
        hal::record_call_locked(h, Call::GetPropertyData, object, selector, status);
        return status;
    };
    if (!address || !io_size || (*io_size && !out_data)) return finish(kAudioHardwareIllegalOperationError);
    if (auto fault = hal::take_fault_locked(h, Call::GetPropertyData, object, selector)) return finish(*fault);
    auto rec = hal::find_answering_locked(h, object);
    if (!rec) return finish(kAudioHardwareBadObjectError);
    auto reply = hal::take_reply_locked(h, object, selector);
    std::optional<hal::PropertyValue> value;
    if (reply && reply->payload) value = hal::bytes_value(*reply->payload);
    else value = hal::read_property_locked(h, *rec, hal::key_of(*address));
    if (!value) return finish(kAudioHardwareUnknownPropertyError);

    const UInt32 capacity = *io_size;
    std::vector<uint8_t> payload;
    if (value->is_string) {
        // A string answer needs room for a whole reference; a smaller buffer fails with bad
        // property size.
        if (capacity < sizeof(void*)) return finish(kAudioHardwareBadPropertySizeError);
        UInt32 written = reply && reply->written_size ? *reply->written_size : UInt32(sizeof(void*));
        // The reference is handed over retained, and only when the caller receives all of it.
        id string = (value->text && written >= sizeof(void*)) ? runtime::make_string(*value->text) : nullptr;
        payload.resize(sizeof(void*));
        std::memcpy(payload.data(), &string, sizeof(void*));
    } else {
        payload = std::move(value->bytes);
    }
    // written comes from the script, or else is the smaller of capacity and payload size. Only
    // capacity bytes are copied, zero-filled past the payload. For example, with a script written
    // of 12, capacity 8 and a 4-byte payload, 4 payload bytes and 4 zeros are copied and *io_size
    // reports 12.
    UInt32 written = reply && reply->written_size ? *reply->written_size
                                                  : std::min<UInt32>(capacity, UInt32(payload.size()));
    UInt32 copy = std::min(written, capacity);
    auto* out = static_cast<uint8_t*>(out_data);
    for (UInt32 i = 0; i < copy; ++i) out[i] = i < payload.size() ? payload[i] : 0;
    *io_size = written;
    return finish(kAudioHardwareNoError);
}

// Appends a new active record without checking for duplicates, so the same listener can be
// registered twice.
OSStatus AudioObjectAddPropertyListener(AudioObjectID object, const AudioObjectPropertyAddress* address,
                                        AudioObjectPropertyListenerProc proc, void* client) {
    auto& h = state();
    std::lock_guard lock(h.mutex);
    AudioObjectPropertySelector selector = address ? address->mSelector : 0;
    auto finish = [&](OSStatus status) {
        hal::record_call_locked(h, Call::AddPropertyListener, object, selector, status);
        return status;
    };
    if (!address || !proc) return finish(kAudioHardwareIllegalOperationError);
    if (auto fault = hal::take_fault_locked(h, Call::AddPropertyListener, object, selector)) return finish(*fault);
    if (!hal::find_answering_locked(h, object)) return finish(kAudioHardwareBadObjectError);
    h.listeners.push_back({object, *address, proc, client, true});
    return finish(kAudioHardwareNoError);
}

// Removes the first active record that matches object, full address, procedure and client.
OSStatus AudioObjectRemovePropertyListener(AudioObjectID object, const AudioObjectPropertyAddress* address,
                                           AudioObjectPropertyListenerProc proc, void* client) {
    auto& h = state();
    std::lock_guard lock(h.mutex);
    AudioObjectPropertySelector selector = address ? address->mSelector : 0;
    auto finish = [&](OSStatus status) {
        hal::record_call_locked(h, Call::RemovePropertyListener, object, selector, status);
        return status;
    };
    if (!address || !proc) return finish(kAudioHardwareIllegalOperationError);
    if (auto fault = hal::take_fault_locked(h, Call::RemovePropertyListener, object, selector)) return finish(*fault);
    auto it = std::find_if(h.listeners.begin(), h.listeners.end(), [&](const hal::ListenerRecord& l) {
        return l.active && l.object == object && hal::key_of(l.address) == hal::key_of(*address) && l.proc == proc &&
               l.client == client;
    });
    // A test may still call a removed listener, as the system can late; a program drops it.
    const bool removed = it != h.listeners.end();
    if (removed && runtime::observed()) it->active = false;
    if (removed && !runtime::observed()) h.listeners.erase(it);
    // A vanished object answers "bad object", though its listeners are gone with it.
    if (!hal::find_answering_locked(h, object)) return finish(kAudioHardwareBadObjectError);
    return finish(removed ? kAudioHardwareNoError : kAudioHardwareIllegalOperationError);
}

// Checks run in this order: null output, scripted fault, live refusal, description state, then a
// pending null id. Only after all of them is a tap made with a fresh UUID, and its UID, name and
// format become properties.
OSStatus AudioHardwareCreateProcessTap(id description, AudioObjectID* out_tap) {
    // What the tap will record when the model is live, asked before the registry is locked.
    std::optional<hal::LiveTarget> live;
    if (auto d = runtime::as<CATapDescriptionObject>(description); d && !d->deallocated.load() && d->initialized) {
        control::TapInfo wanted;
        wanted.processes = d->processes;
        wanted.exclusive = d->exclusive;
        wanted.bundle_ids = d->bundle_ids;
        wanted.device_uid = d->device_uid;
        live = hal::live_target(wanted);
    }
    auto& h = state();
    std::unique_lock lock(h.mutex);
    AudioObjectID created = 0;
    auto finish = [&](OSStatus status) {
        hal::record_call_locked(h, Call::CreateProcessTap, created, 0, status);
        return status;
    };
    if (!out_tap) return finish(kAudioHardwareIllegalOperationError);
    if (auto fault = hal::take_fault_locked(h, Call::CreateProcessTap, 0, 0)) return finish(*fault);
    if (live && live->refusal != kAudioHardwareNoError) return finish(live->refusal);
    auto desc = runtime::as<CATapDescriptionObject>(description);
    if (!desc || desc->deallocated.load() || !desc->initialized) return finish(kAudioHardwareIllegalOperationError);
    auto it = std::find(h.null_ids.begin(), h.null_ids.end(), Call::CreateProcessTap);
    if (it != h.null_ids.end()) {
        h.null_ids.erase(it);
        *out_tap = kAudioObjectUnknown;
        return finish(kAudioHardwareNoError);
    }
    auto rec = hal::new_object_locked(h, ObjectKind::Tap);
    created = rec->id;
    control::TapInfo& t = rec->tap;
    t.id = rec->id;
    t.uid = runtime::fresh_uuid_text();
    t.name = desc->name;
    t.processes = desc->processes;
    t.mono = desc->mono;
    t.exclusive = desc->exclusive;
    t.is_private = desc->is_private;
    t.mute_behavior = desc->mute_behavior;
    t.bundle_ids = desc->bundle_ids;
    t.process_restore = desc->process_restore;
    t.device_uid = desc->device_uid;
    t.stream = desc->stream;
    // A mono tap gets the default format reduced to one channel. A live tap instead gets float32
    // at the live rate (48000 when that rate is 0) with 1 or 2 channels.
    t.format = desc->mono ? hal::with_channels(h.default_tap_format, 1) : h.default_tap_format;
    if (live) {
        t.format = control::float32_format(double(live->rate ? live->rate : 48000), desc->mono ? 1 : 2);
        rec->live = live;
    }
    rec->properties[hal::key_of(hal::global(kAudioTapPropertyUID))] = hal::string_value(t.uid);
    rec->properties[hal::key_of(hal::global(kAudioObjectPropertyName))] = hal::string_value(t.name);
    rec->properties[hal::key_of(hal::global(kAudioTapPropertyFormat))] = hal::bytes_value(hal::format_bytes(t.format));
    *out_tap = rec->id;
    OSStatus status = finish(kAudioHardwareNoError);
    lock.unlock();
    hal::post(kAudioObjectSystemObject, {hal::global(kAudioHardwarePropertyTapList)});
    return status;
}

// A scripted fault fires before the lookup. A tap that no longer answers is still erased, but the
// call returns bad object and posts nothing.
OSStatus AudioHardwareDestroyProcessTap(AudioObjectID tap) {
    auto& h = state();
    std::unique_lock lock(h.mutex);
    auto finish = [&](OSStatus status) {
        hal::record_call_locked(h, Call::DestroyProcessTap, tap, 0, status);
        return status;
    };
    if (auto fault = hal::take_fault_locked(h, Call::DestroyProcessTap, tap, 0)) return finish(*fault);
    auto rec = hal::find_locked(h, tap);
    if (!rec || rec->kind != ObjectKind::Tap) return finish(kAudioHardwareBadObjectError);
    bool answered = rec->answers;
    h.objects.erase(tap);
    OSStatus status = finish(answered ? kAudioHardwareNoError : kAudioHardwareBadObjectError);
    lock.unlock();
    if (answered) hal::post(kAudioObjectSystemObject, {hal::global(kAudioHardwarePropertyTapList)});
    return status;
}

// The description must be a dictionary with a non-empty string UID that no object's device UID
// already has. Every sub-tap must name an answering tap by UID, and an entry without a UID fails.
// The first sub-tap supplies the device's format, signal and live target; with no tap list, the
// default tap format is used.
OSStatus AudioHardwareCreateAggregateDevice(id description, AudioObjectID* out_device) {
    auto& h = state();
    std::unique_lock lock(h.mutex);
    AudioObjectID created = 0;
    auto finish = [&](OSStatus status) {
        hal::record_call_locked(h, Call::CreateAggregateDevice, created, 0, status);
        return status;
    };
    if (!out_device) return finish(kAudioHardwareIllegalOperationError);
    if (auto fault = hal::take_fault_locked(h, Call::CreateAggregateDevice, 0, 0)) return finish(*fault);
    // A nil or non-dictionary description is refused before it is converted.
    if (!runtime::as<NSDictionaryObject>(description)) return finish(kAudioHardwareIllegalOperationError);
    control::PlistValue plist = hal::plist_of(description);
    const control::PlistValue* uid = plist.find(kAudioAggregateDeviceUIDKey);
    if (!uid || uid->kind != control::PlistValue::Kind::String || uid->text.empty())
        return finish(kAudioHardwareIllegalOperationError);
    for (auto& [oid, other] : h.objects) {
        auto it = other->properties.find(hal::key_of(hal::global(kAudioDevicePropertyDeviceUID)));
        if (it != other->properties.end() && it->second.text == uid->text)
            return finish(kAudioHardwareIllegalOperationError);
    }
    // Every sub-tap must name a tap that exists.
    std::shared_ptr<hal::ObjectRecord> first_tap;
    if (const control::PlistValue* taps = plist.find(kAudioAggregateDeviceTapListKey)) {
        for (auto& sub : taps->items) {
            const control::PlistValue* tap_uid = sub.find(kAudioSubTapUIDKey);
            std::shared_ptr<hal::ObjectRecord> found;
            for (auto& [oid, obj] : h.objects)
                if (obj->kind == ObjectKind::Tap && obj->answers && tap_uid && obj->tap.uid == tap_uid->text) found = obj;
            if (!found) return finish(kAudioHardwareIllegalOperationError);
            if (!first_tap) first_tap = found;
        }
    }
    // A pending null id is used only after every check has passed.
    auto it = std::find(h.null_ids.begin(), h.null_ids.end(), Call::CreateAggregateDevice);
    if (it != h.null_ids.end()) {
        h.null_ids.erase(it);
        *out_device = kAudioObjectUnknown;
        return finish(kAudioHardwareNoError);
    }
    auto rec = hal::new_object_locked(h, ObjectKind::AggregateDevice);
    created = rec->id;
    rec->description = plist;
    const control::PlistValue* name = plist.find(kAudioAggregateDeviceNameKey);
    rec->properties[hal::key_of(hal::global(kAudioDevicePropertyDeviceUID))] = hal::string_value(uid->text);
    rec->properties[hal::key_of(hal::global(kAudioObjectPropertyName))] =
        hal::string_value(name ? std::optional(name->text) : std::nullopt);
    rec->properties[hal::key_of(hal::global(kAudioDevicePropertyDeviceIsAlive))] = hal::bytes_value(hal::u32_bytes(1));
    rec->tap_id = first_tap ? first_tap->id : 0;
    AudioStreamBasicDescription format = first_tap ? first_tap->tap.format : h.default_tap_format;
    control::Signal signal = first_tap ? first_tap->signal : control::Signal{};
    rec->io = hal::make_device_io(rec->id, format, signal, h.pacing);
    std::optional<hal::LiveTarget> live = first_tap ? first_tap->live : std::nullopt;
    auto io = rec->io;
    // The new device is already in the registry while the lock is dropped. If the feed failed, it
    // is erased after relocking.
    if (live) {
        // The stream is opened outside the registry lock; the IO thread starts only later. A
        // device whose stream cannot record is not made.
        lock.unlock();
        auto feed = hal::open_live_feed(*live, format, created);
        if (feed) {
            hal::OpLock l(*io);
            io->live = std::move(*feed);
        }
        lock.lock();
        if (!feed) {
            hal::note_server_refusal(feed.error());
            h.objects.erase(created);
            return finish(kAudioHardwareNotRunningError);
        }
    }
    *out_device = created;
    OSStatus status = finish(kAudioHardwareNoError);
    lock.unlock();
    hal::post(kAudioObjectSystemObject, {hal::global(kAudioHardwarePropertyDevices)});
    return status;
}

// The device is erased under the lock, but its IO is torn down after the lock is released. Success
// is recorded only once teardown has returned.
OSStatus AudioHardwareDestroyAggregateDevice(AudioObjectID device) {
    auto& h = state();
    std::unique_lock lock(h.mutex);
    if (auto fault = hal::take_fault_locked(h, Call::DestroyAggregateDevice, device, 0)) {
        hal::record_call_locked(h, Call::DestroyAggregateDevice, device, 0, *fault);
        return *fault;
    }
    auto rec = hal::find_locked(h, device);
    if (!rec || rec->kind != ObjectKind::AggregateDevice) {
        hal::record_call_locked(h, Call::DestroyAggregateDevice, device, 0, kAudioHardwareBadObjectError);
        return kAudioHardwareBadObjectError;
    }
    h.objects.erase(device);
    lock.unlock();
    // The device's procedures end with it: the IO thread is stopped before this returns.
    hal::teardown_device_io(*rec->io);
    hal::record_call(Call::DestroyAggregateDevice, device, 0, kAudioHardwareNoError);
    hal::post(kAudioObjectSystemObject, {hal::global(kAudioHardwarePropertyDevices)});
    return kAudioHardwareNoError;
}

}  // namespace coreaudio

// Value helpers shared by the model and its controls.
namespace coreaudio::control {

// Packed 32-bit float PCM with one frame per packet. At 48000 Hz stereo, an interleaved frame is 8
// bytes; a non-interleaved frame is 4, since each buffer holds one channel.
AudioStreamBasicDescription float32_format(double sample_rate, uint32_t channels, bool interleaved) {
    AudioStreamBasicDescription f{};
    f.mSampleRate = sample_rate;
    f.mFormatID = kAudioFormatLinearPCM;
    f.mFormatFlags = kAudioFormatFlagIsFloat | kAudioFormatFlagIsPacked | (interleaved ? 0 : kAudioFormatFlagIsNonInterleaved);
    f.mBitsPerChannel = 32;
    f.mChannelsPerFrame = channels;
    f.mFramesPerPacket = 1;
    f.mBytesPerFrame = interleaved ? 4 * channels : 4;
    f.mBytesPerPacket = f.mBytesPerFrame;
    return f;
}

// Linear search; with a repeated key, the first entry wins.
const PlistValue* PlistValue::find(const std::string& key) const {
    for (auto& [k, v] : entries)
        if (k == key) return &v;
    return nullptr;
}

// Keys in stored order, repeats included.
std::vector<std::string> PlistValue::keys() const {
    std::vector<std::string> out;
    for (auto& [k, v] : entries) out.push_back(k);
    return out;
}

}  // namespace coreaudio::control
