// Core Audio's tap description class: six initializers (global or mixdown, mono or stereo, and
// the two device-stream forms) and the properties a tap is created from.
#include <stdexcept>

#include "platform/coreaudio/objc_internal.hpp"

namespace coreaudio::runtime {
namespace {

CATapDescriptionObject* tap(id self) { return as<CATapDescriptionObject>(self); }

// Requires an NSArray whose items are all NSNumbers; a nil argument throws too. Each value is
// truncated to 32 bits, so -1 becomes 4294967295.
std::vector<uint32_t> process_list(id array) {
    auto arr = as<NSArrayObject>(array);
    if (!arr) throw std::logic_error("CATapDescription expects an array of process object numbers");
    std::vector<uint32_t> out;
    for (id item : arr->items) {
        auto n = as<NSNumberObject>(item);
        if (!n) throw std::logic_error("CATapDescription process list holds a non-number");
        out.push_back(uint32_t(n->value));
    }
    return out;
}

// One factory builds four initializers. Exclusive is false for the mixdown selectors and true for
// the global-tap-but-exclude selectors. Each call draws a new UUID, so initializing twice changes
// the UUID. Returning self keeps the caller's alloc reference.
Imp process_initializer(bool mono, bool exclusive) {
    return [mono, exclusive](id self, std::span<const MsgValue> a) -> MsgValue {
        auto* t = tap(self);
        t->processes = process_list(arg_object(a, 0));
        t->mono = mono;
        t->exclusive = exclusive;
        t->initialized = true;
        t->uuid = fresh_uuid_text();
        return self;
    };
}

// Arguments are the process array, the device UID and the stream index. UID and stream are checked
// before the process list is read; a missing UID or a negative stream such as -1 releases self and
// returns nil, consuming the alloc reference. A bad process list still throws, and mono is left
// false.
Imp device_stream_initializer(bool exclusive) {
    return [exclusive](id self, std::span<const MsgValue> a) -> MsgValue {
        auto* t = tap(self);
        auto uid = as<NSStringObject>(arg_object(a, 1));
        int64_t stream = arg_signed(a, 2);
        if (!uid || stream < 0) {
            objc_release(self);
            return id{nullptr};
        }
        t->processes = process_list(arg_object(a, 0));
        t->exclusive = exclusive;
        t->device_uid = uid->utf8;
        t->stream = stream;
        t->initialized = true;
        t->uuid = fresh_uuid_text();
        return self;
    };
}

}  // namespace

void install_tap_description_class() {
    // The superclass is found by name, so NSObject must already be defined; ensure_classes defines
    // it before calling this.
    objc_class* cls = define_class("CATapDescription", find_class("NSObject"), [] { return new CATapDescriptionObject; });
    add_instance_method(cls, "initStereoMixdownOfProcesses:", process_initializer(false, false));
    add_instance_method(cls, "initMonoMixdownOfProcesses:", process_initializer(true, false));
    add_instance_method(cls, "initStereoGlobalTapButExcludeProcesses:", process_initializer(false, true));
    add_instance_method(cls, "initMonoGlobalTapButExcludeProcesses:", process_initializer(true, true));
    add_instance_method(cls, "initWithProcesses:andDeviceUID:withStream:", device_stream_initializer(false));
    add_instance_method(cls, "initExcludingProcesses:andDeviceUID:withStream:", device_stream_initializer(true));

    // A nil or non-string argument leaves the name empty instead of throwing.
    add_instance_method(cls, "setName:", [](id self, std::span<const MsgValue> a) -> MsgValue {
        auto s = as<NSStringObject>(arg_object(a, 0));
        tap(self)->name = s ? s->utf8 : std::string();
        return {};
    });
    // Returns a new string each time, a +1 reference the caller releases.
    add_instance_method(cls, "name", [](id self, std::span<const MsgValue>) -> MsgValue {
        return make_string(tap(self)->name);
    });
    add_instance_method(cls, "setPrivate:", [](id self, std::span<const MsgValue> a) -> MsgValue {
        tap(self)->is_private = arg_bool(a, 0);
        return {};
    });
    add_instance_method(cls, "isPrivate", [](id self, std::span<const MsgValue>) -> MsgValue {
        return tap(self)->is_private;
    });
    // Stored as given, with no range check.
    add_instance_method(cls, "setMuteBehavior:", [](id self, std::span<const MsgValue> a) -> MsgValue {
        tap(self)->mute_behavior = NSInteger(arg_signed(a, 0));
        return {};
    });
    add_instance_method(cls, "muteBehavior", [](id self, std::span<const MsgValue>) -> MsgValue {
        return int64_t(tap(self)->mute_behavior);
    });
    add_instance_method(cls, "isMono", [](id self, std::span<const MsgValue>) -> MsgValue { return tap(self)->mono; });
    add_instance_method(cls, "isExclusive", [](id self, std::span<const MsgValue>) -> MsgValue {
        return tap(self)->exclusive;
    });
    // Builds new strings on every call; make_array takes over their references, so the caller owns
    // only the array.
    add_instance_method(cls, "bundleIDs", [](id self, std::span<const MsgValue>) -> MsgValue {
        std::vector<id> items;
        for (auto& b : tap(self)->bundle_ids) items.push_back(make_string(b));
        return make_array(std::move(items));
    });
    // Every item is checked before anything is assigned, so a bad element throws and leaves the
    // previous list in place.
    add_instance_method(cls, "setBundleIDs:", [](id self, std::span<const MsgValue> a) -> MsgValue {
        auto arr = as<NSArrayObject>(arg_object(a, 0));
        if (!arr) throw std::logic_error("setBundleIDs: expects an array of strings");
        std::vector<std::string> ids;
        for (id item : arr->items) {
            auto s = as<NSStringObject>(item);
            if (!s) throw std::logic_error("setBundleIDs: array holds a non-string");
            ids.push_back(s->utf8);
        }
        tap(self)->bundle_ids = std::move(ids);
        return {};
    });
    add_instance_method(cls, "isProcessRestoreEnabled", [](id self, std::span<const MsgValue>) -> MsgValue {
        return tap(self)->process_restore;
    });
    add_instance_method(cls, "setProcessRestoreEnabled:", [](id self, std::span<const MsgValue> a) -> MsgValue {
        tap(self)->process_restore = arg_bool(a, 0);
        return {};
    });
}

}  // namespace coreaudio::runtime
