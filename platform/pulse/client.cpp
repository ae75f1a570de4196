/*
 * Talks to the sound server through the PulseAudio client library in two ways. One-shot queries
 * (read_snapshot, server_reachable) build a OneShot loop on the calling thread, connect within a
 * deadline, issue requests and pump the loop until a pending count reaches zero or the deadline
 * passes; OneShot's destructor then disconnects. Record streams run on a threaded main loop:
 * open() connects and waits under the loop lock, then Impl's callbacks on the loop thread deliver
 * data, replace the stream when its device or the default sink changes, and report at most one
 * failure through on_error. play() uncorks under the same lock, and Impl's destructor sets
 * stopping and drops the stream before closing the loop. connect_failure turns library errors into
 * messages, probing the socket queue to tell a full queue from an absent server.
 */
#include "platform/pulse/client.hpp"

#include <pulse/pulseaudio.h>

#include <sys/socket.h>
#include <sys/un.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <charconv>
#include <cstdlib>
#include <cstring>
#include <sstream>
#include <utility>

#include "platform/pulse/loop_wait.hpp"

namespace pulse {

namespace {

using Clock = std::chrono::steady_clock;

// Only the native-endian formats listed map onto an Encoding; any other format, including the
// other-endian variants, becomes Other, which encoding_bytes sizes as 0.
Encoding encoding_of(pa_sample_format_t f) {
    switch (f) {
        case PA_SAMPLE_U8: return Encoding::U8;
        case PA_SAMPLE_S16NE: return Encoding::S16;
        case PA_SAMPLE_S24_32NE: return Encoding::S24_32;
        case PA_SAMPLE_S32NE: return Encoding::S32;
        case PA_SAMPLE_FLOAT32NE: return Encoding::Float32;
        default: return Encoding::Other;
    }
}

// Inverse of encoding_of for the five known encodings; Other has no server format of its own and
// is asked for as Float32, matching open(), which rewrites Other to Float32 before calling this.
pa_sample_format_t format_of(Encoding e) {
    switch (e) {
        case Encoding::U8: return PA_SAMPLE_U8;
        case Encoding::S16: return PA_SAMPLE_S16NE;
        case Encoding::S24_32: return PA_SAMPLE_S24_32NE;
        case Encoding::S32: return PA_SAMPLE_S32NE;
        case Encoding::Float32:
        case Encoding::Other: return PA_SAMPLE_FLOAT32NE;
    }
    // Reached only for a value outside the enumerators.
    return PA_SAMPLE_FLOAT32NE;
}

// Rate and channels are copied as they are; the format goes through encoding_of, so an unlisted
// format reads as Other.
SampleSpec spec_of(const pa_sample_spec& s) { return {encoding_of(s.format), s.rate, s.channels}; }

// Null strings from the library become empty ones, so a missing name and an empty name look alike
// downstream.
std::string text(const char* s) { return s ? std::string(s) : std::string(); }

// Keeps absent apart from empty: a null proplist or a missing key gives nullopt, while a key set
// to an empty value gives an empty string.
std::optional<std::string> prop(pa_proplist* p, const char* key) {
    const char* v = p ? pa_proplist_gets(p, key) : nullptr;
    if (!v) return std::nullopt;
    return std::string(v);
}

// Accepts the value only if from_chars consumes the whole string and it fits in int32_t: "1234"
// gives 1234, while "12ab", " 12" or an empty value give nullopt rather than a partial number.
std::optional<int32_t> prop_int(pa_proplist* p, const char* key) {
    auto v = prop(p, key);
    if (!v) return std::nullopt;
    int32_t out = 0;
    auto [ptr, ec] = std::from_chars(v->data(), v->data() + v->size(), out);
    if (ec != std::errc() || ptr != v->data() + v->size()) return std::nullopt;
    return out;
}

// ---- One-shot connection on a plain main loop, driven by this thread until a deadline.

struct OneShot {
    pa_mainloop* loop = nullptr;
    pa_context* context = nullptr;
    // Tears down in reverse order of creation, the context before the loop it runs on; either
    // pointer may still be null when connect() stopped midway.
    ~OneShot() {
        if (context) {
            pa_context_disconnect(context);
            pa_context_unref(context);
        }
        if (loop) pa_mainloop_free(loop);
    }
    // Runs the loop until `done` or the deadline; false on the deadline or a loop failure.
    template <class Done>
    bool run_until(Clock::time_point deadline, Done done) {
        while (!done()) {
            // Each pass sleeps at most until the deadline and at most one second: 2.5 s left gives
            // a 1'000'000 µs poll timeout, 300 µs left gives 300; the clamp also keeps the value
            // within int.
            auto left = std::chrono::duration_cast<std::chrono::microseconds>(deadline - Clock::now()).count();
            if (left <= 0) return false;
            if (pa_mainloop_prepare(loop, int(std::min<int64_t>(left, 1'000'000))) < 0) return false;
            if (pa_mainloop_poll(loop) < 0) return false;
            if (pa_mainloop_dispatch(loop) < 0) return false;
        }
        return true;
    }
};

// The loop and context are stored in `c` as soon as they exist, so its destructor releases
// whatever was made on any early return. NOAUTOSPAWN means no server is started just to answer.
std::expected<void, std::string> connect(OneShot& c, Clock::time_point deadline, std::chrono::milliseconds timeout) {
    c.loop = pa_mainloop_new();
    if (!c.loop) return std::unexpected(std::string("could not create the sound-server event loop"));
    c.context = pa_context_new(pa_mainloop_get_api(c.loop), "auralith");
    if (!c.context) return std::unexpected(std::string("could not create a sound-server context"));
    if (pa_context_connect(c.context, nullptr, PA_CONTEXT_NOAUTOSPAWN, nullptr) < 0)
        return std::unexpected(connect_failure(pa_context_errno(c.context)));
    auto state = [&] { return pa_context_get_state(c.context); };
    bool settled = c.run_until(deadline, [&] {
        auto s = state();
        // Stops on READY or on any state PA_CONTEXT_IS_GOOD rejects (failed, terminated);
        // intermediate states such as connecting or authorizing keep the loop running.
        return s == PA_CONTEXT_READY || !PA_CONTEXT_IS_GOOD(s);
    });
    // Running out of time is reported as no answer; a settled but failed context is reported
    // through the context's own error code.
    if (!settled) return std::unexpected(no_answer_within(timeout));
    if (state() != PA_CONTEXT_READY) return std::unexpected(connect_failure(pa_context_errno(c.context)));
    return {};
}

// Shared with every query callback through the userdata pointer; `pending` counts requests still
// unanswered, each callback decrements it exactly once, and read_snapshot pumps the loop until it
// reaches 0.
struct SnapshotJob {
    Snapshot snapshot;
    int pending = 0;
};

}  // namespace

std::string connect_failure(int error) {
    // A full accept queue also surfaces as a refused connection, so a refusal is checked against
    // the socket queue first and then told as a server that does not answer.
    if (error == PA_ERR_CONNECTIONREFUSED && server_queue_full()) return kNoNewConnections;
    if (error == PA_ERR_CONNECTIONREFUSED || error == PA_ERR_NOENTITY || error == PA_ERR_CONNECTIONTERMINATED)
        return std::string("No sound server is running (PulseAudio or PipeWire): ") + pa_strerror(error);
    return std::string("Could not connect to the sound server (PulseAudio or PipeWire): ") + pa_strerror(error);
}

// Collects local socket paths with PULSE_SERVER first, else PULSE_RUNTIME_PATH/native, else
// XDG_RUNTIME_DIR/pulse/native, then tries a non-blocking connect to each and answers true at the
// first that fails with EAGAIN; no path, or no such failure, gives false.
bool server_queue_full() {
    std::vector<std::string> paths;
    if (const char* list = std::getenv("PULSE_SERVER"); list && *list) {
        // Whitespace-separated addresses, each maybe behind a "{machine}" tag; local ones are
        // "unix:PATH" or a bare absolute path.
        std::istringstream words(list);
        for (std::string word; words >> word;) {
            // For example "{abc}unix:/run/x/native" becomes "unix:/run/x/native", then
            // "/run/x/native", which is kept; "tcp:host" never starts with a slash and is skipped;
            // an unclosed "{abc" becomes empty and is skipped.
            if (word.starts_with('{')) {
                auto close = word.find('}');
                word = close == std::string::npos ? std::string() : word.substr(close + 1);
            }
            if (word.starts_with("unix:")) word.erase(0, 5);
            if (word.starts_with('/')) paths.push_back(word);
        }
    } else if (const char* runtime = std::getenv("PULSE_RUNTIME_PATH"); runtime && *runtime) {
        paths.push_back(std::string(runtime) + "/native");
    } else if (const char* xdg = std::getenv("XDG_RUNTIME_DIR"); xdg && *xdg) {
        paths.push_back(std::string(xdg) + "/pulse/native");
    }
    for (const auto& path : paths) {
        sockaddr_un address{};
        // A path that does not fit in sun_path together with its terminating NUL is skipped; the
        // memcpy below copies size()+1 bytes so the NUL is included.
        if (path.size() >= sizeof(address.sun_path)) continue;
        address.sun_family = AF_UNIX;
        std::memcpy(address.sun_path, path.c_str(), path.size() + 1);
        // Non-blocking, so a full queue answers at once instead of making the probe wait; CLOEXEC
        // keeps the probe socket out of child processes.
        const int fd = socket(AF_UNIX, SOCK_STREAM | SOCK_NONBLOCK | SOCK_CLOEXEC, 0);
        if (fd < 0) continue;
        // A listening socket with a full queue refuses a non-blocking connect with EAGAIN; a
        // socket nobody listens on gives ECONNREFUSED, a missing one ENOENT.
        const bool full = ::connect(fd, reinterpret_cast<const sockaddr*>(&address), sizeof(address)) < 0 && errno == EAGAIN;
        close(fd);
        if (full) return true;
    }
    return false;
}

std::string no_answer_within(std::chrono::milliseconds timeout) {
    // Rounds to tenths of a second, half up: 1000 ms gives 10 tenths, "1 s"; 1050 ms gives 11,
    // "1.1 s"; 1049 ms gives 10, "1 s"; 10000 ms gives "10 s". The decimal appears only when the
    // tenth is non-zero.
    const auto tenths = (timeout.count() + 50) / 100;
    std::string seconds = std::to_string(tenths / 10);
    if (tenths % 10) seconds += "." + std::to_string(tenths % 10);
    return "The sound server (PulseAudio or PipeWire) did not answer within " + seconds + " s";
}

size_t encoding_bytes(Encoding encoding) {
    switch (encoding) {
        case Encoding::U8: return 1;
        case Encoding::S16: return 2;
        // S24_32 carries 24-bit samples in 32-bit containers, hence 4 bytes like S32; Other has no
        // known size, marked by 0.
        case Encoding::S24_32:
        case Encoding::S32:
        case Encoding::Float32: return 4;
        case Encoding::Other: return 0;
    }
    return 0;
}

std::expected<Snapshot, std::string> read_snapshot(std::chrono::milliseconds timeout) {
    // One deadline covers the connection and every reply, so the whole call is bounded by
    // `timeout`.
    const auto deadline = Clock::now() + timeout;
    OneShot c;
    if (auto ok = connect(c, deadline, timeout); !ok) return std::unexpected(ok.error());
    SnapshotJob job;
    // Counts only requests the library accepted, since a null operation was never queued and will
    // never call back; the reference is released at once because completion is seen through the
    // callbacks, not the operation.
    auto track = [&](pa_operation* op) {
        if (op) {
            ++job.pending;
            pa_operation_unref(op);
        }
    };
    track(pa_context_get_server_info(
        c.context,
        [](pa_context*, const pa_server_info* i, void* u) {
            auto* j = static_cast<SnapshotJob*>(u);
            // A null reply leaves both defaults empty, but pending still drops so the wait can
            // end.
            if (i) {
                j->snapshot.default_sink = text(i->default_sink_name);
                j->snapshot.default_source = text(i->default_source_name);
            }
            --j->pending;
        },
        &job));
    track(pa_context_get_client_info_list(
        c.context,
        [](pa_context*, const pa_client_info* i, int eol, void* u) {
            auto* j = static_cast<SnapshotJob*>(u);
            // A non-zero eol marks the end of the list (negative on failure) and is the only call
            // that decrements pending; every other call carries one entry, so a failed list still
            // ends the wait with the entries received so far.
            if (eol) {
                --j->pending;
                return;
            }
            ClientInfo info;
            info.index = i->index;
            // Falls back to the client's own name when application.name is not set.
            info.name = prop(i->proplist, PA_PROP_APPLICATION_NAME).value_or(text(i->name));
            info.pid = prop_int(i->proplist, PA_PROP_APPLICATION_PROCESS_ID);
            info.binary = prop(i->proplist, PA_PROP_APPLICATION_PROCESS_BINARY);
            info.app_id = prop(i->proplist, PA_PROP_APPLICATION_ID);
            j->snapshot.clients.push_back(std::move(info));
        },
        &job));
    track(pa_context_get_sink_input_info_list(
        c.context,
        [](pa_context*, const pa_sink_input_info* i, int eol, void* u) {
            auto* j = static_cast<SnapshotJob*>(u);
            if (eol) {
                --j->pending;
                return;
            }
            SinkInputInfo info;
            info.index = i->index;
            // PA_INVALID_INDEX marks a stream with no client; `client` then stays nullopt.
            if (i->client != PA_INVALID_INDEX) info.client = i->client;
            info.sink = i->sink;
            info.corked = i->corked != 0;
            info.name = text(i->name);
            j->snapshot.sink_inputs.push_back(std::move(info));
        },
        &job));
    track(pa_context_get_sink_info_list(
        c.context,
        [](pa_context*, const pa_sink_info* i, int eol, void* u) {
            auto* j = static_cast<SnapshotJob*>(u);
            if (eol) {
                --j->pending;
                return;
            }
            // Brace order follows SinkInfo: index, name, description, monitor source, spec.
            j->snapshot.sinks.push_back(
                {i->index, text(i->name), text(i->description), text(i->monitor_source_name), spec_of(i->sample_spec)});
        },
        &job));
    track(pa_context_get_source_info_list(
        c.context,
        [](pa_context*, const pa_source_info* i, int eol, void* u) {
            auto* j = static_cast<SnapshotJob*>(u);
            if (eol) {
                --j->pending;
                return;
            }
            // is_monitor is true for any source that monitors a sink.
            j->snapshot.sources.push_back({i->index, text(i->name), text(i->description),
                                           i->monitor_of_sink != PA_INVALID_INDEX, spec_of(i->sample_spec)});
        },
        &job));
    // A reply that never comes leaves pending above 0 and ends in the timeout message; whatever
    // was already collected is discarded.
    if (!c.run_until(deadline, [&] { return job.pending == 0; })) return std::unexpected(no_answer_within(timeout));
    return std::move(job.snapshot);
}

bool server_reachable(std::chrono::milliseconds timeout) {
    OneShot c;
    // Only checks that a context reaches READY within `timeout`; the error text is dropped and the
    // OneShot disconnects on return.
    return connect(c, Clock::now() + timeout, timeout).has_value();
}

// ---- Record streams on a threaded main loop.

struct RecordStream::Impl {
    // The fields from here to follow_default_sink are set in open() and only read afterwards.
    pa_threaded_mainloop* loop = nullptr;
    pa_context* context = nullptr;
    OnData on_data;
    OnError on_error;
    OnMove on_move;
    // `spec` is the requested spec with Other replaced by Float32, returned by spec();
    // `sample_spec` is the same in the library's form and is passed to every new stream.
    SampleSpec spec;
    pa_sample_spec sample_spec{};
    bool follow_default_sink = false;
    // Under the loop lock:
    pa_stream* stream = nullptr;
    std::string source;             // the device `stream` records
    bool playing = false;           // play() succeeded: a replacement stream starts uncorked
    bool loss_pending = false;      // the followed output went away; a new default is being asked for
    std::string ended;              // why the last stream ended
    bool opened = false;            // open() succeeded: failures are reported from now on
    // Set only by the destructor; once set, data, moves and errors are no longer passed on.
    bool stopping = false;
    // Latches on the first report, so on_error runs at most once.
    bool error_reported = false;
    int cork_result = -1;           // -1 pending, 0 failed, 1 done

