#pragma once
// A headless GUI context for panel tests: the renderer's real faces loaded and the font atlas
// built (no GPU), one frame at a time with the text of the frame captured through the library's
// logging, optional mouse input, and a check that every character of a text has a glyph.
// The library ends a log with the window it is running in and clears its buffer then, so the
// frame's text is logged towards the clipboard, whose hand-over this context takes.
#include <imgui.h>
#include <imgui_internal.h>

#include <string>
#include <string_view>

#include "graphics/gui_painter.hpp"

namespace imgui_test {

class HeadlessGui {
public:
    explicit HeadlessGui(ImVec2 display = ImVec2(1280.0f, 4000.0f)) : context_(ImGui::CreateContext()) {
        ImGui::SetCurrentContext(context_);
        ImGuiIO& io = ImGui::GetIO();
        io.IniFilename = nullptr;
        io.LogFilename = nullptr;
        io.DisplaySize = display;
        io.DeltaTime = 1.0f / 60.0f;
        io.ClipboardUserData = this;
        io.SetClipboardTextFn = [](void* self, const char* text) {
            auto* gui = static_cast<HeadlessGui*>(self);
            (gui->in_frame_ ? gui->logged_ : gui->clipboard_) += text;
        };
        io.GetClipboardTextFn = [](void* self) { return static_cast<HeadlessGui*>(self)->clipboard_.c_str(); };
        auto fonts = graphics::gui::load_fonts(io, graphics::gui::DEFAULT_FONT_DIRECTORY);
        fonts_ok_ = fonts.has_value();
        unsigned char* pixels = nullptr;
        int w = 0, h = 0;
        io.Fonts->GetTexDataAsRGBA32(&pixels, &w, &h);  // the atlas must be built before a frame
    }
    ~HeadlessGui() { ImGui::DestroyContext(context_); }
    HeadlessGui(const HeadlessGui&) = delete;
    HeadlessGui& operator=(const HeadlessGui&) = delete;

    bool fonts_loaded() const { return fonts_ok_; }
    ImGuiContext& context() { return *context_; }

    // Starts a frame with the mouse at `mouse` (off the window by default), pressed or not.
    void begin_frame(ImVec2 mouse = ImVec2(-1.0f, -1.0f), bool pressed = false) {
        ImGui::SetCurrentContext(context_);
        ImGuiIO& io = ImGui::GetIO();
        io.MousePos = mouse;
        io.MouseDown[0] = pressed;
        ImGui::NewFrame();
        logged_.clear();
        in_frame_ = true;
        ImGui::LogToClipboard();
    }

    // Ends the frame; returns the text the frame drew, one line per row of widgets.
    std::string end_frame() {
        ImGui::LogFinish();
        in_frame_ = false;
        ImGui::Render();
        return logged_;
    }

    // What the clipboard holds (set by the test or by a copy in a frame).
    std::string& clipboard() { return clipboard_; }

    // Runs `draw` in one frame and returns its text.
    template <class Draw>
    std::string frame(Draw&& draw, ImVec2 mouse = ImVec2(-1.0f, -1.0f), bool pressed = false) {
        begin_frame(mouse, pressed);
        draw();
        return end_frame();
    }

    // Code points of `utf8` (spaces and line feeds aside) without a glyph in every face.
    std::u32string missing_glyphs(std::string_view utf8) const {
        std::u32string missing;
        const ImVector<ImFont*>& faces = context_->IO.Fonts->Fonts;
        const char* p = utf8.data();
        const char* end = utf8.data() + utf8.size();
        while (p < end) {
            unsigned int c = 0;
            p += ImTextCharFromUtf8(&c, p, end);
            if (c == ' ' || c == '\n') continue;
            for (ImFont* face : faces) {
                if (face->FindGlyphNoFallback(static_cast<ImWchar>(c)) == nullptr) {
                    missing += static_cast<char32_t>(c);
                    break;
                }
            }
        }
        return missing;
    }

private:
    ImGuiContext* context_;
    bool fonts_ok_ = false;
    bool in_frame_ = false;
    std::string logged_;
    std::string clipboard_;
};

}  // namespace imgui_test
