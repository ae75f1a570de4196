/*
 * Names and byte sizes for the twelve sample formats, plus the process-wide choice of input host.
 * A mutex-guarded slot holds an installed host; default_host hands that back when set, otherwise
 * the sound-server host.
 */
#include "audio/input_host.hpp"

#include <mutex>

#include "audio/pulse_input_host.hpp"

namespace audio::input {

const char* to_string(SampleFormat format) {
    switch (format) {
        case SampleFormat::I8: return "I8";
        case SampleFormat::I16: return "I16";
        case SampleFormat::I24: return "I24";
        case SampleFormat::I32: return "I32";
        case SampleFormat::I64: return "I64";
        case SampleFormat::U8: return "U8";
        case SampleFormat::U16: return "U16";
        case SampleFormat::U24: return "U24";
        case SampleFormat::U32: return "U32";
        case SampleFormat::U64: return "U64";
        case SampleFormat::F32: return "F32";
        case SampleFormat::F64: return "F64";
    }
    // Reached only for a value outside the enumerators, such as a cast integer.
    return "?";
}

size_t sample_bytes(SampleFormat format) {
    switch (format) {
        case SampleFormat::I8:
        case SampleFormat::U8: return 1;
        case SampleFormat::I16:
        case SampleFormat::U16: return 2;
        case SampleFormat::I24:
        case SampleFormat::U24:
        case SampleFormat::I32:
        case SampleFormat::U32:
        case SampleFormat::F32: return 4;
        case SampleFormat::I64:
        case SampleFormat::U64:
        case SampleFormat::F64: return 8;
    }
    // Same out-of-range case; a size of 0 marks it.
    return 0;
}

namespace {
std::mutex host_mutex;
// Empty until install_host stores a host; installing nullptr empties it again.
std::shared_ptr<InputHost> installed;
}  // namespace

std::shared_ptr<InputHost> default_host() {
    std::lock_guard lock(host_mutex);
    // An installed host wins over the sound-server host for as long as it stays installed.
    if (installed) return installed;
    // The sound-server host is created once, so every call without an installed host returns that
    // same instance.
    return pulse_input_host();
}

void install_host(std::shared_ptr<InputHost> host) {
    std::lock_guard lock(host_mutex);
    installed = std::move(host);
}

}  // namespace audio::input
