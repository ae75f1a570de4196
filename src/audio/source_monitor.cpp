/*
 * Refreshes the audio source list for the main thread without blocking it. poll drains change
 * events and checks a 2-second period, and when a refresh is due and none is in flight, it spawns
 * a worker that runs discovery for the current selection. The worker posts its one result into a
 * shared Channel, and a later poll takes it and hands it out only if the selection has not changed
 * since. Workers are kept until seen finished, joined then, and the destructor waits for them up
 * to a bound.
 */
#include "audio/source_monitor.hpp"

#include <system_error>

#include "orvex/events.hpp"
#include "platform/thread.hpp"
#include "util/log.hpp"

namespace audio {

namespace {

constexpr const char* kLogTarget = "auralith::audio";

// try_recv reports whether an event was pending; the event itself is discarded.
class OrvexEvents : public SourceChangeEvents {
public:
    explicit OrvexEvents(orvex::events::SystemAudioEventReceiver receiver) : receiver_(std::move(receiver)) {}
    bool try_recv() override { return receiver_.try_recv().has_value(); }

private:
    orvex::events::SystemAudioEventReceiver receiver_;
};

std::expected<std::unique_ptr<SourceChangeEvents>, std::string> orvex_events() {
    auto receiver = orvex::events::SystemAudioEventReceiver::create();
    if (!receiver) return std::unexpected(receiver.error().message());
    return std::make_unique<OrvexEvents>(std::move(*receiver));
}

// The std::thread constructor throws system_error when no thread can be started; that becomes an
// error string.
std::expected<std::thread, std::string> spawn_discovery(std::function<void()> body) {
    try {
        return std::thread([body = std::move(body)] {
            platform::set_current_thread_name("audio-source-discovery");
            body();
        });
    } catch (const std::system_error& e) {
        return std::unexpected(e.code().message());
    }
}

}  // namespace

// Missing hooks get defaults. Events are created once here; on failure events_ stays null, and
// only the period drives refreshes.
AudioSourceMonitor::AudioSourceMonitor(Clock::time_point now, SourceMonitorHooks hooks) : hooks_(std::move(hooks)) {
    if (!hooks_.discover) hooks_.discover = list_audio_sources_retaining;
    if (!hooks_.events) hooks_.events = orvex_events;
    if (!hooks_.spawn) hooks_.spawn = spawn_discovery;
    if (auto events = hooks_.events()) {
        events_ = std::move(*events);
    } else {
        util::log::get(kLogTarget)
            ->warn("Core Audio source-change notifications unavailable ({}); using periodic discovery", events.error());
    }
    // The first periodic refresh falls one period after construction.
    next_poll_ = now + kPeriod;
}

// receiver_gone is set before the channel is released, so a worker finishing later posts no
// message.
AudioSourceMonitor::~AudioSourceMonitor() {
    events_.reset();
    if (results_) {
        std::lock_guard lock(results_->mutex);
        results_->receiver_gone = true;
    }
    results_.reset();
    // A worker still enumerating touches the tap library and the input host: give it a bounded
    // time to end so that it does not outlive the state it reads at exit.
    const auto deadline = Clock::now() + hooks_.drop_wait;
    for (auto& [thread, channel] : workers_) {
        std::unique_lock lock(channel->mutex);
        // One deadline serves every worker, so the destructor waits at most drop_wait in total.
        const bool done = channel->done_cv.wait_until(lock, deadline, [&] { return channel->sender_done; });
        lock.unlock();
        if (!thread.joinable()) continue;
        if (done) thread.join();
        else thread.detach();
    }
}

// Removes entries whose worker has set sender_done, joining them; workers still running stay
// listed.
void AudioSourceMonitor::reap_finished_workers() {
    std::erase_if(workers_, [](auto& entry) {
        bool done;
        {
            std::lock_guard lock(entry.second->mutex);
            done = entry.second->sender_done;
        }
        if (done && entry.first.joinable()) entry.first.join();  // the worker only has its return left
        return done;
    });
}

std::optional<std::vector<AudioSourceInfo>> AudioSourceMonitor::poll(Clock::time_point now,
                                                                      const std::optional<AudioSourceIdentity>& selected) {
    auto log = util::log::get(kLogTarget);
    // The worker gets this copy, and its result is tagged with it.
    const std::optional<AudioSourceIdentity> current = selected;
    std::optional<std::vector<AudioSourceInfo>> candidate;

    if (results_) {
        std::optional<std::pair<std::optional<AudioSourceIdentity>, std::vector<AudioSourceInfo>>> message;
        bool closed = false;
        {
            std::lock_guard lock(results_->mutex);
            if (results_->message) message = std::move(results_->message);
            else closed = results_->sender_done;
        }
        if (message) {
            results_.reset();
            // A result discovered for a different selection is discarded, and the refresh flag
            // starts a new discovery later in this same call.
            if (message->first == current) candidate = std::move(message->second);
            else refresh_pending_ = true;
        } else if (closed) {
            results_.reset();
            refresh_pending_ = true;
            log->warn("Audio-source discovery worker stopped unexpectedly");
        }
    }

    bool change = false;
    // Any number of pending events collapse into one refresh.
    if (events_ && events_->try_recv()) {
        change = true;
        while (events_->try_recv()) {
        }
    }
    bool period = false;
    if (now >= next_poll_) {
        period = true;
        // The next deadline counts from now, not from the missed one.
        next_poll_ = now + kPeriod;
    }
    refresh_pending_ = refresh_pending_ || change || period;

    // At most one discovery is in flight; due refreshes accumulate in refresh_pending_ until none
    // is.
    if (refresh_pending_ && !results_) {
        // A result taken earlier in this call is withheld when a new discovery starts, e.g. when a
        // change event arrives in the same frame.
        candidate.reset();
        reap_finished_workers();
        auto channel = std::make_shared<Channel>();
        auto discover = hooks_.discover;
        auto worker = hooks_.spawn([channel, discover, current] {
            std::optional<std::vector<AudioSourceInfo>> list;
            try {
                list = discover(current);
            } catch (...) {
                // Ends without a message: the monitor reports it and starts again.
            }
            std::lock_guard lock(channel->mutex);
            // The worker posts only a list it got and only while the monitor still wants it.
            // sender_done is set either way, and the notify wakes the destructor's wait.
            if (list && !channel->receiver_gone) channel->message.emplace(current, std::move(*list));
            channel->sender_done = true;
            channel->done_cv.notify_all();
        });
        if (worker) {
            workers_.emplace_back(std::move(*worker), channel);
            results_ = std::move(channel);
            refresh_pending_ = false;
        } else {
            log->warn("Could not start audio-source discovery: {}", worker.error());
            refresh_pending_ = false;
            // A failed spawn is retried one period later instead of on every frame.
            next_poll_ = now + kPeriod;
        }
    }
    return candidate;
}

}  // namespace audio
