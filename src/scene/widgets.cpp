/*
 * Draws the panel's text styles, link, sliders, sections, side panel and length-limited text field
 * on top of ImGui. Each styled text pushes a font or colour, draws, then pops, which keeps ImGui's
 * stacks balanced. Two pieces of file-level state are shared across calls: the forced-open switch
 * that `section` reads, and the item recording that `note_item` fills. That recording is emptied
 * by `record_items` and by every `begin_side_panel`.
 */
#include "scene/widgets.hpp"

#include <imgui.h>
#include <imgui_stdlib.h>

#include <algorithm>
#include <cfloat>
#include <cmath>

namespace widgets {

namespace {

ImVec4 to_vec4(Rgb c) { return ImVec4(c.r / 255.0f, c.g / 255.0f, c.b / 255.0f, 1.0f); }

void text(std::string_view t) { ImGui::TextUnformatted(t.data(), t.data() + t.size()); }

void wrapped(std::string_view t) {
    ImGui::PushTextWrapPos(0.0f);
    text(t);
    ImGui::PopTextWrapPos();
}

// Length of the UTF-8 sequence a lead byte starts; 1 for a stray byte, so it is counted alone.
std::size_t sequence_length(unsigned char lead) {
    // Below 0xC0 the byte is ASCII or a continuation byte. From 0xC0 to 0xDF it starts two bytes,
    // from 0xE0 to 0xEF three, and anything higher four.
    if (lead < 0xC0) return 1;
    if (lead < 0xE0) return 2;
    if (lead < 0xF0) return 3;
    return 4;
}

int limit_callback(ImGuiInputTextCallbackData* data) {
    // Runs after each edit and deletes whatever lies past the limit, so pasted text beyond it is
    // dropped. For example, with a limit of 3 the buffer "abcd" loses one byte at offset 3.
    if (data->EventFlag != ImGuiInputTextFlags_CallbackEdit) return 0;
    const auto max_scalars = *static_cast<const std::size_t*>(data->UserData);
    std::string current(data->Buf, static_cast<std::size_t>(data->BufTextLen));
    const std::size_t full = current.size();
    truncate_to_scalars(current, max_scalars);
    if (current.size() < full) {
        data->DeleteChars(static_cast<int>(current.size()), static_cast<int>(full - current.size()));
    }
    return 0;
}

}  // namespace

ImFont* face(Face which) {
    const ImFontAtlas* atlas = ImGui::GetIO().Fonts;
    const int index = static_cast<int>(which);
    // A font index past the end of the atlas falls back to the current font.
    if (atlas != nullptr && index < atlas->Fonts.Size) return atlas->Fonts[index];
    return ImGui::GetFont();
}

void strong_text(std::string_view t) {
    ImGui::PushFont(face(Face::Bold));
    text(t);
    ImGui::PopFont();
}

void small_text(std::string_view t) {
    ImGui::PushFont(face(Face::Small));
    wrapped(t);
    ImGui::PopFont();
}

void mono_text(std::string_view t) {
    ImGui::PushFont(face(Face::Mono));
    text(t);
    ImGui::PopFont();
}

void colored_text(Rgb color, std::string_view t) {
    ImGui::PushStyleColor(ImGuiCol_Text, to_vec4(color));
    wrapped(t);
    ImGui::PopStyleColor();
}

void weak_text(std::string_view t) {
    ImGui::PushStyleColor(ImGuiCol_Text, ImGui::GetStyleColorVec4(ImGuiCol_TextDisabled));
    wrapped(t);
    ImGui::PopStyleColor();
}

void hover_text(std::string_view t) {
    if (!ImGui::IsItemHovered(ImGuiHoveredFlags_AllowWhenDisabled)) return;
    ImGui::BeginTooltip();
    // The tooltip wraps at 32 font heights, so its width scales with the font size.
    ImGui::PushTextWrapPos(ImGui::GetFontSize() * 32.0f);
    text(t);
    ImGui::PopTextWrapPos();
    ImGui::EndTooltip();
}

bool link(std::string_view t) {
    const ImVec4 color = ImGui::GetStyleColorVec4(ImGuiCol_ButtonActive);
    ImGui::PushStyleColor(ImGuiCol_Text, color);
    text(t);
    ImGui::PopStyleColor();
    // The underline and hand cursor show only while the link is hovered, and a click counts only
    // when it lands on the hovered link.
    if (!ImGui::IsItemHovered()) return false;
    ImGui::SetMouseCursor(ImGuiMouseCursor_Hand);
    const ImVec2 lo = ImGui::GetItemRectMin();
    const ImVec2 hi = ImGui::GetItemRectMax();
    ImGui::GetWindowDrawList()->AddLine(ImVec2(lo.x, hi.y - 1.0f), ImVec2(hi.x, hi.y - 1.0f),
                                        ImGui::GetColorU32(color));
    return ImGui::IsMouseClicked(ImGuiMouseButton_Left);
}

int decimals_for_range(float lo, float hi) {
    const double range = std::fabs(static_cast<double>(hi) - static_cast<double>(lo));
    if (!(range > 0.0) || !std::isfinite(range)) return 2;
    // For a range of 0.5, log10 gives -0.3 and floor gives -1, so 3 decimals. For 1000 the leading
    // digit is 3, and 2-3 = -1 is clamped to 0.
    const int leading = static_cast<int>(std::floor(std::log10(range)));
    return std::clamp(2 - leading, 0, 4);
}

std::string value_format(float lo, float hi, std::string_view suffix) {
    std::string format = "%." + std::to_string(decimals_for_range(lo, hi)) + "f";
    // Each '%' is doubled so printf prints it literally: suffix "%" over a range of 100 gives
    // "%.0f%%".
    for (char c : suffix) {
        format += c;
        if (c == '%') format += '%';
    }
    return format;
}

float slider_width(float available, float label_width, float spacing, float default_width) {
    // With available 300, label 80, spacing 4 and default 200, room is 216 and the width is 200.
    // With available 150, room is 66, which is raised to 90.
    const float room = available - (label_width > 0.0f ? label_width + spacing : 0.0f);
    return std::max(std::min(default_width, room), kMinSliderWidth);
}

bool slider(const char* label, float& value, float lo, float hi, bool logarithmic, std::string_view suffix) {
    const float label_width = ImGui::CalcTextSize(label, nullptr, true).x;
    ImGui::SetNextItemWidth(slider_width(ImGui::GetContentRegionAvail().x, label_width,
                                         ImGui::GetStyle().ItemInnerSpacing.x, ImGui::CalcItemWidth()));
    // The widget edits a copy. A NaN value comes back as `lo` and an out-of-range value comes back
    // clamped, and either one counts as a change on the first frame even without a drag.
    float edited = std::isnan(value) ? lo : std::clamp(value, lo, hi);
    ImGuiSliderFlags flags = ImGuiSliderFlags_AlwaysClamp;
    if (logarithmic) flags |= ImGuiSliderFlags_Logarithmic;
    const std::string format = value_format(lo, hi, suffix);
    ImGui::SliderFloat(label, &edited, lo, hi, format.c_str(), flags);
    note_item(label);
    if (std::isnan(edited)) return false;
    edited = std::clamp(edited, lo, hi);
    if (edited == value) return false;
    value = edited;
    return true;
}

namespace {
bool sections_forced_open = false;

struct Recording {
    bool on = false;
    std::vector<ItemRect> items;
};
Recording& recording() {
    static Recording r;
    return r;
}
}  // namespace

void record_items(bool on) {
    recording().on = on;
    recording().items.clear();
}

void note_item(std::string_view name) {
    Recording& r = recording();
    if (!r.on) return;
    const ImVec2 lo = ImGui::GetItemRectMin();
    const ImVec2 hi = ImGui::GetItemRectMax();
    r.items.push_back({std::string(name), lo.x, lo.y, hi.x, hi.y});
}

const std::vector<ItemRect>& noted_items() { return recording().items; }

bool section(std::string_view label, std::string_view hover) {
    const std::string l(label);
    // While sections are forced open, the open state is set every frame, which overrides a
    // collapse by the user.
    if (sections_forced_open) ImGui::SetNextItemOpen(true);
    const bool open = ImGui::CollapsingHeader(l.c_str());
    note_item(label);
    if (!hover.empty()) hover_text(hover);
    return open;
}

void force_sections_open(bool open) { sections_forced_open = open; }

float round_render_scale(float value) {
    if (std::isnan(value)) return 1.0f;
    // For example, 0.73 / 0.05 = 14.6 rounds to 15, giving 0.75. The last clamp keeps float error
    // from leaving [0.5, 1].
    const float steps = std::round(std::clamp(value, 0.5f, 1.0f) / 0.05f);
    return std::clamp(steps * 0.05f, 0.5f, 1.0f);
}

float begin_side_panel(const char* id, float default_width, float min_width) {
    const ImGuiIO& io = ImGui::GetIO();
    const float height = io.DisplaySize.y;
    ImGui::SetNextWindowPos(ImVec2(0.0f, 0.0f), ImGuiCond_Always);
    ImGui::SetNextWindowSize(ImVec2(default_width, height), ImGuiCond_FirstUseEver);
    // The minimum and maximum heights both equal the display height, so the user can resize only
    // the width.
    ImGui::SetNextWindowSizeConstraints(ImVec2(min_width, height), ImVec2(FLT_MAX, height));
    ImGui::PushStyleVar(ImGuiStyleVar_WindowBorderSize, 1.0f);
    ImGui::PushStyleVar(ImGuiStyleVar_WindowRounding, 0.0f);
    constexpr ImGuiWindowFlags flags = ImGuiWindowFlags_NoTitleBar | ImGuiWindowFlags_NoMove |
                                       ImGuiWindowFlags_NoCollapse | ImGuiWindowFlags_NoSavedSettings |
                                       ImGuiWindowFlags_NoBringToFrontOnFocus;
    ImGui::Begin(id, nullptr, flags);
    ImGui::PopStyleVar(2);
    // Clears the recorded items without changing whether recording is on.
    recording().items.clear();
    return ImGui::GetWindowWidth();
}

void end_side_panel() { ImGui::End(); }

std::size_t truncate_to_scalars(std::string& t, std::size_t max_scalars) {
    std::size_t pos = 0;
    std::size_t count = 0;
    // Each scalar advances over a whole sequence, and a sequence cut short by the end of the
    // string still counts as one. For example, "aé!" (4 bytes) with a maximum of 2 keeps "aé",
    // which is 3 bytes.
    while (pos < t.size() && count < max_scalars) {
        pos = std::min(t.size(), pos + sequence_length(static_cast<unsigned char>(t[pos])));
        ++count;
    }
    t.resize(pos);
    return count;
}

bool limited_text_field(const char* id, const char* hint, std::string& t, std::size_t max_scalars, float width) {
    // Text over the limit is cut before the field draws, so even a value set elsewhere shows
    // within the limit. This cut alone does not make the function return true.
    truncate_to_scalars(t, max_scalars);
    ImGui::SetNextItemWidth(width);
    std::size_t limit = max_scalars;
    const bool changed = ImGui::InputTextWithHint(id, hint, &t, ImGuiInputTextFlags_CallbackEdit, limit_callback, &limit);
    note_item(id);
    return changed;
}

}  // namespace widgets
