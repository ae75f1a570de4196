/*
 * Watches Core Audio properties of a tap, of the system object and of an aggregate device, and
 * turns relevant changes into capture failures. The listener runs on Core Audio's thread: it folds
 * each changed selector into a bit of the shared SupervisorSignal's pending mask and writes a wake
 * byte. A dedicated thread in capture_supervisor_loop waits on that pipe, swaps the mask to zero,
 * re-reads the affected properties and reports through CaptureControl::mark_failure. start checks
 * that the tap and device exist, launches the thread and then registers the listeners; stop
 * removes the listeners, sets the stop bit and joins the thread.
 */
#include "orvex/capture/supervisor.hpp"

#include <algorithm>
#include <system_error>

#include "orvex/audio_object.hpp"
#include "platform/thread.hpp"

namespace orvex::capture {
namespace {

using Kind = CaptureFailure::Kind;

// Format and description share one bit, so a change to either re-reads the format; any other
// selector maps to 0, which the listener ignores.
uint32_t supervisor_bit(uint32_t selector) {
    switch (selector) {
        case coreaudio::kAudioTapPropertyFormat:
        case coreaudio::kAudioTapPropertyDescription: return kTapFormatChanged;
        case coreaudio::kAudioHardwarePropertyTapList: return kTapListChanged;
        case coreaudio::kAudioHardwarePropertyServiceRestarted: return kServiceRestarted;
        case coreaudio::kAudioDevicePropertyDeviceIsAlive: return kDeviceAliveChanged;
        default: return 0;
    }
}

}  // namespace

// A failed read of the tap list is passed on as an error, not reported as false, so callers can
// tell "gone" from "unknown".
error::Result<bool> tap_is_present(uint32_t tap_id) {
    auto taps = audio_object::get_property_array(coreaudio::kAudioObjectSystemObject,
                                                 audio_object::global(coreaudio::kAudioHardwarePropertyTapList));
    if (!taps) return std::unexpected(taps.error());
    return std::find(taps->begin(), taps->end(), tap_id) != taps->end();
}

// Returns 0 on every path, including null arguments or a client that enter() refuses, so Core
// Audio never sees an error from it; enter and leave bracket each use of c->signal.
coreaudio::OSStatus capture_supervisor_listener(coreaudio::AudioObjectID, coreaudio::UInt32 address_count,
                                                const coreaudio::AudioObjectPropertyAddress* addresses, void* client) {
    if (!addresses || !client) return 0;
    auto* c = static_cast<events::ListenerClient<SupervisorSignal>*>(client);
    if (!c->enter()) return 0;
    uint32_t bits = 0;
    for (coreaudio::UInt32 i = 0; i < address_count; ++i) bits |= supervisor_bit(addresses[i].mSelector);
    if (bits != 0) {
        SupervisorSignal& signal = *c->signal;
        // The supervisor wakes once per burst: a byte only when pending goes from 0 to not 0.
        if (signal.pending.fetch_or(bits, std::memory_order_acq_rel) == 0) signal.wake.signal();
    }
    c->leave();
    return 0;
}

// exchange(0) collects every bit set since the previous wake, so one pass handles a whole burst of
// notifications. Each bit triggers a fresh read, so a notification whose value did not really
// change (same format, tap still listed, device alive) marks no failure.
void capture_supervisor_loop(uint32_t tap_id, uint32_t aggregate_device_id, audio_format::AudioFormat format,
                             std::shared_ptr<SupervisorSignal> signal, std::shared_ptr<CaptureControl> control) {
    for (;;) {
        signal->wake.wait(std::nullopt);
        const uint32_t bits = signal->pending.exchange(0, std::memory_order_acq_rel);
        // Stop is tested before the other bits, so bits that arrive together with stop are dropped
        // without being checked.
        if (bits & kSupervisorStop) return;
        if (bits & kTapFormatChanged) {
            auto now = audio_format::tap_stream_format(tap_id);
            // An unreadable format counts as the tap being gone; a readable but different format
            // counts as a format change.
            if (!now) control->mark_failure(CaptureFailure::of(Kind::TapUnavailable));
            else if (!(*now == format)) control->mark_failure(CaptureFailure::of(Kind::FormatChanged));
        }
        if (bits & kTapListChanged) {
            auto present = tap_is_present(tap_id);
            // A failed read of the tap list and a list that no longer holds the tap both mark
            // TapUnavailable.
            if (!present || !*present) control->mark_failure(CaptureFailure::of(Kind::TapUnavailable));
        }
        if (bits & kServiceRestarted) control->mark_failure(CaptureFailure::of(Kind::CoreAudioServiceRestarted));
        if (bits & kDeviceAliveChanged) {
            auto alive = audio_object::get_property_u32(aggregate_device_id,
                                                        audio_object::global(coreaudio::kAudioDevicePropertyDeviceIsAlive));
            // An unreadable alive flag is treated the same as a device that reports 0.
            if (!alive || *alive == 0) control->mark_failure(CaptureFailure::of(Kind::AggregateDeviceUnavailable));
        }
    }
}

// Checks first that the tap is listed and the aggregate device reports alive, returning
// TapNotFound or UnknownAudioObject otherwise, so no thread or listener is set up for objects that
// are already gone.
error::Result<CaptureSupervisor> CaptureSupervisor::start(uint32_t tap_id, uint32_t aggregate_device_id,
                                                          const audio_format::AudioFormat& format,
                                                          std::shared_ptr<CaptureControl> control) {
    auto present = tap_is_present(tap_id);
    if (!present) return std::unexpected(present.error());
    if (!*present) return error::fail(error::TapNotFound{tap_id});
    auto alive = audio_object::get_property_u32(aggregate_device_id,
                                                audio_object::global(coreaudio::kAudioDevicePropertyDeviceIsAlive));
    if (!alive) return std::unexpected(alive.error());
    if (*alive == 0) return error::fail(error::UnknownAudioObject{"AudioHardwareCreateAggregateDevice"});

    auto pipe = wake::WakePipe::create();
    if (!pipe) return error::fail(error::Io{pipe.error()});
    CaptureSupervisor supervisor;
    // The thread lambda and every listener registration each hold a reference to this one signal,
    // so the same pending mask and pipe serve all of them.
    supervisor.signal_ = std::make_shared<SupervisorSignal>(std::move(*pipe));
    try {
        // A failure to create the thread surfaces as std::system_error; its code is returned as an
        // Io error.
        supervisor.thread_.emplace([tap_id, aggregate_device_id, format, signal = supervisor.signal_, control] {
            (void)platform::set_current_thread_name("orvex-capture-supervisor");  // a refusal never matters
            capture_supervisor_loop(tap_id, aggregate_device_id, format, signal, control);
        });
    } catch (const std::system_error& e) {
        return error::fail(error::Io{e.code()});
    }

    // Five (object, selector) pairs; each selector must have a case in supervisor_bit, or its
    // notifications are ignored.
    const std::pair<uint32_t, uint32_t> watched[] = {
        {tap_id, coreaudio::kAudioTapPropertyFormat},
        {tap_id, coreaudio::kAudioTapPropertyDescription},
        {coreaudio::kAudioObjectSystemObject, coreaudio::kAudioHardwarePropertyTapList},
        {coreaudio::kAudioObjectSystemObject, coreaudio::kAudioHardwarePropertyServiceRestarted},
        {aggregate_device_id, coreaudio::kAudioDevicePropertyDeviceIsAlive},
    };
    supervisor.listeners_.reserve(std::size(watched));
    for (auto [object, selector] : watched) {
        auto listener = events::PropertyListener::register_listener(object, audio_object::global(selector),
                                                                    capture_supervisor_listener, supervisor.signal_);
        if (!listener) return std::unexpected(listener.error());  // the supervisor's release stops what was built
        supervisor.listeners_.push_back(std::move(*listener));
    }
    return supervisor;
}

// The listeners are removed before the thread is woken with the stop bit. fetch_or keeps any bits
// already pending, but the loop returns on stop without acting on them. The status returned is
// only that of removing the listeners. signal_ and thread_ are each checked, so a supervisor whose
// start returned early still stops what it built.
error::Status CaptureSupervisor::stop() {
    error::Status result = events::remove_all(listeners_);
    if (signal_) {
        signal_->pending.fetch_or(kSupervisorStop, std::memory_order_acq_rel);
        signal_->wake.signal();
    }
    if (thread_) {
        if (thread_->joinable()) thread_->join();
        thread_.reset();
    }
    return result;
}

}  // namespace orvex::capture