    // Single gate for on_error: nothing before open() has succeeded (open returns its own errors),
    // nothing during teardown, and nothing after the first report.
    void report(StreamLoss loss, const std::string& message) {
        if (!opened || stopping || error_reported) return;
        error_reported = true;
        if (on_error) on_error(loss, message);
    }
    // The context's latest error as text; it describes the most recent failed call.
    std::string context_error() const { return pa_strerror(pa_context_errno(context)); }

    // Waits on the loop (lock held) until `done` or the deadline.
    template <class Done>
    bool wait_until(Clock::time_point deadline, Done done) {
        return wait_on_loop(loop, context, deadline, done);
    }

    // Waits for an operation (lock held); false on the deadline, when it is cancelled.
    bool finish(pa_operation* op, Clock::time_point deadline) {
        // The state callback signals the loop so the waiter wakes when the operation finishes or
        // is cancelled; on the deadline it is cancelled before release so its reply callback does
        // not run after the caller has returned.
        pa_operation_set_state_callback(
            op, [](pa_operation*, void* u) { pa_threaded_mainloop_signal(static_cast<Impl*>(u)->loop, 0); }, this);
        bool done = wait_until(deadline, [&] { return pa_operation_get_state(op) != PA_OPERATION_RUNNING; });
        if (!done) pa_operation_cancel(op);
        pa_operation_unref(op);
        return done;
    }

