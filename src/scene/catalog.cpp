#include "scene/catalog.hpp"

#include "scene/chroma_disk/scene.hpp"

namespace scene::catalog {

namespace {

std::unique_ptr<Scene> make_chroma_disk() { return std::make_unique<chroma_disk::ChromaDiskScene>(); }

constexpr SceneConstructor kCatalog[] = {make_chroma_disk};

}  // namespace

std::span<const SceneConstructor> scene_catalog() { return kCatalog; }

}  // namespace scene::catalog
