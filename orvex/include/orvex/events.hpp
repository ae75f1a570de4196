#pragma once
// Core Audio property listeners as owned handles, and the receiver of system audio events
// (process list, device list and default devices changed).
//
// A listener's client record is never freed: Core Audio may still call the procedure with it
// after removal. Removal retires the client instead: later calls return at once, and the signal
// is dropped only after every call in progress has left.
#include <atomic>
#include <cstdint>
#include <memory>
#include <optional>
#include <thread>
#include <utility>
#include <vector>

#include "orvex/audio_object.hpp"
#include "orvex/error.hpp"
#include "orvex/wake.hpp"
#include "platform/coreaudio/types.hpp"

namespace orvex::events {

inline constexpr uint64_t kRetiredBit = uint64_t(1) << 63;

// The client data of one listener: bit 63 of `in_flight` marks it retired, the low 63 bits count
// procedure calls in progress.
template <class Signal>
struct ListenerClient {
    std::atomic<uint64_t> in_flight{0};
    std::shared_ptr<Signal> signal;

    // Enters a procedure call; false for a retired client.
    bool enter() noexcept {
        uint64_t v = in_flight.load(std::memory_order_acquire);
        do {
            if (v > kRetiredBit - 2) return false;
        } while (!in_flight.compare_exchange_weak(v, v + 1, std::memory_order_acq_rel, std::memory_order_acquire));
        return true;
    }
    void leave() noexcept { in_flight.fetch_sub(1, std::memory_order_acq_rel); }
};

// Keeps client records reachable for the rest of the process.
void keep_client_forever(std::shared_ptr<void> client);

// Marks the client retired, yields until no call is in progress, then drops its signal.
template <class Signal>
void retire_listener_client(void* client) {
    auto* c = static_cast<ListenerClient<Signal>*>(client);
    c->in_flight.fetch_or(kRetiredBit, std::memory_order_acq_rel);
    while ((c->in_flight.load(std::memory_order_acquire) & ~kRetiredBit) != 0) std::this_thread::yield();
    c->signal.reset();
}

class PropertyListener {
public:
    // Registers `proc` for the property with a new client record referring to `signal`.
    template <class Signal>
    static error::Result<PropertyListener> register_listener(uint32_t object, const audio_object::PropertyAddress& address,
                                                             coreaudio::AudioObjectPropertyListenerProc proc,
                                                             std::shared_ptr<Signal> signal) {
        auto client = std::make_shared<ListenerClient<Signal>>();
        client->signal = std::move(signal);
        auto listener = add(object, address, proc, client.get(), &retire_listener_client<Signal>);
        if (listener) keep_client_forever(std::move(client));  // a failed one is freed with its signal reference
        return listener;
    }

    PropertyListener(PropertyListener&& other) noexcept
        : object_(other.object_),
          address_(other.address_),
          proc_(other.proc_),
          client_(other.client_),
          retire_(other.retire_),
          registered_(std::exchange(other.registered_, false)) {}
    PropertyListener& operator=(PropertyListener&&) = delete;
    PropertyListener(const PropertyListener&) = delete;
    // Releases the listener (below).
    ~PropertyListener() { release(); }

    // One removal attempt when still registered, its status ignored; afterwards the handle no longer
    // tries. A listener whose removal failed stays with Core Audio, its client alive.
    void release() noexcept {
        (void)try_remove();
        registered_ = false;
    }

    // One removal attempt: 0, '!obj' and 'who?' count as removed (the client is retired and 0 is
    // returned); any other status leaves the listener as it was and is returned.
    coreaudio::OSStatus try_remove();

    bool registered() const { return registered_; }
    void* client() const { return client_; }
    uint32_t object() const { return object_; }
    const audio_object::PropertyAddress& address() const { return address_; }

private:
    using Retire = void (*)(void*);
    PropertyListener(uint32_t object, const audio_object::PropertyAddress& address,
                     coreaudio::AudioObjectPropertyListenerProc proc, void* client, Retire retire)
        : object_(object), address_(address), proc_(proc), client_(client), retire_(retire), registered_(true) {}
    static error::Result<PropertyListener> add(uint32_t object, const audio_object::PropertyAddress& address,
                                               coreaudio::AudioObjectPropertyListenerProc proc, void* client,
                                               Retire retire);

    uint32_t object_;
    audio_object::PropertyAddress address_;
    coreaudio::AudioObjectPropertyListenerProc proc_;
    void* client_;
    Retire retire_;
    bool registered_;
};

// Removes the listeners from last to first, keeps the first failure, then empties the list (whose
// release tries once more for each listener still registered) and returns that failure.
error::Status remove_all(std::vector<PropertyListener>& listeners);

// ---- System audio events

enum class SystemAudioEvent : uint8_t {
    ProcessListChanged,          // 0x1, 'prs#'
    DevicesChanged,              // 0x2, 'dev#'
    DefaultInputChanged,         // 0x4, 'dIn '
    DefaultOutputChanged,        // 0x8, 'dOut'
    DefaultSystemOutputChanged,  // 0x10, 'sOut'
};
const char* to_string(SystemAudioEvent event);
// The event bit of a system-object selector; 0 for any other selector.
uint32_t event_bit(uint32_t selector);

// Pending event bits, with one wake byte in the pipe for every bit that is set.
struct EventSignal {
    explicit EventSignal(wake::WakePipe pipe) : wake(std::move(pipe)) {}
    wake::WakePipe wake;
    std::atomic<uint32_t> pending{0};
};

coreaudio::OSStatus system_audio_event_listener(coreaudio::AudioObjectID object, coreaudio::UInt32 address_count,
                                                const coreaudio::AudioObjectPropertyAddress* addresses, void* client);

class SystemAudioEventReceiver {
public:
    static error::Result<SystemAudioEventReceiver> create();
    SystemAudioEventReceiver(SystemAudioEventReceiver&&) noexcept = default;
    SystemAudioEventReceiver& operator=(SystemAudioEventReceiver&&) = delete;
    // Releases the listeners in registration order (one removal attempt each), then drops the signal.
    ~SystemAudioEventReceiver();

    // The pending event with the lowest bit, or nothing; never blocks.
    std::optional<SystemAudioEvent> try_recv();
    // The read end of the wake pipe, which holds a byte for each pending event (a listener racing
    // with try_recv can leave one more). The owner takes events with try_recv, not by reading it.
    int wake_fd() const { return signal_ ? signal_->wake.read_fd() : -1; }

private:
    SystemAudioEventReceiver(std::vector<PropertyListener> listeners, std::shared_ptr<EventSignal> signal)
        : listeners_(std::move(listeners)), signal_(std::move(signal)) {}
    std::vector<PropertyListener> listeners_;
    std::shared_ptr<EventSignal> signal_;
};

}  // namespace orvex::events
