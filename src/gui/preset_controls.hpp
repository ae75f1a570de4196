#pragma once
// The "Presets" section as a model: what it shows for the current GUI parameters, and what each
// click does (it never touches a file: it asks the shell for one request in the frame's actions, at
// once or after Confirm), with the thin drawing function.
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>

#include "gui/params.hpp"

namespace gui {

inline constexpr std::string_view kNoPersistenceNote =
    "Tuning is not being saved this run, so presets and reset are unavailable.";
inline constexpr std::string_view kNoPresetsNote = "No presets saved yet.";
inline constexpr std::string_view kLoadHover =
    "Replace all current tuning with this preset: global controls, every scene's controls, and the active scene.";
inline constexpr std::string_view kReplaceHover = "Overwrite the preset of this name with the current tuning.";
inline constexpr std::string_view kSaveHover =
    "Save the current global tuning, every scene's controls, and the active scene under this name.";
inline constexpr std::string_view kResetEverythingHover =
    "Return global tuning, every scene's controls, the active scene, and the listening calibration to their "
    "defaults, and discard everything the settings file holds, including tuning saved by builds with scenes this "
    "one does not have. Presets are kept, and window size and position are remembered separately and are not "
    "affected.";

struct PresetsView {
    bool available = true;       // false: only the note is shown
    bool has_presets = false;    // false: "No presets saved yet." instead of the selector row
    std::string preview;         // the closed selector's text
    bool selection_found = false;  // Load and Delete enabled
    std::string trimmed_name;
    bool name_exists = false;
    std::string_view save_label;  // "Replace" or "Save"
    bool save_enabled = false;
    std::string_view save_hover;
    std::optional<std::string> question;  // while a request waits for Confirm or Cancel
};
PresetsView presets_view(const GuiParams& params);

// The question shown for a request waiting for confirmation.
std::string confirmation_question(const SettingsRequest& request, const GuiParams& params);

void select_preset(GuiParams& params, const std::filesystem::path& path);
void click_load(GuiParams& params, PanelActions& asked);
void click_delete(GuiParams& params);
void click_save(GuiParams& params, PanelActions& asked);  // Save or Replace, by the name
void click_reset_everything(GuiParams& params);
void click_confirm(GuiParams& params, PanelActions& asked);
void click_cancel(GuiParams& params);

void build_settings_management(GuiParams& params, PanelActions& asked);

}  // namespace gui
