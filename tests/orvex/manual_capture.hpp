#pragma once
// A tap, its aggregate device and an IO procedure registered and started by hand on the stand-in,
// feeding the records of an IoHarness.
#include <optional>

#include "io_proc_harness.hpp"
#include "orvex/core_audio_device.hpp"
#include "orvex/tap.hpp"
#include "orvex/target.hpp"
#include "platform/coreaudio/hal.hpp"

namespace orvex_test {

struct ManualCapture {
    ManualCapture(const AudioStreamBasicDescription& format, size_t slots, size_t slot_bytes,
                  coreaudio::AudioDeviceIOProc proc = capture_io_proc)
        : harness(format, slots, slot_bytes) {
        coreaudio::control::set_default_tap_format(format);
        tap.emplace(orvex::tap::ProcessTap::create(
                        orvex::target::TapDescriptionBuilder::global_excluding({}).build().value())
                        .value());
        auto uid = orvex::tap::tap_uid(tap->id()).value();
        device.emplace(
            orvex::core_audio_device::create_aggregate_device_for_tap_with_drift_quality(uid, std::nullopt).value(),
            true);
        registered = coreaudio::AudioDeviceCreateIOProcID(device->id(), proc, &harness.state, &proc_id) == 0;
    }
    ~ManualCapture() { stop(); }

    void start() { started = coreaudio::AudioDeviceStart(device->id(), proc_id) == 0; }
    // Once this returns, the procedure is not called again.
    void stop() {
        if (registered) (void)orvex::core_audio_device::IoProc(proc_id, device->id(), started, true).destroy();
        registered = started = false;
    }

    IoHarness harness;
    std::optional<orvex::tap::ProcessTap> tap;
    std::optional<orvex::core_audio_device::AggregateDevice> device;
    coreaudio::AudioDeviceIOProcID proc_id = nullptr;
    bool registered = false;
    bool started = false;
};

}  // namespace orvex_test