    static void on_context_state(pa_context* c, void* u) {
        auto* self = static_cast<Impl*>(u);
        // Any state outside the good ones (failed, terminated) is ServerGone; signalling on every
        // change wakes open()'s wait for READY.
        if (!PA_CONTEXT_IS_GOOD(pa_context_get_state(c)))
            self->report(StreamLoss::ServerGone, "sound server connection lost: " + self->context_error());
        pa_threaded_mainloop_signal(self->loop, 0);
    }

    static void on_stream_state(pa_stream* s, void* u) {
        auto* self = static_cast<Impl*>(u);
        // Signals before anything else so waiters in open() see every state change; events from a
        // replaced stream stop after that, and only a current stream that failed or terminated
        // goes on.
        pa_threaded_mainloop_signal(self->loop, 0);
        if (s != self->stream) return;
        auto st = pa_stream_get_state(s);
        if (st != PA_STREAM_FAILED && st != PA_STREAM_TERMINATED) return;
        // A dead connection is told as ServerGone in preference to the stream's own end.
        if (!PA_CONTEXT_IS_GOOD(pa_context_get_state(self->context)))
            return self->report(StreamLoss::ServerGone, "sound server connection lost: " + self->context_error());
        if (self->stopping || self->error_reported) return;
        // Captures the cause now, before later calls overwrite the context error, so a later
        // report from reopen_pinned or lost_default carries it.
        self->ended = "record stream ended: " + self->context_error();
        if (self->follow_default_sink) {
            // The recorded output went away: record the new default, if there is one.
            self->loss_pending = true;
            self->follow_default();
        } else {
            // The server ends a pinned stream when it would have moved it (a new default device):
            // while the device is there, record it again; once it is gone, the stream has ended.
            self->reopen_pinned();
        }
    }

