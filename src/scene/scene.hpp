#pragma once
// The contract between a scene and its hosts: what it needs (requirements, warm-up), what it is
// handed each frame (context records), and the operations the shell, renderer, settings panel and
// settings document call. Every operation runs on the main thread.
#include <nlohmann/json.hpp>

#include <cstdint>
#include <memory>
#include <span>
#include <string_view>

#include "feature.hpp"
#include "scene/frame.hpp"
#include "gpu/webgpu.hpp"
#include "util/error.hpp"

struct ImGuiContext;

namespace scene {

class SceneAnalysis;
struct SceneGpuResources;

// Scene settings as JSON values; member order is kept as written (blocks are written sorted).
using Json = nlohmann::ordered_json;

struct SceneRequirements {
    feature::FeatureRequestSet requests;
    uint8_t analyzer_flag = 0;           // handed to the analyzer unchanged
    uint8_t needs_global_resources = 0;  // 1: compute and render get the global uniforms' bind group

    // `self`'s requests with every request of `other` inserted in `other`'s order (needs merged,
    // the larger winning); the flags or-ed. (`union` itself is a keyword.)
    SceneRequirements union_(const SceneRequirements& other) const;

    friend bool operator==(const SceneRequirements&, const SceneRequirements&) = default;
};

// Frames each GPU history must hold before the scene may be drawn; 0 counts as 1.
struct SceneWarmup {
    uint32_t stft_frames = 0;
    uint32_t cqt_frames = 0;
    uint32_t fold_frames = 0;

    friend bool operator==(const SceneWarmup&, const SceneWarmup&) = default;
};

// Per-frame sizes and times. The catalog's scenes read only the last two.
struct SceneFrame {
    float panel_width = 0.0f;  // width covered by the settings panel at the last GUI pass, 0 when hidden
    float reserved = 0.0f;     // always 0
    float window_width = 0.0f;
    float window_height = 0.0f;
    float surface_width = 0.0f;   // the window size again
    float surface_height = 0.0f;
    float elapsed_seconds = 0.0f;
    float delta_seconds = 0.0f;
    float frames_per_second = 0.0f;  // smoothed
};

struct SceneInitContext {
    WGPUInstance instance = nullptr;  // processes the device's events while waiting for its error reports
    WGPUDevice device = nullptr;
    WGPUQueue queue = nullptr;
    WGPUBindGroupLayout globals_layout = nullptr;  // group 0: the 16-byte global uniforms
    // The renderer's one feature-history layout, once per history: STFT magnitude, CQT magnitude, fold.
    WGPUBindGroupLayout stft_history_layout = nullptr;
    WGPUBindGroupLayout cqt_history_layout = nullptr;
    WGPUBindGroupLayout fold_history_layout = nullptr;
    WGPUTextureFormat surface_format = WGPUTextureFormat_Undefined;  // every scene pipeline's colour target
};

struct SceneUpdateContext {
    const SceneFrame& frame;
    const SceneAnalysis& analysis;
    WGPUDevice device;
    WGPUQueue queue;
    AnalysisEpoch epoch;
};

struct SceneComputeContext {
    const SceneFrame& frame;
    const SceneAnalysis& analysis;
    const SceneGpuResources& resources;
    WGPUQueue queue;
    AnalysisEpoch epoch;
};

struct SceneRenderContext {
    const SceneFrame& frame;
    const SceneAnalysis& analysis;
    const SceneGpuResources& resources;
    AnalysisEpoch epoch;
};

class Scene {
public:
    virtual ~Scene() = default;

    // Stable id: the key in settings files, capture names and messages. Never changes.
    virtual std::string_view id() const = 0;
    // Display name for the settings panel.
    virtual std::string_view name() const = 0;
    virtual SceneRequirements requirements() const = 0;
    virtual SceneWarmup warmup() const = 0;
    virtual bool phosphor_eligible() const = 0;
    // Fraction of the native resolution the scene is drawn at.
    virtual float render_scale() const = 0;
    // True when the scene supports and took the value; false leaves the scale unchanged.
    virtual bool set_render_scale(float scale) = 0;
    // Drawn every frame on the active scene, before the status banner and the panel.
    virtual void overlay(ImGuiContext& gui) = 0;
    // Creates the GPU objects once; the first error stops start-up.
    virtual util::Result<void> init(const SceneInitContext& context) = 0;
    virtual void update(const SceneUpdateContext& context) = 0;
    virtual void compute(WGPUCommandEncoder encoder, const SceneComputeContext& context) = 0;
    virtual void render(WGPURenderPassEncoder pass, const SceneRenderContext& context) = 0;
    // The scene's section of the settings panel, drawn into the current GUI window.
    virtual void build_gui(ImGuiContext& gui) = 0;
    // The scene's tuning as a JSON object.
    virtual util::Result<Json> settings_snapshot() const = 0;
    // Replaces every control from a block it can read; a block it cannot read changes nothing.
    virtual util::Result<void> restore_settings(const Json& value) = 0;
    virtual void cleanup() = 0;
};

// The union of every scene's requirements, folded from an empty record (how the renderer's GPU
// feature rings are sized at start-up).
SceneRequirements union_of(std::span<const std::unique_ptr<Scene>> scenes);

}  // namespace scene
