#pragma once
// The settings panel: a side panel on the left with the header, the status lines and five
// collapsible sections, drawn once per frame while shown.
#include "analysis/health.hpp"
#include "gui/params.hpp"
#include "scene/manager.hpp"

struct ImGuiContext;

namespace gui {

// Draws the panel; returns its width in physical pixels (points times pixels per point).
float build_gui(ImGuiContext& gui, scene::SceneManager& scenes, GuiParams& params,
                const analysis::AnalysisHealthSnapshot& health, float frames_per_second);

// The "Analysis Details" section body.
void build_analysis_details(const analysis::AnalysisHealthSnapshot& health);
// Three monospace cells: the row name, then two texts; ends the grid row.
void metric_row(std::string_view name, std::string_view first, std::string_view second);

}  // namespace gui
