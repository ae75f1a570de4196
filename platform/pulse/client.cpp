#include "platform/pulse/client.hpp"

#include <pulse/pulseaudio.h>

#include <atomic>
#include <charconv>
#include <cstring>

namespace pulse {

namespace {

using Clock = std::chrono::steady_clock;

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

pa_sample_format_t format_of(Encoding e) {
    switch (e) {
        case Encoding::U8: return PA_SAMPLE_U8;
        case Encoding::S16: return PA_SAMPLE_S16NE;
        case Encoding::S24_32: return PA_SAMPLE_S24_32NE;
        case Encoding::S32: return PA_SAMPLE_S32NE;
        case Encoding::Float32:
        case Encoding::Other: return PA_SAMPLE_FLOAT32NE;
    }
    return PA_SAMPLE_FLOAT32NE;
}

SampleSpec spec_of(const pa_sample_spec& s) { return {encoding_of(s.format), s.rate, s.channels}; }

std::string text(const char* s) { return s ? std::string(s) : std::string(); }

std::optional<std::string> prop(pa_proplist* p, const char* key) {
    const char* v = p ? pa_proplist_gets(p, key) : nullptr;
    if (!v) return std::nullopt;
    return std::string(v);
}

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
            auto left = std::chrono::duration_cast<std::chrono::microseconds>(deadline - Clock::now()).count();
            if (left <= 0) return false;
            if (pa_mainloop_prepare(loop, int(std::min<int64_t>(left, 1'000'000))) < 0) return false;
            if (pa_mainloop_poll(loop) < 0) return false;
            if (pa_mainloop_dispatch(loop) < 0) return false;
        }
        return true;
    }
};

std::expected<void, std::string> connect(OneShot& c, Clock::time_point deadline) {
    c.loop = pa_mainloop_new();
    if (!c.loop) return std::unexpected(std::string("could not create the sound-server event loop"));
    c.context = pa_context_new(pa_mainloop_get_api(c.loop), "auralith");
    if (!c.context) return std::unexpected(std::string("could not create a sound-server context"));
    if (pa_context_connect(c.context, nullptr, PA_CONTEXT_NOAUTOSPAWN, nullptr) < 0)
        return std::unexpected(std::string("sound server connection failed: ") + pa_strerror(pa_context_errno(c.context)));
    auto state = [&] { return pa_context_get_state(c.context); };
    bool settled = c.run_until(deadline, [&] {
        auto s = state();
        return s == PA_CONTEXT_READY || !PA_CONTEXT_IS_GOOD(s);
    });
    if (!settled) return std::unexpected(std::string("sound server did not answer in time"));
    if (state() != PA_CONTEXT_READY)
        return std::unexpected(std::string("sound server connection failed: ") + pa_strerror(pa_context_errno(c.context)));
    return {};
}

struct SnapshotJob {
    Snapshot snapshot;
    int pending = 0;
};

}  // namespace

size_t encoding_bytes(Encoding encoding) {
    switch (encoding) {
        case Encoding::U8: return 1;
        case Encoding::S16: return 2;
        case Encoding::S24_32:
        case Encoding::S32:
        case Encoding::Float32: return 4;
        case Encoding::Other: return 0;
    }
    return 0;
}

std::expected<Snapshot, std::string> read_snapshot(std::chrono::milliseconds timeout) {
    const auto deadline = Clock::now() + timeout;
    OneShot c;
    if (auto ok = connect(c, deadline); !ok) return std::unexpected(ok.error());
    SnapshotJob job;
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
            if (eol) {
                --j->pending;
                return;
            }
            ClientInfo info;
            info.index = i->index;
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
            j->snapshot.sources.push_back({i->index, text(i->name), text(i->description),
                                           i->monitor_of_sink != PA_INVALID_INDEX, spec_of(i->sample_spec)});
        },
        &job));
    if (!c.run_until(deadline, [&] { return job.pending == 0; }))
        return std::unexpected(std::string("sound server did not answer in time"));
    return std::move(job.snapshot);
}

bool server_reachable(std::chrono::milliseconds timeout) {
    OneShot c;
    return connect(c, Clock::now() + timeout).has_value();
}

// ---- Record streams on a threaded main loop.

