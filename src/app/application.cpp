/*
 * Implements the handler the event loop drives. The constructor takes the start-up settings, or
 * builds no-files defaults, wraps the GUI, calibration and scenes in the capture supervisor, and
 * leaves the window and renderer for the first resumed event. `resumed` builds the renderer state,
 * checks a profile run's window and then starts the first capture. `window_event` sends shortcuts
 * that act before the panel straight to `handle_key`, forwards every other event to the GUI input,
 * and then reacts to it. `about_to_wait` saves tuning and window state when due, while closing and
 * `exiting` force both saves.
 */
#include "app/application.hpp"

#include <GLFW/glfw3.h>

#include <cstdlib>

#include "app/app.hpp"
#include "app/shortcuts.hpp"
#include "diagnostics.hpp"
#include "version.hpp"

namespace app {

namespace {

// The first line of the fatal report of each renderer stage.
std::string fatal_context(RendererStage stage) {
    // Each stage gets its own first line; the return after the switch covers a value outside the
    // listed enumerators.
    switch (stage) {
        case RendererStage::Window: return "Auralith could not create its window";
        case RendererStage::Gpu:
            return "Auralith could not start its GPU renderer. Update your graphics driver, and check that a Direct3D "
                   "12 or Vulkan capable adapter is available.";
        case RendererStage::Scenes: return "Auralith could not initialize its visualizations";
    }
    return "Auralith could not initialize its visualizations";
}

// The start-up's settings, made those of a run that keeps no files when there are none. The GUI
// parameters are the first member built from them.
gui::GuiParams take_gui(std::optional<SettingsStartup>& settings) {
    // Called from the `gui_` initializer, the first member built from `settings`, so this fills an
    // empty optional before anything else reads it. The constructor body can then use `dir`,
    // `store` and `window_state` without checking, but must not read `gui`, which has been moved
    // out here.
    if (!settings) settings = profile_settings({audio::system_source()});
    return std::move(settings->gui);
}

CaptureMode capture_mode(const std::optional<ProfileRun>& profile) {
    // No profile means interactive; otherwise `live_audio` picks between the two profile modes.
    if (!profile) return CaptureMode::Interactive;
    return profile->options.live_audio ? CaptureMode::ProfileLiveAudio : CaptureMode::ProfileWithoutAudio;
}

}  // namespace

App::App(std::optional<ProfileRun> profile, std::unique_ptr<scene::SceneManager> scenes, AppServices services,
         Instant start, std::optional<SettingsStartup> settings)
    : log_(util::log::get("auralith")),
      profile_(std::move(profile)),
      gui_(take_gui(settings)),
      scenes_(std::move(scenes)),
      scope_{std::vector<float>(kScopeLength, 0.0f), std::vector<float>(kScopeLength, 0.0f)},
      silent_store_(std::make_shared<const analysis::store::FeatureStoreSnapshot>(
          analysis::store::FeatureStoreSnapshot::silent(48000.0f))),
      capture_(std::move(services.capture), std::move(services.analyzer),
               services.source_monitor ? services.source_monitor(start) : nullptr,
               CaptureShell{gui_, calibration_, *scenes_,
                            [this] {
                                // The callback can run before any renderer exists or after a
                                // failed start, so it touches the feature registry only when both
                                // the renderer state and its GPU are present.
                                if (state_ && state_->gpu) {
                                    state_->gpu->feature_registry().reset_all(state_->gpu->queue_writer());
                                }
                            }},
               capture_mode(profile_), start),
      make_renderer_(std::move(services.renderer)),
      show_gui_(profile_ ? profile_->options.gui_shown : true),
      last_redraw_at_(start),
      next_frame_at_(start),
      next_tuning_poll_at_(start) {
    // `settings` is known to hold a value here because `take_gui` filled it. The gain starts as
    // applied so that a change can later be detected against it.
    settings_dir_ = std::move(settings->dir);
    settings_store_ = std::move(settings->store);
    placement_ = WindowPlacement(settings->window_state);
    applied_gain_ = gui_.audio_gain;
}

// Renderer before capture before analyzer: the members are declared so that this is their
// destruction order. The scene manager gives every scene its cleanup when it goes.
App::~App() { state_.reset(); }

void App::resumed(EventLoop& loop) {
    // Once a renderer state exists, later resumed events do nothing.
    if (state_) return;
    const Instant now = Clock::now();
    RendererStart start;
    const std::string version(auralith::VERSION);
    // A profile run gets a fixed size, a title naming its scene, and is shown and focused. An
    // interactive run restores its saved placement within the monitor bounds, including
    // fullscreen.
    if (profile_) {
        start.window.title = "auralith " + version + " profile - " + profile_->options.scene_id;
        start.window.width = profile_->options.width;
        start.window.height = profile_->options.height;
        start.window.fullscreen_on_primary = profile_->options.native_fullscreen;
        start.show_and_focus = true;
    } else {
        start.window = placement_.attributes("auralith " + version + " - Press Tab for controls", monitor_bounds());
        start.restore_fullscreen = placement_.state().fullscreen;
    }

    auto made = make_renderer_(start, loop, *scenes_);
    // A failed start reports the error and asks the loop to exit. `state_` stays empty, so every
    // later window event is ignored.
    if (!made) {
        const RendererStage stage = made.error().stage;
        report_fatal_failure(is_profile(), std::move(made.error().error).context(fatal_context(stage)));
        loop.exit();
        // A failed window or GPU still tries the first capture; failed scenes do not.
        if (stage != RendererStage::Scenes) start_first_capture(&loop, now);
        return;
    }
    if (!profile_) made->window.set_title(diagnostics::window_title(made->adapter_name));
    gui_.gpu_adapter_name = made->adapter_name;
    state_.emplace(std::move(*made));

    update_refresh_rate();
    // Pacing restarts here so that the first frame is due at once, not after the time spent
    // building the renderer.
    next_frame_at_ = Clock::now();

    if (profile_) {
        const auto [w, h] = state_->window.inner_size();
        // A refused window ends the profile run before any capture starts: exit is requested, the
        // window is detached from the loop and the renderer state is dropped.
        if (auto refusal = profile_window_refusal(profile_->options, w, h, refresh_hz_)) {
            log_->error("{}", *refusal);
            loop.exit();
            loop.detach(state_->window.handle());
            state_.reset();
            return;
        }
        // The measurement starts only after the window has passed its check.
        profile_->measurement.start = Clock::now();
        log_->info("{}", warmup_started_line(profile_->options, refresh_hz_, scenes_->active_scene().render_scale()));
    }
    start_first_capture(&loop, Clock::now());
}

void App::start_first_capture(EventLoop* loop, Instant now) {
    // `loop` can be null, as in tests; exit is asked for only when the supervisor reports that the
    // first capture failed.
    if (!capture_.start_first_capture(now) && loop) loop->exit();
}

void App::update_refresh_rate() {
    if (!state_) return;
    const float hz = refresh_rate_hz(monitor_refresh_hz(state_->window.current_monitor()));
    // The rate is logged only when it counts as changed, but it is stored every time.
    if (refresh_rate_changed(refresh_hz_, hz)) log_->info("Detected refresh rate: {:.2f} Hz", hz);
    refresh_hz_ = hz;
}

void App::toggle_fullscreen(Instant now) {
    if (profile_ || !state_) return;
    Window& w = state_->window;
    if (!w.is_fullscreen()) {
        // The windowed state is recorded before the switch, while the window still has its
        // windowed geometry.
        remember_window_state(now);
        w.enter_fullscreen(w.current_monitor());
        placement_.note_fullscreen(true, now);
        log_->info("Fullscreen enabled");
    } else {
        w.leave_fullscreen();
        placement_.note_fullscreen(false, now);
        log_->info("Fullscreen disabled");
    }
    // Makes the next frame due immediately after the mode change.
    next_frame_at_ = now;
}

void App::set_occluded(bool occluded, Instant now) {
    occluded_ = occluded;
    // Analysis is paused while the window is hidden. On showing, both frame times restart from
    // now, so the hidden gap is not treated as a late frame.
    clear_listener_estimate(calibration_);
    capture_.set_analysis_enabled(!occluded);
    if (!occluded) {
        last_redraw_at_ = now;
        next_frame_at_ = now;
    }
}

bool App::panel_consumed_key() const { return state_ && state_->gui_input && state_->gui_input->wants_keyboard(); }

void App::handle_key(EventLoop& loop, const KeyPress& key, bool before_panel) {
    const bool fullscreen = state_ && state_->window.is_fullscreen();
    const Instant now = Clock::now();
    // Before the panel, the shortcut depends on whether this is a profile run; after it, on
    // whether the panel took the keyboard.
    const Shortcut s = before_panel ? shortcut_before_panel(key, fullscreen, is_profile())
                                    : shortcut_after_panel(key, fullscreen, panel_consumed_key());
    switch (s) {
        case Shortcut::None: return;
        case Shortcut::ToggleGui:
            show_gui_ = !show_gui_;
            log_->info("GUI {}", show_gui_ ? "shown" : "hidden");
            return;
        case Shortcut::ToggleFullscreen: toggle_fullscreen(now); return;
        case Shortcut::CaptureFrame:
            if (state_ && state_->gpu) {
                state_->gpu->request_frame_capture(scenes_->active_scene().id(), std::getenv("HOME"),
                                                   std::getenv("XDG_CONFIG_HOME"));
            }
            // A redraw is requested even without a GPU, so the key still produces a frame.
            loop.request_redraw();
            return;
        case Shortcut::Exit: loop.exit(); return;
    }
}

void App::window_event(EventLoop& loop, const WindowEvent& e) {
    if (!state_) return;
    namespace we = window_event;
    const auto* key_event = std::get_if<we::Key>(&e);
    const std::optional<KeyPress> key =
        key_event ? std::optional(KeyPress{key_event->key, key_event->action, key_event->mods}) : std::nullopt;
    // Keys that map to a shortcut before the panel never reach the GUI input.
    if (key && shortcut_before_panel(*key, state_->window.is_fullscreen(), is_profile()) != Shortcut::None) {
        handle_key(loop, *key, true);
        return;
    }
    // Everything else reaches the GUI first.
    if (state_->gui_input) state_->gui_input->forward(e);
    const Instant now = Clock::now();
    if (std::holds_alternative<we::Resized>(e) || std::holds_alternative<we::ScaleFactorChanged>(e)) {
        const auto [width, height] = state_->window.inner_size();
        // The GPU is resized only to a nonzero size; a zero width or height, as when minimized, is
        // skipped.
        if (state_->gpu && width > 0 && height > 0) state_->gpu->resize(width, height);
        remember_window_state(now);
        update_refresh_rate();
    } else if (std::holds_alternative<we::Moved>(e)) {
        remember_window_state(now);
        update_refresh_rate();
        next_frame_at_ = now;
    } else if (std::holds_alternative<we::CloseRequested>(e)) {
        log_->info("Window closed");
        // On close, a waiting file action is carried out first, then tuning and window state are
        // force-saved, and only then is exit requested.
        handle_settings_requests();
        persist_tuning_settings(true, now);
        remember_window_state(now);
        persist_window_state(true, now);
        loop.exit();
    } else if (const auto* focus = std::get_if<we::Focused>(&e)) {
        focused_ = focus->focused;
        next_frame_at_ = now;
    } else if (const auto* occlusion = std::get_if<we::Occluded>(&e)) {
        set_occluded(occlusion->hidden, now);
    } else if (key) {
        handle_key(loop, *key, false);
    } else if (std::holds_alternative<we::RedrawRequested>(e)) {
        frame(&loop, now);
    }
}

LoopStep App::about_to_wait(EventLoop&) {
    const Instant now = Clock::now();
    // While idle, the saves are unforced and happen only when due; the loop step is then decided
    // from focus, occlusion and the next frame time.
    persist_tuning_settings(false, now);
    persist_window_state(false, now);
    return about_to_wait_step({state_.has_value(), is_profile(), occluded_, focused_, now, next_frame_at_});
}

void App::exiting(EventLoop&) {
    const Instant now = Clock::now();
    // Repeats the close path's saves, so an exit not caused by closing the window still writes
    // settings and window state.
    handle_settings_requests();
    persist_tuning_settings(true, now);
    remember_window_state(now);
    persist_window_state(true, now);
}

}  // namespace app
