#pragma once
// Stands in for the default scene while the catalog does not register it yet: it asks for nothing
// and draws nothing, so the window, the panel and the capture run around it.
#include <memory>
#include <vector>

#include "scene/catalog.hpp"
#include "scene/manager.hpp"

namespace app {

std::unique_ptr<scene::Scene> make_placeholder_default_scene();

// The program's catalog, with the placeholder appended when the default scene is missing.
std::vector<scene::catalog::SceneConstructor> shell_catalog();

}  // namespace app
