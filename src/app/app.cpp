#include "app/app.hpp"

#include <cstdio>

#include "app/application.hpp"
#include "app/event_loop.hpp"
#include "app/layout_report.hpp"
#include "app/live_capture.hpp"
#include "app/lock.hpp"
#include "app/settings_startup.hpp"
#include "diagnostics.hpp"
#include "gui/panel.hpp"
#include "settings/files.hpp"
#include "util/log.hpp"
#include "util/text.hpp"
#include "version.hpp"

namespace app {

util::Result<void> run_windowed(std::optional<ProfileOptions> options) {
    const auto log = util::log::get("auralith");
    log->info("Starting auralith {}", auralith::VERSION);
    using gui_instance::platform::GuiInstanceLock;
    auto lock = GuiInstanceLock::acquire();
    if (!lock) return std::unexpected(gui_instance::platform::startup_error(std::move(lock.error())));
    // The settings folder has a lock of its own: a copy started with another runtime directory
    // would otherwise write the same settings and window state. A profile run writes neither.
    std::optional<GuiInstanceLock> settings_lock;
    if (!options) {
        if (auto dir = settings::config_dir()) {
            auto taken = GuiInstanceLock::acquire_for_settings(*dir);
            if (taken) {
                settings_lock = std::move(*taken);
            } else if (taken.error().kind == gui_instance::platform::LockFailure::Busy) {
                return std::unexpected(gui_instance::platform::startup_error(std::move(taken.error())));
            } else {
                // A folder that cannot hold the lock cannot take settings either; saving will say so.
                log->warn("Could not lock the settings folder: {}", taken.error().error.full());
            }
        }
    }

    auto loop = EventLoop::create();
    if (!loop) return std::unexpected(std::move(loop.error()));

    auto scenes = std::make_unique<scene::SceneManager>();
    std::optional<ProfileRun> profile;
    if (options) {
        const auto index = scenes->index_of(options->scene_id);
        if (!index) {
            std::string ids;
            for (const auto& s : scenes->scenes()) ids += (ids.empty() ? "" : ", ") + std::string(s->id());
            return util::fail("unknown profile scene " + util::debug_string(options->scene_id) + "; available scene ids: " + ids);
        }
        scenes->set_active(*index);
        if (options->render_scale && !scenes->active_scene().set_render_scale(*options->render_scale)) {
            return util::fail("profile scene " + util::debug_string(options->scene_id) + " does not support --render-scale");
        }
        profile = ProfileRun{*options, {}};
    }
    // The panel lists every source from the start; a profile run reads and writes no settings,
    // window state or presets.
    std::vector<audio::AudioSourceInfo> sources = audio::list_audio_sources_retaining(std::nullopt);
    SettingsStartup startup = profile ? profile_settings(std::move(sources))
                                      : load_settings(settings::config_dir(), std::move(sources), *scenes);
    AppServices services{live_capture_factory(), start_realtime_analyzer,
                         [](Instant start) { return std::make_unique<audio::AudioSourceMonitor>(start); }};

    {
        App app(std::move(profile), std::move(scenes), std::move(services), Clock::now(), std::move(startup));
        app.panel = [&app, layout = LayoutReport::from_environment()](ImGuiContext& gui) mutable {
            gui::PanelFrame drawn = gui::build_gui(gui, app.scenes(), app.gui(), app.calibration().status,
                                                   app.capture().analysis_health(), app.fps_smoothed());
            app.take_panel_actions(std::move(drawn.actions));
            layout.after_panel();
            return drawn.width_px;
        };
        loop->run(app);
        // The lock is held until capture and analysis are torn down with the application.
    }
    if (settings_lock) settings_lock->release();
    lock->release();
    return {};
}

void report_fatal_failure(bool is_profile_run, const util::Error& error) {
    util::log::get("auralith")->error("{}", error.full());
    if (is_profile_run) return;  // the log line already reached standard error
    // The exit path never fails on its own output.
    const std::string text = "Auralith\n\n" + diagnostics::fatal_message(error, diagnostics::log_path()) + "\n";
    std::fwrite(text.data(), 1, text.size(), stderr);
    std::fflush(stderr);
}

}  // namespace app
