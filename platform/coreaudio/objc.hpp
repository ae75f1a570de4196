#pragma once
// The class runtime: classes looked up by name, selectors, reference-counted objects and
// messages. On macOS this is the system's runtime and objc_msgSend is called through a cast to the
// method's C signature; here a message carries its arguments as tagged values so that one send
// function serves every signature, and the call sites keep the shape
// objc_msgSend<Result>(receiver, selector, arguments...).
//
// Ownership rule of this layer: every message that returns an object hands the caller a reference
// it owns (+1): alloc/init families by convention, and every other object result because the
// library's bindings retain returned objects on receipt. Each received object is released once.
#include <cstdint>
#include <span>
#include <type_traits>
#include <variant>

namespace coreaudio {

struct objc_object;
struct objc_class;
struct objc_selector;
struct objc_method;
using id = objc_object*;
using Class = objc_class*;
using SEL = const objc_selector*;
using Method = const objc_method*;
using NSInteger = long;
using NSUInteger = unsigned long;
inline constexpr id nil = nullptr;
inline constexpr NSUInteger NSUTF8StringEncoding = 4;

// Looks a class up by name; nullptr when the system has no such class.
Class objc_getClass(const char* name);
// The unique selector of a name.
SEL sel_registerName(const char* name);
const char* sel_getName(SEL selector);
// The class's instance method for a selector (searching superclasses); nullptr when it has none.
Method class_getInstanceMethod(Class cls, SEL selector);
const char* class_getName(Class cls);
const char* object_getClassName(id object);
// The class object as an object (classes receive class messages such as "alloc").
id class_as_object(Class cls);

id objc_retain(id object);
void objc_release(id object);

// One argument or result of a message.
using MsgValue = std::variant<std::monostate, id, SEL, bool, int64_t, uint64_t, double, const void*>;

// Sends a message with its arguments as tagged values. A message to nil does nothing and returns
// the empty value (read as 0, false or nil). An unknown selector throws std::logic_error, the
// runtime's "unrecognized selector" exception.
MsgValue objc_msgSendv(id receiver, SEL selector, std::span<const MsgValue> arguments);

namespace detail {
template <class T>
MsgValue to_msg_value(T v) {
    if constexpr (std::is_same_v<T, SEL>) return v;
    else if constexpr (std::is_same_v<T, bool>) return v;
    else if constexpr (std::is_same_v<T, std::nullptr_t>) return id{nullptr};
    else if constexpr (std::is_pointer_v<T> && std::is_convertible_v<T, id>) return static_cast<id>(v);
    else if constexpr (std::is_pointer_v<T>) return static_cast<const void*>(v);
    else if constexpr (std::is_integral_v<T> && std::is_signed_v<T>) return int64_t(v);
    else if constexpr (std::is_integral_v<T>) return uint64_t(v);
    else if constexpr (std::is_floating_point_v<T>) return double(v);
    else static_assert(sizeof(T) == 0, "unsupported message argument type");
}

template <class R>
R from_msg_value(const MsgValue& v) {
    if constexpr (std::is_void_v<R>) {
        return;
    } else if constexpr (std::is_same_v<R, id>) {
        auto p = std::get_if<id>(&v);
        return p ? *p : nullptr;
    } else if constexpr (std::is_same_v<R, bool>) {
        if (auto p = std::get_if<bool>(&v)) return *p;
        if (auto p = std::get_if<int64_t>(&v)) return *p != 0;
        if (auto p = std::get_if<uint64_t>(&v)) return *p != 0;
        return false;
    } else if constexpr (std::is_integral_v<R>) {
        if (auto p = std::get_if<int64_t>(&v)) return R(*p);
        if (auto p = std::get_if<uint64_t>(&v)) return R(*p);
        if (auto p = std::get_if<bool>(&v)) return R(*p);
        return R{};
    } else if constexpr (std::is_floating_point_v<R>) {
        if (auto p = std::get_if<double>(&v)) return R(*p);
        return R{};
    } else if constexpr (std::is_pointer_v<R>) {
        if (auto p = std::get_if<const void*>(&v)) return static_cast<R>(const_cast<void*>(*p));
        return nullptr;
    } else {
        static_assert(sizeof(R) == 0, "unsupported message result type");
    }
}
}  // namespace detail

template <class R = id, class... A>
R objc_msgSend(id receiver, SEL selector, A... arguments) {
    const MsgValue values[] = {MsgValue{}, detail::to_msg_value(arguments)...};
    return detail::from_msg_value<R>(objc_msgSendv(receiver, selector, std::span(values).subspan(1)));
}

}  // namespace coreaudio
