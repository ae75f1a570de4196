#include "orvex/src/foundation.hpp"

namespace orvex::foundation {

SEL selector(const char* name) { return coreaudio::sel_registerName(name); }

id class_object(const char* name) {
    coreaudio::Class cls = coreaudio::objc_getClass(name);
    return cls ? coreaudio::class_as_object(cls) : nullptr;
}

Object string(std::string_view text) {
    id allocated = send(class_object("NSString"), "alloc");
    return send_owned(allocated, "initWithBytes:length:encoding:", static_cast<const void*>(text.data()),
                      coreaudio::NSUInteger(text.size()), coreaudio::NSUTF8StringEncoding);
}

std::optional<std::string> text_of(id string) {
    auto utf8 = send<const char*>(string, "UTF8String");
    if (!utf8) return std::nullopt;
    return std::string(utf8);
}

Object number_with_unsigned_int(uint32_t value) {
    return send_owned(class_object("NSNumber"), "numberWithUnsignedInt:", value);
}

Object number_with_bool(bool value) { return send_owned(class_object("NSNumber"), "numberWithBool:", value); }

Object array_of(std::span<const id> objects) {
    id allocated = send(class_object("NSArray"), "alloc");
    return send_owned(allocated, "initWithObjects:count:", static_cast<const void*>(objects.data()),
                      coreaudio::NSUInteger(objects.size()));
}

}  // namespace orvex::foundation
