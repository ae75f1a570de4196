#pragma once
// What the renderer draws over every frame: the active scene's overlay, a red banner while a scene
// cannot be drawn, the frame-capture notice, and, with the GUI shown, the settings panel and the
// shortcuts bar. The texts and colours are plain functions; the drawing is thin.
#include <cstdint>
#include <filesystem>
#include <functional>
#include <optional>
#include <string>
#include <string_view>

struct ImGuiContext;
struct ImFont;

namespace scene {
class Scene;
}

namespace graphics::overlay {

struct Rgb {
    uint8_t r = 0, g = 0, b = 0;
    friend bool operator==(const Rgb&, const Rgb&) = default;
};

inline constexpr Rgb BANNER_COLOUR{255, 96, 96};
inline constexpr Rgb NOTICE_ERROR_COLOUR{255, 96, 96};
inline constexpr Rgb NOTICE_OK_COLOUR{112, 224, 144};
inline constexpr std::string_view SHORTCUTS_TEXT =
    "Tab controls  \u2022  F11 / Alt+Enter fullscreen  \u2022  F12 save PNG  \u2022  Esc leave fullscreen  \u2022  Q quit";

// The banner over a scene that stopped rendering; its last sentence names the log file, or says
// there is none.
std::string banner_text(std::string_view scene_id, std::string_view message,
                        const std::optional<std::filesystem::path>& log_path);
Rgb notice_colour(bool is_error);

struct Notice {
    std::string text;
    bool is_error = false;
};

// The settings panel: draws into the GUI context and returns its width in physical pixels.
using PanelBuilder = std::function<float(ImGuiContext&)>;

struct OverlayInputs {
    scene::Scene& active_scene;
    const std::optional<std::pair<std::string, std::string>>& scene_failure;  // scene id, message
    const std::optional<Notice>& notice;
    bool show_gui = false;
    const PanelBuilder* panel = nullptr;  // none: no panel yet, only the shortcuts bar
    ImFont* small_font = nullptr;
    std::optional<std::filesystem::path> log_path;
};

// Runs inside the GUI frame. Returns the panel width to hand back to the GUI parameters (0 when
// the GUI is hidden).
float draw(ImGuiContext& gui, const OverlayInputs& in);

}  // namespace graphics::overlay
