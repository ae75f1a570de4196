#pragma once
// Control interface of the Core Audio stand-in, for tests and benchmarks: build the audio world
// (devices, processes, running applications), script what calls answer (a failing status at the
// n-th call, short or long property replies, null ids), inject what the real system does on its
// own (a format change, a vanished tap, a service restart, a dead device), drive the IO threads,
// and observe what happened (call and message logs, live objects, recorded descriptions).
#include <chrono>
#include <cstdint>
#include <optional>
#include <ostream>
#include <string>
#include <utility>
#include <vector>

#include "platform/coreaudio/sound_server.hpp"
#include "platform/coreaudio/types.hpp"

namespace coreaudio::control {

// Whether the audio world comes from the sound server (processes, sinks, taps recording real
// audio) instead of this model. reset() turns it off; a program that never calls reset() is always
// live, and without a server its world is empty and no tap can be made.
void use_sound_server(bool on);

// Everything back to a fresh system: IO threads stopped and joined, every object, listener,
// script and log dropped, default settings restored. Deallocated runtime objects are freed here.
void reset();

struct LiveCounts {
    size_t objc_objects = 0;     // runtime objects not yet deallocated
    size_t taps = 0;             // process taps created and not destroyed
    size_t aggregate_devices = 0;
    size_t io_procs = 0;         // IO procedure ids registered and not destroyed
    size_t started_io_procs = 0;
    size_t listeners = 0;        // property listeners registered and not removed
    bool operator==(const LiveCounts&) const = default;
};
LiveCounts live_counts();
std::string to_string(const LiveCounts& counts);
std::ostream& operator<<(std::ostream& os, const LiveCounts& counts);

// ---- Calls and scripted answers

enum class Call : uint8_t {
    GetPropertyDataSize,
    GetPropertyData,
    AddPropertyListener,
    RemovePropertyListener,
    CreateProcessTap,
    DestroyProcessTap,
    CreateAggregateDevice,
    DestroyAggregateDevice,
    CreateIOProcID,
    DestroyIOProcID,
    DeviceStart,
    DeviceStop,
};
// The Core Audio function name of a call ("AudioDeviceStart").
const char* call_name(Call call);

struct CallRecord {
    Call call;
    AudioObjectID object = 0;     // the object, device or created id (0 when none)
    AudioObjectPropertySelector selector = 0;  // property calls only
    OSStatus status = 0;
};
std::vector<CallRecord> calls();
void clear_calls();
// The calls of one kind, in order.
std::vector<CallRecord> calls_of(Call call);

// A failing status for calls of one kind. The fault lets `skip` matching calls pass, then fails
// the next `times` of them. Property calls match on object and selector when those are given.
struct Fault {
    Call call;
    OSStatus status = kAudioHardwareUnspecifiedError;
    unsigned skip = 0;
    unsigned times = 1;
    std::optional<AudioObjectID> object;
    std::optional<AudioObjectPropertySelector> selector;
};
void inject(const Fault& fault);

// The next successful creation of this kind (CreateProcessTap, CreateAggregateDevice,
// CreateIOProcID) returns status 0 with a null id and creates nothing.
void return_null_id(Call call);

// A scripted reply to one property read (size query plus data query) on (object, selector):
// the size the size query announces, the byte count the data query reports as written (more than
// the caller's buffer models a long reply; only the buffer is written), and a payload used instead
// of the property's value. `skip` lets that many reads pass first.
struct Reply {
    std::optional<uint32_t> announced_size;
    std::optional<uint32_t> written_size;
    std::optional<std::vector<uint8_t>> payload;
};
void script_reply(AudioObjectID object, AudioObjectPropertySelector selector, const Reply& reply, unsigned skip = 0);

// ---- Objects and properties

enum class ObjectKind : uint8_t { System, Device, Stream, Process, Tap, AggregateDevice, Other };
AudioObjectID create_object(ObjectKind kind);
void destroy_object(AudioObjectID object);
bool object_exists(AudioObjectID object);

AudioObjectPropertyAddress global_address(AudioObjectPropertySelector selector);
void set_property_bytes(AudioObjectID object, AudioObjectPropertyAddress address, std::vector<uint8_t> bytes);
void set_property_u32(AudioObjectID object, AudioObjectPropertyAddress address, uint32_t value);
void set_property_u32_list(AudioObjectID object, AudioObjectPropertyAddress address, const std::vector<uint32_t>& values);
// A property whose payload is one string reference; nullopt is a null reference.
void set_property_string(AudioObjectID object, AudioObjectPropertyAddress address, std::optional<std::string> text);
void set_property_format(AudioObjectID object, AudioObjectPropertyAddress address, const AudioStreamBasicDescription& format);
void remove_property(AudioObjectID object, AudioObjectPropertyAddress address);

// ---- Property notifications

// Queues a notification for (object, addresses) to the notification thread.
void notify(AudioObjectID object, std::vector<AudioObjectPropertyAddress> addresses);
// Waits until every queued notification has been delivered.
void flush_notifications();
// Calls, on this thread, every listener procedure once registered for (object, address) and
// since removed: the late call Core Audio may still make after a removal.
size_t call_removed_listeners(AudioObjectID object, AudioObjectPropertyAddress address);
struct ListenerInfo {
    AudioObjectID object;
    AudioObjectPropertyAddress address;
    void* client;
};
std::vector<ListenerInfo> listeners();

// ---- Fixtures for enumeration

struct StreamFixture {
    std::optional<std::string> name;
    std::optional<uint32_t> direction;  // 'sdir': 0 output, 1 input; nullopt: property missing
    std::optional<AudioStreamBasicDescription> physical_format;  // nullopt: property missing
};
struct DeviceFixture {
    std::optional<std::string> uid;           // nullopt: property missing
    std::optional<std::optional<std::string>> name;          // outer nullopt: missing; inner: null reference
    std::optional<std::optional<std::string>> manufacturer;
    std::optional<std::vector<StreamFixture>> output_streams;  // nullopt: the scope's list is missing
    std::optional<std::vector<StreamFixture>> input_streams;
};
AudioObjectID add_device(const DeviceFixture& device);
struct ProcessFixture {
    std::optional<int32_t> pid = 0;
    std::optional<std::optional<std::string>> bundle_id;  // outer nullopt: missing; inner: null reference
    std::optional<uint32_t> is_running = 0;
    std::optional<uint32_t> is_running_input = 0;
    std::optional<uint32_t> is_running_output = 0;
};
AudioObjectID add_process(const ProcessFixture& process);
void set_default_device(AudioObjectPropertySelector selector, AudioObjectID device);
void add_running_application(int pid, std::optional<std::string> localized_name,
                             std::optional<std::string> bundle_identifier);

// ---- Taps and aggregate devices

AudioStreamBasicDescription float32_format(double sample_rate, uint32_t channels, bool interleaved = true);
// The stream format given to taps created from now on (before the mono or device-stream rules).
void set_default_tap_format(const AudioStreamBasicDescription& format);

struct TapInfo {
    AudioObjectID id = 0;
    std::string uid;
    std::string name;
    std::vector<uint32_t> processes;
    bool mono = false;
    bool exclusive = false;
    bool is_private = false;
    long mute_behavior = 0;
    std::vector<std::string> bundle_ids;
    bool process_restore = false;
    std::optional<std::string> device_uid;
    std::optional<long> stream;
    AudioStreamBasicDescription format{};
};
std::optional<TapInfo> tap_info(AudioObjectID tap);
std::vector<AudioObjectID> tap_ids();

// A property-list value as recorded from an aggregate device's description dictionary.
struct PlistValue {
    enum class Kind : uint8_t { Null, String, Bool, UnsignedInt, Integer, Array, Dictionary, Other };
    Kind kind = Kind::Null;
    std::string text;  // String
    int64_t number = 0;  // Bool (0 or 1), UnsignedInt, Integer
    std::vector<PlistValue> items;  // Array
    std::vector<std::pair<std::string, PlistValue>> entries;  // Dictionary, in given order
    const PlistValue* find(const std::string& key) const;
    std::vector<std::string> keys() const;
};
std::optional<PlistValue> aggregate_description(AudioObjectID device);
std::vector<AudioObjectID> aggregate_device_ids();

// Events the real system produces by itself. Each changes the property and notifies its listeners.
void change_tap_format(AudioObjectID tap, const AudioStreamBasicDescription& format);
void vanish_tap(AudioObjectID tap);              // leaves the tap list; its object no longer answers
void restart_service();                          // 'srst' on the system object
void kill_aggregate_device(AudioObjectID device);  // 'livn' becomes 0

// ---- IO

struct Signal {
    enum class Kind : uint8_t { Silence, Ramp, Sine } kind = Kind::Ramp;
    // Ramp: channel c of frame n is ((n mod period) / period), negated on odd channels.
    uint64_t period = 1u << 20;
    // Sine: amplitude and frequency in hertz, the same on every channel.
    double amplitude = 0.5;
    double frequency = 1000.0;
};
void set_tap_signal(AudioObjectID tap, const Signal& signal);

struct IoPacing {
    uint32_t frames_per_cycle = 512;
    // Time between cycles; nullopt is real time (frames_per_cycle at the stream's rate). A live
    // device has no period: it runs whenever the server delivers, at most frames_per_cycle a cycle.
    std::optional<std::chrono::nanoseconds> period;
    // When gated, a device's IO thread runs only the cycles allowed with allow_io_cycles.
    bool gated = false;
};
void set_io_pacing(const IoPacing& pacing);
void allow_io_cycles(AudioObjectID device, uint64_t cycles);
uint64_t io_cycles(AudioObjectID device);
// Waits until the device's IO thread has completed at least `cycles` cycles; false on deadline.
bool wait_io_cycles(AudioObjectID device, uint64_t cycles, std::chrono::milliseconds deadline);
bool io_thread_running(AudioObjectID device);

// One malformed buffer list on the device's next cycle.
enum class BufferFault : uint8_t { None, NullBufferList, TooManyBuffers, NullData, MismatchedFrames };
void inject_buffer_fault(AudioObjectID device, BufferFault fault);
// Keeps the device's IO thread from running for `duration`, as a long scheduling stall would;
// returns when the stall is over.
void stall_io(AudioObjectID device, std::chrono::milliseconds duration);
using ::coreaudio::kLiveFeedLength;

// ---- Class runtime

struct MessageRecord {
    std::string receiver;  // class name of the receiver ("CATapDescription")
    bool class_message = false;
    std::string selector;
    std::string arguments;  // comma-separated description of the arguments
};
std::vector<MessageRecord> messages();
void clear_messages();
// Removes (false) or restores (true) an instance method of a class, as an older system lacks it.
void set_instance_method_available(const std::string& cls, const std::string& selector, bool available);
// The next message `selector` sent to an instance or the class `cls` returns nil / 0 (an
// initializer releases its receiver first).
void fail_message(const std::string& cls, const std::string& selector);

// ---- Mach time

// A fixed clock value (nullopt: the monotonic clock in nanoseconds).
void set_mach_time(std::optional<uint64_t> ticks);
void set_mach_timebase(uint32_t numer, uint32_t denom, int kern_return = 0);

}  // namespace coreaudio::control
