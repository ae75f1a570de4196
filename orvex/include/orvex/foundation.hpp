#pragma once
// Foundation objects as the library uses them: owned references released exactly once, typed
// message sends, and the strings, numbers and arrays the tap and device descriptions are made of.
#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <utility>

#include "platform/coreaudio/objc.hpp"

namespace orvex::foundation {

using coreaudio::id;
using coreaudio::SEL;

SEL selector(const char* name);
// The class as a message receiver; nil when the system has no such class.
id class_object(const char* name);

template <class R = id, class... A>
R send(id receiver, const char* selector_name, A... arguments) {
    return coreaudio::objc_msgSend<R>(receiver, selector(selector_name), arguments...);
}

// One owned reference to an object; releasing the holder releases the object once.
class Object {
public:
    Object() = default;
    explicit Object(id owned) : object_(owned) {}
    Object(Object&& other) noexcept : object_(std::exchange(other.object_, nullptr)) {}
    Object& operator=(Object&& other) noexcept {
        if (this != &other) {
            reset();
            object_ = std::exchange(other.object_, nullptr);
        }
        return *this;
    }
    Object(const Object&) = delete;
    Object& operator=(const Object&) = delete;
    ~Object() { reset(); }

    id get() const { return object_; }
    explicit operator bool() const { return object_ != nullptr; }
    void reset() {
        if (object_) coreaudio::objc_release(std::exchange(object_, nullptr));
    }

private:
    id object_ = nullptr;
};

// Sends a message whose object result the caller owns.
template <class... A>
Object send_owned(id receiver, const char* selector_name, A... arguments) {
    return Object(send<id>(receiver, selector_name, arguments...));
}

// [[NSString alloc] initWithBytes:length:encoding:] with UTF-8 text.
Object string(std::string_view text);
// The string's UTF-8 text; nullopt when the string yields none.
std::optional<std::string> text_of(id string);
Object number_with_unsigned_int(uint32_t value);
Object number_with_bool(bool value);
// [[NSArray alloc] initWithObjects:count:]; the array holds its own references.
Object array_of(std::span<const id> objects);

// UTF-8 text converted to lower case with the full Unicode mapping of the root locale (the
// sort key of device and process names). Invalid UTF-8 is returned unchanged.
std::string lowercase(std::string_view text);

}  // namespace orvex::foundation
