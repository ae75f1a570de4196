#include "app/renderer_start.hpp"

#include "platform/thread.hpp"
#include "util/log.hpp"

namespace app {

namespace {

// Nice steps the drawing threads give up: the analysis thread wins a core it shares with one of
// them three to one (scheduler weights 1024 against 335), while the picture does not starve
// behind other busy programs.
constexpr int kDrawNiceSteps = 5;

std::unexpected<RendererFailure> failed(RendererStage stage, util::Error error) {
    return std::unexpected(RendererFailure{stage, std::move(error)});
}

}  // namespace

std::expected<RendererState, RendererFailure> start_renderer(const RendererStart& start, EventLoop& loop,
                                                             scene::SceneManager& scenes) {
    const auto log = util::log::get("auralith");
    auto window = Window::create(start.window);
    if (!window) return failed(RendererStage::Window, std::move(window.error()));
    if (auto icon = apply_window_icon(window->handle()); !icon) {
        log->warn("Failed to apply the window icon: {}", icon.error().full());
    }
    if (start.restore_fullscreen) window->enter_fullscreen(window->current_monitor());
    if (start.show_and_focus) window->show_and_focus();
    loop.attach(window->handle());

    // The GPU renderer, with feature rings that serve every scene.
    RendererState state{std::move(*window), nullptr, nullptr, std::nullopt};
    const auto [width, height] = state.window.inner_size();
    const auto [display, x11_window] = state.window.x11_handles();
    const graphics::state::WindowSurfaceSource surface{display, x11_window};
    const scene::SceneRequirements merged = scene::union_of(scenes.scenes());
    const std::vector<platform::ThreadId> before_gpu = platform::process_thread_ids();
    auto gpu = graphics::state::State::create(&surface, width, height, merged.requests);
    if (!gpu) {
        loop.detach(state.window.handle());
        return failed(RendererStage::Gpu, std::move(gpu.error()));
    }
    state.gpu = std::move(*gpu);
    const scene::SceneInitContext init = state.gpu->scene_init_context();
    for (const auto& s : scenes.scenes()) {
        if (auto ready = s->init(init); !ready) {
            loop.detach(state.window.handle());
            return failed(RendererStage::Scenes, std::move(ready.error()));
        }
    }
    // The software rasteriser's threads started with the device: they yield to the analysis, whose
    // lateness a listener sees, and to the capture. Threads they start later inherit this.
    const size_t lowered = platform::lower_thread_priority(platform::threads_started_since(before_gpu), kDrawNiceSteps);
    log->debug("Lowered the priority of {} drawing threads", lowered);
    state.gui_input = std::make_unique<GuiInput>(state.window.handle(), state.gpu->gui_context());
    state.adapter_name = state.gpu->adapter_name();
    return state;
}

}  // namespace app
