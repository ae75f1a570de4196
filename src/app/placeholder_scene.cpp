/*
 * Supplies a do-nothing scene under the default id and a catalog that falls back to it.
 * shell_catalog copies the registered constructors and appends the placeholder only when none of
 * them builds a scene with the default id.
 */
#include "app/placeholder_scene.hpp"

namespace app {

namespace {

// Every hook returns an empty or neutral value: no requirements, a render scale fixed at 1 that
// refuses changes, and an empty settings object; init and restore always succeed.
class PlaceholderScene final : public scene::Scene {
public:
    std::string_view id() const override { return scene::kDefaultSceneId; }
    std::string_view name() const override { return "Chroma 2"; }
    scene::SceneRequirements requirements() const override { return {}; }
    scene::SceneWarmup warmup() const override { return {}; }
    bool phosphor_eligible() const override { return false; }
    float render_scale() const override { return 1.0f; }
    bool set_render_scale(float) override { return false; }
    void overlay(ImGuiContext&) override {}
    util::Result<void> init(const scene::SceneInitContext&) override { return {}; }
    void update(const scene::SceneUpdateContext&) override {}
    void compute(WGPUCommandEncoder, const scene::SceneComputeContext&) override {}
    void render(WGPURenderPassEncoder, const scene::SceneRenderContext&) override {}
    void build_gui(ImGuiContext&) override {}
    util::Result<scene::Json> settings_snapshot() const override { return scene::Json::object(); }
    util::Result<void> restore_settings(const scene::Json&) override { return {}; }
    void cleanup() override {}
};

}  // namespace

std::unique_ptr<scene::Scene> make_placeholder_default_scene() { return std::make_unique<PlaceholderScene>(); }

std::vector<scene::catalog::SceneConstructor> shell_catalog() {
    const auto catalog = scene::catalog::scene_catalog();
    std::vector<scene::catalog::SceneConstructor> out(catalog.begin(), catalog.end());
    bool has_default = false;
    // Each constructor builds a scene only so its id can be read, and the scene is then discarded;
    // the || stops calling constructors once the default has been found.
    for (const auto make : catalog) has_default = has_default || make()->id() == scene::kDefaultSceneId;
    if (!has_default) out.push_back(make_placeholder_default_scene);
    return out;
}

}  // namespace app
