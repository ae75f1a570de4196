/*
 * Records the playing streams of the clients that `wants` accepts by opening one record stream per
 * sink input on its sink's monitor source and pushing each into its own slot of a StreamMix, whose
 * mixed output goes to the caller's data callback. open() connects a context on a threaded main
 * loop, waits for it to be ready, subscribes to sink-input and client events, arms a periodic
 * timer and waits for a first listing. Every event calls list(), which asks for clients, sinks and
 * sink inputs; when all three replies have ended, follow() closes members no longer wanted and
 * opens new ones. Impl state is touched on the loop thread or under the loop's lock.
 */
#include "platform/pulse/client_streams.hpp"

#include <pulse/pulseaudio.h>

#include <algorithm>
#include <charconv>
#include <cstring>
#include <map>
#include <optional>
#include <vector>

#include "platform/pulse/loop_wait.hpp"
#include "platform/pulse/stream_mix.hpp"

namespace pulse {

namespace {

using Clock = std::chrono::steady_clock;

// A stream that sent nothing for this long stops holding the others back. Well above a loaded
// machine's delivery jitter, so a late stream is waited for rather than cut; it costs a delay only
// once, when a stream pauses.
constexpr auto kHold = std::chrono::milliseconds(200);
// Period of on_tick, which sweeps ended recordings and drains the mix even when no stream
// delivers, so a quiet stream stops holding the others back soon after kHold.
constexpr auto kTick = std::chrono::milliseconds(10);
// Number of mix slots; wanted streams beyond this get no recording because attach() returns -1.
constexpr size_t kMaxStreams = 16;
// A playing stream whose recording ended this often is not tried again while it plays on.
constexpr int kMaxEndings = 3;

// A property as a string; nullopt when the list is null or the key is absent.
std::optional<std::string> prop(pa_proplist* p, const char* key) {
    const char* v = p ? pa_proplist_gets(p, key) : nullptr;
    if (!v) return std::nullopt;
    return std::string(v);
}

// Only a value that parses completely as int32 counts: "4021" gives 4021, while "42x", an empty
// string, " 42" or an out-of-range number give nullopt.
std::optional<int32_t> prop_int(pa_proplist* p, const char* key) {
    auto v = prop(p, key);
    if (!v) return std::nullopt;
    int32_t out = 0;
    auto [ptr, ec] = std::from_chars(v->data(), v->data() + v->size(), out);
    if (ec != std::errc() || ptr != v->data() + v->size()) return std::nullopt;
    return out;
}

}  // namespace

struct ClientStreamsRecorder::Impl {
    // One record stream following one sink input on one sink; owner lets the C callbacks, which
    // get only the Member, reach Impl, and slot is the mix slot or -1 once closed.
    struct Member {
        Impl* owner = nullptr;
        uint32_t sink_input = 0;
        uint32_t sink = 0;
        pa_stream* stream = nullptr;
        int slot = -1;
        bool dead = false;  // ended on the server's side; swept on the next tick
    };

    pa_threaded_mainloop* loop = nullptr;
    pa_context* context = nullptr;
    pa_time_event* tick = nullptr;
    Wants wants;
    RecordStream::OnData on_data;
    RecordStream::OnError on_error;
    SampleSpec spec;
    std::unique_ptr<StreamMix> mix;
    // Members are held by unique_ptr so the Member address given to the stream callbacks stays
    // fixed while the vector grows or erases.
    std::vector<std::unique_ptr<Member>> members;
    bool stopping = false;
    bool error_reported = false;
    // One listing of clients, sinks and playing streams at a time; a change meanwhile asks for another.
    bool listing = false;
    bool relist = false;
    bool listed_once = false;
    // Requests of the current listing still awaiting their end-of-list reply.
    int pending = 0;
    std::map<uint32_t, ClientInfo> clients;
    std::map<uint32_t, std::string> monitors;  // sink index -> its monitor source
    struct Input {
        uint32_t index, client, sink;
    };
    std::vector<Input> inputs;  // the playing streams
    // How often the recording of a playing stream on a sink ended under us (a move starts afresh).
    std::map<std::pair<uint32_t, uint32_t>, int> endings;