    static void on_read(pa_stream* s, size_t, void* u) {
        auto* self = static_cast<Impl*>(u);
        // Drains everything readable in one wake: peek exposes the next fragment and drop releases
        // it. Data from a replaced stream, data during teardown, or a hole (null data with a byte
        // count) is consumed without delivery; a peek error or zero bytes ends the loop.
        while (pa_stream_readable_size(s) > 0) {
            const void* data = nullptr;
            size_t bytes = 0;
            if (pa_stream_peek(s, &data, &bytes) < 0) return;
            if (bytes == 0) return;
            if (data && self->on_data && !self->stopping && s == self->stream) self->on_data(data, bytes);
            pa_stream_drop(s);
        }
    }

    // A record stream on `device`, pinned there (the server never moves it) and paused unless
    // delivery already started; nothing on failure (the context's error says why).
    pa_stream* connect_stream(const std::string& device) {
        // No channel map is given, so the library picks its default map for the channel count.
        pa_stream* s = pa_stream_new(context, "auralith capture", &sample_spec, nullptr);
        if (!s) return nullptr;
        pa_stream_set_state_callback(s, on_stream_state, this);
        pa_stream_set_read_callback(s, on_read, this);
        // Small fragments: the capture wants packets of a few milliseconds, not the server's default.
        pa_buffer_attr attr;
        // Filling with 0xFF sets every field to (uint32_t)-1, which the library takes as the
        // server's default; only fragsize is then chosen. For example 5000 µs at 48 kHz stereo
        // Float32 is 240 frames of 8 bytes, 1920 bytes.
        std::memset(&attr, 0xFF, sizeof attr);
        attr.fragsize = uint32_t(pa_usec_to_bytes(pa_usec_t(kRecordFragment.count()), &sample_spec));
        // ADJUST_LATENCY makes the server size its buffering to the fragment; DONT_MOVE makes the
        // server end the stream instead of moving it; START_CORKED keeps a stream paused until
        // play() has succeeded, after which replacements start running.
        auto flags = pa_stream_flags_t(PA_STREAM_ADJUST_LATENCY | PA_STREAM_DONT_MOVE |
                                       (playing ? PA_STREAM_NOFLAGS : PA_STREAM_START_CORKED));
        // An empty device name becomes nullptr, which records the server's default source.
        if (pa_stream_connect_record(s, device.empty() ? nullptr : device.c_str(), &attr, flags) < 0) {
            drop(s);
            return nullptr;
        }
        return s;
    }

