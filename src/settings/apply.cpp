// Moving a settings document into and out of the running state (global controls and scenes).
#include "scene/manager.hpp"
#include "settings/document.hpp"
#include "settings/strict_json.hpp"
#include "util/log.hpp"

namespace settings {

PersistentSettings PersistentSettings::capture(const gui::GuiSettings& tuning, const scene::SceneManager& scenes) {
    PersistentSettings doc;
    doc.format_version = kSupportedFormatVersion;
    doc.global = tuning;
    doc.active_scene = std::string(scenes.active_scene().id());
    // Blocks are held sorted at every level; a non-finite number is stored as the null it is
    // written as, so a captured document compares equal to itself read back.
    doc.scenes = strict::finite_only(nlohmann::json(scenes.settings_snapshot()));
    return doc;
}

std::vector<std::string> PersistentSettings::apply(gui::GuiSettings& tuning, scene::SceneManager& scenes) const {
    tuning = gui::clamped(global);
    std::vector<std::string> not_applied =
        scenes.restore_settings(scene::Json(this->scenes.is_object() ? this->scenes : nlohmann::json::object()));
    if (active_scene) {
        if (const auto index = scenes.index_of(*active_scene)) {
            scenes.active = *index;
        } else {
            util::log::get("auralith::settings")
                ->warn("Saved scene `{}` is not available in this build; using `{}`", *active_scene,
                       scenes.active_scene().id());
            not_applied.push_back(*active_scene);
        }
    }
    return not_applied;
}

}  // namespace settings
