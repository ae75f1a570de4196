// The samples of a live tap: the record stream's thread appends them to a single-producer ring,
// the device's IO thread takes them a cycle at a time. What does not fit (the IO thread stalled
// for a whole ring, kLiveFeedLength) is dropped and counted, and the IO thread learns
// where the gap lies.
#include <algorithm>
#include <atomic>
#include <cmath>
#include <cstring>

#include "platform/coreaudio/hal_internal.hpp"
#include "platform/coreaudio/sound_server.hpp"
#include "platform/pulse/client.hpp"
#include "platform/pulse/client_streams.hpp"

namespace coreaudio::hal {

struct LiveFeed {
    size_t channels = 2;
    std::vector<float> ring;  // capacity in samples, a whole number of frames
    std::atomic<uint64_t> written{0};
    std::atomic<uint64_t> read{0};
    // Frames dropped since the consumer last took a gap, and the sample index where the first of
    // them belonged; a later drop before the consumer gets there joins that gap.
    std::atomic<uint64_t> gap_frames{0};
    std::atomic<uint64_t> gap_at{0};
    // Bumped after every append: the IO thread sleeps on it, so it runs as soon as samples arrive.
    std::atomic<uint32_t> arrivals{0};
    // Declared last: stopped before the ring goes. One of them records.
    std::unique_ptr<pulse::RecordStream> stream;
    std::unique_ptr<pulse::ClientStreamsRecorder> clients;  // an application's streams, mixed
};

std::expected<std::shared_ptr<LiveFeed>, std::string> open_live_feed(const LiveTarget& target,
                                                                     const AudioStreamBasicDescription& format,
                                                                     AudioObjectID device) {
    auto feed = std::make_shared<LiveFeed>();
    feed->channels = format.mChannelsPerFrame ? format.mChannelsPerFrame : 2;
    const size_t rate = size_t(format.mSampleRate > 0 ? format.mSampleRate : 48000);
    feed->ring.assign(feed->channels * rate * size_t(kLiveFeedLength.count()), 0.0f);
    if (!target.valid) return feed;
    LiveFeed* f = feed.get();
    auto on_data = [f](const void* data, size_t bytes) {
        const auto* samples = static_cast<const float*>(data);
        size_t n = bytes / sizeof(float);
        n -= n % f->channels;
        const uint64_t w = f->written.load(std::memory_order_relaxed);
        const uint64_t r = f->read.load(std::memory_order_acquire);
        const size_t room = f->ring.size() - size_t(w - r);
        const size_t fits = std::min(n, room - room % f->channels);
        for (size_t i = 0; i < fits; ++i) f->ring[(w + i) % f->ring.size()] = samples[i];
        if (fits < n) {
            if (f->gap_frames.load(std::memory_order_acquire) == 0) f->gap_at.store(w + fits, std::memory_order_relaxed);
            f->gap_frames.fetch_add((n - fits) / f->channels, std::memory_order_release);
        }
        f->written.store(w + fits, std::memory_order_release);
        live_feed_poke(*f);
    };
    pulse::SampleSpec spec{pulse::Encoding::Float32, uint32_t(format.mSampleRate), uint8_t(feed->channels)};
    if (target.follow_clients) {
        // The application's streams come and go with it; only losing the server fails the capture.
        auto on_lost = [device](pulse::StreamLoss, const std::string&) { live_stream_lost(device, true); };
        auto clients = pulse::ClientStreamsRecorder::open([target](const pulse::ClientInfo& c) { return target.wants(c); },
                                                          spec, on_data, on_lost);
        if (!clients) return std::unexpected(clients.error());
        feed->clients = std::move(*clients);
        return feed;
    }
    // A device that goes away, or the server, is a failure of the capture.
    auto on_error = [device](pulse::StreamLoss loss, const std::string&) {
        live_stream_lost(device, loss == pulse::StreamLoss::ServerGone);
    };
    // All system output moved with the default output: source discovery hears of it at once.
    auto on_move = [](const std::string&) { live_default_output_moved(); };
    auto stream =
        pulse::RecordStream::open({target.source, target.follow_default_sink}, spec, on_data, on_error, on_move);
    if (!stream) return std::unexpected(stream.error());
    if (auto played = (*stream)->play(); !played) return std::unexpected(played.error());
    feed->stream = std::move(*stream);
    return feed;
}

size_t live_feed_available(const LiveFeed& feed) {
    return size_t(feed.written.load(std::memory_order_acquire) - feed.read.load(std::memory_order_relaxed)) / feed.channels;
}

uint32_t live_feed_arrivals(const LiveFeed& feed) { return feed.arrivals.load(std::memory_order_acquire); }

void live_feed_wait(const LiveFeed& feed, uint32_t seen) { feed.arrivals.wait(seen, std::memory_order_acquire); }

void live_feed_poke(LiveFeed& feed) {
    feed.arrivals.fetch_add(1, std::memory_order_release);
    feed.arrivals.notify_all();
}

LiveFeedPop live_feed_pop(LiveFeed& feed, float* out, size_t frames) {
    LiveFeedPop pop;
    const uint64_t r = feed.read.load(std::memory_order_relaxed);
    size_t limit = std::min(frames, live_feed_available(feed)) * feed.channels;
    if (feed.gap_frames.load(std::memory_order_acquire) != 0) {
        const uint64_t at = feed.gap_at.load(std::memory_order_relaxed);
        if (at <= r) pop.dropped_before = feed.gap_frames.exchange(0, std::memory_order_acq_rel);
        else limit = size_t(std::min<uint64_t>(limit, at - r));  // this cycle ends where the gap starts
    }
    for (size_t i = 0; i < limit; ++i) out[i] = feed.ring[(r + i) % feed.ring.size()];
    feed.read.store(r + limit, std::memory_order_release);
    pop.frames = limit / feed.channels;
    return pop;
}

}  // namespace coreaudio::hal

namespace coreaudio {

size_t live_feed_cycles(double sample_rate) {
    const double rate = sample_rate > 0 ? sample_rate : 48000.0;
    const double frames = rate * double(kLiveFeedLength.count());
    // A live cycle carries at most the devices' frames per cycle; new devices take the current pacing.
    const double per_cycle = double(std::max<uint32_t>(1, hal::current_pacing().frames_per_cycle));
    return size_t(std::ceil(frames / per_cycle));
}

}  // namespace coreaudio
