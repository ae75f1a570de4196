#pragma once
// "chroma_disk2" (Chroma 2), the default scene: the heard constant-Q helix drawn as a chroma disk
// with its percept layers. `update` runs the pure frame step (state, settings and snapshot in;
// helix, uniforms and diagnostics out), then writes both records into the scene's GPU buffers.
#include <memory>
#include <optional>

#include "scene/chroma_disk2/pipeline.hpp"
#include "scene/chroma_disk2/settings.hpp"
#include "scene/chroma_disk2/state.hpp"
#include "scene/chroma_disk2/uniforms.hpp"
#include "scene/scene.hpp"

namespace scene::chroma_disk2 {

class ChromaDisk2Scene final : public Scene {
public:
    ChromaDisk2Scene();
    ~ChromaDisk2Scene() override;

    std::string_view id() const override { return "chroma_disk2"; }
    std::string_view name() const override { return "Chroma 2"; }
    SceneRequirements requirements() const override;
    SceneWarmup warmup() const override { return {}; }
    bool phosphor_eligible() const override { return true; }
    float render_scale() const override { return settings_.params.render_scale; }
    bool set_render_scale(float scale) override;
    void overlay(ImGuiContext&) override {}
    util::Result<void> init(const SceneInitContext& context) override;
    void update(const SceneUpdateContext& context) override;
    void compute(WGPUCommandEncoder, const SceneComputeContext&) override {}
    void render(WGPURenderPassEncoder pass, const SceneRenderContext& context) override;
    void build_gui(ImGuiContext& gui) override;
    util::Result<Json> settings_snapshot() const override;
    util::Result<void> restore_settings(const Json& value) override;
    void cleanup() override {}

    // What the scene's panel edits and reads.
    Chroma2Settings& settings() { return settings_; }
    const Chroma2Settings& settings() const { return settings_; }
    Chroma2State& state() { return *state_; }
    const Chroma2State& state() const { return *state_; }
    const Chroma2Diagnostics& diagnostics() const { return state_->diagnostics; }
    const SceneUniforms& uniforms() const { return *uniforms_; }
    bool has_gpu() const { return gpu_.has_value(); }

private:
    Chroma2Settings settings_;
    std::unique_ptr<Chroma2State> state_;
    std::unique_ptr<SceneUniforms> uniforms_;  // the last record written
    std::optional<GpuState> gpu_;  // present after an `init` that succeeded
};

}  // namespace scene::chroma_disk2
