#pragma once
// What the interactive application reads from the settings folder before its window opens: the
// window placement, the saved tuning (applied to the GUI parameters and the scenes), the writer of
// the settings file and the preset list, with the notice the panel shows when something is wrong.
// A profile run reads and writes none of it.
#include <filesystem>
#include <optional>
#include <vector>

#include "audio/sources.hpp"
#include "gui/params.hpp"
#include "settings/store.hpp"
#include "util/error.hpp"
#include "window_state.hpp"

namespace scene {
class SceneManager;
}

namespace app {

inline constexpr const char* kSettingsDirNotice =
    "The settings directory is unavailable; defaults are active and tuning cannot be saved.";
inline constexpr const char* kNewerSettingsNotice =
    "Saved tuning is from a newer Auralith; defaults are active and saving is disabled to protect it.";
inline constexpr const char* kUnreadableSettingsNotice =
    "Saved tuning could not be loaded; defaults are active. New changes will save normally.";

struct SettingsStartup {
    // The settings folder, or why there is none; the window state and presets live there too.
    util::Result<std::filesystem::path> dir;
    gui::GuiParams gui;
    window_state::WindowState window_state;
    std::optional<settings::SettingsStore> store;
};

// Defaults, no settings store, persistence unavailable.
SettingsStartup profile_settings(std::vector<audio::AudioSourceInfo> sources);

// Loads the window state and the tuning from `dir` (the result of `settings::config_dir`) and
// applies the tuning to a fresh `GuiParams` and to `scenes`. Never fails: each problem is a
// warning, a notice in the parameters and, where saving would destroy something, no store.
SettingsStartup load_settings(util::Result<std::filesystem::path> dir, std::vector<audio::AudioSourceInfo> sources,
                              scene::SceneManager& scenes);

}  // namespace app
