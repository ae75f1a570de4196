// The class-runtime stand-in: class and selector tables, reference counting with caught
// over-releases and messages to deallocated instances, message dispatch and its log.
#include <cstdio>
#include <cstdlib>
#include <mutex>
#include <stdexcept>

#include "platform/coreaudio/control.hpp"
#include "platform/coreaudio/objc_internal.hpp"

namespace coreaudio {
namespace {

struct FailingMessage {
    std::string cls;
    std::string selector;
};

// Shared state behind every class, selector and instance; the mutex guards the tables, the object
// list, the log and the failing list, while observed and live are atomics also read without it.
struct Runtime {
    std::recursive_mutex mutex;
    // Selectors keyed by name, each held by unique_ptr so its address stays fixed as the map
    // grows; that address is the selector's identity in the method tables.
    std::map<std::string, std::unique_ptr<objc_selector>> selectors;
    std::map<std::string, std::unique_ptr<objc_class>> classes;
    // Every instance adopted while observed; deallocated ones stay until reset so that misuse is
    // caught.
    std::vector<std::unique_ptr<objc_object>> objects;
    std::atomic<bool> observed{false};
    std::atomic<size_t> live{0};
    std::vector<control::MessageRecord> log;
    // Scripted failures, consumed in order: each entry makes one matching send fail.
    std::vector<FailingMessage> failing;
};

Runtime& rt() {
    static Runtime* runtime = new Runtime;  // never destroyed: threads may outlive static teardown
    return *runtime;
}

[[noreturn]] void fatal(const std::string& message) {
    std::fprintf(stderr, "coreaudio stand-in: %s\n", message.c_str());
    std::abort();
}

// Class objects derive from objc_object, so a dynamic_cast tells a class receiver from an
// instance; class objects are never given an isa, so this check must come before any isa access.
objc_class* as_class(id object) { return dynamic_cast<objc_class*>(object); }

// Walks the superclass chain and lets the first table holding the selector decide: if that method
// is marked unavailable the result is nullptr, even when a superclass also has the selector.
// Callers in this file hold the runtime mutex.
const objc_method* lookup(objc_class* cls, SEL selector, bool class_side) {
    for (objc_class* c = cls; c; c = c->superclass) {
        auto& table = class_side ? c->class_methods : c->instance_methods;
        auto it = table.find(selector);
        if (it != table.end()) return it->second->available ? it->second.get() : nullptr;
    }
    return nullptr;
}

// Compares by name along the chain, so a failing entry for "NSObject" matches a send to any class
// descended from it.
bool class_is_or_inherits(objc_class* cls, const std::string& name) {
    for (objc_class* c = cls; c; c = c->superclass)
        if (c->name == name) return true;
    return false;
}

// rfind from position 0 only tests the prefix: "initWithProcesses:andDeviceUID:withStream:" is in
// the family, "reinit" is not.
bool is_init_family(const std::string& selector) { return selector.rfind("init", 0) == 0; }

}  // namespace

// Registers the built-in classes first, so a lookup by name works before any message has been
// sent.
Class objc_getClass(const char* name) {
    runtime::ensure_classes();
    return runtime::find_class(name);
}

// operator[] inserts an empty slot on the first request for a name; the first call fills it, and
// every later call with the same name returns the same pointer.
SEL sel_registerName(const char* name) {
    auto& r = rt();
    std::lock_guard lock(r.mutex);
    auto& slot = r.selectors[name];
    if (!slot) slot = std::make_unique<objc_selector>(objc_selector{name});
    return slot.get();
}

const char* sel_getName(SEL selector) { return selector ? selector->name.c_str() : "<null selector>"; }

Method class_getInstanceMethod(Class cls, SEL selector) {
    if (!cls || !selector) return nullptr;
    std::lock_guard lock(rt().mutex);
    return lookup(cls, selector, false);
}

const char* class_getName(Class cls) { return cls ? cls->name.c_str() : "nil"; }

// Class objects report their own name, because their isa is null.
const char* object_getClassName(id object) {
    if (!object) return "nil";
    if (auto cls = as_class(object)) return cls->name.c_str();
    return object->isa->name.c_str();
}

id class_as_object(Class cls) { return cls; }

// Class objects are not reference counted and pass through unchanged; retaining a deallocated
// instance aborts instead of reviving it.
id objc_retain(id object) {
    if (!object || as_class(object)) return object;
    if (object->deallocated.load(std::memory_order_acquire))
        fatal(std::string("retain of deallocated instance of ") + object->isa->name);
    object->retain_count.fetch_add(1, std::memory_order_relaxed);
    return object;
}

// fetch_sub returns the count before the decrement: a count of 2 becomes 1 and nothing else
// happens, and the release that sees 1 deallocates.
void objc_release(id object) {
    if (!object || as_class(object)) return;
    if (object->deallocated.load(std::memory_order_acquire))
        fatal(std::string("release of deallocated instance of ") + object->isa->name);
    long before = object->retain_count.fetch_sub(1, std::memory_order_acq_rel);
    if (before <= 0) fatal(std::string("over-release of ") + object->isa->name);
    if (before == 1) {
        // The flag is set before dealloc runs, so a retain, release or message that reaches the
        // object from inside dealloc aborts.
        object->deallocated.store(true, std::memory_order_release);
        object->dealloc();
        rt().live.fetch_sub(1, std::memory_order_relaxed);
        // An instance adopted while observed is owned by the runtime's object list and stays in
        // memory, so later misuse still finds the deallocated flag.
        if (!object->kept) delete object;
    }
}

// Order: nil returns empty, classes are registered, a deallocated instance aborts, then under the
// lock the send is logged, the method is looked up and a failing entry is checked. A send with an
// unknown selector is logged before it throws.
MsgValue objc_msgSendv(id receiver, SEL selector, std::span<const MsgValue> arguments) {
    if (!receiver) return {};
    runtime::ensure_classes();
    auto& r = rt();
    objc_class* cls = as_class(receiver);
    const bool class_side = cls != nullptr;
    if (!class_side) {
        if (receiver->deallocated.load(std::memory_order_acquire))
            fatal(std::string("message ") + sel_getName(selector) + " sent to deallocated instance of " +
                  receiver->isa->name);
        cls = receiver->isa;
    }
    const objc_method* method = nullptr;
    bool fail = false;
    {
        std::lock_guard lock(r.mutex);
        if (r.observed.load(std::memory_order_relaxed)) {
            std::string args;
            for (size_t i = 0; i < arguments.size(); ++i) {
                if (i) args += ", ";
                args += runtime::describe(arguments[i]);
            }
            r.log.push_back({cls->name, class_side, selector->name, std::move(args)});
        }
        method = lookup(cls, selector, class_side);
        // Failing entries count only when the method exists; the first match is erased, so two
        // identical entries make two successive sends fail.
        for (auto it = r.failing.begin(); method && it != r.failing.end(); ++it) {
            if (it->selector == selector->name && class_is_or_inherits(cls, it->cls)) {
                r.failing.erase(it);
                fail = true;
                break;
            }
        }
    }
    if (!method)
        throw std::logic_error(std::string(class_side ? "+[" : "-[") + cls->name + " " + selector->name +
                               "]: unrecognized selector");
    if (fail) {
        // A failed initializer on an instance releases the receiver, so the caller's alloc
        // reference is consumed and the nil result needs no release.
        if (!class_side && is_init_family(selector->name)) objc_release(receiver);
        return {};
    }
    // The implementation runs after the lock is released, so a long method does not block sends
    // from other threads.
    return method->imp(receiver, arguments);
}

namespace runtime {

// A class is created with no isa. A second definition under the same name replaces the first in
// the table.
objc_class* define_class(const char* name, objc_class* superclass, std::function<objc_object*()> make_instance) {
    auto& r = rt();
    std::lock_guard lock(r.mutex);
    auto cls = std::make_unique<objc_class>();
    cls->name = name;
    cls->superclass = superclass;
    cls->make_instance = std::move(make_instance);
    objc_class* raw = cls.get();
    r.classes[name] = std::move(cls);
    return raw;
}

// Assigning over an existing entry also makes the replaced method available again.
void add_instance_method(objc_class* cls, const char* selector, Imp imp) {
    SEL sel = sel_registerName(selector);
    std::lock_guard lock(rt().mutex);
    cls->instance_methods[sel] = std::make_unique<objc_method>(objc_method{sel, std::move(imp), true});
}

void add_class_method(objc_class* cls, const char* selector, Imp imp) {
    SEL sel = sel_registerName(selector);
    std::lock_guard lock(rt().mutex);
    cls->class_methods[sel] = std::make_unique<objc_method>(objc_method{sel, std::move(imp), true});
}

objc_class* find_class(const std::string& name) {
    auto& r = rt();
    std::lock_guard lock(r.mutex);
    auto it = r.classes.find(name);
    return it == r.classes.end() ? nullptr : it->second.get();
}

// Whether the runtime keeps the instance is decided at adoption time: turning observation on later
// does not keep instances made before it.
id adopt(objc_object* object, objc_class* cls) {
    object->isa = cls;
    auto& r = rt();
    std::lock_guard lock(r.mutex);
    if (r.observed.load(std::memory_order_relaxed)) {
        object->kept = true;
        r.objects.emplace_back(object);
    }
    r.live.fetch_add(1, std::memory_order_relaxed);
    return object;
}

void ensure_classes() {
    static std::once_flag once;
    std::call_once(once, [] {
        objc_class* nsobject = define_class("NSObject", nullptr, [] { return new objc_object; });
        // Uses the first factory found up the chain but records the receiving class as isa, so a
        // subclass with no factory of its own still gets a usable instance. With no factory
        // anywhere the result is nil.
        add_class_method(nsobject, "alloc", [](id self, std::span<const MsgValue>) -> MsgValue {
            auto cls = static_cast<objc_class*>(self);
            for (objc_class* c = cls; c; c = c->superclass)
                if (c->make_instance) return adopt(c->make_instance(), cls);
            return id{nullptr};
        });
        // Returns self unchanged, so the +1 from alloc passes on to the caller.
        add_instance_method(nsobject, "init", [](id self, std::span<const MsgValue>) -> MsgValue { return self; });
        add_instance_method(nsobject, "retain",
                            [](id self, std::span<const MsgValue>) -> MsgValue { return objc_retain(self); });
        add_instance_method(nsobject, "release", [](id self, std::span<const MsgValue>) -> MsgValue {
            objc_release(self);
            return {};
        });
        install_foundation_classes();
        install_tap_description_class();
    });
}

namespace {
// An index past the end throws instead of reading beyond the span.
MsgValue arg(std::span<const MsgValue> args, size_t i) {
    if (i >= args.size()) throw std::logic_error("message is missing an argument");
    return args[i];
}
}  // namespace

// The empty value counts as nil, matching what a nil argument converts to.
id arg_object(std::span<const MsgValue> args, size_t i) {
    MsgValue v = arg(args, i);
    if (auto p = std::get_if<id>(&v)) return *p;
    if (std::holds_alternative<std::monostate>(v)) return nullptr;
    throw std::logic_error("message argument is not an object");
}

// A negative signed value is reinterpreted: -1 becomes 18446744073709551615. A bool gives 0 or 1.
uint64_t arg_unsigned(std::span<const MsgValue> args, size_t i) {
    MsgValue v = arg(args, i);
    if (auto p = std::get_if<uint64_t>(&v)) return *p;
    if (auto p = std::get_if<int64_t>(&v)) return uint64_t(*p);
    if (auto p = std::get_if<bool>(&v)) return *p;
    throw std::logic_error("message argument is not an integer");
}

// An unsigned value above INT64_MAX wraps to a negative number.
int64_t arg_signed(std::span<const MsgValue> args, size_t i) {
    MsgValue v = arg(args, i);
    if (auto p = std::get_if<int64_t>(&v)) return *p;
    if (auto p = std::get_if<uint64_t>(&v)) return int64_t(*p);
    if (auto p = std::get_if<bool>(&v)) return *p;
    throw std::logic_error("message argument is not an integer");
}

// Strict: an integer argument is rejected even when it is 0 or 1.
bool arg_bool(std::span<const MsgValue> args, size_t i) {
    MsgValue v = arg(args, i);
    if (auto p = std::get_if<bool>(&v)) return *p;
    throw std::logic_error("message argument is not a boolean");
}

const void* arg_pointer(std::span<const MsgValue> args, size_t i) {
    MsgValue v = arg(args, i);
    if (auto p = std::get_if<const void*>(&v)) return *p;
    if (std::holds_alternative<std::monostate>(v)) return nullptr;
    throw std::logic_error("message argument is not a pointer");
}

// A deallocated instance is caught before any downcast reads its fields. Arrays and dictionaries
// recurse, so an array holding the string a and the number 2 prints as ["a", 2].
std::string describe_object(id object) {
    if (!object) return "nil";
    if (auto cls = as_class(object)) return cls->name;
    if (object->deallocated.load(std::memory_order_acquire)) return "<deallocated>";
    if (auto s = as<NSStringObject>(object)) return "\"" + s->utf8 + "\"";
    if (auto n = as<NSNumberObject>(object)) {
        if (n->kind == NSNumberObject::Kind::Bool) return n->value ? "YES" : "NO";
        return std::to_string(n->value);
    }
    if (auto a = as<NSArrayObject>(object)) {
        std::string s = "[";
        for (size_t i = 0; i < a->items.size(); ++i) s += (i ? ", " : "") + describe_object(a->items[i]);
        return s + "]";
    }
    if (auto d = as<NSDictionaryObject>(object)) {
        std::string s = "{";
        for (size_t i = 0; i < d->entries.size(); ++i)
            s += (i ? ", " : "") + describe_object(d->entries[i].first) + ": " + describe_object(d->entries[i].second);
        return s + "}";
    }
    return "<" + object->isa->name + ">";
}

// Doubles go through std::to_string, so 1.5 prints as 1.500000.
std::string describe(const MsgValue& value) {
    struct Visitor {
        std::string operator()(std::monostate) const { return "nil"; }
        std::string operator()(id o) const { return describe_object(o); }
        std::string operator()(SEL s) const { return std::string("@selector(") + sel_getName(s) + ")"; }
        std::string operator()(bool b) const { return b ? "YES" : "NO"; }
        std::string operator()(int64_t v) const { return std::to_string(v); }
        std::string operator()(uint64_t v) const { return std::to_string(v); }
        std::string operator()(double v) const { return std::to_string(v); }
        std::string operator()(const void* p) const { return p ? "<pointer>" : "NULL"; }
    };
    return std::visit(Visitor{}, value);
}

// Relaxed store: only sends and adoptions that happen after it are affected.
void set_observed(bool on) { rt().observed.store(on, std::memory_order_relaxed); }

bool observed() { return rt().observed.load(std::memory_order_relaxed); }

// Frees only the kept instances that were deallocated; live ones stay in the list. Clears the log
// and the failing list and makes every method available again, but leaves the live count and the
// observed flag as they are.
void reset_runtime() {
    auto& r = rt();
    std::lock_guard lock(r.mutex);
    std::erase_if(r.objects, [](const std::unique_ptr<objc_object>& o) {
        return o->deallocated.load(std::memory_order_acquire);
    });
    r.log.clear();
    r.failing.clear();
    for (auto& [name, cls] : r.classes) {
        for (auto& [sel, m] : cls->instance_methods) m->available = true;
        for (auto& [sel, m] : cls->class_methods) m->available = true;
    }
}

size_t live_objects() { return rt().live.load(std::memory_order_relaxed); }

}  // namespace runtime

namespace runtime {

// Returns a copy taken under the lock, so the caller can read it while other threads keep sending.
std::vector<control::MessageRecord> message_log() {
    std::lock_guard lock(rt().mutex);
    return rt().log;
}

void clear_message_log() {
    std::lock_guard lock(rt().mutex);
    rt().log.clear();
}

// Acts only on instance methods in the named class's own table. Because lookup stops at the first
// table holding the selector, hiding a method also hides it from subclasses that inherit it. An
// unknown class or method throws.
void set_method_available(const std::string& cls, const std::string& selector, bool available) {
    ensure_classes();
    objc_class* c = find_class(cls);
    if (!c) throw std::logic_error("no class " + cls);
    SEL sel = sel_registerName(selector.c_str());
    std::lock_guard lock(rt().mutex);
    auto it = c->instance_methods.find(sel);
    if (it == c->instance_methods.end()) throw std::logic_error("no method " + selector + " on " + cls);
    it->second->available = available;
}

// The class name is not checked here; an entry naming no existing class never matches.
void add_failing_message(const std::string& cls, const std::string& selector) {
    std::lock_guard lock(rt().mutex);
    rt().failing.push_back({cls, selector});
}

}  // namespace runtime
}  // namespace coreaudio
