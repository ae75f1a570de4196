#pragma once
// The library's hold on a CATapDescription instance: the six initializers, the bundle-identifier
// setter of newer systems, and the test for those features.
#include <cstddef>
#include <cstdint>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "orvex/error.hpp"
#include "orvex/foundation.hpp"

namespace orvex::tap_description {

// One owned reference to a CATapDescription instance; releasing the wrapper releases it.
class TapDescription {
public:
    static error::Result<TapDescription> mono_global_tap_excluding(std::span<const uint32_t> processes);
    static error::Result<TapDescription> stereo_global_tap_excluding(std::span<const uint32_t> processes);
    static error::Result<TapDescription> mono_mixdown_of_processes(std::span<const uint32_t> processes);
    static error::Result<TapDescription> stereo_mixdown_of_processes(std::span<const uint32_t> processes);
    static error::Result<TapDescription> of_processes_for_device_stream(std::span<const uint32_t> processes,
                                                                       std::string_view device_uid, size_t stream);
    static error::Result<TapDescription> excluding_processes_for_device_stream(std::span<const uint32_t> processes,
                                                                              std::string_view device_uid,
                                                                              size_t stream);

    // "setBundleIDs:" with an array of strings; UnsupportedMacOsFeature where the class lacks it.
    error::Status set_bundle_ids(std::span<const std::string> bundle_ids) const;
    void set_name(std::string_view name) const;
    void set_private(bool is_private) const;
    void set_mute_behavior(intptr_t mute_behavior) const;
    void set_process_restore_enabled(bool enabled) const;

    // Takes over an owned reference to an initialized instance.
    explicit TapDescription(foundation::Object object) : object_(std::move(object)) {}
    coreaudio::id get() const { return object_.get(); }

private:
    foundation::Object object_;
};

// One number object per id ("numberWithUnsignedInt:"), in list order, collected in one array.
foundation::Object process_id_array(std::span<const uint32_t> processes);

// Whether CATapDescription has the instance methods "bundleIDs", "setBundleIDs:",
// "isProcessRestoreEnabled" and "setProcessRestoreEnabled:" (asked in that order).
bool bundle_id_taps_supported();

inline constexpr std::string_view kBundleIdFeature = "bundle-ID process taps and process restoration";
inline constexpr std::string_view kBundleIdMacOs = "26";

}  // namespace orvex::tap_description
