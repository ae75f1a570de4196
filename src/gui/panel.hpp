#pragma once
// The settings panel: a side panel on the left with the header, the status lines and five
// collapsible sections, drawn once per frame while shown.
#include "analysis/health.hpp"
#include "gui/params.hpp"
#include "scene/manager.hpp"

struct ImGuiContext;

namespace gui {

// One drawn frame of the panel: its width in physical pixels (points times pixels per point) and
// what the user asked of the shell.
struct PanelFrame {
    float width_px = 0.0f;
    PanelActions actions;
};

// Draws the panel. It edits the tuning values and panel state in `params` and shows the
// calibration, the analysis health and the frame rate it is given.
PanelFrame build_gui(ImGuiContext& gui, scene::SceneManager& scenes, GuiParams& params,
                     const CalibrationStatus& calibration, const analysis::AnalysisHealthSnapshot& health,
                     float frames_per_second);

// The "Analysis Details" section body.
void build_analysis_details(const analysis::AnalysisHealthSnapshot& health);
// Three monospace cells: the row name, then two texts; ends the grid row.
void metric_row(std::string_view name, std::string_view first, std::string_view second);

}  // namespace gui
