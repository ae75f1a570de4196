/*
 * Prepares the settings a run starts with. A profile run gets defaults, no store and persistence
 * off. Otherwise the window state is read first. When the folder is known, left-over temporaries
 * are removed, settings.json is loaded and applied, and the store and preset list are set up. Each
 * failure turns into a notice and a log warning, never an error. Only a newer file version
 * disables saving.
 */
#include "app/settings_startup.hpp"

#include "settings/document.hpp"
#include "settings/files.hpp"
#include "settings/presets.hpp"
#include "util/log.hpp"

namespace app {

namespace fs = std::filesystem;

// A directory error passes through unchanged; otherwise "presets" is appended.
util::Result<fs::path> presets_path(const util::Result<fs::path>& dir) {
    if (!dir) return std::unexpected(dir.error());
    return *dir / "presets";
}

SettingsStartup profile_settings(std::vector<audio::AudioSourceInfo> sources) {
    // The directory holds an error, so anything that resolves the settings folder fails in a
    // profile run.
    SettingsStartup s{util::fail("a profile run keeps no settings"), gui::GuiParams(std::move(sources)), {},
                      std::nullopt};
    s.gui.tuning_persistence_available = false;
    return s;
}

SettingsStartup load_settings(util::Result<fs::path> dir, std::vector<audio::AudioSourceInfo> sources,
                              scene::SceneManager& scenes) {
    const auto log = util::log::get("auralith");
    SettingsStartup s{std::move(dir), gui::GuiParams(std::move(sources)), {}, std::nullopt};
    // Read before the directory check, from the directory result as it stands.
    s.window_state = window_state::WindowState::load_or_default_from(window_state::state_path_in(s.dir));

    if (!s.dir) {
        log->warn("Could not determine the tuning settings directory: {}; using defaults", s.dir.error().message());
        s.gui.settings_notice = kSettingsDirNotice;
        s.gui.tuning_persistence_available = false;
        return s;
    }
    // Saves killed before their rename leave their temporary files; their processes are gone.
    for (const fs::path& folder : {*s.dir, *s.dir / "presets"}) {
        for (const auto& name : settings::remove_stale_temporaries(folder)) {
            log->info("Removed the left-over temporary file {}", (folder / name).string());
        }
    }
    const fs::path path = *s.dir / "settings.json";
    auto loaded = settings::load_from_path(path);
    if (loaded) {
        gui::GuiSettings tuning;
        loaded->apply(tuning, scenes);
        s.gui.set_tuning(tuning);
        log->info("Loaded tuning settings from {}", path.string());
        // The store starts from the loaded document as the last saved state.
        s.store.emplace(path, std::move(*loaded));
    } else {
        log->warn("Could not load tuning settings from {}: {}; using defaults", path.string(), loaded.error().full());
        // A file of a newer version gets no store, so nothing overwrites it. Returning here also
        // skips the preset listing.
        if (settings::unsupported_version(loaded.error())) {
            s.gui.settings_notice = kNewerSettingsNotice;
            s.gui.tuning_persistence_available = false;
            return s;
        }
        s.gui.settings_notice = kUnreadableSettingsNotice;
        // The defaults count as saved, so that only a change is written over the unreadable file.
        s.store.emplace(path, settings::PersistentSettings::capture(s.gui.tuning(), scenes));
    }

    // Persistence stays available even if the preset listing below fails; the list is then left
    // empty.
    s.gui.tuning_persistence_available = true;
    if (auto listed = settings::list_presets_in(*s.dir / "presets")) {
        s.gui.presets = std::move(*listed);
    } else {
        log->warn("Could not list tuning presets: {}", listed.error().full());
    }
    return s;
}

}  // namespace app