    static void drop(pa_stream* s) {
        // Callbacks are cleared before the disconnect so the state change it causes neither
        // reaches on_stream_state nor reports the stream as ended; then this reference is
        // released.
        pa_stream_set_read_callback(s, nullptr, nullptr);
        pa_stream_set_state_callback(s, nullptr, nullptr);
        pa_stream_disconnect(s);
        pa_stream_unref(s);
    }

    // ---- Following the default sink (loop thread, or lock held)

    void lost_default() {
        // Acts only while a lost stream waits for a new default; lookups started by server events
        // find loss_pending false and so never end the stream.
        if (!loss_pending) return;
        loss_pending = false;
        report(StreamLoss::StreamEnded, "the default output device went away");
    }

    // Records `device` from now on, in a new stream.
    void switch_to(const std::string& device) {
        // The new stream is connected before the old one is dropped, so a failure leaves the old
        // one in place and reports StreamEnded; its READY state is not awaited, and a later
        // failure comes back through on_stream_state.
        pa_stream* next = connect_stream(device);
        if (!next) {
            report(StreamLoss::StreamEnded, "could not record " + device + ": " + context_error());
            return;
        }
        if (stream) drop(stream);
        stream = next;
        source = device;
    }

    // Records the monitor of the default sink from now on, unless it is already recorded.
    void record_from(const std::string& monitor) {
        // Clears the flag whatever happens next. After a loss the same monitor is recorded again,
        // as the old stream is dead; without a loss an event naming the monitor already recorded
        // changes nothing. A default change from sink A to B gives "B.monitor" against
        // "A.monitor": switch and on_move("B.monitor").
        const bool lost = std::exchange(loss_pending, false);
        if (stopping || error_reported || (!lost && monitor == source)) return;
        switch_to(monitor);
        if (!error_reported && on_move) on_move(source);
    }

