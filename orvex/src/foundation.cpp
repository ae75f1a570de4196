/*
 * Thin helpers that create and read Foundation objects through Objective-C runtime messages, plus
 * ICU-based UTF-8 lowercasing. Objects from alloc/init pairs and class factory messages are
 * wrapped as Object through send_owned.
 */
#include "orvex/foundation.hpp"

#include <unicode/ucasemap.h>

#include <memory>

namespace orvex::foundation {

SEL selector(const char* name) { return coreaudio::sel_registerName(name); }

// Gives nullptr when the runtime has no class by that name.
id class_object(const char* name) {
    coreaudio::Class cls = coreaudio::objc_getClass(name);
    return cls ? coreaudio::class_as_object(cls) : nullptr;
}

// The bytes are passed with an explicit length, so the view need not be NUL-terminated.
Object string(std::string_view text) {
    id allocated = send(class_object("NSString"), "alloc");
    return send_owned(allocated, "initWithBytes:length:encoding:", static_cast<const void*>(text.data()),
                      coreaudio::NSUInteger(text.size()), coreaudio::NSUTF8StringEncoding);
}

// Answers nullopt when UTF8String gives null. Otherwise the bytes are copied into a std::string.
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

// Lowercases with the root locale (""). On any ICU failure it returns the input unchanged instead
// of an error.
std::string lowercase(std::string_view text) {
    UErrorCode status = U_ZERO_ERROR;
    std::unique_ptr<UCaseMap, decltype(&ucasemap_close)> map(ucasemap_open("", 0, &status), &ucasemap_close);
    if (U_FAILURE(status)) return std::string(text);
    // The buffer starts 8 bytes larger than the input. If ICU reports overflow, it is resized to
    // the required length and tried once more: a 10-byte input needing 20 bytes fails at 18 bytes,
    // then succeeds at 20.
    std::string out(text.size() + 8, '\0');
    for (int attempt = 0; attempt < 2; ++attempt) {
        status = U_ZERO_ERROR;
        int32_t n = ucasemap_utf8ToLower(map.get(), out.data(), int32_t(out.size()), text.data(), int32_t(text.size()),
                                         &status);
        if (status == U_BUFFER_OVERFLOW_ERROR) {
            out.resize(size_t(n));
            continue;
        }
        if (U_FAILURE(status)) return std::string(text);
        out.resize(size_t(n));
        return out;
    }
    return std::string(text);
}

}  // namespace orvex::foundation