struct RecordStream::Impl {
    pa_threaded_mainloop* loop = nullptr;
    pa_context* context = nullptr;
    pa_stream* stream = nullptr;
    OnData on_data;
    OnError on_error;
    SampleSpec spec;
    bool stopping = false;          // under the loop lock
    bool error_reported = false;    // under the loop lock
    bool timer_fired = false;       // under the loop lock
    int cork_result = -1;           // under the loop lock: -1 pending, 0 failed, 1 done

    void report(const std::string& message) {
        if (stopping || error_reported) return;
        error_reported = true;
        if (on_error) on_error(message);
    }

    // Waits on the loop (lock held) until `done` or the deadline.
    template <class Done>
    bool wait_until(Clock::time_point deadline, Done done) {
        while (!done()) {
            auto left = std::chrono::duration_cast<std::chrono::microseconds>(deadline - Clock::now()).count();
            if (left <= 0) return false;
            timer_fired = false;
            pa_time_event* timer = pa_context_rttime_new(
                context, pa_rtclock_now() + pa_usec_t(left),
                [](pa_mainloop_api*, pa_time_event*, const struct timeval*, void* u) {
                    auto* self = static_cast<Impl*>(u);
                    self->timer_fired = true;
                    pa_threaded_mainloop_signal(self->loop, 0);
                },
                this);
            while (!done() && !timer_fired) pa_threaded_mainloop_wait(loop);
            if (timer) pa_threaded_mainloop_get_api(loop)->time_free(timer);
        }
        return true;
    }

    ~Impl() {
        if (loop) {
            pa_threaded_mainloop_lock(loop);
            stopping = true;
            if (stream) {
                pa_stream_set_read_callback(stream, nullptr, nullptr);
                pa_stream_set_state_callback(stream, nullptr, nullptr);
                pa_stream_disconnect(stream);
                pa_stream_unref(stream);
            }
            if (context) {
                pa_context_set_state_callback(context, nullptr, nullptr);
                pa_context_disconnect(context);
                pa_context_unref(context);
            }
            pa_threaded_mainloop_unlock(loop);
            pa_threaded_mainloop_stop(loop);
            pa_threaded_mainloop_free(loop);
        }
    }
};

RecordStream::RecordStream(std::unique_ptr<Impl> impl) : impl_(std::move(impl)) {}
RecordStream::~RecordStream() = default;
const SampleSpec& RecordStream::spec() const { return impl_->spec; }