    void reopen_pinned() {
        // Asks whether the device still exists: an entry reopens a stream on the same source, an
        // error end of the lookup (the source is gone) reports the saved cause, and the
        // terminating call after an entry does nothing. A request that cannot be issued ends the
        // stream at once.
        pa_operation* op = pa_context_get_source_info_by_name(
            context, source.c_str(),
            [](pa_context*, const pa_source_info* i, int eol, void* u) {
                auto* self = static_cast<Impl*>(u);
                if (self->stopping || self->error_reported) return;
                if (eol == 0 && i) self->switch_to(self->source);
                else if (eol < 0) self->report(StreamLoss::StreamEnded, self->ended);
            },
            this);
        if (op) pa_operation_unref(op);
        else report(StreamLoss::StreamEnded, ended);
    }

    static void on_default_sink(pa_context*, const pa_sink_info* i, int eol, void* u) {
        auto* self = static_cast<Impl*>(u);
        // eol 0 with an entry carries the sink; eol below 0 means the lookup failed, which ends a
        // pending loss; the terminator (eol above 0) does nothing.
        if (eol == 0 && i && i->monitor_source_name) self->record_from(i->monitor_source_name);
        else if (eol < 0) self->lost_default();
    }

    static void on_server_info(pa_context* c, const pa_server_info* i, void* u) {
        auto* self = static_cast<Impl*>(u);
        if (self->stopping || self->error_reported) return;
        // A missing or empty default sink name, or a lookup that cannot be issued, counts as no
        // default, which ends the stream only if one was lost.
        const char* sink = i ? i->default_sink_name : nullptr;
        pa_operation* op = sink && *sink ? pa_context_get_sink_info_by_name(c, sink, on_default_sink, self) : nullptr;
        if (op) pa_operation_unref(op);
        else self->lost_default();
    }

    void follow_default() {
        // Starts the chain server info, then default sink, then its monitor, then record_from, all
        // as asynchronous callbacks on the loop thread.
        pa_operation* op = pa_context_get_server_info(context, on_server_info, this);
        if (op) pa_operation_unref(op);
        else lost_default();
    }

    static void on_server_event(pa_context*, pa_subscription_event_type_t t, uint32_t, void* u) {
        auto* self = static_cast<Impl*>(u);
        // Only server-facility events re-check the default; the subscription in start_following
        // asks for nothing else.
        if ((t & PA_SUBSCRIPTION_EVENT_FACILITY_MASK) == PA_SUBSCRIPTION_EVENT_SERVER && !self->stopping)
            self->follow_default();
    }

