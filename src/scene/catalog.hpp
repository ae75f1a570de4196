#pragma once
// Every scene of the program, in catalog order.
#include <memory>
#include <span>

#include "scene/scene.hpp"

namespace scene::catalog {

using SceneConstructor = std::unique_ptr<Scene> (*)();

// Position 0 "chroma_disk" (Chroma), then the default scene "chroma_disk2" (Chroma 2).
std::span<const SceneConstructor> scene_catalog();

}  // namespace scene::catalog
