/*
 * ProcessTap owns a Core Audio process tap created from a TapDescription, destroys it at most
 * once, and passes ownership on move. tap_uid reads a tap's UID string.
 */
#include "orvex/tap.hpp"

#include "orvex/audio_object.hpp"
#include "platform/coreaudio/hal.hpp"

namespace orvex::tap {

error::Result<ProcessTap> ProcessTap::create(tap_description::TapDescription description) {
    coreaudio::AudioObjectID id = 0;
    int32_t status = coreaudio::AudioHardwareCreateProcessTap(description.get(), &id);
    if (status != 0) return error::core_audio("AudioHardwareCreateProcessTap", status);
    // A success status that still yields kAudioObjectUnknown is treated as a failure.
    if (id == coreaudio::kAudioObjectUnknown)
        return error::fail(error::UnknownAudioObject{"AudioHardwareCreateProcessTap"});
    return ProcessTap(id, true);
}

// Destroys the current tap before taking the other's. The other's owned_ is cleared, so only this
// object will destroy the ID.
ProcessTap& ProcessTap::operator=(ProcessTap&& other) noexcept {
    if (this != &other) {
        release();
        id_ = other.id_;
        owned_ = std::exchange(other.owned_, false);
    }
    return *this;
}

void ProcessTap::release() {
    // owned_ is cleared before the destroy call, and the destroy status is ignored, so a second
    // release does nothing.
    if (!owned_) return;
    owned_ = false;
    (void)coreaudio::AudioHardwareDestroyProcessTap(id_);
}

error::Result<std::string> tap_uid(uint32_t tap_id) {
    auto uid = audio_object::get_property_optional_nsstring(tap_id, audio_object::global(coreaudio::kAudioTapPropertyUID));
    if (!uid) return std::unexpected(uid.error());
    // A property that is present but nil is reported separately from a failed read.
    if (!*uid) return error::fail(error::NullObjectProperty{tap_id, coreaudio::kAudioTapPropertyUID});
    return std::move(**uid);
}

}  // namespace orvex::tap
