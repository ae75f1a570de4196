#include "graphics/overlay.hpp"

#include <imgui.h>

#include <algorithm>

#include <fmt/format.h>

#include "scene/scene.hpp"

namespace graphics::overlay {

std::string banner_text(std::string_view scene_id, std::string_view message,
                        const std::optional<std::filesystem::path>& log_path) {
    std::string text = fmt::format("Scene \"{}\" stopped rendering: {}\n", scene_id, message);
    text += "The window is still responding -- press Tab and pick another scene. ";
    text += log_path ? fmt::format("Log file: {}", log_path->string())
                     : std::string("No log file could be written for this run.");
    return text;
}

Rgb notice_colour(bool is_error) { return is_error ? NOTICE_ERROR_COLOUR : NOTICE_OK_COLOUR; }

namespace {

constexpr ImGuiWindowFlags kStripFlags = ImGuiWindowFlags_NoDecoration | ImGuiWindowFlags_NoMove |
                                         ImGuiWindowFlags_NoSavedSettings | ImGuiWindowFlags_NoFocusOnAppearing |
                                         ImGuiWindowFlags_NoNav;

ImVec4 colour(Rgb c) { return ImVec4(c.r / 255.0f, c.g / 255.0f, c.b / 255.0f, 1.0f); }

// A strip with one wrapped label from `left` to the right edge: at `y` from the top, or, with
// `bottom`, ending at the bottom edge. Sized from its text up front: a window left to fit itself
// stays hidden for its first frame, which would keep a banner out of the frame that shows it first.
float strip(const char* id, float left, float y, bool bottom, std::string_view text, std::optional<Rgb> text_colour,
            ImFont* font) {
    const ImGuiIO& io = ImGui::GetIO();
    const ImGuiStyle& style = ImGui::GetStyle();
    if (font != nullptr) ImGui::PushFont(font);
    const float width = std::max(io.DisplaySize.x - left, 1.0f);
    const float wrap = std::max(width - 2.0f * style.WindowPadding.x, 1.0f);
    const float height =
        ImGui::CalcTextSize(text.data(), text.data() + text.size(), false, wrap).y + 2.0f * style.WindowPadding.y;
    ImGui::SetNextWindowPos(bottom ? ImVec2(left, io.DisplaySize.y) : ImVec2(left, y), ImGuiCond_Always,
                            bottom ? ImVec2(0.0f, 1.0f) : ImVec2(0.0f, 0.0f));
    ImGui::SetNextWindowSize(ImVec2(width, height), ImGuiCond_Always);
    if (ImGui::Begin(id, nullptr, kStripFlags)) {
        if (text_colour) ImGui::PushStyleColor(ImGuiCol_Text, colour(*text_colour));
        ImGui::PushTextWrapPos(0.0f);
        ImGui::TextUnformatted(text.data(), text.data() + text.size());
        ImGui::PopTextWrapPos();
        if (text_colour) ImGui::PopStyleColor();
    }
    ImGui::End();
    if (font != nullptr) ImGui::PopFont();
    return height;
}

}  // namespace

float draw(ImGuiContext& gui, const OverlayInputs& in) {
    in.active_scene.overlay(gui);
    float top = 0.0f;
    if (in.scene_failure) {
        const std::string text = banner_text(in.scene_failure->first, in.scene_failure->second, in.log_path);
        top += strip("auralith-status-banner", 0.0f, top, false, text, BANNER_COLOUR, nullptr);
    }
    if (in.notice) {
        strip("auralith-frame-capture-status", 0.0f, top, false, in.notice->text, notice_colour(in.notice->is_error),
              nullptr);
    }
    if (!in.show_gui) return 0.0f;
    float width = 0.0f;
    if (in.panel != nullptr && *in.panel) width = (*in.panel)(gui);
    // The bar takes the bottom of what the panel leaves, so it never covers the panel's text.
    const float scale = ImGui::GetIO().DisplayFramebufferScale.x > 0.0f ? ImGui::GetIO().DisplayFramebufferScale.x : 1.0f;
    strip("auralith-shortcuts", width / scale, 0.0f, true, SHORTCUTS_TEXT, std::nullopt, in.small_font);
    return width;
}

}  // namespace graphics::overlay