    // Only the first loss reaches on_error, and none once stopping is set.
    void report(const std::string& message) {
        if (stopping || error_reported) return;
        error_reported = true;
        if (on_error) on_error(StreamLoss::ServerGone, message);
    }

    template <class Done>
    bool wait_until(Clock::time_point deadline, Done done) {
        return wait_on_loop(loop, context, deadline, done);
    }

    // While a listing runs, a second call only sets relist, so the maps being filled are not
    // cleared halfway; listed() starts the new listing when the current one ends.
    void list() {
        if (stopping) return;
        if (listing) {
            relist = true;
            return;
        }
        listing = true;
        clients.clear();
        monitors.clear();
        inputs.clear();
        // Only requests the server accepted are counted; the operation reference is dropped at
        // once because completion is seen through each callback's eol.
        auto track = [&](pa_operation* op) {
            if (op) {
                ++pending;
                pa_operation_unref(op);
            }
        };
        track(pa_context_get_client_info_list(
            context,
            [](pa_context*, const pa_client_info* i, int eol, void* u) {
                auto* self = static_cast<Impl*>(u);
                if (eol) return self->listed();
                ClientInfo info;
                info.index = i->index;
                // The application-name property is preferred, then the client's own name, then an
                // empty string.
                info.name = prop(i->proplist, PA_PROP_APPLICATION_NAME).value_or(i->name ? i->name : "");
                info.pid = prop_int(i->proplist, PA_PROP_APPLICATION_PROCESS_ID);
                info.binary = prop(i->proplist, PA_PROP_APPLICATION_PROCESS_BINARY);
                info.app_id = prop(i->proplist, PA_PROP_APPLICATION_ID);
                self->clients[i->index] = std::move(info);
            },
            this));
        track(pa_context_get_sink_info_list(
            context,
            [](pa_context*, const pa_sink_info* i, int eol, void* u) {
                auto* self = static_cast<Impl*>(u);
                if (eol) return self->listed();
                if (i->monitor_source_name) self->monitors[i->index] = i->monitor_source_name;
            },
            this));
        track(pa_context_get_sink_input_info_list(
            context,
            [](pa_context*, const pa_sink_input_info* i, int eol, void* u) {
                auto* self = static_cast<Impl*>(u);
                if (eol) return self->listed();
                // A sink input without a client cannot match any wanted client and is left out.
                if (i->client != PA_INVALID_INDEX) self->inputs.push_back({i->index, i->client, i->sink});
            },
            this));
        if (pending == 0) {  // the server refused every request: the connection is going
            // Ending the listing here also sets listed_once, so open()'s wait returns at once
            // instead of at its deadline.
            listing = false;
            listed_once = true;
        }
    }

    // One listing finished; after the last, the recorded streams follow it.
    void listed() {
        // Each of the three callbacks calls this on eol; only the one that brings pending to zero
        // goes on.
        if (--pending > 0) return;
        listing = false;
        if (!stopping) follow();
        listed_once = true;
        // Wakes open(), which waits under the lock for listed_once.
        pa_threaded_mainloop_signal(loop, 0);
        if (relist) {
            relist = false;
            // Changes that arrived during this listing get a fresh one.
            list();
        }
    }

