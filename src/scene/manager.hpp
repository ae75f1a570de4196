#pragma once
// Owns every scene in catalog order and the index of the active one, and carries the settings
// document's three scene operations: restore every block, reset every scene, snapshot every block.
#include <cstddef>
#include <memory>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "scene/catalog.hpp"
#include "scene/scene.hpp"

namespace scene {

inline constexpr std::string_view kDefaultSceneId = "chroma_disk2";

class SceneManager {
public:
    // Every scene of the program's catalog; the default scene active.
    SceneManager();
    // Every scene of the given catalog, in its order; stops when it has no default scene.
    explicit SceneManager(std::span<const catalog::SceneConstructor> catalog);
    ~SceneManager();
    SceneManager(const SceneManager&) = delete;
    SceneManager& operator=(const SceneManager&) = delete;

    // Index of the active scene.
    std::size_t active() const { return active_; }
    // The one way the active scene changes: true when `index` differs from the active one. The
    // index is not checked here; `active_scene` stops on one past the catalog.
    bool set_active(std::size_t index);
    // Whether the active scene changed since the last call. The shell restarts the analysis for
    // the new scene's requests when it did.
    bool take_active_change() { return std::exchange(active_changed_, false); }

    Scene& active_scene();  // stops with "active scene must exist" when `active` is out of range
    const Scene& active_scene() const;
    std::span<const std::unique_ptr<Scene>> scenes() const { return scene_list_; }
    // Position of the first scene with this id.
    std::optional<std::size_t> index_of(std::string_view id) const;

    // Applies each block of the settings map (an object from scene id to block) in key order;
    // returns, in key order, the ids not applied: unregistered ids and blocks a scene refused.
    std::vector<std::string> restore_settings(const Json& blocks);
    // Restores every scene from an empty object; returns the ids that refused.
    std::vector<std::string> reset_settings();
    // Every scene's block, keyed by id in ascending byte order; failures and nulls get no entry.
    Json settings_snapshot() const;

private:
    std::vector<std::unique_ptr<Scene>> scene_list_;
    std::size_t active_ = 0;
    bool active_changed_ = false;
};

}  // namespace scene
