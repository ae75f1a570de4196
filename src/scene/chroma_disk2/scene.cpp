/*
 * Runs the Chroma 2 scene through the host's Scene interface: `init` builds the GPU state,
 * `update` steps the frame and uploads its records, `render` records the draw, and the settings
 * calls convert to and from JSON. Each frame method returns early until an `init` has succeeded,
 * because `gpu_` is empty before that and after a failed one. The scene owns its state and
 * uniforms through unique pointers, and `step` fills the uniforms record in place before
 * `write_gpu_buffers` reads it.
 */
#include "scene/chroma_disk2/scene.hpp"

#include "scene/analysis.hpp"
#include "scene/chroma_disk2/panel.hpp"
#include "scene/chroma_disk2/stages.hpp"
#include "scene/gpu.hpp"

namespace scene::chroma_disk2 {

ChromaDisk2Scene::ChromaDisk2Scene()
    : state_(std::make_unique<Chroma2State>()), uniforms_(std::make_unique<SceneUniforms>()) {}

ChromaDisk2Scene::~ChromaDisk2Scene() = default;

SceneRequirements ChromaDisk2Scene::requirements() const {
    SceneRequirements r;
    r.requests = feature::FeatureRequestSet::from_requests(feature::requests::kChromaDisk2);
    r.analyzer_flag = 1;
    r.needs_global_resources = 1;
    return r;
}

bool ChromaDisk2Scene::set_render_scale(float scale) {
    // The return is always true: a NaN request keeps the current scale and any other value is
    // limited to [0.5, 1].
    settings_.params.render_scale = accept_render_scale(settings_.params.render_scale, scale);
    return true;
}

util::Result<void> ChromaDisk2Scene::init(const SceneInitContext& context) {
    // A broken program or a layout the host changed fails here with the GPU's message instead of
    // drawing nothing.
    auto gpu = create_gpu_state(context);
    gpu_.reset();  // the previous set goes first; a failed init leaves none
    if (!gpu) return std::unexpected(std::move(gpu.error()));
    gpu_.emplace(std::move(*gpu));
    prime_first_draw(*gpu_, context);
    return {};
}

void ChromaDisk2Scene::update(const SceneUpdateContext& context) {
    if (!gpu_) return;
    step(*state_, settings_, context.analysis.snapshot(), context.frame.delta_seconds, context.frame.frames_per_second,
         *uniforms_);
    write_gpu_buffers(*gpu_, context.queue, state_->helix, *uniforms_);
}

void ChromaDisk2Scene::render(WGPURenderPassEncoder pass, const SceneRenderContext& context) {
    if (!gpu_) return;
    record_draw(*gpu_, pass, context.resources.globals().bind_group);
}

void ChromaDisk2Scene::build_gui(ImGuiContext& gui) { draw_panel(gui, settings_, *state_); }

util::Result<Json> ChromaDisk2Scene::settings_snapshot() const { return settings_to_json(settings_); }

util::Result<void> ChromaDisk2Scene::restore_settings(const Json& value) {
    auto read = settings_from_json(value);
    if (!read) return std::unexpected(std::move(read.error()));
    // `settings_` is replaced only after the whole block was read, so a failed restore leaves the
    // current settings as they were.
    settings_ = *read;
    return {};
}

}  // namespace scene::chroma_disk2
