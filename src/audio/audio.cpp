/*
 * Opens one audio source and reports how its capture is doing. `create` builds the AudioCapture
 * with its rings and shared running and rebuild flags, then attaches one backend. Input devices go
 * through the input host. Every other kind goes through a process tap: `tap_target` picks the tap,
 * the tap's stream format sizes the live feed's slots, and a worker drains the tap's reader into
 * the rings. The sample rate is taken from whichever backend started. `status_at` reads that
 * backend's flags and timings; for a tap it gathers them into TapStatusInputs so that
 * `tap_capture_status` decides the state from plain values.
 */
#include "audio/audio.hpp"

#include "audio/core_audio_tap.hpp"
#include "audio/input_capture.hpp"
#include "orvex/audio_format.hpp"
#include "orvex/tap.hpp"
#include "orvex/tap_description.hpp"
#include "orvex/target.hpp"
#include "platform/coreaudio/sound_server.hpp"
#include "util/log.hpp"

namespace audio {

namespace {

constexpr const char* kLogTarget = "auralith::audio";

using Target = std::expected<orvex::target::TapDescriptionBuilder, std::string>;

// Picks the tap for a source kind. System audio taps everything globally. An application uses a
// bundle-id tap when it has a bundle id and the library supports such taps. Otherwise it needs to
// be available with at least one process object. An output device taps its one stream while the
// device is still available.
Target tap_target(const AudioSourceInfo& source) {
    using orvex::target::TapDescriptionBuilder;
    if (std::holds_alternative<kind::System>(source.kind)) return TapDescriptionBuilder::global_excluding({});
    if (const auto* app = std::get_if<kind::Application>(&source.kind)) {
        // The bundle-id path does not check `source.available`, so it is taken even for an
        // application marked unavailable.
        if (app->bundle_id && orvex::tap_description::bundle_id_taps_supported())
            return TapDescriptionBuilder::bundle_ids({*app->bundle_id}, false);
        if (source.available && !app->process_objects.empty())
            return TapDescriptionBuilder::processes(app->process_objects);
        return std::unexpected("Application '" + source.name + "' is not currently producing audio");
    }
    // Input devices never get here because `create` handles them before calling this, so any kind
    // left over is read as an output device.
    const auto& device = std::get<kind::OutputDevice>(source.kind);
    if (!source.available) return std::unexpected("Output device '" + source.name + "' is no longer available");
    // Everything on the stream, excluding no process.
    return TapDescriptionBuilder::device_stream({}, device.device_uid, size_t(device.stream_index), device.is_output,
                                                true);
}

}  // namespace

// Checks run in a fixed order: worker error, library failure, library stop, recent signal,
// start-up grace, then the stats. A stop while `running` is still set counts as a failure. A stop
// after it was cleared is read as reconnecting.
AudioCaptureStatus tap_capture_status(const TapStatusInputs& in) {
    using Kind = AudioCaptureStatus::Kind;
    using CaptureKind = orvex::capture::CaptureStatus::Kind;
    if (in.worker_error) return {Kind::Failed, *in.worker_error};
    if (in.capture_status.kind == CaptureKind::Failed)
        return {Kind::Failed, "Core Audio capture failed: " + in.capture_status.failure.debug()};
    if (in.capture_status.kind == CaptureKind::Stopped) {
        if (in.running) return {Kind::Failed, "Core Audio capture stopped unexpectedly"};
        return {Kind::Reconnecting, {}};
    }
    // A negative elapsed time (now before the worker's start) counts as zero, so the unsigned
    // casts below cannot wrap.
    const auto elapsed = in.elapsed.count() < 0 ? std::chrono::nanoseconds(0) : in.elapsed;
    const uint64_t ms = uint64_t(std::chrono::duration_cast<std::chrono::milliseconds>(elapsed).count());
    const uint64_t s = uint64_t(std::chrono::duration_cast<std::chrono::seconds>(elapsed).count());
    const uint64_t last = in.last_signal_ms;
    if (last > 0) {
        // `last` is 1 plus the millisecond of the last audible packet, so `last - 1` is that
        // moment. With last = 1501, elapsed 3400 ms gives an age of 1900, which is Active. At 3600
        // ms the age is 2100 and the checks go on. A stamp ahead of `ms` gives age 0 instead of
        // wrapping.
        const uint64_t age = ms >= last - 1 ? ms - (last - 1) : 0;
        if (age <= 2000) return {Kind::Active, {}};
    }
    // For the first two seconds a silent tap reads Starting rather than NoSignal.
    if (s < 2) return {Kind::Starting, {}};
    // The stats are fetched only here, after the cheaper checks, and an empty function stands for
    // zero callbacks.
    const auto stats = in.stats ? in.stats() : orvex::capture::CaptureStats{};
    if (stats.callbacks == 0 || stats.frames == 0) return {Kind::NoSignal, {}};
    // A tap that delivers frames but has never been audible reads as a possible permission
    // refusal, and only on platforms that need one.
    if (last == 0 && in.recording_needs_permission) return {Kind::PermissionMayBeRequired, {}};
    return {Kind::NoSignal, {}};
}

// Both flags are shared with the backend. The rate stays 0 until `create` copies it from the
// started backend.
AudioCapture::AudioCapture(AudioSourceInfo source, size_t ring_length, uint32_t sample_rate)
    : buffer_(StereoAudioBuffer::create(ring_length)),
      running_(std::make_shared<std::atomic<bool>>(true)),
      rebuild_(std::make_shared<std::atomic<bool>>(false)),
      sample_rate_(sample_rate),
      source_(std::move(source)) {}

std::expected<std::unique_ptr<AudioCapture>, std::string> AudioCapture::create(std::optional<AudioSourceInfo> source,
                                                                               size_t ring_length) {
    auto log = util::log::get(kLogTarget);
    std::unique_ptr<AudioCapture> capture(new AudioCapture(source ? std::move(*source) : system_source(), ring_length, 0));
    const AudioSourceInfo& src = capture->source_;

    if (std::holds_alternative<kind::InputDevice>(src.kind)) {
        auto host = input::default_host();
        if (!host) return std::unexpected(std::string("No audio input host is available"));
        auto started = build_input_device_capture(*host, src, capture->buffer_, capture->running_, capture->rebuild_);
        if (!started) return std::unexpected(started.error());
        log->info("Audio capture started");
        capture->input_ = std::make_unique<InputStreamCapture>(std::move(started->capture));
        capture->sample_rate_ = started->sample_rate;
        return capture;
    }

    // Here a sound server stands behind the taps; without one, say so rather than what a tap
    // call answers.
    if (auto why = coreaudio::sound_server_unavailable()) return std::unexpected(*why);
    // Drains any refusal recorded earlier, so that `refused` below reports only one raised by
    // these calls.
    coreaudio::take_sound_server_refusal();
    // A call the server refused answers with a status code only; its cause is the error.
    auto refused = [](std::string library_error) { return coreaudio::take_sound_server_refusal().value_or(library_error); };
    auto target = tap_target(src);
    if (!target) return std::unexpected(target.error());
    auto description = std::move(*target).name("auralith capture").mono(false).private_tap(true).mute_behavior(0).build();
    if (!description) return std::unexpected(description.error().message());
    auto tap = orvex::tap::ProcessTap::create(std::move(*description));
    if (!tap) return std::unexpected(refused(tap.error().message()));
    orvex::capture::CaptureConfig config;
    // The ring holds whatever the live feed upstream of it holds: after a stall of the IO thread
    // the feed hands its backlog on in back-to-back cycles, one packet each, which a ring that
    // held less would drop while the reader catches up.
    const auto tap_format = orvex::audio_format::tap_stream_format(tap->id());
    if (!tap_format) return std::unexpected(refused(tap_format.error().message()));
    config.slot_count = coreaudio::live_feed_cycles(tap_format->stream_description.mSampleRate);
    auto started = orvex::capture::TapCapture::start(std::move(*tap), config);
    if (!started) return std::unexpected(refused(started.error().message()));
    // The worker gets the same rings and flags as this capture, so its writes and its rebuild
    // request reach `buffer()` and `status_at`.
    auto worker = core_audio_tap::CoreAudioTapCapture::create(std::move(started->first), std::move(started->second),
                                                              capture->buffer_, capture->running_, capture->rebuild_);
    if (!worker) return std::unexpected(worker.error());
    capture->tap_ = std::move(*worker);
    capture->sample_rate_ = capture->tap_->sample_rate();
    log->info("Using audio source: {} ({} Hz)", src.name, capture->sample_rate_);
    return capture;
}

// `running` is cleared before the backends are released, so the tap worker loop and the input
// callback stop writing. Releasing `tap_` joins its worker.
AudioCapture::~AudioCapture() {
    running_->store(false, std::memory_order_release);
    if (tap_ || input_) util::log::get(kLogTarget)->info("Audio capture stopped");
    tap_.reset();
    input_.reset();
}

AudioCaptureStatus AudioCapture::status_at(Clock::time_point now) const {
    using Kind = AudioCaptureStatus::Kind;
    // The input backend tracks no signal: it is Active until its error callback raises the rebuild
    // flag.
    if (input_) {
        if (rebuild_->load(std::memory_order_acquire)) return {Kind::Failed, "Capture stream stopped unexpectedly"};
        return {Kind::Active, {}};
    }
    if (!tap_) return {Kind::Starting, {}};
    TapStatusInputs in;
    in.worker_error = tap_->error();
    in.capture_status = tap_->reader().health().status;
    in.running = running_->load(std::memory_order_acquire);
    in.elapsed = now - tap_->started_at();
    in.last_signal_ms = tap_->last_signal_ms();
    // The lambda borrows `this`, which holds only because `tap_capture_status` calls it within
    // this call.
    in.stats = [this] { return tap_->reader().stats(); };
    return tap_capture_status(in);
}

}  // namespace audio
