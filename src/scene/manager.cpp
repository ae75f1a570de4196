/*
 * Builds one scene per catalog constructor, keeps the active index in range from construction on,
 * and spreads the settings document's restore, reset and snapshot over every scene. A scene that
 * fails is logged as a warning and reported by id, and the pass goes on. The destructor runs every
 * scene's cleanup before destroying any of them.
 */
#include "scene/manager.hpp"

#include <algorithm>

#include "util/log.hpp"
#include "util/panic.hpp"

namespace scene {

namespace {

auto logger() { return util::log::get("auralith::scene::manager"); }

}  // namespace

SceneManager::SceneManager() : SceneManager(catalog::scene_catalog()) {}

SceneManager::SceneManager(std::span<const catalog::SceneConstructor> catalog) {
    scene_list_.reserve(catalog.size());
    for (auto make : catalog) scene_list_.push_back(make());
    const auto default_index = index_of(kDefaultSceneId);
    // No scene has been initialised yet, so all of them are released without `cleanup` before
    // stopping.
    if (!default_index) {
        for (auto& s : scene_list_) s.reset();
        util::panic("default scene must be registered in the scene catalog");
    }
    active_ = *default_index;
}

bool SceneManager::set_active(std::size_t index) {
    // Selecting the scene that is already active leaves the change flag unset.
    if (index == active_) return false;
    active_ = index;
    active_changed_ = true;
    return true;
}

SceneManager::~SceneManager() {
    for (auto& s : scene_list_) s->cleanup();
    for (auto& s : scene_list_) s.reset();
}

Scene& SceneManager::active_scene() {
    if (active_ >= scene_list_.size()) util::panic("active scene must exist");
    return *scene_list_[active_];
}

const Scene& SceneManager::active_scene() const {
    if (active_ >= scene_list_.size()) util::panic("active scene must exist");
    return *scene_list_[active_];
}

// Linear search in catalog order. With duplicate ids the first one wins, so `restore_settings`
// never reaches a later one.
std::optional<std::size_t> SceneManager::index_of(std::string_view id) const {
    for (std::size_t i = 0; i < scene_list_.size(); ++i) {
        if (scene_list_[i]->id() == id) return i;
    }
    return std::nullopt;
}

std::vector<std::string> SceneManager::restore_settings(const Json& blocks) {
    std::vector<std::string> not_applied;
    if (!blocks.is_object()) return not_applied;
    std::vector<std::string> keys;
    for (const auto& [key, value] : blocks.items()) keys.push_back(key);
    // Sorting makes the apply order and the returned ids independent of the map's member order:
    // {"b":…,"a":…} applies "a" first.
    std::sort(keys.begin(), keys.end());
    for (const auto& key : keys) {
        const auto index = index_of(key);
        if (!index) {
            not_applied.push_back(key);
            continue;
        }
        // A scene that refuses its block keeps its current settings, and its id is reported the
        // same way as an unknown id.
        const auto restored = scene_list_[*index]->restore_settings(blocks.at(key));
        if (!restored) {
            logger()->warn("Ignoring invalid settings for scene `{}`: {}", key, restored.error().full());
            not_applied.push_back(key);
        }
    }
    return not_applied;
}

std::vector<std::string> SceneManager::reset_settings() {
    std::vector<std::string> refused;
    const Json empty = Json::object();
    for (const auto& s : scene_list_) {
        const auto restored = s->restore_settings(empty);
        if (!restored) {
            logger()->warn("Could not reset settings for scene `{}`: {}", s->id(), restored.error().full());
            refused.emplace_back(s->id());
        }
    }
    return refused;
}

Json SceneManager::settings_snapshot() const {
    std::vector<std::pair<std::string, Json>> entries;
    for (const auto& s : scene_list_) {
        auto block = s->settings_snapshot();
        if (!block) {
            logger()->warn("Could not snapshot settings for scene `{}`: {}", s->id(), block.error().full());
            continue;
        }
        if (block->is_null()) continue;
        entries.emplace_back(std::string(s->id()), std::move(*block));
    }
    // Json keeps insertion order, so sorting first makes the object's keys ascend. With equal ids,
    // the later block overwrites the earlier one at the earlier one's position.
    std::stable_sort(entries.begin(), entries.end(), [](const auto& a, const auto& b) { return a.first < b.first; });
    Json map = Json::object();
    for (auto& [id, block] : entries) map[id] = std::move(block);
    return map;
}

}  // namespace scene
