#pragma once
// Inside of the class-runtime stand-in: object records, classes with method tables, and the
// object kinds of Foundation and Core Audio that the stand-in implements. Only the stand-in's own
// sources include this header.
#include <atomic>
#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "platform/coreaudio/control.hpp"
#include "platform/coreaudio/objc.hpp"

namespace coreaudio {

using Imp = std::function<MsgValue(id self, std::span<const MsgValue> arguments)>;

struct objc_selector {
    std::string name;
};

struct objc_method {
    SEL selector = nullptr;
    Imp imp;
    bool available = true;  // cleared by the control interface to model an older system
};

struct objc_object {
    objc_class* isa = nullptr;
    std::atomic<long> retain_count{1};
    std::atomic<bool> deallocated{false};
    bool kept = false;  // held by the runtime until reset (adopted while observed)
    virtual ~objc_object() = default;
    // Releases what the object holds. While observed, memory stays until the runtime is reset so
    // that a message to a deallocated instance is caught instead of touching freed memory.
    virtual void dealloc() {}
};

struct objc_class : objc_object {
    std::string name;
    objc_class* superclass = nullptr;
    std::map<SEL, std::unique_ptr<objc_method>> instance_methods;
    std::map<SEL, std::unique_ptr<objc_method>> class_methods;
    std::function<objc_object*()> make_instance;  // used by +alloc
};

// Foundation objects.
struct NSStringObject : objc_object {
    std::string utf8;
};

struct NSNumberObject : objc_object {
    enum class Kind { Bool, UnsignedInt, Integer } kind = Kind::Integer;
    int64_t value = 0;
};

struct NSArrayObject : objc_object {
    std::vector<id> items;
    void dealloc() override;
};

struct NSDictionaryObject : objc_object {
    std::vector<std::pair<id, id>> entries;  // in the order they were given
    void dealloc() override;
};

struct NSUUIDObject : objc_object {
    std::string text;
};

struct NSRunningApplicationObject : objc_object {
    int pid = 0;
    std::optional<std::string> localized_name;
    std::optional<std::string> bundle_identifier;
};

// Core Audio's tap description class.
struct CATapDescriptionObject : objc_object {
    bool initialized = false;
    std::vector<uint32_t> processes;
    bool mono = false;
    bool exclusive = false;
    std::optional<std::string> device_uid;
    std::optional<NSInteger> stream;
    std::string name;
    bool is_private = false;
    NSInteger mute_behavior = 0;
    std::vector<std::string> bundle_ids;
    bool process_restore = false;
    std::string uuid;
};

namespace runtime {

// Registers the stand-in's classes once (Foundation, AppKit's running applications, Core Audio's
// tap description).
void ensure_classes();
objc_class* define_class(const char* name, objc_class* superclass, std::function<objc_object*()> make_instance);
void add_instance_method(objc_class* cls, const char* selector, Imp imp);
void add_class_method(objc_class* cls, const char* selector, Imp imp);
void install_foundation_classes();
void install_tap_description_class();

// Takes a freshly made instance into the runtime: counts it live and remembers it.
id adopt(objc_object* object, objc_class* cls);
objc_class* find_class(const std::string& name);

// Argument access for method implementations; a wrong kind throws std::logic_error.
id arg_object(std::span<const MsgValue> args, size_t i);
uint64_t arg_unsigned(std::span<const MsgValue> args, size_t i);
int64_t arg_signed(std::span<const MsgValue> args, size_t i);
bool arg_bool(std::span<const MsgValue> args, size_t i);
const void* arg_pointer(std::span<const MsgValue> args, size_t i);

// Convenience constructors used by the stand-in itself (each returns a +1 reference).
id make_string(std::string text);
id make_array(std::vector<id> retained_items);  // takes over the given references

template <class T>
T* as(id object) {
    return object ? dynamic_cast<T*>(object) : nullptr;
}

// A fresh version-4 UUID in upper-case text (a deterministic sequence).
std::string fresh_uuid_text();

std::string describe(const MsgValue& value);
std::string describe_object(id object);

// Running applications known to the stand-in's AppKit.
struct RunningApplication {
    int pid = 0;
    std::optional<std::string> localized_name;
    std::optional<std::string> bundle_identifier;
};
std::vector<RunningApplication> running_applications();
void add_running_application(RunningApplication app);

// The message log and the scripted message failures (the control interface reads and sets them).
std::vector<control::MessageRecord> message_log();
void clear_message_log();
void set_method_available(const std::string& cls, const std::string& selector, bool available);
void add_failing_message(const std::string& cls, const std::string& selector);

// Whether the stand-in keeps what a test inspects: the message and call logs, removed listeners
// and deallocated instances. The test controls turn it on at reset; a program never does, so a
// long run keeps none of them and freed instances are deleted at once.
void set_observed(bool on);
bool observed();

void reset_runtime();
size_t live_objects();
void reset_foundation();

}  // namespace runtime
}  // namespace coreaudio
