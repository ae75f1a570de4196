/*
 * Lists every scene as a fixed array of factory functions, each returning a newly allocated scene;
 * scene_catalog exposes that array in order.
 */
#include "scene/catalog.hpp"

#include "scene/chroma_disk/scene.hpp"
#include "scene/chroma_disk2/scene.hpp"

namespace scene::catalog {

namespace {

std::unique_ptr<Scene> make_chroma_disk() { return std::make_unique<chroma_disk::ChromaDiskScene>(); }
std::unique_ptr<Scene> make_chroma_disk2() { return std::make_unique<chroma_disk2::ChromaDisk2Scene>(); }

// Positions come from this order, so index 0 is chroma_disk.
constexpr SceneConstructor kCatalog[] = {make_chroma_disk, make_chroma_disk2};

}  // namespace

std::span<const SceneConstructor> scene_catalog() { return kCatalog; }

}  // namespace scene::catalog
