#pragma once
// "chroma_disk" (Chroma): the 144-bin octave fold of the constant-Q spectrum drawn as a spoked
// contour around a core, coloured by the unfolded spectrum. The GPU draws the disk from the
// renderer's feature rings; the CPU keeps the controls and the average fold drive.
#include <optional>

#include "scene/chroma_disk/gpu_state.hpp"
#include "scene/chroma_disk/params.hpp"
#include "scene/scene.hpp"

namespace scene::chroma_disk {

class ChromaDiskScene final : public Scene {
public:
    ChromaDiskScene();
    ~ChromaDiskScene() override;

    std::string_view id() const override { return "chroma_disk"; }
    std::string_view name() const override { return "Chroma"; }
    SceneRequirements requirements() const override;
    SceneWarmup warmup() const override { return {}; }
    bool phosphor_eligible() const override { return true; }
    float render_scale() const override { return 1.0f; }
    bool set_render_scale(float) override { return false; }
    void overlay(ImGuiContext&) override {}
    util::Result<void> init(const SceneInitContext& context) override;
    void update(const SceneUpdateContext& context) override;
    void compute(WGPUCommandEncoder, const SceneComputeContext&) override {}
    void render(WGPURenderPassEncoder pass, const SceneRenderContext& context) override;
    void build_gui(ImGuiContext& gui) override;
    util::Result<Json> settings_snapshot() const override;
    util::Result<void> restore_settings(const Json& value) override;
    void cleanup() override {}

    // Writes the 48-byte uniform block when the GPU objects exist.
    void update_uniforms(WGPUQueue queue);

    const ChromaDiskParams& params() const { return params_; }
    ChromaDiskParams& params() { return params_; }
    float fold_average_drive() const { return fold_average_drive_; }
    bool has_gpu() const { return gpu_.has_value(); }

private:
    std::optional<GpuState> gpu_;  // present after an `init` that succeeded
    ChromaDiskParams params_;
    float fold_average_drive_ = 0.0f;
};

// The scene draws once the snapshot's fold history holds its 8 requested frames.
inline constexpr std::size_t kMinFoldFrames = 8;
bool fold_history_ready(std::size_t fold_frames);

}  // namespace scene::chroma_disk
