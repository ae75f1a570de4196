#pragma once
// The real-time IO procedure: checks each buffer list against the tap's format and copies it
// into the packet ring. It never allocates, locks, blocks or logs.
#include <memory>

#include "orvex/capture/control.hpp"
#include "orvex/capture/ring.hpp"
#include "platform/coreaudio/types.hpp"

namespace orvex::capture {

// The procedure's client data, one heap record per capture at a fixed address.
struct CallbackState {
    std::shared_ptr<CaptureRing> ring;
    std::shared_ptr<CaptureStatsInner> stats;
    std::shared_ptr<CaptureControl> control;
    coreaudio::AudioStreamBasicDescription format{};
};

// A Core Audio AudioDeviceIOProc; always returns 0 and never touches the output arguments.
coreaudio::OSStatus capture_io_proc(coreaudio::AudioObjectID device, const coreaudio::AudioTimeStamp* now,
                                    const coreaudio::AudioBufferList* input_data,
                                    const coreaudio::AudioTimeStamp* input_time,
                                    coreaudio::AudioBufferList* output_data,
                                    const coreaudio::AudioTimeStamp* output_time, void* client_data);

// Keeps a client state alive for the rest of the process: Core Audio may still call a procedure
// whose unregistration failed.
void park_callback_state(std::unique_ptr<CallbackState> state);
// How many states have been parked (for tests).
size_t parked_callback_state_count();

}  // namespace orvex::capture