    // Lock held, waiting: subscribes to server changes and finds the default sink's monitor.
    std::expected<std::string, std::string> start_following(Clock::time_point deadline,
                                                            std::chrono::milliseconds timeout) {
        // Three round trips in order, each bounded by the shared deadline: subscribe first so
        // later default changes are seen, then server info for the default sink's name, then that
        // sink's monitor. `found` lives on this frame, and finish cancels an unanswered request so
        // its callback cannot write into it afterwards.
        pa_context_set_subscribe_callback(context, on_server_event, this);
        pa_operation* op = pa_context_subscribe(context, PA_SUBSCRIPTION_MASK_SERVER, nullptr, nullptr);
        if (!op || !finish(op, deadline)) return std::unexpected("could not follow the default output: " + context_error());
        struct Found {
            std::string sink, monitor;
        } found;
        op = pa_context_get_server_info(
            context,
            [](pa_context*, const pa_server_info* i, void* u) {
                if (i && i->default_sink_name) static_cast<Found*>(u)->sink = i->default_sink_name;
            },
            &found);
        if (!op || !finish(op, deadline)) return std::unexpected(no_answer_within(timeout));
        // An empty name means the server reports no default sink.
        if (found.sink.empty()) return std::unexpected(std::string("the sound server has no default output device"));
        op = pa_context_get_sink_info_by_name(
            context, found.sink.c_str(),
            [](pa_context*, const pa_sink_info* i, int eol, void* u) {
                if (eol == 0 && i && i->monitor_source_name) static_cast<Found*>(u)->monitor = i->monitor_source_name;
            },
            &found);
        if (!op || !finish(op, deadline)) return std::unexpected(no_answer_within(timeout));
        // An empty monitor means the lookup returned no entry: the sink vanished between the two
        // requests.
        if (found.monitor.empty()) return std::unexpected("the default output device " + found.sink + " went away");
        return found.monitor;
    }

