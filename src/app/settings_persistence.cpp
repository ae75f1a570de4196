// Keeping the files in step with memory: the panel's queued file actions, the tuning polls that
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

void App::refresh_presets() {
    std::vector<settings::PresetEntry> listed;
    const auto dir = presets_path(settings_dir_);
    auto read = dir ? settings::list_presets_in(*dir) : std::unexpected(dir.error());
    if (read) {
        listed = std::move(*read);
    } else {
        log_->warn("Could not list tuning presets: {}", read.error().full());
    }
    const auto same = [&](const settings::PresetEntry& e) { return e.path == *gui_.selected_preset; };
    if (gui_.selected_preset && std::none_of(listed.begin(), listed.end(), same)) gui_.selected_preset.reset();
    gui_.presets = std::move(listed);
}

util::Result<std::string> App::reset_to_defaults() {
    gui_.set_tuning(gui::GuiSettings{});
    const std::vector<std::string> refused = scenes_->reset_settings();
    if (const auto chroma = scenes_->index_of(scene::kDefaultSceneId)) scenes_->active = *chroma;
    gui_.reset_calibration_requested = true;
    util::Result<void> cleared;
    if (settings_store_) cleared = settings_store_->clear();
    gui_.settings_notice.reset();
    if (!cleared) return std::unexpected(std::move(cleared.error()));
    return reset_status(refused);
}

void App::handle_settings_requests() {
    auto request = gui_.take_request();
    if (!request) return;
    const auto dir = presets_path(settings_dir_);
    const util::Result<std::string> outcome = std::visit(
        Overloaded{
            [&](const gui::ResetRequest&) { return reset_to_defaults(); },
            [&](const gui::SaveRequest& r) -> util::Result<std::string> {
                if (!dir) return std::unexpected(dir.error());
                const auto doc = settings::PersistentSettings::capture(gui_.tuning(), *scenes_);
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
                const std::string label = settings::preset_label(gui_.presets, r.path);
                if (!dir) return std::unexpected(dir.error());
                auto preset = settings::read_preset_in(*dir, r.path);
                if (!preset) return std::unexpected(std::move(preset.error()));
                gui::GuiSettings tuning;
                const std::vector<std::string> not_applied = preset->settings.apply(tuning, *scenes_);
                gui_.set_tuning(tuning);
                return load_status(label, not_applied);
            },
            [&](const gui::DeleteRequest& r) -> util::Result<std::string> {
                const std::string label = settings::preset_label(gui_.presets, r.path);
                if (!dir) return std::unexpected(dir.error());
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

void App::persist_tuning_settings(bool forced, Instant now) {
    if (!settings_store_) return;
    if (!forced && now < next_tuning_poll_at_) return;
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
    if (const auto pos = w.outer_position()) geometry.outer_position = std::pair<int32_t, int32_t>(*pos);
    note_window_geometry(geometry, now);
}

void App::note_window_geometry(const window_state::WindowGeometry& geometry, Instant now) {
    if (profile_) return;
    window_state_.update_from_window(geometry);
    window_state_dirty_ = true;
    window_state_save_at_ = now + kWindowStateSaveDelay;
}

void App::persist_window_state(bool forced, Instant now) {
    if (profile_ || !window_state_dirty_) return;
    if (!forced && window_state_save_at_ && now < *window_state_save_at_) return;
    const auto path = window_state::state_path_in(settings_dir_);
    auto saved = path ? window_state_.save_to(*path) : path;
    if (saved) {
        log_->debug("Saved window state to {}", saved->string());
        window_state_dirty_ = false;
        window_state_save_at_.reset();
    } else {
        log_->warn("Could not save window state: {}", saved.error().full());
        window_state_save_at_ = now + kWindowStateRetryDelay;
    }
}

}  // namespace app