    // Builds `wanted` from the latest listing: a sink input whose client and sink monitor are
    // known, whose client wants() accepts, and which has ended fewer than kMaxEndings times on
    // that sink. `endings` keeps only pairs still listed, so a stream that moved or stopped loses
    // its count. Members still wanted on the same sink and not dead stay; the rest are closed, and
    // the remaining wanted inputs are opened. Example: input 7 moves from sink 1 to sink 2, so its
    // member on sink 1 is closed and a new one opens on sink 2's monitor with no endings.
    void follow() {
        std::map<uint32_t, std::pair<uint32_t, std::string>> wanted;  // sink input -> its sink and monitor
        std::map<std::pair<uint32_t, uint32_t>, int> still;
        for (const Input& in : inputs) {
            if (auto e = endings.find({in.index, in.sink}); e != endings.end()) still.insert(*e);
            auto c = clients.find(in.client);
            auto monitor = monitors.find(in.sink);
            if (c == clients.end() || monitor == monitors.end() || !wants(c->second)) continue;
            // One the server keeps refusing to record is left alone until it changes.
            if (still[{in.index, in.sink}] >= kMaxEndings) continue;
            wanted[in.index] = {in.sink, monitor->second};
        }
        endings = std::move(still);
        for (auto it = members.begin(); it != members.end();) {
            Member& m = **it;
            // A dead member is closed here even if still wanted, and is then reopened by the loop
            // below without counting an ending.
            if (auto w = wanted.find(m.sink_input); !m.dead && w != wanted.end() && w->second.first == m.sink) {
                // Erased so the open loop below skips an input that is already recorded.
                wanted.erase(m.sink_input);
                ++it;
                continue;
            }
            close(m);
            it = members.erase(it);
        }
        for (const auto& [input, where] : wanted) open_member(input, where.first, where.second);
    }

    void open_member(uint32_t input, uint32_t sink, const std::string& monitor) {
        // The slot is taken first; with none free, nothing is created.
        const int slot = mix->attach(Clock::now());
        if (slot < 0) return;  // more streams than the mix takes: the first ones are recorded
        auto m = std::make_unique<Member>();
        m->owner = this;
        m->sink_input = input;
        m->sink = sink;
        m->slot = slot;
        // The server converts each stream to float32 at the mix's rate and channel count.
        pa_sample_spec ss{PA_SAMPLE_FLOAT32NE, spec.rate, spec.channels};
        m->stream = pa_stream_new(context, "auralith capture", &ss, nullptr);
        // The monitor stream index narrows the monitor source to this one sink input. Returning
        // through close() gives the slot back, and the Member is then freed.
        if (!m->stream || pa_stream_set_monitor_stream(m->stream, input) < 0) return close(*m);
        pa_stream_set_state_callback(
            m->stream,
            [](pa_stream* s, void* u) {
                auto* m = static_cast<Member*>(u);
                auto st = pa_stream_get_state(s);
                // The stream it followed ended or moved: not a failure of the capture.
                if (st == PA_STREAM_FAILED || st == PA_STREAM_TERMINATED) m->dead = true;
            },
            m.get());
        pa_stream_set_read_callback(
            m->stream,
            [](pa_stream* s, size_t, void* u) {
                auto* m = static_cast<Member*>(u);
                Impl* self = m->owner;
                while (pa_stream_readable_size(s) > 0) {
                    const void* data = nullptr;
                    size_t bytes = 0;
                    // Each peek returns one fragment; a failure or an empty buffer ends this
                    // round.
                    if (pa_stream_peek(s, &data, &bytes) < 0 || bytes == 0) return;
                    // A null pointer with a nonzero size is a hole in the stream: it is dropped
                    // without mixing, and nothing is mixed once stopping.
                    if (data && !self->stopping)
                        self->mix->push(m->slot, static_cast<const float*>(data), bytes / sizeof(float), Clock::now());
                    pa_stream_drop(s);
                }
            },
            m.get());
        pa_buffer_attr attr;
        // Every field set to all ones asks for the server's default; only fragsize is chosen, and
        // PA_STREAM_ADJUST_LATENCY lets the server size its buffering around it.
        std::memset(&attr, 0xFF, sizeof attr);
        attr.fragsize = uint32_t(pa_usec_to_bytes(pa_usec_t(kRecordFragment.count()), &ss));
        if (pa_stream_connect_record(m->stream, monitor.c_str(), &attr, PA_STREAM_ADJUST_LATENCY) < 0) return close(*m);
        // Only a stream whose connect request was accepted joins members.
        members.push_back(std::move(m));
    }

