#pragma once
// Readers of Core Audio object properties with typed errors: raw payloads, stream descriptions,
// object-id lists, 32-bit scalars and string references.
#include <cstddef>
#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <vector>

#include "orvex/error.hpp"
#include "platform/coreaudio/types.hpp"

namespace orvex::audio_object {

using PropertyAddress = coreaudio::AudioObjectPropertyAddress;

// The address of a property in the global scope, element 0.
PropertyAddress global(uint32_t selector);
PropertyAddress scoped(uint32_t selector, uint32_t scope);

// A qualifier's size as Core Audio takes it (32 bits), or PropertyPayloadTooLarge.
error::Result<uint32_t> qualifier_size(size_t bytes);

// The raw payload of one property.
error::Result<std::vector<uint8_t>> get_property_data(uint32_t object_id, const PropertyAddress& address,
                                                      std::optional<std::span<const uint8_t>> qualifier = std::nullopt);
// A payload of exactly 40 bytes read as a stream description.
error::Result<coreaudio::AudioStreamBasicDescription> get_property(uint32_t object_id, const PropertyAddress& address);
// A payload of 32-bit elements (object lists).
error::Result<std::vector<uint32_t>> get_property_array(uint32_t object_id, const PropertyAddress& address);
// A payload of exactly 4 bytes read as one 32-bit value.
error::Result<uint32_t> get_property_u32(uint32_t object_id, const PropertyAddress& address);
// A payload that is one string reference handed over retained: its text, or nullopt for a null
// reference. The reference is released on every path.
error::Result<std::optional<std::string>> get_property_optional_nsstring(uint32_t object_id,
                                                                         const PropertyAddress& address);

// Whether the error is a failed Core Audio call with this status.
bool is_status(const error::Error& error, int32_t status);

}  // namespace orvex::audio_object
