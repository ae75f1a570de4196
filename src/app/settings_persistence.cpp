// Keeping the files in step with memory: the file actions the panel asks for, the tuning polls that
// feed the settings store, and the debounced window-state saves.
#include "app/application.hpp"
#include "app/settings_requests.hpp"
#include "settings/presets.hpp"

namespace app {

namespace {

template <class... F>
struct Overloaded : F... {
    using F::operator()...;
};

}  // namespace

// Re-reads the preset folder into the panel's list. A missing presets directory or a failed
// listing leaves the list empty and logs a warning instead of failing. The selection is dropped
// when its path is no longer listed, so the panel never points at a preset it does not show.
void App::refresh_presets() {
    std::vector<settings::PresetEntry> listed;
    const auto dir = settings::presets_dir(settings_dir_);
    // The directory's error is carried into the listing's result type, so both failures reach the
    // one warning below.
    auto read = dir ? settings::list_presets_in(*dir) : std::unexpected(dir.error());
    if (read) {
        listed = std::move(*read);
    } else {
        log_->warn("Could not list tuning presets: {}", read.error().full());
    }
    // Dereferences the selection; it is only called after the check on the next line has found
    // one.
    const auto same = [&](const settings::PresetEntry& e) { return e.path == *gui_.selected_preset; };
    if (gui_.selected_preset && std::none_of(listed.begin(), listed.end(), same)) gui_.selected_preset.reset();
    gui_.presets = std::move(listed);
}

// The in-memory reset always happens: GUI tuning, every scene's settings, the default scene (when
// it exists) and a calibration reset request. Only then is the store cleared, so a failed clear
// turns the status into an error while the controls are already back at their defaults.
util::Result<std::string> App::reset_to_defaults() {
    gui_.set_tuning(gui::GuiSettings{});
    const std::vector<std::string> refused = scenes_->reset_settings();
    if (const auto chroma = scenes_->index_of(scene::kDefaultSceneId)) scenes_->set_active(*chroma);
    calibration_.asked.reset = true;
    util::Result<void> cleared;
    // Without a store, `cleared` keeps its default-constructed value, which for an expected-style
    // result is success, so the reset still reports its normal status.
    if (settings_store_) cleared = settings_store_->clear();
    gui_.settings_notice.reset();
    if (!cleared) return std::unexpected(std::move(cleared.error()));
    return reset_status(refused);
}

// A new settings request replaces any pending one. Calibration asks are ORed in, so an ask not yet
// acted on survives later frames that do not repeat it.
void App::take_panel_actions(gui::PanelActions actions) {
    if (actions.settings_request) settings_request_ = std::move(actions.settings_request);
    calibration_.asked.apply_estimate = calibration_.asked.apply_estimate || actions.calibration.apply_estimate;
    calibration_.asked.reset = calibration_.asked.reset || actions.calibration.reset;
}

// The pending request is taken and its slot cleared, so each request runs once. The presets
// directory is resolved once for all branches. Reset does not need it. Whatever the outcome,
// success text or error, it becomes the panel's preset status and a log line.
void App::handle_settings_requests() {
    auto request = std::exchange(settings_request_, std::nullopt);
    if (!request) return;
    const auto dir = settings::presets_dir(settings_dir_);
    const util::Result<std::string> outcome = std::visit(
        Overloaded{
            [&](const gui::ResetRequest&) { return reset_to_defaults(); },
            [&](const gui::SaveRequest& r) -> util::Result<std::string> {
                if (!dir) return std::unexpected(dir.error());
                const auto doc = settings::PersistentSettings::capture(gui_.tuning(), *scenes_);
                // The list is re-read after a failed save as well as after a successful one.
                auto saved = settings::save_preset_in(*dir, r.name, doc, r.replace);
                if (!saved) {
                    refresh_presets();
                    return std::unexpected(std::move(saved.error()));
                }
                gui_.selected_preset = saved->path;
                gui_.preset_name.clear();
                refresh_presets();
                return save_status(saved->name);
            },
            [&](const gui::LoadRequest& r) -> util::Result<std::string> {
                // The label is looked up in the current list first. A delete then removes the
                // entry through refresh_presets, and the label would otherwise be lost.
                const std::string label = settings::preset_label(gui_.presets, r.path);
                if (!dir) return std::unexpected(dir.error());
                auto preset = settings::read_preset_in(*dir, r.path);
                if (!preset) return std::unexpected(std::move(preset.error()));
                // The preset is applied onto fresh default settings, not onto the current tuning.
                gui::GuiSettings tuning;
                const std::vector<std::string> not_applied = preset->settings.apply(tuning, *scenes_);
                gui_.set_tuning(tuning);
                return load_status(label, not_applied);
            },
            [&](const gui::DeleteRequest& r) -> util::Result<std::string> {
                const std::string label = settings::preset_label(gui_.presets, r.path);
                if (!dir) return std::unexpected(dir.error());
                // A file that was already gone is still a success, with its own status line.
                auto existed = settings::delete_preset_in(*dir, r.path);
                if (!existed) return std::unexpected(std::move(existed.error()));
                if (gui_.selected_preset && *gui_.selected_preset == r.path) gui_.selected_preset.reset();
                refresh_presets();
                return delete_status(label, *existed);
            },
        },
        *request);
    if (outcome) {
        log_->info("{}", *outcome);
        gui_.preset_status = *outcome;
    } else {
        log_->warn("Settings request failed: {}", outcome.error().full());
        gui_.preset_status = failed_status(outcome.error());
    }
}

// Unless forced, this runs at most once per kTuningPollInterval. A forced call writes through
// flush; a poll hands the document and `now` to update. `written` tells whether anything was
// written; the notice is cleared only by a successful write, so a failure's notice stays until a
// later write succeeds.
void App::persist_tuning_settings(bool forced, Instant now) {
    if (!settings_store_) return;
    if (!forced && now < next_tuning_poll_at_) return;
    // The next poll time moves forward even when the write fails, so a failing disk is retried at
    // the poll rate, not every frame.
    next_tuning_poll_at_ = now + kTuningPollInterval;
    auto doc = settings::PersistentSettings::capture(gui_.tuning(), *scenes_);
    const auto written =
        forced ? settings_store_->flush(std::move(doc)) : settings_store_->update(std::move(doc), now);
    if (!written) {
        log_->warn("Could not save tuning settings: {}", written.error().full());
        gui_.settings_notice = "Tuning changes are in memory but could not be saved; Auralith will retry.";
    } else if (*written) {
        log_->debug("Saved tuning settings to {}", settings_store_->path().string());
        gui_.settings_notice.reset();
    }
}

// Skipped in profile runs and while no renderer state (and so no window) exists.
void App::remember_window_state(Instant now) {
    if (profile_ || !state_) return;
    const Window& w = state_->window;
    window_state::WindowGeometry geometry;
    geometry.fullscreen = w.is_fullscreen();
    geometry.maximized = w.is_maximized();
    geometry.minimized = w.is_minimized();
    const auto [width, height] = w.inner_size();
    geometry.content_width = width;
    geometry.content_height = height;
    // When the position cannot be read, outer_position stays unset in the geometry.
    if (const auto pos = w.outer_position()) geometry.outer_position = std::pair<int32_t, int32_t>(*pos);
    note_window_geometry(geometry, now);
}

void App::note_window_geometry(const window_state::WindowGeometry& geometry, Instant now) {
    if (profile_) return;
    placement_.note(geometry, now);
}

void App::persist_window_state(bool forced, Instant now) {
    if (profile_) return;
    placement_.save_if_due(forced, now, settings_dir_, *log_);
}

}  // namespace app