    // Callbacks are cleared before the disconnect so none runs on a Member about to be freed.
    // Detaching lets the mix still send what the slot has queued. A second call does nothing,
    // since stream is null and slot is -1.
    void close(Member& m) {
        if (m.stream) {
            pa_stream_set_read_callback(m.stream, nullptr, nullptr);
            pa_stream_set_state_callback(m.stream, nullptr, nullptr);
            pa_stream_disconnect(m.stream);
            pa_stream_unref(m.stream);
            m.stream = nullptr;
        }
        if (m.slot >= 0 && mix) mix->detach(m.slot, Clock::now());
        m.slot = -1;
    }

    void on_tick() {
        bool ended = false;
        for (auto it = members.begin(); it != members.end();) {
            if (!(*it)->dead) {
                ++it;
                continue;
            }
            // After kMaxEndings endings of the same input on the same sink, follow() stops
            // reopening it.
            ++endings[{(*it)->sink_input, (*it)->sink}];
            close(**it);
            it = members.erase(it);
            ended = true;
        }
        // A stream that ended may have moved to another sink: look again.
        if (ended) list();
        // Drains even with no deliveries, so a stream quiet past kHold releases the others.
        mix->drain(Clock::now());
        // Rearms the timer kTick from now, in microseconds (10 ms becomes 10000 µs).
        pa_context_rttime_restart(context, tick, pa_rtclock_now() + pa_usec_t(kTick.count()) * 1000);
    }

