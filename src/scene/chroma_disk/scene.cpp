/*
 * Runs the Chroma disk scene on the scene interface. init builds the GPU objects and writes a
 * first uniform block. Each update recomputes the average fold drive from the octave fold and
 * rewrites the uniforms. render draws only when GPU objects exist and the snapshot's fold history
 * holds enough frames. Settings pass through params_json and read_params.
 */
#include "scene/chroma_disk/scene.hpp"

#include "scene/analysis.hpp"
#include "scene/chroma_disk/panel.hpp"

namespace scene::chroma_disk {

ChromaDiskScene::ChromaDiskScene() = default;
ChromaDiskScene::~ChromaDiskScene() = default;

// The history is ready once it holds at least kMinFoldFrames (8) frames.
bool fold_history_ready(std::size_t fold_frames) { return fold_frames >= kMinFoldFrames; }

SceneRequirements ChromaDiskScene::requirements() const {
    SceneRequirements r;
    for (const auto& request : feature::requests::kChromaDisk) r.requests.insert(request);
    r.analyzer_flag = 1;
    r.needs_global_resources = 1;
    return r;
}

util::Result<void> ChromaDiskScene::init(const SceneInitContext& context) {
    auto gpu = create_gpu_state(context);
    // Resetting before the result is checked means a failed init leaves has_gpu false, so
    // update_uniforms and render do nothing.
    gpu_.reset();  // the previous set goes first; a failed init leaves none
    if (!gpu) return std::unexpected(std::move(gpu.error()));
    gpu_.emplace(std::move(*gpu));
    // Fills the new buffer at once with the current controls and the last fold drive, before the
    // first update arrives.
    update_uniforms(context.queue);
    return {};
}

void ChromaDiskScene::update(const SceneUpdateContext& context) {
    const auto& fold = context.analysis.octave_fold();
    // Uses the current disk_gain, so a slider change shows in the drive on the next update.
    fold_average_drive_ = chroma_disk::fold_average_drive(fold.left, fold.right, params_.disk_gain);
    update_uniforms(context.queue);
}

void ChromaDiskScene::update_uniforms(WGPUQueue queue) {
    if (gpu_) write_uniforms(*gpu_, queue, uniform_bytes(params_, fold_average_drive_));
}

void ChromaDiskScene::render(WGPURenderPassEncoder pass, const SceneRenderContext& context) {
    // Readiness is judged on the snapshot's fold history length, not on the fold that update read.
    if (!gpu_ || !fold_history_ready(context.analysis.snapshot().cqt_octave_fold.size())) return;
    record_draw(*gpu_, pass, context.resources);
}

void ChromaDiskScene::build_gui(ImGuiContext& gui) { draw_panel(gui, params_); }

util::Result<Json> ChromaDiskScene::settings_snapshot() const { return params_json(params_); }

util::Result<void> ChromaDiskScene::restore_settings(const Json& value) {
    auto read = read_params(value);
    // params_ is untouched on failure, and the error is given context for the caller.
    if (!read) return std::unexpected(std::move(read.error()).context("deserialize Chroma controls"));
    params_ = *read;
    return {};
}

}  // namespace scene::chroma_disk
