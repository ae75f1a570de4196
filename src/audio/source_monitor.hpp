#pragma once
// Keeps the source list fresh without blocking the main thread: change notifications and a 2 s
// period start a discovery on a short-lived worker, whose one result comes back through a
// one-slot channel; poll hands it out only while it is still current.
#include <chrono>
#include <condition_variable>
#include <expected>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include "audio/sources.hpp"

namespace audio {

// Change notifications as the monitor takes them: one pending event or nothing, never waiting.
class SourceChangeEvents {
public:
    virtual ~SourceChangeEvents() = default;
    virtual bool try_recv() = 0;
};

struct SourceMonitorHooks {
    using Discover = std::function<std::vector<AudioSourceInfo>(const std::optional<AudioSourceIdentity>&)>;
    using MakeEvents = std::function<std::expected<std::unique_ptr<SourceChangeEvents>, std::string>()>;
    using Spawn = std::function<std::expected<std::thread, std::string>(std::function<void()>)>;
    Discover discover;    // default: list_audio_sources_retaining
    MakeEvents events;    // default: the tap library's system event receiver
    Spawn spawn;          // default: a thread named "audio-source-discovery"
    // How long dropping the monitor waits for a running discovery before leaving it behind.
    std::chrono::milliseconds drop_wait = std::chrono::milliseconds(2000);
};

class AudioSourceMonitor {
public:
    using Clock = std::chrono::steady_clock;
    static constexpr std::chrono::seconds kPeriod{2};

    explicit AudioSourceMonitor(Clock::time_point now, SourceMonitorHooks hooks = {});
    // Releases the events and the channel; waits (bounded) for a discovery still running.
    ~AudioSourceMonitor();
    AudioSourceMonitor(const AudioSourceMonitor&) = delete;
    AudioSourceMonitor& operator=(const AudioSourceMonitor&) = delete;

    // Once per frame on the main thread; never blocks. A fresh list, or nothing.
    std::optional<std::vector<AudioSourceInfo>> poll(Clock::time_point now,
                                                     const std::optional<AudioSourceIdentity>& selected);

    bool has_events() const { return events_ != nullptr; }
    bool discovering() const { return results_ != nullptr; }

    // The one-slot channel between a worker and the monitor.
    struct Channel {
        std::mutex mutex;
        std::condition_variable done_cv;
        std::optional<std::pair<std::optional<AudioSourceIdentity>, std::vector<AudioSourceInfo>>> message;
        bool sender_done = false;   // the worker has sent or given up
        bool receiver_gone = false; // the monitor no longer wants the result
    };

private:
    SourceMonitorHooks hooks_;
    std::shared_ptr<Channel> results_;
    std::unique_ptr<SourceChangeEvents> events_;
    Clock::time_point next_poll_;
    bool refresh_pending_ = false;
    // Workers not yet known to have finished; joined when they have, waited for on drop.
    std::vector<std::pair<std::thread, std::shared_ptr<Channel>>> workers_;
    void reap_finished_workers();
};

}  // namespace audio