std::expected<std::unique_ptr<RecordStream>, std::string> RecordStream::open(const RecordTarget& target,
                                                                             const SampleSpec& requested, OnData on_data,
                                                                             OnError on_error,
                                                                             std::chrono::milliseconds timeout) {
    const auto deadline = Clock::now() + timeout;
    auto impl = std::make_unique<Impl>();
    impl->on_data = std::move(on_data);
    impl->on_error = std::move(on_error);
    impl->spec = requested;
    if (impl->spec.encoding == Encoding::Other) impl->spec.encoding = Encoding::Float32;
    impl->loop = pa_threaded_mainloop_new();
    if (!impl->loop) return std::unexpected(std::string("could not create the sound-server event loop"));
    pa_threaded_mainloop_set_name(impl->loop, "pulse-capture");
    impl->context = pa_context_new(pa_threaded_mainloop_get_api(impl->loop), "auralith");
    if (!impl->context) return std::unexpected(std::string("could not create a sound-server context"));
    Impl* self = impl.get();
    pa_context_set_state_callback(
        impl->context,
        [](pa_context* c, void* u) {
            auto* s = static_cast<Impl*>(u);
            auto st = pa_context_get_state(c);
            if (!PA_CONTEXT_IS_GOOD(st)) s->report(std::string("sound server connection lost: ") + pa_strerror(pa_context_errno(c)));
            pa_threaded_mainloop_signal(s->loop, 0);
        },
        self);
    if (pa_context_connect(impl->context, nullptr, PA_CONTEXT_NOAUTOSPAWN, nullptr) < 0)
        return std::unexpected(std::string("sound server connection failed: ") + pa_strerror(pa_context_errno(impl->context)));
    if (pa_threaded_mainloop_start(impl->loop) < 0)
        return std::unexpected(std::string("could not start the sound-server event thread"));

    pa_threaded_mainloop_lock(impl->loop);
    auto unlock_with = [&](std::string message) {
        pa_threaded_mainloop_unlock(self->loop);
        return std::unexpected(std::move(message));
    };
    if (!impl->wait_until(deadline, [&] {
            auto st = pa_context_get_state(self->context);
            return st == PA_CONTEXT_READY || !PA_CONTEXT_IS_GOOD(st);
        }))
        return unlock_with("sound server did not answer in time");
    if (pa_context_get_state(impl->context) != PA_CONTEXT_READY)
        return unlock_with(std::string("sound server connection failed: ") + pa_strerror(pa_context_errno(impl->context)));

    pa_sample_spec ss{format_of(impl->spec.encoding), impl->spec.rate, impl->spec.channels};
    if (!pa_sample_spec_valid(&ss)) return unlock_with("invalid sample specification for a record stream");
    impl->stream = pa_stream_new(impl->context, "auralith capture", &ss, nullptr);
    if (!impl->stream) return unlock_with(std::string("could not create a record stream: ") + pa_strerror(pa_context_errno(impl->context)));
    if (target.sink_input && pa_stream_set_monitor_stream(impl->stream, *target.sink_input) < 0)
        return unlock_with(std::string("could not follow the playing stream: ") + pa_strerror(pa_context_errno(impl->context)));
    pa_stream_set_state_callback(
        impl->stream,
        [](pa_stream* s, void* u) {
            auto* self = static_cast<Impl*>(u);
            auto st = pa_stream_get_state(s);
            if (st == PA_STREAM_FAILED || st == PA_STREAM_TERMINATED)
                self->report(std::string("record stream ended: ") + pa_strerror(pa_context_errno(self->context)));
            pa_threaded_mainloop_signal(self->loop, 0);
        },
        self);
    pa_stream_set_read_callback(
        impl->stream,
        [](pa_stream* s, size_t, void* u) {
            auto* self = static_cast<Impl*>(u);
            while (pa_stream_readable_size(s) > 0) {
                const void* data = nullptr;
                size_t bytes = 0;
                if (pa_stream_peek(s, &data, &bytes) < 0) return;
                if (bytes == 0) return;
                if (data && self->on_data && !self->stopping) self->on_data(data, bytes);
                pa_stream_drop(s);
            }
        },
        self);
    // Small fragments: the capture wants packets of a few milliseconds, not the server's default.
    pa_buffer_attr attr;
    std::memset(&attr, 0xFF, sizeof attr);
    attr.fragsize = uint32_t(pa_usec_to_bytes(10'000, &ss));
    const char* device = target.source.empty() ? nullptr : target.source.c_str();
    auto flags = pa_stream_flags_t(PA_STREAM_START_CORKED | PA_STREAM_ADJUST_LATENCY);
    if (pa_stream_connect_record(impl->stream, device, &attr, flags) < 0)
        return unlock_with(std::string("could not connect the record stream: ") + pa_strerror(pa_context_errno(impl->context)));
    if (!impl->wait_until(deadline, [&] {
            auto st = pa_stream_get_state(self->stream);
            return st == PA_STREAM_READY || !PA_STREAM_IS_GOOD(st);
        }))
        return unlock_with("record stream did not start in time");
    if (pa_stream_get_state(impl->stream) != PA_STREAM_READY)
        return unlock_with(std::string("record stream failed: ") + pa_strerror(pa_context_errno(impl->context)));
    pa_threaded_mainloop_unlock(impl->loop);
    return std::unique_ptr<RecordStream>(new RecordStream(std::move(impl)));
}

std::expected<void, std::string> RecordStream::play(std::chrono::milliseconds timeout) {
    const auto deadline = Clock::now() + timeout;
    Impl* self = impl_.get();
    pa_threaded_mainloop_lock(self->loop);
    self->cork_result = -1;
    pa_operation* op = pa_stream_cork(
        self->stream, 0,
        [](pa_stream*, int success, void* u) {
            auto* s = static_cast<Impl*>(u);
            s->cork_result = success ? 1 : 0;
            pa_threaded_mainloop_signal(s->loop, 0);
        },
        self);
    if (!op) {
        std::string message = std::string("could not start the record stream: ") + pa_strerror(pa_context_errno(self->context));
        pa_threaded_mainloop_unlock(self->loop);
        return std::unexpected(message);
    }
    bool answered = self->wait_until(deadline, [&] { return self->cork_result >= 0; });
    if (!answered) pa_operation_cancel(op);
    pa_operation_unref(op);
    const int result = self->cork_result;
    pa_threaded_mainloop_unlock(self->loop);
    if (!answered) return std::unexpected(std::string("record stream did not start in time"));
    if (result != 1) return std::unexpected(std::string("the sound server refused to start the record stream"));
    return {};
}

}  // namespace pulse
