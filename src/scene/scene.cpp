/*
 * Merges scene requirements: `other`'s requests are inserted into a copy of these, each flag
 * becomes 1 when either side is non-zero, and `union_of` folds every scene into an empty record in
 * catalog order.
 */
#include "scene/scene.hpp"

namespace scene {

SceneRequirements SceneRequirements::union_(const SceneRequirements& other) const {
    SceneRequirements merged = *this;
    merged.requests.insert_all(other.requests);
    merged.analyzer_flag = (analyzer_flag != 0 || other.analyzer_flag != 0) ? 1 : 0;
    merged.needs_global_resources = (needs_global_resources != 0 || other.needs_global_resources != 0) ? 1 : 0;
    return merged;
}

SceneRequirements union_of(std::span<const std::unique_ptr<Scene>> scenes) {
    SceneRequirements all;
    for (const auto& s : scenes) all = all.union_(s->requirements());
    return all;
}

}  // namespace scene
