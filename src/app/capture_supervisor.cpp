/*
 * Implements the supervisor and the realtime analyzer factory. Each step follows source discovery,
 * then capture_step retires a build that a newer selection replaced, takes in a finished one by
 * its purpose, drops a dead stream and launches at most one new build. New or dropped captures and
 * active scene changes go through restart_analysis, which makes the next analyzer from the current
 * capture and scene. Replaced captures, builds and analyzers go to retirer_.
 */
#include "app/capture_supervisor.hpp"

#include "analysis/analysis.hpp"

namespace app {

namespace {

// Adapts the analysis library's realtime analyzer to AnalyzerHandle by owning it and forwarding
// each call.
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

// Maps the request onto the analyzer options, the anchor becoming the full-scale sine level.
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

// The timers start at the given instant, so health is sampled and a retry is allowed on the first
// frame. Taking the scene change here keeps the first step from restarting analysis for the scene
// that start-up chose.
CaptureSupervisor::CaptureSupervisor(CaptureFactory capture, AnalyzerFactory analyzer,
                                     std::unique_ptr<audio::AudioSourceMonitor> monitor, CaptureShell shell,
                                     CaptureMode mode, Instant start)
    : make_capture_(std::move(capture)),
      make_analyzer_(std::move(analyzer)),
      shell_(std::move(shell)),
      mode_(mode),
      log_(util::log::get("auralith")),
      monitor_(std::move(monitor)),
      applied_anchor_db_(shell_.calibration.status.virtual_spl_anchor_db),
      analysis_started_at_(start),
      next_health_at_(start),
      next_capture_retry_at_(start) {
    // The first analysis starts with whatever scene start-up chose.
    shell_.scenes.take_active_change();
}

// A pending build goes to the retirer, which joins its thread, rather than being destroyed here.
CaptureSupervisor::~CaptureSupervisor() {
    retirer_.retire(std::move(start_));
    monitor_.reset();
    capture_.reset();
    analyzer_.reset();
}

void CaptureSupervisor::invalidate_anchor(StaleReason reason) {
    app::invalidate_anchor(shell_.calibration, reason);
}

// Kept so that analyzers made later by restart_analysis start in the same state.
void CaptureSupervisor::set_analysis_enabled(bool enabled) {
    analysis_enabled_ = enabled;
    if (analyzer_) analyzer_->set_enabled(enabled);
}

// Without a capture no analyzer is made and the old one is still retired. Setting next_health_at_
// to now makes update_analysis sample the new one at once.
void CaptureSupervisor::restart_analysis(Instant now) {
    const scene::SceneRequirements requirements = shell_.scenes.active_scene().requirements();
    const gui::GuiParams& gui = shell_.gui;
    applied_anchor_db_ = shell_.calibration.status.virtual_spl_anchor_db;
    // The GPU rings start over with the new analysis stream.
    if (shell_.reset_feature_streams) shell_.reset_feature_streams();
    std::unique_ptr<AnalyzerHandle> next;
    if (capture_) {
        next = make_analyzer_(AnalyzerStart{capture_->buffer(), analysis_enabled_, requirements.requests,
                                            requirements.analyzer_flag, capture_->sample_rate(), gui.audio_gain,
                                            applied_anchor_db_});
    }
    // The old analyzer is stopped only once the new one runs, and off the main thread.
    retirer_.retire(std::exchange(analyzer_, std::move(next)));
    health_tracker_.reset();
    analysis_health_ = {};
    analysis_started_at_ = now;
    next_health_at_ = now;
}

// The anchor is invalidated only when a recovery begins, not on each further drop. The retry timer
// is left as it was, so a rebuild may launch in the same capture_step once its time has passed.
void CaptureSupervisor::drop_capture_for_recovery(const std::string& reason, Instant now) {
    log_->warn("{}; dropping the dead capture and recovering the same source", reason);
    if (!recovering_) invalidate_anchor(StaleReason::CaptureStreamChanged);
    recovering_ = true;
    shell_.gui.capture_status = {CaptureStatus::Kind::Reconnecting, {}};
    retirer_.retire(std::move(capture_));
    restart_analysis(now);
}

// An empty poll result means there is no new list. Only a selection that is the captured source
// matters here: the same capture target takes the refreshed record, and a changed one drops the
// capture unless a recovery is already running.
void CaptureSupervisor::follow_source_discovery(Instant now) {
    if (!monitor_) return;
    gui::GuiParams& gui = shell_.gui;
    std::optional<audio::AudioSourceIdentity> selected;
    if (gui.selected_audio_source) selected = gui.selected_audio_source->identity;
    auto sources = monitor_->poll(now, selected);
    if (!sources) return;
    gui.refresh_audio_sources(std::move(*sources));
    if (!gui.selected_audio_source || !captured_source_ ||
        !(captured_source_->identity == gui.selected_audio_source->identity)) {
        return;
    }
    if (captured_source_->has_same_capture_target(*gui.selected_audio_source)) {
        // Same target: the name and process list follow discovery.
        captured_source_ = gui.selected_audio_source;
    } else if (!recovering_) {
        drop_capture_for_recovery("The selected audio source disappeared or changed process identity", now);
    }
}

// Stores the panel selection at launch for drop_superseded_start; the shown callers launch only
// when no build is pending.
void CaptureSupervisor::launch(CaptureStart::Purpose purpose, const std::optional<SourceInfo>& source) {
    start_ = std::make_unique<CaptureStart>(make_capture_, source, kCaptureRingLength, purpose,
                                            shell_.gui.selected_audio_source);
}

namespace {

// Two empty selections compare equal.
std::optional<audio::AudioSourceIdentity> identity_of(const std::optional<SourceInfo>& source) {
    if (!source) return std::nullopt;
    return source->identity;
}

}  // namespace

// Example: a Switch build for A runs and the panel now shows B, so the build is retired and the
// switch check later in this capture_step launches B. A First build is kept while the panel stays
// empty. A rebuild's retry moves to now, so recovery relaunches at once with the new selection.
void CaptureSupervisor::drop_superseded_start(Instant now) {
    const auto& selected = shell_.gui.selected_audio_source;
    if (!start_ || identity_of(selected) == identity_of(start_->selection())) return;
    // The first capture is for whatever is selected once it runs; only a choice replaces it.
    if (start_->purpose() == CaptureStart::Purpose::First && !selected) return;
    log_->info("Audio capture start for '{}' replaced by a newer selection",
               start_->selection() ? start_->selection()->name : std::string("All System Audio"));
    // A rebuild is tried again at once with the new selection.
    if (start_->purpose() == CaptureStart::Purpose::Rebuild) next_capture_retry_at_ = now;
    retirer_.retire(std::move(start_));
}

// Purpose and selection are read before start_ goes to the retirer; a Switch build always had a
// selection.
bool CaptureSupervisor::finish_start(Instant now) {
    if (!start_ || !start_->done()) return true;
    auto capture = start_->take();
    const CaptureStart::Purpose purpose = start_->purpose();
    const std::optional<SourceInfo> selected = start_->selection();
    // The thread has ended; joining it is no wait, but it goes with the other replaced objects.
    retirer_.retire(std::move(start_));
    switch (purpose) {
        case CaptureStart::Purpose::First: return take_first(std::move(capture), now);
        case CaptureStart::Purpose::Switch: take_switch(std::move(capture), *selected, now); break;
        case CaptureStart::Purpose::Rebuild: take_rebuild(std::move(capture), now); break;
    }
    return true;
}

// The retry time was fixed at launch, so a build launched at 10 s that fails at 11.5 s is retried
// at 12 s.
void CaptureSupervisor::take_rebuild(util::Result<std::unique_ptr<CaptureHandle>> rebuilt, Instant now) {
    gui::GuiParams& gui = shell_.gui;
    if (!rebuilt) {
        gui.capture_status = capture_failed(rebuilt.error().full() + " (retrying in 2s)");
        log_->error("Audio capture rebuild failed ({}); retrying in 2s", rebuilt.error().message());
        return;
    }
    log_->info("Audio capture recovered on '{}'", (*rebuilt)->source().name);
    captured_source_ = (*rebuilt)->source();
    gui.capture_status = (*rebuilt)->status();
    invalidate_anchor(StaleReason::CaptureStreamChanged);
    retirer_.retire(std::exchange(capture_, std::move(*rebuilt)));
    restart_analysis(now);
    recovering_ = false;
}

// Installs the source recorded at launch. On failure the selection reverts to the captured source,
// so the switch is not relaunched on the next step.
void CaptureSupervisor::take_switch(util::Result<std::unique_ptr<CaptureHandle>> next, const SourceInfo& selected,
                                    Instant now) {
    gui::GuiParams& gui = shell_.gui;
    if (!next) {
        log_->error("Failed to switch audio source: {}", next.error().full());
        gui.capture_status = capture_ ? capture_->status() : capture_failed(next.error().full());
        gui.selected_audio_source = captured_source_;
        return;
    }
    invalidate_anchor(StaleReason::CaptureDeviceChanged);
    captured_source_ = selected;
    gui.capture_status = (*next)->status();
    // The old capture stops only once the new one runs, and off the main thread.
    retirer_.retire(std::exchange(capture_, std::move(*next)));
    restart_analysis(now);
    recovering_ = false;
}

// Superseded builds go first, so a replaced request's capture is never installed; a pending
// build's Starting or Reconnecting status then overrides the live capture's.
void CaptureSupervisor::capture_step(Instant now) {
    gui::GuiParams& gui = shell_.gui;
    drop_superseded_start(now);
    finish_start(now);
    if (capture_) gui.capture_status = capture_->status();
    if (start_) {
        const bool rebuild = start_->purpose() == CaptureStart::Purpose::Rebuild;
        gui.capture_status = {rebuild ? CaptureStatus::Kind::Reconnecting : CaptureStatus::Kind::Starting, {}};
    }

    if (capture_ && capture_->rebuild_requested()) {
        const CaptureStatus status = capture_->status();
        const std::string reason =
            status.kind == CaptureStatus::Kind::Failed ? status.message : std::string("Audio capture stream failed");
        drop_capture_for_recovery(reason, now);
    }

    // A retry waits for any pending build; its next time is set before launching.
    if (recovering_ && !start_ && now >= next_capture_retry_at_) {
        next_capture_retry_at_ = now + kCaptureRetryInterval;
        gui.capture_status = {CaptureStatus::Kind::Reconnecting, {}};
        if (!gui.selected_audio_source) {
            gui.capture_status = capture_failed("No audio source is selected");
        } else {
            launch(CaptureStart::Purpose::Rebuild, gui.selected_audio_source);
        }
    }

    const auto& selected = gui.selected_audio_source;
    if (!recovering_ && !start_ && selected && (!captured_source_ || captured_source_->identity != selected->identity)) {
        log_->info("Switching to audio source: {}", selected->name);
        gui.capture_status = {CaptureStatus::Kind::Starting, {}};
        launch(CaptureStart::Purpose::Switch, *selected);
    }
}

// Discovery runs first so the capture step sees the refreshed selection; scene changes restart
// analysis in every mode.
void CaptureSupervisor::step(Instant now) {
    follow_source_discovery(now);
    if (mode_ != CaptureMode::ProfileWithoutAudio) capture_step(now);
    // A new active scene needs its own requests analysed.
    if (shell_.scenes.take_active_change()) restart_analysis(now);
}

// Health uses seconds since the analysis started: an analysis restarted at 5.0 s and sampled at
// 5.3 s gives 0.3. Without an analyzer the next one is sampled at once.
void CaptureSupervisor::update_analysis(Instant now) {
    if (analyzer_) {
        analyzer_->set_gain(shell_.gui.audio_gain);
        if (now >= next_health_at_) {
            analysis_health_ = health_tracker_.update(analyzer_->metrics_snapshot(),
                                                      std::chrono::duration<double>(now - analysis_started_at_).count());
            next_health_at_ = now + kHealthInterval;
        }
    } else {
        health_tracker_.reset();
        next_health_at_ = now;
        analysis_health_ = {};
    }
}

// A profile run with live audio blocks until the build ends, so its failure returns false here.
bool CaptureSupervisor::start_first_capture(Instant now) {
    if (mode_ == CaptureMode::ProfileWithoutAudio || capture_ || start_) return true;
    shell_.gui.capture_status = {CaptureStatus::Kind::Starting, {}};
    launch(CaptureStart::Purpose::First, std::nullopt);
    if (mode_ != CaptureMode::ProfileLiveAudio) return true;
    // A profile run measures live audio or nothing: it waits for the answer.
    start_->wait();
    return finish_start(now);
}

// On success the selection adopts the captured source, so no switch follows. An interactive
// failure enters recovery one interval later; a profile failure returns false before restarting
// analysis.
bool CaptureSupervisor::take_first(util::Result<std::unique_ptr<CaptureHandle>> capture, Instant now) {
    const bool profile = mode_ == CaptureMode::ProfileLiveAudio;
    gui::GuiParams& gui = shell_.gui;
    if (!capture) {
        log_->error("Failed to start audio capture: {}", capture.error().message());
        gui.capture_status = capture_failed(capture.error().full());
        if (profile) {
            log_->error(
                "Profile run requested live audio, but default-output capture could not start; refusing a mislabeled "
                "capture");
            return false;
        }
    } else {
        captured_source_ = (*capture)->source();
        gui.selected_audio_source = captured_source_;
        gui.capture_status = (*capture)->status();
        if (profile) log_->info("Profile live-audio capture active: source=\"{}\"", captured_source_->name);
        invalidate_anchor(StaleReason::CaptureStreamChanged);
        capture_ = std::move(*capture);
    }
    restart_analysis(now);
    if (!capture_ && !profile) {
        recovering_ = true;
        next_capture_retry_at_ = now + kCaptureRetryInterval;
    }
    return true;
}

}  // namespace app
