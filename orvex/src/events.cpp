/*
 * Turns Core Audio change notifications for five system-wide properties into a bitmask of pending
 * events, which a receiver drains one event at a time. SystemAudioEventReceiver::create registers
 * one listener per entry of kWatched on the system object, and all of them share one EventSignal.
 * The callback maps each changed selector to the bit at its index in kWatched and sets that bit in
 * the atomic pending mask. try_recv clears the lowest set bit and turns its index back into a
 * SystemAudioEvent, so the enum order must follow kWatched. PropertyListener::try_remove and
 * remove_all undo registrations, and keep_client_forever holds client records that no shown code
 * ever frees.
 */
#include "orvex/events.hpp"

#include <bit>
#include <mutex>

#include "platform/coreaudio/hal.hpp"

namespace orvex::events {
namespace {

// The mutex guards clients. Records are only ever appended here, never removed.
struct KeptClients {
    std::mutex mutex;
    std::vector<std::shared_ptr<void>> clients;
};

// Built on first call and never deleted, so the records stay reachable even while static
// destructors run at exit.
KeptClients& kept() {
    static KeptClients* k = new KeptClients;  // lives for the whole process, like the records in it
    return *k;
}

// Success, an unknown object and an unknown property all mean that no registration is left to
// remove.
bool counts_as_removed(coreaudio::OSStatus status) {
    return status == 0 || status == coreaudio::kAudioHardwareBadObjectError ||
           status == coreaudio::kAudioHardwareUnknownPropertyError;
}

// The index of each selector is its event bit. For example, DefaultOutputDevice sits at index 3,
// so it maps to 1u << 3 = 8, and try_recv turns index 3 back into DefaultOutputChanged.
constexpr uint32_t kWatched[] = {
    coreaudio::kAudioHardwarePropertyProcessObjectList,
    coreaudio::kAudioHardwarePropertyDevices,
    coreaudio::kAudioHardwarePropertyDefaultInputDevice,
    coreaudio::kAudioHardwarePropertyDefaultOutputDevice,
    coreaudio::kAudioHardwarePropertyDefaultSystemOutputDevice,
};

}  // namespace

// Takes shared ownership of the client for the rest of the process, under the lock.
void keep_client_forever(std::shared_ptr<void> client) {
    std::lock_guard lock(kept().mutex);
    kept().clients.push_back(std::move(client));
}

// A PropertyListener is built only after the HAL accepts the registration. A nonzero status
// becomes a core_audio error that names the call.
error::Result<PropertyListener> PropertyListener::add(uint32_t object, const audio_object::PropertyAddress& address,
                                                      coreaudio::AudioObjectPropertyListenerProc proc, void* client,
                                                      Retire retire) {
    coreaudio::OSStatus status = coreaudio::AudioObjectAddPropertyListener(object, &address, proc, client);
    if (status != 0) return error::core_audio("AudioObjectAddPropertyListener", status);
    return PropertyListener(object, address, proc, client, retire);
}

// Can be called again: it answers 0 once unregistered. retire_ runs only when registered_ goes
// from true to false here. On any other failure the listener stays registered and the raw status
// is returned, so a later call can retry.
coreaudio::OSStatus PropertyListener::try_remove() {
    if (!registered_) return 0;
    coreaudio::OSStatus status = coreaudio::AudioObjectRemovePropertyListener(object_, &address_, proc_, client_);
    if (!counts_as_removed(status)) return status;
    registered_ = false;
    retire_(client_);
    return 0;
}

// Removes listeners in reverse registration order. Only the first failing status is kept in the
// result, because later failures are skipped once result holds an error.
error::Status remove_all(std::vector<PropertyListener>& listeners) {
    error::Status result;
    for (auto it = listeners.rbegin(); it != listeners.rend(); ++it) {
        coreaudio::OSStatus status = it->try_remove();
        if (status != 0 && result) result = error::core_audio("AudioObjectRemovePropertyListener", status);
    }
    listeners.clear();  // each release tries once more where the removal failed
    return result;
}

const char* to_string(SystemAudioEvent event) {
    switch (event) {
        case SystemAudioEvent::ProcessListChanged: return "ProcessListChanged";
        case SystemAudioEvent::DevicesChanged: return "DevicesChanged";
        case SystemAudioEvent::DefaultInputChanged: return "DefaultInputChanged";
        case SystemAudioEvent::DefaultOutputChanged: return "DefaultOutputChanged";
        case SystemAudioEvent::DefaultSystemOutputChanged: return "DefaultSystemOutputChanged";
    }
    return "?";
}

// Linear scan of kWatched. For example, kAudioHardwarePropertyDevices is at index 1 and gives 2. A
// selector that is not watched gives 0, which callers skip.
uint32_t event_bit(uint32_t selector) {
    for (size_t i = 0; i < std::size(kWatched); ++i)
        if (kWatched[i] == selector) return 1u << i;
    return 0;
}

coreaudio::OSStatus system_audio_event_listener(coreaudio::AudioObjectID, coreaudio::UInt32 address_count,
                                                const coreaudio::AudioObjectPropertyAddress* addresses, void* client) {
    // Always answers 0, including when it drops a call with null input.
    if (!addresses || !client) return 0;
    auto* c = static_cast<ListenerClient<EventSignal>*>(client);
    // If enter() refuses, the whole notification is dropped. leave() is reached only after a
    // successful enter().
    if (!c->enter()) return 0;
    EventSignal& signal = *c->signal;
    for (coreaudio::UInt32 i = 0; i < address_count; ++i) {
        // With pending at 0b010, a second Devices notification finds bit 2 already set, so it
        // writes no wake byte and the two notifications merge into one event.
        const uint32_t bit = event_bit(addresses[i].mSelector);
        if (bit == 0) continue;
        // One wake byte per bit that this call newly sets: notifications of one property coalesce.
        if (!(signal.pending.fetch_or(bit, std::memory_order_acq_rel) & bit)) signal.wake.signal();
    }
    c->leave();
    return 0;
}

error::Result<SystemAudioEventReceiver> SystemAudioEventReceiver::create() {
    // The wake pipe is created before any listener, so a pipe failure becomes an Io error and
    // registers nothing.
    auto pipe = wake::WakePipe::create();
    if (!pipe) return error::fail(error::Io{pipe.error()});
    auto signal = std::make_shared<EventSignal>(std::move(*pipe));
    std::vector<PropertyListener> listeners;
    listeners.reserve(std::size(kWatched));
    for (uint32_t selector : kWatched) {
        auto listener = PropertyListener::register_listener(coreaudio::kAudioObjectSystemObject,
                                                            audio_object::global(selector),
                                                            system_audio_event_listener, signal);
        // A failure partway through releases the listeners registered so far and then returns that
        // registration's error.
        if (!listener) {
            for (auto& l : listeners) l.release();  // in registration order
            return std::unexpected(listener.error());
        }
        listeners.push_back(std::move(*listener));
    }
    return SystemAudioEventReceiver(std::move(listeners), std::move(signal));
}

// All listeners are released before this receiver drops its reference to the shared signal.
SystemAudioEventReceiver::~SystemAudioEventReceiver() {
    for (auto& l : listeners_) l.release();
    listeners_.clear();
    signal_.reset();
}

std::optional<SystemAudioEvent> SystemAudioEventReceiver::try_recv() {
    // With no signal held, there is never an event to report.
    if (!signal_) return std::nullopt;
    uint32_t pending = signal_->pending.load(std::memory_order_acquire);
    for (;;) {
        if (pending == 0) return std::nullopt;
        // Isolates the lowest set bit by two's complement. For example, pending 0b10100 gives
        // lowest 0b100, so the event index is 2 (DefaultInputChanged) and the mask becomes
        // 0b10000.
        const uint32_t lowest = pending & (~pending + 1);
        // If another thread changed the mask, compare_exchange_weak reloads pending and the loop
        // retries with the new value. A spurious failure retries the same way.
        if (signal_->pending.compare_exchange_weak(pending, pending & ~lowest, std::memory_order_acq_rel,
                                                   std::memory_order_acquire)) {
            // One wake byte is consumed per cleared bit, which matches the one byte the callback
            // writes per newly set bit.
            signal_->wake.consume();
            return SystemAudioEvent(std::countr_zero(lowest));
        }
    }
}

}  // namespace orvex::events
