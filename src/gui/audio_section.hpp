#pragma once
// The scene row, the scene section's header and the "Audio" section's source selector and capture
// caption, as models, with their thin drawing functions.
#include <array>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "audio/audio.hpp"
#include "audio/sources.hpp"
#include "gui/params.hpp"
#include "scene/manager.hpp"
#include "scene/widgets.hpp"

namespace gui {

// Scene row: one button per scene in catalog order; a click makes it active.
struct SceneButton {
    std::string label;
    bool selected = false;
};
std::vector<SceneButton> scene_buttons(const scene::SceneManager& scenes);
void click_scene(scene::SceneManager& scenes, std::size_t index);
// "{} Settings" with the active scene's name.
std::string scene_section_header(const scene::SceneManager& scenes);

// Capture status caption; no colour means the theme's weak text colour.
struct CaptureCaption {
    std::string_view text;
    std::optional<widgets::Rgb> color;
    std::string hover;
};
CaptureCaption capture_caption(const audio::AudioCaptureStatus& status);

// Source selector: the closed combo's text, and the groups of the open list (empty ones absent).
std::string source_preview(const std::optional<audio::AudioSourceInfo>& selected);
struct SourceGroup {
    std::string_view title;
    std::vector<std::size_t> entries;  // indices into the source list, in list order
};
std::vector<SourceGroup> source_groups(const std::vector<audio::AudioSourceInfo>& sources);
bool source_selected(const audio::AudioSourceInfo& entry, const std::optional<audio::AudioSourceInfo>& selected);
void click_source(GuiParams& params, std::size_t index);

// Drawing.
void build_scene_row(scene::SceneManager& scenes);
void build_scene_section(ImGuiContext& gui, scene::SceneManager& scenes);
void build_audio_section(GuiParams& params, const CalibrationStatus& calibration, CalibrationActions& asked);

}  // namespace gui
