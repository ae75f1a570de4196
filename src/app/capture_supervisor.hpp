#pragma once
// One live capture of the selected source and one analyzer fed by it, kept in step once a frame:
// source discovery is followed, the capture's status shown, a dead stream rebuilt every 2 s, a
// newly selected source switched to, and the analysis restarted whenever the capture, the active
// scene or the anchor changes. Captures are built on a thread of their own (CaptureStart): the
// frame takes the result in once it is there, and the panel shows the capture starting meanwhile.
// At most one build runs; a selection made while it runs is a newer request that retires it.
// Replaced captures, builds and analyzers are dropped off the main thread. Main thread only.
#include <chrono>
#include <functional>
#include <memory>
#include <optional>
#include <string>

#include "analysis/health.hpp"
#include "app/audio_ports.hpp"
#include "app/capture_start.hpp"
#include "app/listening_calibration.hpp"
#include "app/pacing.hpp"
#include "app/retirer.hpp"
#include "audio/source_monitor.hpp"
#include "gui/params.hpp"
#include "scene/manager.hpp"
#include "util/log.hpp"

namespace app {

inline constexpr auto kCaptureRetryInterval = std::chrono::seconds(2);
inline constexpr auto kHealthInterval = std::chrono::milliseconds(250);

// Which captures a run makes: a profile run without live audio never builds one, and a profile
// run whose live capture cannot start ends instead of retrying.
enum class CaptureMode : uint8_t { Interactive, ProfileLiveAudio, ProfileWithoutAudio };

// What the supervisor shares with the rest of the shell. The panel's parameters carry the
// selection, the capture status and the gain; the calibration holds the anchor, which a new capture
// invalidates; the active scene's requests are what the analysis computes.
struct CaptureShell {
    gui::GuiParams& gui;
    ListeningCalibration& calibration;
    scene::SceneManager& scenes;
    // The GPU feature rings start over with each new analysis (none without a renderer).
    std::function<void()> reset_feature_streams;
};

class CaptureSupervisor {
public:
    // `monitor` is the source discovery to follow (none: the list never changes).
    CaptureSupervisor(CaptureFactory capture, AnalyzerFactory analyzer,
                      std::unique_ptr<audio::AudioSourceMonitor> monitor, CaptureShell shell, CaptureMode mode,
                      Instant start);
    // The monitor, the capture, then the analyzer; the retired ones are waited for last.
    ~CaptureSupervisor();
    CaptureSupervisor(const CaptureSupervisor&) = delete;
    CaptureSupervisor& operator=(const CaptureSupervisor&) = delete;

    // The first capture of the run, after the window start-up: its build starts and the frames
    // take it in. A profile run that asked for live audio waits for it instead, and gets false
    // when none could start: the run has to end.
    bool start_first_capture(Instant now);
    // One frame's share: discovery, capture status, recovery and source switch, then a new active
    // scene's requests.
    void step(Instant now);
    // After the calibration step: the gain reaches the analyzer, its health is sampled every 250 ms.
    void update_analysis(Instant now);

    void restart_analysis(Instant now);
    void drop_capture_for_recovery(const std::string& reason, Instant now);
    // Hidden windows analyse nothing.
    void set_analysis_enabled(bool enabled);

    const CaptureHandle* capture() const { return capture_.get(); }
    const AnalyzerHandle* analyzer() const { return analyzer_.get(); }
    const std::optional<SourceInfo>& captured_source() const { return captured_source_; }
    bool recovering() const { return recovering_; }
    Instant next_capture_retry_at() const { return next_capture_retry_at_; }
    // The anchor the analyzer was started with.
    float applied_anchor_db() const { return applied_anchor_db_; }
    const analysis::AnalysisHealthSnapshot& analysis_health() const { return analysis_health_; }

    // A capture is being built.
    bool start_pending() const { return start_ != nullptr; }
    // Tests: waits until the pending build (if any) has ended; the next step takes it in.
    void wait_for_start() const {
        if (start_) start_->wait();
    }

    // Waits until replaced captures and analyzers are dropped.
    void drain_retired() { retirer_.drain(); }
    void set_source_monitor(std::unique_ptr<audio::AudioSourceMonitor> monitor) { monitor_ = std::move(monitor); }

private:
    void follow_source_discovery(Instant now);
    void capture_step(Instant now);
    void launch(CaptureStart::Purpose purpose, const std::optional<SourceInfo>& source);
    // Retires a build whose request a newer selection replaced.
    void drop_superseded_start(Instant now);
    // Takes in a build that has ended. False when a profile run's live capture could not start.
    bool finish_start(Instant now);
    bool take_first(util::Result<std::unique_ptr<CaptureHandle>> capture, Instant now);
    void take_switch(util::Result<std::unique_ptr<CaptureHandle>> capture, const SourceInfo& selected, Instant now);
    void take_rebuild(util::Result<std::unique_ptr<CaptureHandle>> capture, Instant now);
    void invalidate_anchor(StaleReason reason);

    CaptureFactory make_capture_;
    AnalyzerFactory make_analyzer_;
    CaptureShell shell_;
    CaptureMode mode_;
    std::shared_ptr<spdlog::logger> log_;

    Retirer retirer_;  // declared first, gone last: waits for every replaced capture and analyzer
    std::unique_ptr<AnalyzerHandle> analyzer_;
    std::unique_ptr<CaptureHandle> capture_;
    std::unique_ptr<audio::AudioSourceMonitor> monitor_;
    std::unique_ptr<CaptureStart> start_;  // the capture being built, if any
    std::optional<SourceInfo> captured_source_;
    analysis::AnalysisHealthTracker health_tracker_;
    analysis::AnalysisHealthSnapshot analysis_health_;
    float applied_anchor_db_;
    bool analysis_enabled_ = true;
    bool recovering_ = false;
    Instant analysis_started_at_;
    Instant next_health_at_;
    Instant next_capture_retry_at_;
};

}  // namespace app