    // Under the lock, stopping blocks report(), list() and mixing. The timer is freed before the
    // members are closed, and close_loop gives up the lock and joins the loop thread, so no
    // callback runs afterwards.
    ~Impl() {
        if (!loop) return;
        pa_threaded_mainloop_lock(loop);
        stopping = true;
        if (tick) pa_threaded_mainloop_get_api(loop)->time_free(tick);
        for (auto& m : members) close(*m);
        members.clear();
        close_loop(loop, context);
    }
};

ClientStreamsRecorder::ClientStreamsRecorder(std::unique_ptr<Impl> impl) : impl_(std::move(impl)) {}
ClientStreamsRecorder::~ClientStreamsRecorder() = default;

// Counts members not yet marked dead, under the loop's lock, since the loop thread changes
// members.
size_t ClientStreamsRecorder::streams() const {
    pa_threaded_mainloop_lock(impl_->loop);
    size_t n = 0;
    for (auto& m : impl_->members) n += !m->dead;
    pa_threaded_mainloop_unlock(impl_->loop);
    return n;
}

std::expected<std::unique_ptr<ClientStreamsRecorder>, std::string> ClientStreamsRecorder::open(
    Wants wants, const SampleSpec& spec, RecordStream::OnData on_data, RecordStream::OnError on_error,
    std::chrono::milliseconds timeout) {
    // One deadline covers both the connection wait and the first listing.
    const auto deadline = Clock::now() + timeout;
    auto impl = std::make_unique<Impl>();
    Impl* self = impl.get();
    impl->wants = std::move(wants);
    impl->on_data = std::move(on_data);
    impl->on_error = std::move(on_error);
    // The mix format is always float32, whatever encoding the caller passed.
    impl->spec = {Encoding::Float32, spec.rate, spec.channels};
    pa_sample_spec ss{PA_SAMPLE_FLOAT32NE, spec.rate, spec.channels};
    if (!pa_sample_spec_valid(&ss)) return std::unexpected(std::string("invalid sample specification for a record stream"));
    // Each slot queues rate / 2 frames, half a second: 24000 frames at 48000 Hz. The output turns
    // a sample count into bytes, so 480 samples become 1920 bytes.
    impl->mix = std::make_unique<StreamMix>(spec.channels, spec.rate / 2, kMaxStreams, kHold,
                                            [self](const float* samples, size_t count) {
                                                if (self->on_data) self->on_data(samples, count * sizeof(float));
                                            });
    impl->loop = pa_threaded_mainloop_new();
    if (!impl->loop) return std::unexpected(std::string("could not create the sound-server event loop"));
    pa_threaded_mainloop_set_name(impl->loop, "pulse-capture");
    impl->context = pa_context_new(pa_threaded_mainloop_get_api(impl->loop), "auralith");
    if (!impl->context) return std::unexpected(std::string("could not create a sound-server context"));
    // Every state change signals the loop, so wait_until re-checks the state; a state that is not
    // good reports the loss once.
    pa_context_set_state_callback(
        impl->context,
        [](pa_context* c, void* u) {
            auto* s = static_cast<Impl*>(u);
            if (!PA_CONTEXT_IS_GOOD(pa_context_get_state(c)))
                s->report(std::string("sound server connection lost: ") + pa_strerror(pa_context_errno(c)));
            pa_threaded_mainloop_signal(s->loop, 0);
        },
        self);
    // With PA_CONTEXT_NOAUTOSPAWN, no server is started when none runs, and connecting fails.
    if (pa_context_connect(impl->context, nullptr, PA_CONTEXT_NOAUTOSPAWN, nullptr) < 0)
        return std::unexpected(std::string("sound server connection failed: ") + pa_strerror(pa_context_errno(impl->context)));
    if (pa_threaded_mainloop_start(impl->loop) < 0)
        return std::unexpected(std::string("could not start the sound-server event thread"));

    pa_threaded_mainloop_lock(impl->loop);
    // Each return after taking the lock gives it back first; the impl is then destroyed, and its
    // destructor takes the lock again.
    auto unlock_with = [&](std::string message) {
        pa_threaded_mainloop_unlock(self->loop);
        return std::unexpected(std::move(message));
    };
    // Waits for READY or a failed or terminated state; the check below tells which.
    if (!impl->wait_until(deadline, [&] {
            auto st = pa_context_get_state(self->context);
            return st == PA_CONTEXT_READY || !PA_CONTEXT_IS_GOOD(st);
        }))
        return unlock_with(no_answer_within(timeout));
    if (pa_context_get_state(impl->context) != PA_CONTEXT_READY)
        return unlock_with(std::string("sound server connection failed: ") + pa_strerror(pa_context_errno(impl->context)));

    // Streams and clients that come and go start a new listing.
    pa_context_set_subscribe_callback(
        impl->context,
        [](pa_context*, pa_subscription_event_type_t, uint32_t, void* u) { static_cast<Impl*>(u)->list(); }, self);
    // A refused subscription is not treated as an error: only the first listing is then made.
    if (pa_operation* op = pa_context_subscribe(
            impl->context, pa_subscription_mask_t(PA_SUBSCRIPTION_MASK_SINK_INPUT | PA_SUBSCRIPTION_MASK_CLIENT), nullptr,
            nullptr))
        pa_operation_unref(op);
    // The first tick fires kTick from now, and on_tick rearms it each time.
    impl->tick = pa_context_rttime_new(
        impl->context, pa_rtclock_now() + pa_usec_t(kTick.count()) * 1000,
        [](pa_mainloop_api*, pa_time_event*, const struct timeval*, void* u) { static_cast<Impl*>(u)->on_tick(); }, self);
    impl->list();
    // listed_once is also set when the server refused every list request, so this wait then ends
    // early and open() still succeeds.
    if (!impl->wait_until(deadline, [&] { return self->listed_once; }))
        return unlock_with("the sound server did not list its streams: " + no_answer_within(timeout));
    pa_threaded_mainloop_unlock(impl->loop);
    // The constructor is private, so new is used rather than make_unique.
    return std::unique_ptr<ClientStreamsRecorder>(new ClientStreamsRecorder(std::move(impl)));
}

}  // namespace pulse
