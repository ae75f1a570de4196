/*
 * Reads Core Audio object properties and checks that each payload has the size its type needs.
 * get_property_data first asks for the size, then allocates that many bytes and reads into them.
 * The typed readers check the length and copy the bytes into an AudioStreamBasicDescription, a
 * uint32_t array, a single uint32_t or a string reference. Every failure comes back as an
 * error::Result instead of a partial value, and is_status lets a caller test for one Core Audio
 * status code.
 */
#include "orvex/audio_object.hpp"

#include <cstring>
#include <limits>

#include "orvex/foundation.hpp"
#include "platform/coreaudio/hal.hpp"

namespace orvex::audio_object {

using error::Error;
using error::Result;

// Global scope on the main element, the address for properties of the object as a whole.
PropertyAddress global(uint32_t selector) {
    return {selector, coreaudio::kAudioObjectPropertyScopeGlobal, coreaudio::kAudioObjectPropertyElementMain};
}

PropertyAddress scoped(uint32_t selector, uint32_t scope) {
    return {selector, scope, coreaudio::kAudioObjectPropertyElementMain};
}

// Core Audio takes qualifier sizes as 32 bits, so a larger span is refused rather than truncated.
Result<uint32_t> qualifier_size(size_t bytes) {
    if (bytes > std::numeric_limits<uint32_t>::max()) return error::fail(error::PropertyPayloadTooLarge{bytes});
    return uint32_t(bytes);
}

// Makes two calls, a size query and then the read. An optional qualifier is passed to both calls,
// so the size matches the data read.
Result<std::vector<uint8_t>> get_property_data(uint32_t object_id, const PropertyAddress& address,
                                               std::optional<std::span<const uint8_t>> qualifier) {
    uint32_t qualifier_bytes = 0;
    const void* qualifier_data = nullptr;
    if (qualifier) {
        auto size = qualifier_size(qualifier->size());
        if (!size) return std::unexpected(size.error());
        qualifier_bytes = *size;
        qualifier_data = qualifier->data();
    }
    uint32_t size = 0;
    int32_t status =
        coreaudio::AudioObjectGetPropertyDataSize(object_id, &address, qualifier_bytes, qualifier_data, &size);
    if (status != 0) return error::core_audio("AudioObjectGetPropertyDataSize", status);
    // A zero size returns an empty vector without making the second call.
    if (size == 0) return std::vector<uint8_t>{};
    std::vector<uint8_t> data(size, 0);
    // returned goes in as the buffer capacity and comes back as the number of bytes written.
    uint32_t returned = size;
    status = coreaudio::AudioObjectGetPropertyData(object_id, &address, qualifier_bytes, qualifier_data, &returned,
                                                   data.data());
    if (status != 0) return error::core_audio("AudioObjectGetPropertyData", status);
    // A shorter answer is accepted and the vector is shrunk to fit it; a longer one is reported as
    // a mismatch.
    if (returned > size)
        return error::fail(error::PropertySizeMismatch{object_id, address.mSelector, size, returned});
    data.resize(returned);
    return data;
}

Result<coreaudio::AudioStreamBasicDescription> get_property(uint32_t object_id, const PropertyAddress& address) {
    auto data = get_property_data(object_id, address);
    if (!data) return std::unexpected(data.error());
    coreaudio::AudioStreamBasicDescription d{};
    // The size must be exact: a shorter or longer payload is an error, never a partial copy.
    if (data->size() != sizeof d)
        return error::fail(error::PropertySizeMismatch{object_id, address.mSelector, sizeof d, data->size()});
    std::memcpy(&d, data->data(), sizeof d);
    return d;
}

Result<std::vector<uint32_t>> get_property_array(uint32_t object_id, const PropertyAddress& address) {
    auto data = get_property_data(object_id, address);
    if (!data) return std::unexpected(data.error());
    // Example: 12 bytes give three values, while 10 bytes fail with PropertySizeNotMultiple.
    if (data->size() % 4 != 0)
        return error::fail(error::PropertySizeNotMultiple{object_id, address.mSelector, data->size(), 4});
    std::vector<uint32_t> values(data->size() / 4);
    // The copy is skipped for empty data, where data() may be null.
    if (!values.empty()) std::memcpy(values.data(), data->data(), data->size());
    return values;
}

Result<uint32_t> get_property_u32(uint32_t object_id, const PropertyAddress& address) {
    auto data = get_property_data(object_id, address);
    if (!data) return std::unexpected(data.error());
    if (data->size() != 4) return error::fail(error::PropertySizeMismatch{object_id, address.mSelector, 4, data->size()});
    uint32_t v;
    std::memcpy(&v, data->data(), 4);
    return v;
}

Result<std::optional<std::string>> get_property_optional_nsstring(uint32_t object_id, const PropertyAddress& address) {
    auto data = get_property_data(object_id, address);
    if (!data) return std::unexpected(data.error());
    // The payload must be exactly one object reference.
    if (data->size() != sizeof(coreaudio::id))
        return error::fail(error::PropertySizeMismatch{object_id, address.mSelector, 8, data->size()});
    coreaudio::id reference;
    std::memcpy(&reference, data->data(), sizeof reference);
    foundation::Object string(reference);  // handed over retained: released on every path below
    // A null reference is a valid answer meaning no string, and it returns an empty optional
    // rather than an error.
    if (!string) return std::optional<std::string>{};
    auto text = foundation::text_of(string.get());
    // A non-null object whose text cannot be read is an error.
    if (!text) return error::fail(error::NullObjectProperty{object_id, address.mSelector});
    return std::optional<std::string>(std::move(*text));
}

// Returns false for errors of any other kind, so callers can test for one status without checking
// the error's type first.
bool is_status(const Error& error, int32_t status) {
    auto core = error.get<error::CoreAudio>();
    return core && core->status.value == status;
}

}  // namespace orvex::audio_object
