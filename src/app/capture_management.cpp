// Keeping one live capture of the selected source and one analyzer fed by it: status, recovery of
// a dead stream every 2 s, switching sources, and restarting the analysis.
#include "app/application.hpp"
#include "analysis/analysis.hpp"

namespace app {

namespace {

// Adapts the analysis library's realtime analyzer to AnalyzerHandle: it owns the analyzer by value
// and each override forwards to it, so dropping the handle drops the analyzer.
class RealtimeAnalyzerHandle final : public AnalyzerHandle {
public:
    explicit RealtimeAnalyzerHandle(analysis::RealtimeAnalyzer analyzer) : analyzer_(std::move(analyzer)) {}
    void set_gain(float gain) override { analyzer_.set_gain(gain); }
    void set_enabled(bool enabled) override { analyzer_.set_enabled(enabled); }
    void request_stop() override { analyzer_.request_stop(); }
    std::shared_ptr<const analysis::store::FeatureStoreSnapshot> latest_store() const override {
        return analyzer_.latest_store();
    }
    analysis::AnalysisMetricsSnapshot metrics_snapshot() const override { return analyzer_.metrics_snapshot(); }

private:
    analysis::RealtimeAnalyzer analyzer_;
};

}  // namespace

// Copies the start request into the analyzer's options; the sample rate becomes a float (48000
// gives 48000.0f) and the anchor becomes the full-scale sine level. The buffer and requests are
// moved, since the request is taken by value.
std::unique_ptr<AnalyzerHandle> start_realtime_analyzer(AnalyzerStart start) {
    analysis::RealtimeAnalyzerOptions options;
    options.sample_rate = static_cast<float>(start.sample_rate);
    options.gain = start.gain;
    options.enabled = start.enabled;
    options.requests = std::move(start.requests);
    options.scene_analyzer_flag = start.analyzer_flag;
    options.full_scale_sine_spl_db = start.anchor_db;
    return std::make_unique<RealtimeAnalyzerHandle>(
        analysis::RealtimeAnalyzer::with_requests(std::move(start.buffer), std::move(options)));
}

// Builds the next analyzer from the current capture, the active scene's requirements and the
// panel's gain, and records the anchor it starts with. Setting next_health_at_ to now makes the
// next health check sample the new analyzer at once.
void App::restart_analysis(Instant now) {
    const scene::SceneRequirements requirements = scenes_->active_scene().requirements();
    applied_anchor_db_ = gui_.virtual_spl_anchor_db;
    // The GPU rings start over with the new analysis stream.
    if (state_ && state_->gpu) state_->gpu->feature_registry().reset_all(state_->gpu->queue_writer());
    // Without a capture the next analyzer stays empty, so the old one is still retired and no
    // analyzer runs until a capture is installed.
    std::unique_ptr<AnalyzerHandle> next;
    if (audio_capture_) {
        next = services_.analyzer(AnalyzerStart{audio_capture_->buffer(), !occluded_, requirements.requests,
                                                requirements.analyzer_flag, audio_capture_->sample_rate(),
                                                gui_.audio_gain, applied_anchor_db_});
    }
    // The old analyzer is stopped only once the new one runs, and off the main thread.
    retirer_.retire(std::exchange(analyzer_, std::move(next)));
    health_tracker_.reset();
    analysis_health_ = {};
    analysis_started_at_ = now;
    next_health_at_ = now;
}

// The anchor is invalidated only on the first drop of a recovery, so a stream that keeps failing
// does not invalidate it again. Restarting analysis after the capture is retired leaves no
// analyzer running.
void App::drop_capture_for_recovery(const std::string& reason, Instant now) {
    log_->warn("{}; dropping the dead capture and recovering the same source", reason);
    if (!recovering_) invalidate_anchor(StaleReason::CaptureStreamChanged);
    recovering_ = true;
    gui_.capture_status = {CaptureStatus::Kind::Reconnecting, {}};
    retirer_.retire(std::move(audio_capture_));
    restart_analysis(now);
}

// Calls the capture factory directly, so the call blocks until each build returns. Status is read
// first, then a dead stream is dropped, so the retry below may start in the same call; a switch is
// tried only when no recovery is running.
void App::capture_step(Instant now) {
    if (audio_capture_) gui_.capture_status = audio_capture_->status();

    if (audio_capture_ && audio_capture_->rebuild_requested()) {
        const CaptureStatus status = audio_capture_->status();
        const std::string reason =
            status.kind == CaptureStatus::Kind::Failed ? status.message : std::string("Audio capture stream failed");
        drop_capture_for_recovery(reason, now);
    }

    // The next retry time is set before trying, so an attempt at 10 s that fails is tried again at
    // 12 s. The rebuild uses the panel's current selection, so a source picked during recovery is
    // the one rebuilt.
    if (recovering_ && now >= next_capture_retry_at_) {
        next_capture_retry_at_ = now + kCaptureRetryInterval;
        gui_.capture_status = {CaptureStatus::Kind::Reconnecting, {}};
        if (!gui_.selected_audio_source) {
            gui_.capture_status = capture_failed("No audio source is selected");
        } else {
            auto rebuilt = services_.capture(gui_.selected_audio_source, kCaptureRingLength);
            if (!rebuilt) {
                gui_.capture_status = capture_failed(rebuilt.error().full() + " (retrying in 2s)");
                log_->error("Audio capture rebuild failed ({}); retrying in 2s", rebuilt.error().message());
            } else {
                log_->info("Audio capture recovered on '{}'", (*rebuilt)->source().name);
                captured_source_ = (*rebuilt)->source();
                gui_.capture_status = (*rebuilt)->status();
                invalidate_anchor(StaleReason::CaptureStreamChanged);
                retirer_.retire(std::exchange(audio_capture_, std::move(*rebuilt)));
                restart_analysis(now);
                recovering_ = false;
            }
        }
    }

    const auto& selected = gui_.selected_audio_source;
    // A changed identity means the panel picked another source; while recovering, the rebuild
    // above takes the selection instead.
    if (!recovering_ && selected && (!captured_source_ || captured_source_->identity != selected->identity)) {
        log_->info("Switching to audio source: {}", selected->name);
        gui_.capture_status = {CaptureStatus::Kind::Starting, {}};
        auto next = services_.capture(*selected, kCaptureRingLength);
        if (!next) {
            log_->error("Failed to switch audio source: {}", next.error().full());
            gui_.capture_status =
                audio_capture_ ? audio_capture_->status() : capture_failed(next.error().full());
            // Putting the selection back to the captured source stops the same failing switch from
            // being tried again on the next call.
            gui_.selected_audio_source = captured_source_;
        } else {
            invalidate_anchor(StaleReason::CaptureDeviceChanged);
            captured_source_ = *selected;
            gui_.capture_status = (*next)->status();
            // The old capture stops only once the new one runs, and off the main thread.
            retirer_.retire(std::exchange(audio_capture_, std::move(*next)));
            restart_analysis(now);
            recovering_ = false;
        }
    }
}

// Asks for all system audio. A profile run that cannot get live audio ends the event loop and
// skips the analysis restart; otherwise analysis restarts even without a capture, and an
// interactive run enters recovery with its first retry one interval later.
void App::start_first_capture(EventLoop* loop, Instant now) {
    if ((profile_ && !profile_->options.live_audio) || audio_capture_) return;
    auto capture = services_.capture(std::nullopt, kCaptureRingLength);
    if (!capture) {
        log_->error("Failed to start audio capture: {}", capture.error().message());
        gui_.capture_status = capture_failed(capture.error().full());
        if (profile_) {
            log_->error(
                "Profile run requested live audio, but default-output capture could not start; refusing a mislabeled "
                "capture");
            if (loop) loop->exit();
            return;
        }
    } else {
        captured_source_ = (*capture)->source();
        // The panel selection adopts the captured source, so the switch check in capture_step
        // finds nothing to switch.
        gui_.selected_audio_source = captured_source_;
        gui_.capture_status = (*capture)->status();
        if (profile_) log_->info("Profile live-audio capture active: source=\"{}\"", captured_source_->name);
        invalidate_anchor(StaleReason::CaptureStreamChanged);
        audio_capture_ = std::move(*capture);
    }
    restart_analysis(now);
    if (!audio_capture_ && !profile_) {
        recovering_ = true;
        next_capture_retry_at_ = now + kCaptureRetryInterval;
    }
}

}  // namespace app