    ~Impl() {
        if (loop) {
            // With the lock held no callback runs on the loop thread; `stopping` makes any
            // callback that still runs before the loop is closed return without delivering or
            // reporting.
            pa_threaded_mainloop_lock(loop);
            stopping = true;
            if (stream) drop(stream);
            stream = nullptr;
            close_loop(loop, context);
        }
    }
};

RecordStream::RecordStream(std::unique_ptr<Impl> impl) : impl_(std::move(impl)) {}
RecordStream::~RecordStream() = default;
const SampleSpec& RecordStream::spec() const { return impl_->spec; }

std::expected<std::unique_ptr<RecordStream>, std::string> RecordStream::open(const RecordTarget& target,
                                                                             const SampleSpec& requested, OnData on_data,
                                                                             OnError on_error, OnMove on_move,
                                                                             std::chrono::milliseconds timeout) {
    // One deadline for the whole setup: connection, default lookups and stream start all draw from
    // `timeout`. Any early return destroys impl, whose destructor tears down what was created.
    const auto deadline = Clock::now() + timeout;
    auto impl = std::make_unique<Impl>();
    impl->on_data = std::move(on_data);
    impl->on_error = std::move(on_error);
    impl->on_move = std::move(on_move);
    impl->spec = requested;
    // Other cannot be requested, so the stream asks for Float32 and spec() reports that.
    if (impl->spec.encoding == Encoding::Other) impl->spec.encoding = Encoding::Float32;
    impl->sample_spec = {format_of(impl->spec.encoding), impl->spec.rate, impl->spec.channels};
    impl->follow_default_sink = target.follow_default_sink;
    // Rejected before any loop exists, for example a rate of 0 or 0 channels.
    if (!pa_sample_spec_valid(&impl->sample_spec))
        return std::unexpected(std::string("invalid sample specification for a record stream"));
    impl->loop = pa_threaded_mainloop_new();
    if (!impl->loop) return std::unexpected(std::string("could not create the sound-server event loop"));
    pa_threaded_mainloop_set_name(impl->loop, "pulse-capture");
    impl->context = pa_context_new(pa_threaded_mainloop_get_api(impl->loop), "auralith");
    if (!impl->context) return std::unexpected(std::string("could not create a sound-server context"));
    // Raw pointer for the callbacks and lambdas; the Impl object itself stays in place when the
    // unique_ptr is moved into the RecordStream.
    Impl* self = impl.get();
    // Set before connecting so no state change is missed.
    pa_context_set_state_callback(impl->context, Impl::on_context_state, self);
    if (pa_context_connect(impl->context, nullptr, PA_CONTEXT_NOAUTOSPAWN, nullptr) < 0)
        return std::unexpected(connect_failure(pa_context_errno(impl->context)));
    if (pa_threaded_mainloop_start(impl->loop) < 0)
        return std::unexpected(std::string("could not start the sound-server event thread"));

    // From here until the unlock, calls run under the loop lock, which waits give up while
    // sleeping; unlock_with releases it before an error return because the Impl destructor then
    // takes the lock again.
    pa_threaded_mainloop_lock(impl->loop);
    auto unlock_with = [&](std::string message) {
        pa_threaded_mainloop_unlock(self->loop);
        return std::unexpected(std::move(message));
    };
    if (!impl->wait_until(deadline, [&] {
            auto st = pa_context_get_state(self->context);
            return st == PA_CONTEXT_READY || !PA_CONTEXT_IS_GOOD(st);
        }))
        return unlock_with(no_answer_within(timeout));
    if (pa_context_get_state(impl->context) != PA_CONTEXT_READY)
        return unlock_with(connect_failure(pa_context_errno(impl->context)));

    // For a fixed target an empty name records the default source.
    impl->source = target.source;
    if (impl->follow_default_sink) {
        auto monitor = impl->start_following(deadline, timeout);
        if (!monitor) return unlock_with(monitor.error());
        impl->source = *monitor;
    }
    // `playing` is still false, so the stream starts corked.
    impl->stream = impl->connect_stream(impl->source);
    if (!impl->stream) return unlock_with("could not connect the record stream: " + impl->context_error());
    if (!impl->wait_until(deadline, [&] {
            auto st = pa_stream_get_state(self->stream);
            return st == PA_STREAM_READY || !PA_STREAM_IS_GOOD(st);
        }))
        return unlock_with("the record stream did not start: " + no_answer_within(timeout));
    if (pa_stream_get_state(impl->stream) != PA_STREAM_READY)
        return unlock_with("record stream failed: " + impl->context_error());
    // From here a failure is the owner's to hear about through on_error.
    impl->opened = true;
    pa_threaded_mainloop_unlock(impl->loop);
    return std::unique_ptr<RecordStream>(new RecordStream(std::move(impl)));
}

// Uncorks the current stream and waits for the server's answer in cork_result, set on the loop
// thread. `corked` remembers which stream was asked because the loop thread may replace it during
// the wait, and such a replacement started corked since `playing` was still false.
std::expected<void, std::string> RecordStream::play(std::chrono::milliseconds timeout) {
    const auto deadline = Clock::now() + timeout;
    Impl* self = impl_.get();
    pa_threaded_mainloop_lock(self->loop);
    self->cork_result = -1;
    pa_stream* const corked = self->stream;
    pa_operation* op = self->stream ? pa_stream_cork(
                                          self->stream, 0,
                                          [](pa_stream*, int success, void* u) {
                                              auto* s = static_cast<Impl*>(u);
                                              s->cork_result = success ? 1 : 0;
                                              pa_threaded_mainloop_signal(s->loop, 0);
                                          },
                                          self)
                                    : nullptr;
    // No current stream, or a request the library would not queue.
    if (!op) {
        std::string message = "could not start the record stream: " + self->context_error();
        pa_threaded_mainloop_unlock(self->loop);
        return std::unexpected(message);
    }
    bool answered = self->wait_until(deadline, [&] { return self->cork_result >= 0; });
    // Cancelled on the deadline so the reply callback does not set cork_result after this call has
    // given up.
    if (!answered) pa_operation_cancel(op);
    pa_operation_unref(op);
    // Read under the lock, before unlocking lets the loop thread change it.
    const int result = self->cork_result;
    if (result == 1) {
        // Set only on success, so later replacement streams start uncorked.
        self->playing = true;
        // A stream that replaced the corked one meanwhile started paused: start it too.
        if (self->stream && self->stream != corked)
            if (pa_operation* more = pa_stream_cork(self->stream, 0, nullptr, nullptr)) pa_operation_unref(more);
    }
    pa_threaded_mainloop_unlock(self->loop);
    if (!answered) return std::unexpected("the record stream did not start playing: " + no_answer_within(timeout));
    if (result != 1) return std::unexpected(std::string("the sound server refused to start the record stream"));
    return {};
}

}  // namespace pulse
