/*
 * Builds and tears down the Core Audio objects capture runs on. It creates a private aggregate
 * device around a single tap by building Foundation dictionaries through Objective-C message
 * sends; the device UID is a fixed prefix followed by a fresh UUID, which
 * is_orvex_aggregate_device_uid later recognizes. AggregateDevice and IoProc own a device ID and
 * an IO procedure ID, each with a teardown that ignores failures and an rvalue destroy that
 * reports them.
 */
#include "orvex/core_audio_device.hpp"

#include <string>
#include <vector>

#include "platform/coreaudio/hal.hpp"

namespace orvex::core_audio_device {

using foundation::Object;

// keys holds the created key strings so that the raw ids in raw_keys stay alive until the
// dictionary is made; the value ids are passed as given, so the caller must keep their objects
// alive until this returns.
foundation::Object dictionary_from_pairs(std::span<const std::pair<std::string_view, coreaudio::id>> pairs) {
    std::vector<Object> keys;
    std::vector<coreaudio::id> raw_keys, objects;
    keys.reserve(pairs.size());
    for (auto& [key, object] : pairs) {
        keys.push_back(foundation::string(key));
        raw_keys.push_back(keys.back().get());
        objects.push_back(object);
    }
    coreaudio::id allocated = foundation::send(foundation::class_object("NSDictionary"), "alloc");
    return foundation::send_owned(allocated, "initWithObjects:forKeys:count:", static_cast<const void*>(objects.data()),
                                  static_cast<const void*>(raw_keys.data()), coreaudio::NSUInteger(pairs.size()));
}

error::Result<uint32_t> create_aggregate_device_for_tap_with_drift_quality(std::string_view tap_uid,
                                                                           std::optional<uint32_t> drift_quality) {
    // If the UUID text cannot be read, the UID is just the prefix.
    std::string uid(kAggregateUidPrefix);
    {
        coreaudio::id allocated = foundation::send(foundation::class_object("NSUUID"), "alloc");
        Object uuid = foundation::send_owned(allocated, "init");
        Object uuid_string = foundation::send_owned(uuid.get(), "UUIDString");
        uid += foundation::text_of(uuid_string.get()).value_or("");
    }

    Object sub_tap_uid = foundation::string(tap_uid);
    Object drift = foundation::number_with_bool(true);
    // Declared outside the if so the quality number stays alive until the sub-tap dictionary is
    // built from its raw id.
    Object quality;
    std::vector<std::pair<std::string_view, coreaudio::id>> sub_tap_pairs = {
        {coreaudio::kAudioSubTapUIDKey, sub_tap_uid.get()},
        {coreaudio::kAudioSubTapDriftCompensationKey, drift.get()},
    };
    if (drift_quality) {
        quality = foundation::number_with_unsigned_int(*drift_quality);
        sub_tap_pairs.push_back({coreaudio::kAudioSubTapDriftCompensationQualityKey, quality.get()});
    }
    Object sub_tap = dictionary_from_pairs(sub_tap_pairs);
    const coreaudio::id sub_taps[] = {sub_tap.get()};
    // The aggregate device carries exactly one sub-tap, with drift compensation always on and a
    // quality key only when one was given.
    Object tap_list = foundation::array_of(sub_taps);

    Object name = foundation::string(kAggregateDeviceName);
    Object uid_string = foundation::string(uid);
    Object is_private = foundation::number_with_bool(true);
    Object auto_start = foundation::number_with_bool(false);
    const std::pair<std::string_view, coreaudio::id> pairs[] = {
        {coreaudio::kAudioAggregateDeviceNameKey, name.get()},
        {coreaudio::kAudioAggregateDeviceUIDKey, uid_string.get()},
        {coreaudio::kAudioAggregateDeviceIsPrivateKey, is_private.get()},
        {coreaudio::kAudioAggregateDeviceTapListKey, tap_list.get()},
        {coreaudio::kAudioAggregateDeviceTapAutoStartKey, auto_start.get()},
    };
    Object description = dictionary_from_pairs(pairs);

    coreaudio::AudioObjectID id = 0;
    int32_t status = coreaudio::AudioHardwareCreateAggregateDevice(description.get(), &id);
    if (status != 0) return error::core_audio("AudioHardwareCreateAggregateDevice", status);
    // A zero status with kAudioObjectUnknown as the ID is still treated as a failure.
    if (id == coreaudio::kAudioObjectUnknown)
        return error::fail(error::UnknownAudioObject{"AudioHardwareCreateAggregateDevice"});
    return id;
}

bool is_orvex_aggregate_device_uid(std::string_view uid) { return uid.starts_with(kAggregateUidPrefix); }

// owned_ is cleared before the call, so the device is destroyed at most once; the status is
// ignored.
void AggregateDevice::release() {
    if (!owned_) return;
    owned_ = false;
    (void)coreaudio::AudioHardwareDestroyAggregateDevice(id_);
}

// Works on a moved local; owned_ is cleared only after a zero status, and a non-owning device
// returns success without any call.
error::Status AggregateDevice::destroy() && {
    AggregateDevice self(std::move(*this));
    if (!self.owned_) return {};
    int32_t status = coreaudio::AudioHardwareDestroyAggregateDevice(self.id_);
    if (status != 0) return error::core_audio("AudioHardwareDestroyAggregateDevice", status);
    self.owned_ = false;
    return {};
}

// Stops the procedure if it was started, then destroys its ID, ignoring both statuses.
IoProc::~IoProc() {
    if (!registered_) return;
    if (started_) {
        (void)coreaudio::AudioDeviceStop(device_, proc_id_);
        started_ = false;
    }
    (void)coreaudio::AudioDeviceDestroyIOProcID(device_, proc_id_);
    registered_ = false;
}

// A failed stop returns before the ID is destroyed; self's destructor then retries both calls,
// ignoring their status. TapCapture parks the callback state whenever this reports a failure.
error::Status IoProc::destroy() && {
    IoProc self(std::move(*this));  // whatever fails below, self's release tries once more
    if (!self.registered_) return {};
    if (self.started_) {
        int32_t status = coreaudio::AudioDeviceStop(self.device_, self.proc_id_);
        if (status != 0) return error::core_audio("AudioDeviceStop", status);
        self.started_ = false;
    }
    int32_t status = coreaudio::AudioDeviceDestroyIOProcID(self.device_, self.proc_id_);
    if (status != 0) return error::core_audio("AudioDeviceDestroyIOProcID", status);
    self.registered_ = false;
    return {};
}

}  // namespace orvex::core_audio_device
