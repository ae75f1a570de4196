#pragma once
// The window and what draws into it, built on the first resumed event: the window, the GPU
// renderer with feature rings that serve every scene, each scene's GPU state and the GUI's input.
// The application takes them through a factory of its services, so that a test can make any stage
// fail without a window.
#include <expected>
#include <functional>
#include <memory>
#include <optional>
#include <string>

#include "app/event_loop.hpp"
#include "app/gui_input.hpp"
#include "app/window.hpp"
#include "graphics/state.hpp"
#include "scene/manager.hpp"
#include "util/error.hpp"

namespace app {

// The renderer state: the window and what draws into it (released before the window).
struct RendererState {
    Window window;
    std::unique_ptr<graphics::state::State> gpu;
    std::unique_ptr<GuiInput> gui_input;
    std::optional<std::string> adapter_name;
};

struct RendererStart {
    WindowAttributes window;
    bool restore_fullscreen = false;  // the restored placement was fullscreen
    bool show_and_focus = false;      // a profile run raises its window
};

// The stage a start-up failed at; each has a fatal report of its own.
enum class RendererStage : uint8_t { Window, Gpu, Scenes };
struct RendererFailure {
    RendererStage stage = RendererStage::Window;
    util::Error error;
};

// Builds the renderer state for `scenes`; the window's events go to `loop` (detached again when a
// later stage fails).
using RendererFactory = std::function<std::expected<RendererState, RendererFailure>(
    const RendererStart& start, EventLoop& loop, scene::SceneManager& scenes)>;

// The program's renderer: a GLFW window, the GPU device on its surface, every scene's GPU state.
std::expected<RendererState, RendererFailure> start_renderer(const RendererStart& start, EventLoop& loop,
                                                             scene::SceneManager& scenes);

}  // namespace app
