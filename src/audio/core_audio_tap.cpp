/*
 * Runs the process-tap worker and the helpers it uses. `create` checks the tap's rate and fills a
 * SharedState with the rings, the flags and the clock. It then spawns a thread running
 * `run_worker`. The worker waits for packets with a timeout, decodes each to stereo floats, counts
 * frames skipped between packets, stamps the last audible moment and publishes the frames to the
 * rings. When the loop ends with a message, the message is stored under the mutex for `error()`,
 * and the rebuild flag is raised if the capture is still meant to run. The destructor clears
 * `running` and joins the thread before the capture itself is shut down.
 */
#include "audio/core_audio_tap.hpp"

#include <cmath>
#include <exception>
#include <limits>
#include <system_error>
#include <vector>

#include "orvex/error.hpp"
#include "platform/thread.hpp"
#include "util/log.hpp"

namespace audio::core_audio_tap {

namespace {

constexpr const char* kLogTarget = "auralith::audio::core_audio_tap";

// The default spawner when the options give none. It names the thread before running the body.
std::thread spawn_named(std::function<void()> body) {
    return std::thread([body = std::move(body)] {
        platform::set_current_thread_name("core-audio-tap-capture");
        body();
    });
}

// Ends the worker with a message: logged, stored, and the rebuild flag raised while the capture
// is still meant to run.
void end_with_error(SharedState& shared, const std::string& message) {
    util::log::get(kLogTarget)->error("{}; flagging capture for rebuild", message);
    {
        std::lock_guard lock(shared.error_mutex);
        shared.error = message;
    }
    // A stop asked for by clearing `running` never raises the rebuild flag, only an end while
    // still running.
    if (shared.running->load(std::memory_order_acquire)) shared.rebuild->store(true, std::memory_order_release);
}

// Reads and publishes packets until the capture is stopped; returns the message to end with, or
// nothing when the stop was asked for.
std::optional<std::string> worker_loop(orvex::capture::CaptureReader& reader, SharedState& shared,
                                       std::chrono::milliseconds wait) {
    // One chunk buffer is reused for every read; its fields are reset after each packet so the
    // next read starts empty.
    orvex::capture::CaptureChunkBuffer chunk;
    std::vector<float> left;
    std::vector<float> right;
    // Room for the largest packet up front, so the steady state never grows these.
    left.reserve(4096);
    right.reserve(4096);
    // The input sample time where the next packet should begin. With a packet at 1000.0 holding
    // 512 frames, it becomes 1512.0; a next packet at 1600.0 notes 88 lost frames.
    std::optional<double> expected_sample_time;
    while (shared.running->load(std::memory_order_acquire)) {
        auto packet = reader.read_chunk_timeout(chunk, wait);
        if (packet) {
            auto frames = packet->decode_stereo_f32(left, right);
            if (!frames) return decode_failure_message(frames.error());
            const size_t f = *frames;
            const std::optional<double> sample_time = packet->timing().input_time.sample_time;
            if (const uint64_t lost = frames_missing(expected_sample_time, sample_time); lost > 0)
                shared.buffer->note_lost_frames(lost);
            // Reset first, so a packet without a sample time breaks the chain rather than leaving
            // a stale expectation.
            expected_sample_time.reset();
            if (sample_time) expected_sample_time = *sample_time + double(f);
            if (f > 0 && has_signal(left, right, f))
                shared.last_signal_ms.store(signal_stamp(shared.started_at, shared.now()), std::memory_order_release);
            publish_packet(*shared.buffer, std::span<const float>(left), std::span<const float>(right), f);
            chunk.bytes.clear();
            chunk.planes.clear();
            chunk.frames = 0;
            continue;
        }
        // No packet within the wait. The reader's status decides: Running keeps waiting, Stopped
        // ends quietly only when the stop was asked for, and anything else ends with the failure
        // text.
        auto status = reader.status();
        using Kind = orvex::capture::CaptureStatus::Kind;
        if (status.kind == Kind::Running) continue;
        if (status.kind == Kind::Stopped) {
            if (shared.running->load(std::memory_order_acquire)) return std::string("Core Audio tap stopped unexpectedly");
            return std::nullopt;
        }
        return "Core Audio tap reported " + status.failure.debug();
    }
    return std::nullopt;
}

}  // namespace

std::string decode_failure_message(const orvex::error::Error& error) {
    return "failed to decode Core Audio tap chunk: " + error.message();
}

// 44099.6 gives 44100. 0.3 rounds to 0 and is clamped to 1. NaN and infinities fail the finite
// check.
std::optional<uint32_t> rounded_sample_rate(double rate) {
    if (!std::isfinite(rate) || !(rate > 0.0)) return std::nullopt;
    const double r = std::round(rate);
    if (r < 1.0) return 1u;
    if (r >= double(std::numeric_limits<uint32_t>::max())) return std::numeric_limits<uint32_t>::max();
    return uint32_t(r);
}

uint64_t frames_missing(std::optional<double> expected_sample_time, std::optional<double> sample_time) {
    if (!expected_sample_time || !sample_time) return 0;
    // The gap is rounded, so sub-frame jitter such as 1511.6 against 1512.0 gives round(-0.4) = 0
    // and counts as nothing.
    const double gap = std::round(*sample_time - *expected_sample_time);
    if (!(gap >= 1.0)) return 0;  // also NaN
    // Values from 1.8e19 up saturate, since converting a double beyond uint64_t's range is
    // undefined.
    return gap >= 1.8e19 ? std::numeric_limits<uint64_t>::max() : uint64_t(gap);
}

bool has_signal(std::span<const float> left, std::span<const float> right, size_t frames) {
    for (size_t i = 0; i < frames; ++i)
        if (std::fabs(left[i]) > kSignalThreshold || std::fabs(right[i]) > kSignalThreshold) return true;
    return false;
}

// The +1 keeps 0 free to mean never audible: 1499.9 ms truncates to 1499 and stores 1500. A clock
// behind the start stores 1.
uint64_t signal_stamp(Clock::time_point started_at, Clock::time_point now) {
    const auto elapsed = now - started_at;
    if (elapsed.count() < 0) return 1;
    const auto ms = std::chrono::duration_cast<std::chrono::milliseconds>(elapsed).count();
    const uint64_t whole = uint64_t(ms);
    return whole == std::numeric_limits<uint64_t>::max() ? whole : whole + 1;
}

// Exceptions are caught here because one escaping a std::thread's function would terminate the
// process. Instead the capture ends with a message and is flagged for rebuild.
void run_worker(orvex::capture::CaptureReader reader, std::shared_ptr<SharedState> shared,
                std::chrono::milliseconds wait) {
    std::optional<std::string> message;
    try {
        message = worker_loop(reader, *shared, wait);
    } catch (const std::exception& e) {
        message = std::string("Core Audio tap worker panicked: ") + e.what();
    } catch (...) {
        message = "Core Audio tap worker panicked: non-string panic payload";
    }
    if (message) end_with_error(*shared, *message);
}

std::expected<std::unique_ptr<CoreAudioTapCapture>, std::string> CoreAudioTapCapture::create(
    orvex::capture::TapCapture capture, orvex::capture::CaptureReader reader, std::shared_ptr<StereoAudioBuffer> buffer,
    std::shared_ptr<std::atomic<bool>> running, std::shared_ptr<std::atomic<bool>> rebuild, TapWorkerOptions options) {
    const double rate = capture.format().stream_description.mSampleRate;
    // The rate is checked before anything is spawned, so an invalid rate leaves no thread behind.
    auto rounded = rounded_sample_rate(rate);
    if (!rounded) return std::unexpected("Core Audio tap reported invalid sample rate: " + orvex::error::shortest_double(rate));
    util::log::get(kLogTarget)->info("Core Audio tap format: {}", capture.format().debug());

    auto shared = std::make_shared<SharedState>();
    shared->buffer = std::move(buffer);
    shared->running = std::move(running);
    shared->rebuild = std::move(rebuild);
    shared->now = options.now;
    shared->started_at = shared->now();

    std::unique_ptr<CoreAudioTapCapture> self(
        new CoreAudioTapCapture(std::move(capture), reader, shared, *rounded));
    auto spawn = options.spawn ? options.spawn : spawn_named;
    try {
        // The thread holds its own reference to the shared state, so the state outlives `self` for
        // as long as the thread runs.
        self->worker_ = spawn([reader, shared, wait = options.wait] { run_worker(reader, shared, wait); });
    } catch (const std::system_error& e) {
        return std::unexpected(std::string("failed to spawn Core Audio tap capture thread: ") + e.code().message());
    }
    return self;
}

CoreAudioTapCapture::~CoreAudioTapCapture() {
    shared_->running->store(false, std::memory_order_release);
    if (worker_.joinable()) worker_.join();
    // capture_ is shut down by its own destructor after this body, once the worker is gone.
}

// Returns a copy taken under the lock, since the worker may write the message at any time.
std::optional<std::string> CoreAudioTapCapture::error() const {
    std::lock_guard lock(shared_->error_mutex);
    return shared_->error;
}

}  // namespace audio::core_audio_tap
