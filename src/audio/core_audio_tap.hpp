#pragma once
// The process-tap backend: one worker thread takes the tap library's packets, converts them to
// stereo floats, notes when the signal was last audible and appends the frames to the rings.
#include <atomic>
#include <chrono>
#include <expected>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <span>
#include <string>
#include <thread>

#include "audio/input_convert.hpp"
#include "audio/sample_rings.hpp"
#include "orvex/capture/tap_capture.hpp"
#include "orvex/error.hpp"

namespace audio::core_audio_tap {

using Clock = std::chrono::steady_clock;

// Samples above this magnitude (strictly) count as audible.
inline constexpr float kSignalThreshold = 1e-6f;

// The tap's rate as the capture reports it: rounded half away from zero, clamped to
// 1..4294967295; nothing when the rate is not finite or not above 0.
std::optional<uint32_t> rounded_sample_rate(double rate);

// Frames missing between two packets: the input sample time jumped past where the previous
// packet ended (the device dropped them). 0 without both sample times or when time went back.
uint64_t frames_missing(std::optional<double> expected_sample_time, std::optional<double> sample_time);

// Whether any of the first `frames` samples of either ear is audible.
bool has_signal(std::span<const float> left, std::span<const float> right, size_t frames);

// "failed to decode Core Audio tap chunk: {}" with the library's message.
std::string decode_failure_message(const orvex::error::Error& error);

// 1 + whole milliseconds from `started_at` to `now`, saturating; what last_signal_ms stores.
uint64_t signal_stamp(Clock::time_point started_at, Clock::time_point now);

// Appends one decoded packet to the rings in chunks of at most ring_chunk(capacity) frames,
// each chunk published right ring first. Nothing is written when a ring has capacity 0.
template <class Rings>
void publish_packet(Rings& rings, std::span<const float> left, std::span<const float> right, size_t frames) {
    const size_t nl = rings.left.capacity();
    const size_t nr = rings.right.capacity();
    if (frames == 0 || nl == 0 || nr == 0) return;
    const size_t chunk = std::min(input::ring_chunk(nl), input::ring_chunk(nr));
    for (size_t start = 0; start < frames; start += chunk) {
        const size_t n = std::min(chunk, frames - start);
        rings.right.write_chunk(right.subspan(start, n));
        rings.left.write_chunk(left.subspan(start, n));
    }
}

// State the worker shares with the capture front end.
struct SharedState {
    std::shared_ptr<StereoAudioBuffer> buffer;
    std::shared_ptr<std::atomic<bool>> running;
    std::shared_ptr<std::atomic<bool>> rebuild;
    std::atomic<uint64_t> last_signal_ms{0};
    std::mutex error_mutex;
    std::optional<std::string> error;
    Clock::time_point started_at{};
    std::function<Clock::time_point()> now;
};

struct TapWorkerOptions {
    // The clock the worker stamps audible packets with.
    std::function<Clock::time_point()> now = [] { return Clock::now(); };
    // Starts the worker thread; throws std::system_error when it cannot.
    std::function<std::thread(std::function<void()>)> spawn;
    // How long one wait for a packet may take.
    std::chrono::milliseconds wait = std::chrono::milliseconds(250);
};

class CoreAudioTapCapture {
public:
    // Checks the format, starts the worker and takes over the capture. On failure the capture is
    // shut down before this returns and no thread is left behind.
    static std::expected<std::unique_ptr<CoreAudioTapCapture>, std::string> create(
        orvex::capture::TapCapture capture, orvex::capture::CaptureReader reader,
        std::shared_ptr<StereoAudioBuffer> buffer, std::shared_ptr<std::atomic<bool>> running,
        std::shared_ptr<std::atomic<bool>> rebuild, TapWorkerOptions options = {});

    // Stops and joins the worker, then shuts the capture down.
    ~CoreAudioTapCapture();
    CoreAudioTapCapture(const CoreAudioTapCapture&) = delete;
    CoreAudioTapCapture& operator=(const CoreAudioTapCapture&) = delete;

    uint32_t sample_rate() const { return sample_rate_; }
    const orvex::capture::CaptureReader& reader() const { return reader_; }
    Clock::time_point started_at() const { return shared_->started_at; }
    uint64_t last_signal_ms() const { return shared_->last_signal_ms.load(std::memory_order_acquire); }
    std::optional<std::string> error() const;

private:
    CoreAudioTapCapture(orvex::capture::TapCapture capture, orvex::capture::CaptureReader reader,
                        std::shared_ptr<SharedState> shared, uint32_t sample_rate)
        : capture_(std::move(capture)), reader_(std::move(reader)), shared_(std::move(shared)),
          sample_rate_(sample_rate) {}

    orvex::capture::TapCapture capture_;
    orvex::capture::CaptureReader reader_;
    std::shared_ptr<SharedState> shared_;
    std::thread worker_;
    uint32_t sample_rate_ = 0;
};

// The worker loop, on the calling thread, until `running` is cleared or the capture ends.
void run_worker(orvex::capture::CaptureReader reader, std::shared_ptr<SharedState> shared,
                std::chrono::milliseconds wait);

}  // namespace audio::core_audio_tap
