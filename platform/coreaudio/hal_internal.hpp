#pragma once
// Inside of the hardware-layer stand-in: the object registry with its properties, the scripts
// and logs, and the IO side of devices. Only the stand-in's own sources include this header.
#include <atomic>
#include <condition_variable>
#include <expected>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <set>
#include <string>
#include <thread>
#include <tuple>
#include <vector>

#include "platform/coreaudio/control.hpp"
#include "platform/coreaudio/hal.hpp"
#include "platform/pulse/client.hpp"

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

// ---- The sound server behind the model (live.cpp, live_feed.cpp)

enum class LiveMode : uint8_t { On, Off };
// On (the program's mode): the world is the server's, empty while none answers. Off keeps the
// synthetic model (control::reset sets it).
void set_live_mode(LiveMode mode);
bool live_active();
// Brings processes, devices and defaults in line with the server (rate-limited); no-op unless live.
void live_sync_world();

// What a tap records on the server. `refusal`: the tap cannot be made (no server answers, or the
// device it names is unknown to the server). `valid` false: the target has nothing to record, and
// the tap delivers nothing.
struct LiveTarget {
    OSStatus refusal = kAudioHardwareNoError;
    bool valid = false;
    std::string source;  // a source or a sink's monitor; unused when following clients
    bool follow_default_sink = false;  // all system output: the default output's monitor, followed
    uint32_t rate = 0;
    // Application taps: every playing stream of the clients of these processes, or of these
    // applications (by `application_key`), mixed and followed as streams come and go.
    bool follow_clients = false;
    std::set<int32_t> pids;
    std::vector<std::string> application_keys;
    bool wants(const pulse::ClientInfo& client) const;
};
// What an application is known by across restarts, as bundle identifiers are on macOS: the id it
// gives itself, else the name of its binary. Nothing when the server reports neither.
std::optional<std::string> application_key(const pulse::ClientInfo& client);
// Nothing when the model is not live.
std::optional<LiveTarget> live_target(const control::TapInfo& tap);
// Keeps, for this thread, why the server refused a call (take_sound_server_refusal reads it).
void note_server_refusal(std::string cause);

// A record stream and the samples it delivered, waiting for the device's IO thread.
struct LiveFeed;
// Opens the stream (interleaved 32-bit float of the format's channels); the error names why it
// could not. A valid target's stream that breaks later kills the aggregate device `device` (the
// capture on it fails), or, when the server went away, tells every capture that the service
// restarted. An invalid target's feed delivers nothing.
std::expected<std::shared_ptr<LiveFeed>, std::string> open_live_feed(const LiveTarget& target,
                                                                     const AudioStreamBasicDescription& format,
                                                                     AudioObjectID device);
// One take from the feed: `frames` frames, preceded by `dropped_before` frames the feed had to drop.
struct LiveFeedPop {
    size_t frames = 0;
    uint64_t dropped_before = 0;
};
// Takes up to `frames` frames into `out`, never across a gap. Never waits.
LiveFeedPop live_feed_pop(LiveFeed& feed, float* out, size_t frames);
// A live stream broke (on the stream's thread): the aggregate device dies, or with the server
// gone, the service "restarted" for every capture.
void live_stream_lost(AudioObjectID device, bool server_gone);
// A tap of all system output moved to the new default output (on the stream's thread): the
// default-output listeners hear of it, so source discovery runs at once.
void live_default_output_moved();
size_t live_feed_available(const LiveFeed& feed);
// Arrivals of the feed so far: the record stream bumps it after every append, and an operation
// that wants the IO thread's attention bumps it too (live_feed_poke).
uint32_t live_feed_arrivals(const LiveFeed& feed);
// Sleeps until the count of arrivals differs from `seen`; returns at once when it already does.
void live_feed_wait(const LiveFeed& feed, uint32_t seen);
void live_feed_poke(LiveFeed& feed);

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
    std::shared_ptr<LiveFeed> live;    // set: cycles carry the server's samples instead of the signal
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

// Takes the cycle lock ahead of the IO thread.
struct OpLock {
    DeviceIo& io;
    std::unique_lock<std::mutex> lock;
    explicit OpLock(DeviceIo& d) : io(d) {
        io.waiting_ops.fetch_add(1);
        lock = std::unique_lock(io.mutex);
        io.waiting_ops.fetch_sub(1);
        // The IO thread may have seen this operation waiting and gone back to sleep for it.
        io.wake.notify_all();
    }
    ~OpLock() {
        // A live IO thread sleeps on its feed, not on `wake`: it must see a stop or a new feed.
        if (io.live) live_feed_poke(*io.live);
        if (lock.owns_lock()) lock.unlock();
        io.wake.notify_all();
    }
};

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
    std::optional<LiveTarget> live;    // taps made while the model is live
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

// The mach clock as tests fix it (mach_time.cpp).
void fix_mach_time(std::optional<uint64_t> ticks);
void script_mach_timebase(uint32_t numer, uint32_t denom, int kern_return);

}  // namespace coreaudio::hal
