/*
 * Builds the list of audio sources a capture can open and decides whether two entries capture the
 * same thing. The full list starts with the system entry, then adds application, output-stream and
 * input-device entries, each made by its own helper. An enumeration that fails only leaves its
 * section out. Shown names come from device descriptions trimmed of Unicode white space, while
 * identities keep the key that has_same_capture_target compares.
 */
#include "audio/sources.hpp"

#include <string_view>

#include "audio/input_host.hpp"
#include "audio/macos_application_sources.hpp"
#include "orvex/core_audio_device.hpp"
#include "orvex/device.hpp"
#include "orvex/process.hpp"
#include "orvex/tap_description.hpp"
#include "util/log.hpp"
#include "util/text.hpp"

namespace audio {

namespace {

// The code points with the Unicode White_Space property.
bool is_white_space(char32_t c) {
    return (c >= 0x09 && c <= 0x0D) || c == 0x20 || c == 0x85 || c == 0xA0 || c == 0x1680 ||
           (c >= 0x2000 && c <= 0x200A) || c == 0x2028 || c == 0x2029 || c == 0x202F || c == 0x205F || c == 0x3000;
}

}  // namespace

std::string trim_unicode_whitespace(const std::string& text) {
    std::string_view s = text;
    // Code point boundaries and whether each is white space.
    size_t begin = s.size();
    size_t end = 0;
    for (size_t i = 0; i < s.size();) {
        // An invalid sequence counts as one non-space byte, so it is never trimmed away.
        const auto decoded = util::decode_utf8(s, i);
        const char32_t c = decoded ? decoded->value : U'\uFFFD';
        const size_t n = decoded ? decoded->length : 1;
        if (!is_white_space(c)) {
            if (begin == s.size()) begin = i;
            end = i + n;
        }
        i += n;
    }
    if (begin >= end) return {};
    return std::string(s.substr(begin, end - begin));
}

AudioSourceInfo system_source() { return {kSystemSourceName, kind::System{}, identity::System{}, true}; }

bool AudioSourceInfo::has_same_capture_target(const AudioSourceInfo& other) const {
    // Different identities never share a target. For anything other than two applications, a
    // change in availability alone also counts as a different target.
    if (identity != other.identity) return false;
    const auto* a = std::get_if<kind::Application>(&kind);
    const auto* b = std::get_if<kind::Application>(&other.kind);
    if (!a || !b) return available == other.available;
    // When bundle-id taps are supported, a shared bundle id is enough, and availability and
    // process lists are not compared. Otherwise both must match exactly.
    if (a->bundle_id && b->bundle_id && *a->bundle_id == *b->bundle_id && orvex::tap_description::bundle_id_taps_supported())
        return true;
    return available == other.available && a->process_objects == b->process_objects;
}

std::optional<AudioSourceInfo> device_info(input::InputDevice& device) {
    auto description = device.description_name();
    if (!description) return std::nullopt;
    std::string display = trim_unicode_whitespace(*description);
    AudioSourceInfo info;
    info.name = display;
    info.kind = kind::InputDevice{};
    // A readable id becomes the identity. Without one, the identity keeps both the reported and
    // the trimmed description, so reports that differ only in surrounding white space stay
    // distinct.
    if (auto id = device.id()) info.identity = identity::InputDevice{*id};
    else info.identity = identity::InputDeviceName{*description, display};
    info.available = true;
    return info;
}

std::vector<AudioSourceInfo> output_stream_sources(const std::string& device_name,
                                                   const std::vector<OutputStreamRecord>& streams) {
    std::vector<AudioSourceInfo> out;
    for (const auto& s : streams) {
        // A lone stream, or one named like its device, shows just the device name. Device
        // "Speakers" with streams "Out 1" and "Out 2" gives "Speakers · Out 1" and "Speakers · Out
        // 2".
        std::string name = streams.size() > 1 && s.name != device_name ? device_name + " \u00B7 " + s.name : device_name;
        out.push_back({std::move(name), kind::OutputDevice{s.device_uid, s.index, s.is_output},
                       identity::OutputDeviceStream{s.device_uid, s.index}, true});
    }
    return out;
}

std::vector<AudioSourceInfo> input_device_sources(const std::vector<std::shared_ptr<input::InputDevice>>& devices) {
    std::vector<AudioSourceInfo> out;
    for (const auto& device : devices) {
        if (!device->supports_input()) continue;
        // Only a device with a readable id can be recognised as an aggregate and dropped here.
        if (auto id = device->id(); id && orvex::core_audio_device::is_orvex_aggregate_device_uid(*id)) continue;
        if (auto info = device_info(*device)) out.push_back(std::move(*info));
    }
    return out;
}

std::vector<AudioSourceInfo> list_audio_sources_retaining(const std::optional<AudioSourceIdentity>& selected) {
    auto log = util::log::get("auralith::audio");
    // The system entry comes first, so the list is never empty even when every enumeration fails.
    std::vector<AudioSourceInfo> out{system_source()};

    if (auto processes = orvex::process::list_audio_processes()) {
        for (auto& app : application_sources(*processes, selected)) out.push_back(std::move(app));
    } else {
        log->warn("Could not discover Core Audio applications: {}", processes.error().message());
    }

    if (auto devices = orvex::device::list_audio_devices()) {
        for (const auto& device : *devices) {
            std::vector<OutputStreamRecord> streams;
            for (const auto* s : device.output_streams())
                streams.push_back({s->device_uid, uint64_t(s->index), s->is_output, s->name});
            for (auto& entry : output_stream_sources(device.name, streams)) out.push_back(std::move(entry));
        }
    } else {
        log->warn("Could not discover Core Audio output devices: {}", devices.error().message());
    }

    // Unlike the two sections above, a missing host or a failing device list drops the input
    // devices without a warning.
    if (auto host = input::default_host()) {
        if (auto devices = host->devices())
            for (auto& entry : input_device_sources(*devices)) out.push_back(std::move(entry));
    }
    return out;
}

}  // namespace audio
