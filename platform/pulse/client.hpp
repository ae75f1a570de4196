#pragma once
// The one client of the sound server (PulseAudio's protocol; PipeWire serves it too): a bounded
// snapshot of what the server holds, and record streams from a source, a sink's monitor or one
// playing stream. Every wait has a time limit: a server that does not answer, or a monitor of an
// idle sink that delivers nothing, never blocks a caller for longer than it asked.
#include <chrono>
#include <cstdint>
#include <expected>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <vector>

namespace pulse {

// Sample encodings the server may report. The capture takes U8, S16, S32, S24_32 and Float32 in
// the machine's byte order as they are; anything else is asked for as Float32.
enum class Encoding : uint8_t { U8, S16, S24_32, S32, Float32, Other };

// What a record stream asks the server to deliver at a time. Each fragment is a wait every
// captured sample may sit through before it reaches the analysis (the hop is 10.7 ms at 48 kHz);
// a few milliseconds keeps that well below a hop at a few hundred small wakes a second.
inline constexpr std::chrono::microseconds kRecordFragment{5'000};

// How long a quick look at the server's state waits (source discovery).
inline constexpr std::chrono::milliseconds kQueryTimeout{1'000};

// How long setting up a capture waits for each answer of the server. Captures are set up off the
// window's thread, so the bound can be generous: a server or a process starved of CPU on a loaded
// machine answers late but answers; one that hangs still ends the setup with an error that says so.
inline constexpr std::chrono::milliseconds kSetupTimeout{10'000};

// What a wait that ran out says: the server did not answer within the bound (named in seconds).
std::string no_answer_within(std::chrono::milliseconds timeout);

// What a refused connection says. The library reports a server whose queue of connections not yet
// accepted is full (a stopped or starved server after a few attempts) as refused too; that one is
// told as a server that does not answer, never as one that is not running.
std::string connect_failure(int error);

// What the server says when it takes no new connection (see connect_failure).
inline constexpr const char* kNoNewConnections =
    "The sound server (PulseAudio or PipeWire) is not answering: it takes no new connections";

// Whether a socket the library would connect to exists but has a full queue of connections (the
// server's addresses from PULSE_SERVER, else the per-user default socket).
bool server_queue_full();

struct SampleSpec {
    Encoding encoding = Encoding::Float32;
    uint32_t rate = 0;
    uint8_t channels = 0;
};

struct ClientInfo {
    uint32_t index = 0;
    std::string name;                   // application.name or the client's name
    std::optional<int32_t> pid;         // application.process.id
    std::optional<std::string> binary;  // application.process.binary
    std::optional<std::string> app_id;  // application.id, when the client names one
};

struct SinkInputInfo {
    uint32_t index = 0;
    std::optional<uint32_t> client;
    uint32_t sink = 0;
    bool corked = false;
    std::string name;
};

struct SinkInfo {
    uint32_t index = 0;
    std::string name;
    std::string description;
    std::string monitor_source;
    SampleSpec spec;
};

struct SourceInfo {
    uint32_t index = 0;
    std::string name;
    std::string description;
    bool is_monitor = false;
    SampleSpec spec;
};

struct Snapshot {
    std::string default_sink;
    std::string default_source;
    std::vector<ClientInfo> clients;
    std::vector<SinkInputInfo> sink_inputs;
    std::vector<SinkInfo> sinks;
    std::vector<SourceInfo> sources;
};

// Connects, reads everything and disconnects, within `timeout`. The error names the cause; when
// no server answers, it says so and names the servers that would do.
std::expected<Snapshot, std::string> read_snapshot(std::chrono::milliseconds timeout = kQueryTimeout);

// Whether a server answers within `timeout` (no server is started for the question).
bool server_reachable(std::chrono::milliseconds timeout = std::chrono::milliseconds(300));

struct RecordTarget {
    std::string source;                     // a source or monitor source name; empty: the default source
    // Record what the user hears: the default sink's monitor (`source` is not used). When the
    // default sink changes, or the one recorded goes away while another is the default, the
    // stream moves to the new default's monitor instead of ending.
    bool follow_default_sink = false;
};

// Why a record stream stopped for good.
enum class StreamLoss : uint8_t {
    ServerGone,   // the connection to the server broke (it stopped or restarted)
    StreamEnded,  // the server ended the stream: its device went away, or it was killed
};

// A record stream on its own connection and event thread, pinned to the device it was opened on:
// the server never moves it, and when that device goes away the stream ends. Data arrive on that
// thread through `on_data` (interleaved samples of the stream's spec, whole frames); a failure of
// the stream or the connection calls `on_error` once. Created paused; play() starts delivery. The
// destructor stops delivery: no callback runs after it returns.
class RecordStream {
public:
    using OnData = std::function<void(const void* data, size_t bytes)>;
    using OnError = std::function<void(StreamLoss loss, const std::string& message)>;
    // A stream that follows the default sink moved to another sink's monitor (its new name).
    using OnMove = std::function<void(const std::string& source)>;

    static std::expected<std::unique_ptr<RecordStream>, std::string> open(
        const RecordTarget& target, const SampleSpec& spec, OnData on_data, OnError on_error, OnMove on_move = nullptr,
        std::chrono::milliseconds timeout = kSetupTimeout);
    ~RecordStream();
    RecordStream(const RecordStream&) = delete;
    RecordStream& operator=(const RecordStream&) = delete;

    std::expected<void, std::string> play(std::chrono::milliseconds timeout = kSetupTimeout);
    const SampleSpec& spec() const;

    struct Impl;

private:
    explicit RecordStream(std::unique_ptr<Impl> impl);
    std::unique_ptr<Impl> impl_;
};

// Bytes of one sample of an encoding as streams carry it (Other: 0).
size_t encoding_bytes(Encoding encoding);

}  // namespace pulse
