#pragma once
// Inside of the hardware-layer stand-in: the object registry with its properties, the scripts
// and logs, and the IO side of devices. Only the stand-in's own sources include this header.
#include <atomic>
#include <condition_variable>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <thread>
#include <tuple>
#include <vector>

#include "platform/coreaudio/control.hpp"
#include "platform/coreaudio/hal.hpp"

namespace coreaudio::hal {

struct PropertyKey {
    AudioObjectPropertySelector selector;
    AudioObjectPropertyScope scope;
    AudioObjectPropertyElement element;
    auto operator<=>(const PropertyKey&) const = default;
};
PropertyKey key_of(const AudioObjectPropertyAddress& address);

struct PropertyValue {
    bool is_string = false;
    std::vector<uint8_t> bytes;       // a plain payload
    std::optional<std::string> text;  // a string reference payload (nullopt: null reference)
};

// ---- Device IO (io.cpp)

struct IoProcEntry {
    AudioDeviceIOProcID id;
    AudioDeviceIOProc proc;
    void* client;
    bool started;
};

struct DeviceIo {
    AudioObjectID device = 0;
    std::mutex op_mutex;  // serialises start, stop and teardown of this device's IO thread
    std::mutex mutex;     // held by the IO thread while a cycle calls procedures
    std::condition_variable wake;
    std::condition_variable cycle_done;
    std::atomic<int> waiting_ops{0};  // operations waiting for `mutex`; the IO thread yields to them
    std::vector<IoProcEntry> procs;
    std::thread thread;
    bool quit = false;
    AudioStreamBasicDescription format{};
    control::Signal signal;
    control::IoPacing pacing;
    uint64_t frame_position = 0;
    uint64_t cycles = 0;
    uint64_t budget = 0;
    control::BufferFault fault = control::BufferFault::None;
    std::vector<uint64_t> samples;     // sample storage for one cycle (8-byte aligned)
    std::vector<uint64_t> list_words;  // the AudioBufferList of one cycle
    size_t list_capacity = 0;          // buffers the list has room for
};

std::shared_ptr<DeviceIo> make_device_io(AudioObjectID device, const AudioStreamBasicDescription& format,
                                         const control::Signal& signal, const control::IoPacing& pacing);
// Stops and joins the IO thread and forgets every procedure.
void teardown_device_io(DeviceIo& io);
void set_device_io_format(DeviceIo& io, const AudioStreamBasicDescription& format);
void set_device_io_signal(DeviceIo& io, const control::Signal& signal);
void set_device_io_pacing(DeviceIo& io, const control::IoPacing& pacing);
size_t count_procs(DeviceIo& io, bool started_only);

// ---- Object registry (hal.cpp)

struct ObjectRecord {
    AudioObjectID id = 0;
    control::ObjectKind kind = control::ObjectKind::Other;
    bool answers = true;  // false once the object vanished from the system's point of view
    std::map<PropertyKey, PropertyValue> properties;
    control::TapInfo tap;              // taps
    control::Signal signal;            // taps: what the tapped processes play
    control::PlistValue description;   // aggregate devices
    AudioObjectID tap_id = 0;          // aggregate devices: the sub-tap
    std::shared_ptr<DeviceIo> io;      // aggregate devices
};


// ---- Registry state (hal.cpp)

struct ListenerRecord {
    AudioObjectID object;
    AudioObjectPropertyAddress address;
    AudioObjectPropertyListenerProc proc;
    void* client;
    bool active;
};

struct ScriptedReply {
    AudioObjectID object;
    AudioObjectPropertySelector selector;
    control::Reply reply;
    unsigned skip;
};

struct Hal {
    std::mutex mutex;
    std::map<AudioObjectID, std::shared_ptr<ObjectRecord>> objects;
    AudioObjectID next_id = 100;
    std::vector<ListenerRecord> listeners;
    std::vector<control::Fault> faults;
    std::vector<control::Call> null_ids;
    std::vector<ScriptedReply> replies;
    std::vector<control::CallRecord> calls;
    AudioStreamBasicDescription default_tap_format = control::float32_format(48000.0, 2);
    control::IoPacing pacing;
};

Hal& state();
std::vector<uint8_t> u32_bytes(uint32_t v);
std::vector<uint8_t> u32_list_bytes(const std::vector<uint32_t>& values);
std::vector<uint8_t> format_bytes(const AudioStreamBasicDescription& f);
PropertyValue bytes_value(std::vector<uint8_t> bytes);
PropertyValue string_value(std::optional<std::string> text);
// Lookups and changes of the registry; the caller holds state().mutex.
std::shared_ptr<ObjectRecord> find_locked(Hal& h, AudioObjectID id);
std::shared_ptr<ObjectRecord> find_answering_locked(Hal& h, AudioObjectID id);
std::shared_ptr<ObjectRecord> new_object_locked(Hal& h, control::ObjectKind kind);
void record_call_locked(Hal& h, control::Call call, AudioObjectID object, AudioObjectPropertySelector selector,
                        OSStatus status);

AudioObjectPropertyAddress global(AudioObjectPropertySelector selector);
// Whether a listener registered for `registered` hears a change of `changed` (wildcards allowed).
bool matches(AudioObjectPropertyAddress registered, AudioObjectPropertyAddress changed);
// Queues a change set for the notification thread; waits until all are delivered.
void post(AudioObjectID object, std::vector<AudioObjectPropertyAddress> addresses);
void flush_notifications();

// The aggregate device's IO record, or nullptr when the id is not a live aggregate device.
std::shared_ptr<DeviceIo> device_io(AudioObjectID device);

// Logging and scripted faults shared by the function families.
void record_call(control::Call call, AudioObjectID object, AudioObjectPropertySelector selector, OSStatus status);
std::optional<OSStatus> take_fault(control::Call call, AudioObjectID object, AudioObjectPropertySelector selector);
bool take_null_id(control::Call call);
control::IoPacing current_pacing();

}  // namespace coreaudio::hal
