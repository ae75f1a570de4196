#pragma once
// A scene that asks for nothing and draws nothing, under the default scene's id: for shell tests
// that need a scene manager without the real scenes, and the base of tests' own small scenes, which
// override only what they need. Header-only.
#include <memory>
#include <string>

#include "scene/manager.hpp"
#include "scene/scene.hpp"

namespace test_support {

class FakeScene : public scene::Scene {
public:
    explicit FakeScene(std::string id = std::string(scene::kDefaultSceneId), scene::SceneRequirements requirements = {})
        : id_(std::move(id)), requirements_(std::move(requirements)) {}
    std::string_view id() const override { return id_; }
    std::string_view name() const override { return "Fake"; }
    scene::SceneRequirements requirements() const override { return requirements_; }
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

protected:
    std::string id_;
    scene::SceneRequirements requirements_;
};

inline std::unique_ptr<scene::Scene> make_fake_scene() { return std::make_unique<FakeScene>(); }

// A manager holding the fake scene alone.
inline std::unique_ptr<scene::SceneManager> fake_scene_manager() {
    static const scene::catalog::SceneConstructor catalog[] = {make_fake_scene};
    return std::make_unique<scene::SceneManager>(catalog);
}

}  // namespace test_support
