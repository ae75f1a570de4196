// Foundation and AppKit classes of the stand-in: strings, numbers, arrays, dictionaries, UUIDs
// and running applications, with the messages the capture library sends them.
#include <cstdio>
#include <mutex>
#include <stdexcept>

#include "platform/coreaudio/control.hpp"
#include "platform/coreaudio/objc_internal.hpp"

namespace coreaudio {

// The items are moved out first, so the array holds none of them while each is released. The clear
// leaves the moved-from vector in a known empty state.
void NSArrayObject::dealloc() {
    auto items_to_release = std::move(items);
    items.clear();
    for (id item : items_to_release) objc_release(item);
}

// Same order as the array: the entries are detached, then each key and value gives up the
// reference taken when it was inserted.
void NSDictionaryObject::dealloc() {
    auto held = std::move(entries);
    entries.clear();
    for (auto& [key, value] : held) {
        objc_release(key);
        objc_release(value);
    }
}

}  // namespace coreaudio

namespace coreaudio::runtime {
namespace {

// Checks that n bytes are well-formed UTF-8. Stray continuation bytes, lead bytes from 0xF8 up,
// truncated sequences, overlong forms (C0 80 decodes to 0, below 0x80 for two bytes), surrogates
// and code points above 0x10FFFF all fail. An n of 0 is valid, and s is never read.
bool valid_utf8(const unsigned char* s, size_t n) {
    size_t i = 0;
    while (i < n) {
        unsigned char c = s[i];
        size_t len;
        uint32_t cp;
        if (c < 0x80) { ++i; continue; }
        if ((c & 0xE0) == 0xC0) { len = 2; cp = c & 0x1F; }
        else if ((c & 0xF0) == 0xE0) { len = 3; cp = c & 0x0F; }
        else if ((c & 0xF8) == 0xF0) { len = 4; cp = c & 0x07; }
        else return false;
        if (i + len > n) return false;
        for (size_t k = 1; k < len; ++k) {
            if ((s[i + k] & 0xC0) != 0x80) return false;
            cp = (cp << 6) | (s[i + k] & 0x3F);
        }
        if ((len == 2 && cp < 0x80) || (len == 3 && cp < 0x800) || (len == 4 && cp < 0x10000) || cp > 0x10FFFF ||
            (cp >= 0xD800 && cp <= 0xDFFF))
            return false;
        i += len;
    }
    return true;
}

// Counts the UTF-16 code units of valid UTF-8 by skipping continuation bytes. A four-byte lead
// counts two for its surrogate pair and every other lead counts one, so C3 A9 F0 9F 98 80 gives 3.
size_t utf16_length(const std::string& s) {
    size_t n = 0;
    for (unsigned char c : s) {
        if ((c & 0xC0) == 0x80) continue;
        n += (c >= 0xF0) ? 2 : 1;
    }
    return n;
}

// Registered running applications in order of addition, guarded by the mutex.
struct AppRegistry {
    std::mutex mutex;
    std::vector<RunningApplication> apps;
};
AppRegistry& apps() {
    // Allocated once and never freed, so static teardown never destroys it.
    static AppRegistry* registry = new AppRegistry;
    return *registry;
}

// Builds a fresh object from copied fields, so later changes to the registry do not reach it.
id make_running_application(const RunningApplication& app) {
    auto* obj = new NSRunningApplicationObject;
    obj->pid = app.pid;
    obj->localized_name = app.localized_name;
    obj->bundle_identifier = app.bundle_identifier;
    return adopt(obj, find_class("NSRunningApplication"));
}

}  // namespace

namespace {
// Generator state seeded with a fixed value and shared by every call of fresh_uuid_text under
// uuid_mutex.
uint64_t uuid_state = 0x5DEECE66DULL;
std::mutex uuid_mutex;
}  // namespace

std::string fresh_uuid_text() {
    uint64_t a, b;
    {
        std::lock_guard lock(uuid_mutex);
        // Each call advances the state by a fixed step and mixes the result. Two calls give the
        // 128 bits of one UUID.
        auto next = [] {
            uint64_t z = (uuid_state += 0x9E3779B97F4A7C15ULL);
            z = (z ^ (z >> 30)) * 0xBF58476D1CE4E5B9ULL;
            z = (z ^ (z >> 27)) * 0x94D049BB133111EBULL;
            return z ^ (z >> 31);
        };
        a = next();
        b = next();
    }
    a = (a & 0xFFFFFFFFFFFF0FFFULL) | 0x0000000000004000ULL;  // version 4
    b = (b & 0x3FFFFFFFFFFFFFFFULL) | 0x8000000000000000ULL;  // variant 1
    // a fills the first three groups (32, 16 and 16 bits) and b the last two (16 and 48 bits).
    // This gives the 36-character 8-4-4-4-12 upper-case form, which fits the buffer with its
    // terminator.
    char buf[40];
    std::snprintf(buf, sizeof buf, "%08X-%04X-%04X-%04X-%012llX", unsigned(a >> 32), unsigned((a >> 16) & 0xFFFF),
                  unsigned(a & 0xFFFF), unsigned(b >> 48), static_cast<unsigned long long>(b & 0xFFFFFFFFFFFFULL));
    return buf;
}


id make_string(std::string text) {
    ensure_classes();
    auto* obj = new NSStringObject;
    obj->utf8 = std::move(text);
    return adopt(obj, find_class("NSString"));
}

// Takes over references the caller already retained; the array releases them in dealloc and
// retains nothing more itself.
id make_array(std::vector<id> retained_items) {
    ensure_classes();
    auto* obj = new NSArrayObject;
    obj->items = std::move(retained_items);
    return adopt(obj, find_class("NSArray"));
}

// Returns a copy, so callers can search it and build objects without holding the registry lock.
std::vector<RunningApplication> running_applications() {
    std::lock_guard lock(apps().mutex);
    return apps().apps;
}

void reset_foundation() {
    std::lock_guard lock(apps().mutex);
    apps().apps.clear();
}

void install_foundation_classes() {
    objc_class* nsobject = find_class("NSObject");

    objc_class* string = define_class("NSString", nsobject, [] { return new NSStringObject; });
    // Only UTF-8 is accepted, and other encodings throw. Null bytes with a nonzero length, or
    // invalid UTF-8, release the receiver and answer nil, as a failed initializer does. A null
    // pointer with length 0 makes an empty string.
    add_instance_method(string, "initWithBytes:length:encoding:", [](id self, std::span<const MsgValue> a) -> MsgValue {
        auto* s = as<NSStringObject>(self);
        auto bytes = static_cast<const unsigned char*>(arg_pointer(a, 0));
        uint64_t length = arg_unsigned(a, 1);
        if (arg_unsigned(a, 2) != NSUTF8StringEncoding) throw std::logic_error("only UTF-8 strings are modelled");
        if ((length && !bytes) || !valid_utf8(bytes, length)) {
            objc_release(self);
            return id{nullptr};
        }
        s->utf8.assign(reinterpret_cast<const char*>(bytes), length);
        return self;
    });
    // The pointer points into the object's own string and stays valid only while the object lives
    // and is unchanged.
    add_instance_method(string, "UTF8String", [](id self, std::span<const MsgValue>) -> MsgValue {
        return static_cast<const void*>(as<NSStringObject>(self)->utf8.c_str());
    });
    // Length in UTF-16 code units, not bytes.
    add_instance_method(string, "length", [](id self, std::span<const MsgValue>) -> MsgValue {
        return uint64_t(utf16_length(as<NSStringObject>(self)->utf8));
    });
    add_instance_method(string, "isEqualToString:", [](id self, std::span<const MsgValue> a) -> MsgValue {
        // A nil or non-string argument compares unequal.
        auto other = as<NSStringObject>(arg_object(a, 0));
        return other && other->utf8 == as<NSStringObject>(self)->utf8;
    });

    objc_class* number = define_class("NSNumber", nsobject, [] { return new NSNumberObject; });
    // Makes one class-method body per number kind. Bool stores 0 or 1, UnsignedInt throws for
    // values above 32 bits, and Integer stores the signed argument.
    auto number_maker = [](NSNumberObject::Kind kind) {
        return [kind](id, std::span<const MsgValue> a) -> MsgValue {
            auto* n = new NSNumberObject;
            n->kind = kind;
            if (kind == NSNumberObject::Kind::Bool) n->value = arg_bool(a, 0);
            else if (kind == NSNumberObject::Kind::UnsignedInt) {
                uint64_t v = arg_unsigned(a, 0);
                if (v > 0xFFFFFFFFu) throw std::logic_error("numberWithUnsignedInt: takes a 32-bit value");
                n->value = int64_t(v);
            } else n->value = arg_signed(a, 0);
            return adopt(n, find_class("NSNumber"));
        };
    };
    add_class_method(number, "numberWithBool:", number_maker(NSNumberObject::Kind::Bool));
    add_class_method(number, "numberWithUnsignedInt:", number_maker(NSNumberObject::Kind::UnsignedInt));
    add_class_method(number, "numberWithInteger:", number_maker(NSNumberObject::Kind::Integer));
    // Keeps only the low 32 bits, so a stored -1 reads as 4294967295.
    add_instance_method(number, "unsignedIntValue", [](id self, std::span<const MsgValue>) -> MsgValue {
        return uint64_t(uint32_t(as<NSNumberObject>(self)->value));
    });
    add_instance_method(number, "integerValue", [](id self, std::span<const MsgValue>) -> MsgValue {
        return int64_t(as<NSNumberObject>(self)->value);
    });
    add_instance_method(number, "boolValue", [](id self, std::span<const MsgValue>) -> MsgValue {
        return as<NSNumberObject>(self)->value != 0;
    });

    objc_class* array = define_class("NSArray", nsobject, [] { return new NSArrayObject; });
    // The array retains each element once, and a nil element throws.
    add_instance_method(array, "initWithObjects:count:", [](id self, std::span<const MsgValue> a) -> MsgValue {
        auto objects = static_cast<const id*>(arg_pointer(a, 0));
        uint64_t count = arg_unsigned(a, 1);
        auto* arr = as<NSArrayObject>(self);
        for (uint64_t i = 0; i < count; ++i) {
            if (!objects[i]) throw std::logic_error("attempt to insert nil object into an array");
            arr->items.push_back(objc_retain(objects[i]));
        }
        return self;
    });
    add_instance_method(array, "count", [](id self, std::span<const MsgValue>) -> MsgValue {
        return uint64_t(as<NSArrayObject>(self)->items.size());
    });
    // Answers a retained reference, so the caller owns one and must release it. An index at or
    // past count throws.
    add_instance_method(array, "objectAtIndex:", [](id self, std::span<const MsgValue> a) -> MsgValue {
        auto* arr = as<NSArrayObject>(self);
        uint64_t i = arg_unsigned(a, 0);
        if (i >= arr->items.size()) throw std::logic_error("array index beyond bounds");
        return objc_retain(arr->items[i]);
    });
    // nil for an empty array; otherwise the first item, retained as objectAtIndex: does.
    add_instance_method(array, "firstObject", [](id self, std::span<const MsgValue>) -> MsgValue {
        auto* arr = as<NSArrayObject>(self);
        return arr->items.empty() ? id{nullptr} : objc_retain(arr->items.front());
    });

    objc_class* dictionary = define_class("NSDictionary", nsobject, [] { return new NSDictionaryObject; });
    // Keys and objects are paired by index and kept in order. A repeated key is stored again, not
    // replaced.
    add_instance_method(dictionary, "initWithObjects:forKeys:count:", [](id self, std::span<const MsgValue> a) -> MsgValue {
        auto objects = static_cast<const id*>(arg_pointer(a, 0));
        auto keys = static_cast<const id*>(arg_pointer(a, 1));
        uint64_t count = arg_unsigned(a, 2);
        auto* dict = as<NSDictionaryObject>(self);
        for (uint64_t i = 0; i < count; ++i) {
            if (!objects[i] || !keys[i]) throw std::logic_error("attempt to insert nil into a dictionary");
            dict->entries.emplace_back(objc_retain(keys[i]), objc_retain(objects[i]));
        }
        return self;
    });
    add_instance_method(dictionary, "count", [](id self, std::span<const MsgValue>) -> MsgValue {
        return uint64_t(as<NSDictionaryObject>(self)->entries.size());
    });
    // Linear lookup by string contents, where the first matching entry wins, so a repeated key
    // shadows its later copies. Non-string keys never match, and a nil or non-string argument
    // answers nil.
    add_instance_method(dictionary, "objectForKey:", [](id self, std::span<const MsgValue> a) -> MsgValue {
        auto key = as<NSStringObject>(arg_object(a, 0));
        if (!key) return id{nullptr};
        for (auto& [k, v] : as<NSDictionaryObject>(self)->entries)
            if (auto ks = as<NSStringObject>(k); ks && ks->utf8 == key->utf8) return objc_retain(v);
        return id{nullptr};
    });

    objc_class* uuid = define_class("NSUUID", nsobject, [] { return new NSUUIDObject; });
    // Each init draws new text, so initializing an object again changes its UUID.
    add_instance_method(uuid, "init", [](id self, std::span<const MsgValue>) -> MsgValue {
        as<NSUUIDObject>(self)->text = fresh_uuid_text();
        return self;
    });
    // Answers a new string object on every call.
    add_instance_method(uuid, "UUIDString", [](id self, std::span<const MsgValue>) -> MsgValue {
        return make_string(as<NSUUIDObject>(self)->text);
    });

    objc_class* app = define_class("NSRunningApplication", nsobject, [] { return new NSRunningApplicationObject; });
    // Searches a snapshot for the first registered application with this pid and answers a new
    // object, or nil when none has it.
    add_class_method(app, "runningApplicationWithProcessIdentifier:", [](id, std::span<const MsgValue> a) -> MsgValue {
        int64_t pid = arg_signed(a, 0);
        for (auto& r : running_applications())
            if (r.pid == pid) return make_running_application(r);
        return id{nullptr};
    });
    add_class_method(app, "runningApplicationsWithBundleIdentifier:", [](id, std::span<const MsgValue> a) -> MsgValue {
        // A nil or non-string bundle identifier matches nothing and yields an empty array, never
        // nil.
        auto bundle = as<NSStringObject>(arg_object(a, 0));
        std::vector<id> found;
        for (auto& r : running_applications())
            if (bundle && r.bundle_identifier == bundle->utf8) found.push_back(make_running_application(r));
        return make_array(std::move(found));
    });
    // A missing name answers nil rather than an empty string, and bundleIdentifier below does the
    // same.
    add_instance_method(app, "localizedName", [](id self, std::span<const MsgValue>) -> MsgValue {
        auto& name = as<NSRunningApplicationObject>(self)->localized_name;
        return name ? make_string(*name) : id{nullptr};
    });
    add_instance_method(app, "bundleIdentifier", [](id self, std::span<const MsgValue>) -> MsgValue {
        auto& bundle = as<NSRunningApplicationObject>(self)->bundle_identifier;
        return bundle ? make_string(*bundle) : id{nullptr};
    });
    add_instance_method(app, "processIdentifier", [](id self, std::span<const MsgValue>) -> MsgValue {
        return int64_t(as<NSRunningApplicationObject>(self)->pid);
    });
}

}  // namespace coreaudio::runtime

namespace coreaudio::runtime {

// Appends without checking for duplicates, so lookups by pid take the earliest entry with that
// pid.
void add_running_application(RunningApplication app) {
    std::lock_guard lock(apps().mutex);
    apps().apps.push_back(std::move(app));
}

}  // namespace coreaudio::runtime
