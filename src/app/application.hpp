#pragma once
// The application object the event loop drives: it owns the renderer state, the capture
// supervisor, the scenes and everything the windowed modes hold between events. Its owned parts
// are declared in reverse release order (members are destroyed last-declared first).
#include <array>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "analysis/store/snapshot.hpp"
#include "audio/source_monitor.hpp"
#include "app/audio_ports.hpp"
#include "app/capture_supervisor.hpp"
#include "app/event_loop.hpp"
#include "app/gui_input.hpp"
#include "app/listening_calibration.hpp"
#include "app/pacing.hpp"
#include "app/profile.hpp"
#include "app/renderer_start.hpp"
#include "app/shortcuts.hpp"
#include "app/settings_startup.hpp"
#include "app/window.hpp"
#include "app/window_placement.hpp"
#include "calibration.hpp"
#include "diagnostics.hpp"
#include "graphics/overlay.hpp"
#include "graphics/state.hpp"
#include "scene/manager.hpp"
#include "util/log.hpp"

namespace app {

inline constexpr size_t kScopeLength = 8192;
inline constexpr auto kTuningPollInterval = std::chrono::milliseconds(250);

struct AppServices {
    CaptureFactory capture;
    AnalyzerFactory analyzer;
    // Makes the source discovery when the application is built; none: the run follows none.
    std::function<std::unique_ptr<audio::AudioSourceMonitor>(Instant start)> source_monitor;
    // Builds the window and renderer on the first resumed event.
    RendererFactory renderer = start_renderer;
};

class App : public EventHandler {
public:
    // Without `settings` the run keeps no files: defaults, no settings store, system audio selected.
    App(std::optional<ProfileRun> profile, std::unique_ptr<scene::SceneManager> scenes, AppServices services,
        Instant start, std::optional<SettingsStartup> settings = std::nullopt);
    ~App() override;

    void resumed(EventLoop& loop) override;
    void window_event(EventLoop& loop, const WindowEvent& event) override;
    LoopStep about_to_wait(EventLoop& loop) override;
    void exiting(EventLoop& loop) override;

    // The first capture of the run, after the window start-up; `loop` (none in tests) is asked to
    // exit when a profile run's live capture cannot start.
    void start_first_capture(EventLoop* loop, Instant now);
    // The frame routine; `loop` (none in tests) is asked to exit when a profile run ends.
    void frame(EventLoop* loop, Instant now);

    // Read by tests and the settings panel.
    const gui::GuiParams& gui() const { return gui_; }
    gui::GuiParams& gui() { return gui_; }
    const ListeningCalibration& calibration() const { return calibration_; }
    const CaptureSupervisor& capture() const { return capture_; }
    CaptureSupervisor& capture() { return capture_; }
    bool show_gui() const { return show_gui_; }
    float fps_smoothed() const { return fps_smoothed_; }
    float elapsed_seconds() const { return elapsed_seconds_; }
    Instant next_frame_at() const { return next_frame_at_; }
    const std::array<std::vector<float>, 2>& scope() const { return scope_; }
    scene::SceneManager& scenes() { return *scenes_; }
    const std::optional<ProfileRun>& profile() const { return profile_; }
    const RendererState* renderer() const { return state_ ? &*state_ : nullptr; }
    const diagnostics::AppStatus& status() const { return status_; }
    const window_state::WindowState& window_state() const { return placement_.state(); }
    const settings::SettingsStore* settings_store() const { return settings_store_ ? &*settings_store_ : nullptr; }

    // What the user asked in a drawn frame of the panel, carried out by the next frame. A file
    // action waits in one slot: a later one drops one still waiting.
    void take_panel_actions(gui::PanelActions actions);
    // Settings side, on the main thread: the waiting file action, the tuning poll (forced: written
    // now when changed) and the window-state save.
    void handle_settings_requests();
    void persist_tuning_settings(bool forced, Instant now);
    void persist_window_state(bool forced, Instant now);
    // The window's placement changed (outside a profile run): kept, and saved 750 ms after the last change.
    void note_window_geometry(const window_state::WindowGeometry& geometry, Instant now);
    // The settings panel, drawn while the GUI is shown; returns its width in physical pixels.
    graphics::overlay::PanelBuilder panel;

private:
    bool is_profile() const { return profile_.has_value(); }
    void handle_key(EventLoop& loop, const KeyPress& key, bool before_panel);
    void toggle_fullscreen(Instant now);
    void update_refresh_rate();
    void remember_window_state(Instant now);
    void refresh_presets();
    util::Result<std::string> reset_to_defaults();
    void set_occluded(bool occluded, Instant now);
    void invalidate_anchor(StaleReason reason);
    void fill_scope();
    bool panel_consumed_key() const;
    graphics::phosphor::PhosphorControls phosphor_controls() const;
    void draw(EventLoop* loop, const scene::SceneFrame& frame, const analysis::store::FeatureStoreSnapshot& snapshot);

    std::shared_ptr<spdlog::logger> log_;

    // Owned parts, released bottom-up: renderer first, then the capture supervisor (discovery,
    // capture, analyzer, and last the replaced ones it still waits for), ...
    std::optional<ProfileRun> profile_;
    gui::GuiParams gui_;
    ListeningCalibration calibration_;
    std::unique_ptr<scene::SceneManager> scenes_;
    std::array<std::vector<float>, 2> scope_;
    std::shared_ptr<const analysis::store::FeatureStoreSnapshot> silent_store_;
    CaptureSupervisor capture_;
    std::optional<RendererState> state_;

    diagnostics::AppStatus status_;
    util::Result<std::filesystem::path> settings_dir_;
    std::optional<gui::SettingsRequest> settings_request_;
    std::optional<settings::SettingsStore> settings_store_;
    WindowPlacement placement_;
    RendererFactory make_renderer_;
    float applied_gain_ = 1.0f;
    float fps_smoothed_ = 60.0f;
    float elapsed_seconds_ = 0.0f;
    float refresh_hz_ = 60.0f;
    float unfocused_fps_cap_ = 60.0f;
    bool show_gui_ = true;
    bool focused_ = true;
    bool occluded_ = false;
    Instant last_redraw_at_;
    Instant next_frame_at_;
    Instant next_tuning_poll_at_;
};

}  // namespace app
