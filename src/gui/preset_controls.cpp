/*
 * Models the Presets section as functions of GuiParams. presets_view derives what is shown. Each
 * click either puts one request on the frame's PanelActions at once, or parks it in
 * pending_confirmation until Confirm or Cancel. Load and a save under a new name are asked at
 * once; Delete, Replace and Reset everything wait for confirmation. Asking any request clears both
 * the waiting request and the last status line. build_settings_management draws the widgets and
 * routes each button to these functions, building the view a second time after the name field so
 * the Save button follows this frame's typing.
 */
#include "gui/preset_controls.hpp"

#include <imgui.h>

#include <algorithm>

#include <fmt/format.h>

#include "scene/widgets.hpp"
#include "settings/presets.hpp"
#include "util/text.hpp"

namespace gui {

namespace {

// True only when the selected path is still in the preset list, so a selection whose entry left
// the list gives no Load or Delete.
bool selection_found(const GuiParams& p) {
    if (!p.selected_preset) return false;
    return std::any_of(p.presets.begin(), p.presets.end(),
                       [&](const settings::PresetEntry& e) { return e.path == *p.selected_preset; });
}

// Compares with settings::same_preset_name rather than ==, so any name that function treats as
// equal to an existing one turns Save into Replace.
bool name_exists(const GuiParams& p, std::string_view trimmed) {
    return std::any_of(p.presets.begin(), p.presets.end(),
                       [&](const settings::PresetEntry& e) { return settings::same_preset_name(e.name, trimmed); });
}

// A new action is asked: whatever waited for confirmation and the last result go.
void ask(GuiParams& p, PanelActions& asked, SettingsRequest request) {
    asked.settings_request = std::move(request);
    // Dropping the waiting request means a direct Load or Save supersedes an unanswered
    // confirmation.
    p.pending_confirmation.reset();
    p.preset_status.reset();
}

}  // namespace

PresetsView presets_view(const GuiParams& p) {
    PresetsView v;
    v.available = p.tuning_persistence_available;
    v.has_presets = !p.presets.empty();
    // The selected entry's label through preset_label, or the placeholder while nothing is
    // selected.
    v.preview = p.selected_preset ? settings::preset_label(p.presets, *p.selected_preset) : "Select a preset";
    v.selection_found = selection_found(p);
    v.trimmed_name = util::trim_white_space(p.preset_name);
    v.name_exists = name_exists(p, v.trimmed_name);
    v.save_label = v.name_exists ? "Replace" : "Save";
    // Judged on the trimmed name, so a name of spaces alone trims to empty and leaves Save
    // disabled.
    v.save_enabled = !v.trimmed_name.empty();
    v.save_hover = v.name_exists ? kReplaceHover : kSaveHover;
    if (p.pending_confirmation) v.question = confirmation_question(*p.pending_confirmation, p);
    return v;
}

std::string confirmation_question(const SettingsRequest& request, const GuiParams& p) {
    struct Visit {
        const GuiParams& p;
        std::string operator()(const ResetRequest&) const {
            return "Reset every control to its default and discard the saved settings?";
        }
        std::string operator()(const SaveRequest& r) const {
            return fmt::format("Replace preset `{}` with the current tuning?", r.name);
        }
        std::string operator()(const DeleteRequest& r) const {
            return fmt::format("Delete preset `{}`?", settings::preset_label(p.presets, r.path));
        }
        std::string operator()(const LoadRequest& r) const {  // never waits; named for completeness
            return fmt::format("Load preset `{}`?", settings::preset_label(p.presets, r.path));
        }
    };
    return std::visit(Visit{p}, request);
}

void select_preset(GuiParams& p, const std::filesystem::path& path) { p.selected_preset = path; }

void click_load(GuiParams& p, PanelActions& asked) {
    if (!selection_found(p)) return;
    // The request carries a copy of the selected path, so later selection changes do not alter it.
    ask(p, asked, LoadRequest{*p.selected_preset});
}

void click_delete(GuiParams& p) {
    if (!selection_found(p)) return;
    // Delete never asks at once; it waits for Confirm, and the question names the preset by its
    // label.
    p.pending_confirmation = DeleteRequest{*p.selected_preset};
}

void click_save(GuiParams& p, PanelActions& asked) {
    // Trims the name so the request carries it trimmed, as SaveRequest expects; for example "
    // Live  " is saved as "Live".
    const std::string trimmed(util::trim_white_space(p.preset_name));
    if (trimmed.empty()) return;
    // An existing name waits for confirmation as a replacing save; a new name is asked at once
    // with replace false.
    if (name_exists(p, trimmed)) {
        p.pending_confirmation = SaveRequest{trimmed, true};
    } else {
        ask(p, asked, SaveRequest{trimmed, false});
    }
}

void click_reset_everything(GuiParams& p) { p.pending_confirmation = ResetRequest{}; }

void click_confirm(GuiParams& p, PanelActions& asked) {
    if (!p.pending_confirmation) return;
    // Moves the waiting request out before ask resets pending_confirmation, so the request itself
    // survives that reset.
    SettingsRequest confirmed = std::move(*p.pending_confirmation);
    ask(p, asked, std::move(confirmed));
}

void click_cancel(GuiParams& p) { p.pending_confirmation.reset(); }

void build_settings_management(GuiParams& p, PanelActions& asked) {
    if (!widgets::section("Presets")) return;
    ImGui::Indent();
    const PresetsView v = presets_view(p);
    // Without persistence only the note is shown; the Unindent before the early return keeps the
    // indent balanced.
    if (!v.available) {
        widgets::small_text(kNoPersistenceNote);
        ImGui::Unindent();
        return;
    }
    if (!v.has_presets) {
        widgets::small_text(kNoPresetsNote);
    } else {
        ImGui::SetNextItemWidth(-1.0f);
        if (ImGui::BeginCombo("##tuning_preset", v.preview.c_str())) {
            for (std::size_t i = 0; i < p.presets.size(); ++i) {
                const settings::PresetEntry& e = p.presets[i];
                // The index as ID keeps each Selectable's identity distinct even when two presets
                // show the same name.
                ImGui::PushID(static_cast<int>(i));
                const bool selected = p.selected_preset && *p.selected_preset == e.path;
                if (ImGui::Selectable(e.name.c_str(), selected)) select_preset(p, e.path);
                ImGui::PopID();
            }
            ImGui::EndCombo();
        }
        // Disabled on the same test that click_load and click_delete check, so the buttons and the
        // handlers agree.
        ImGui::BeginDisabled(!v.selection_found);
        if (ImGui::Button("Load")) click_load(p, asked);
        widgets::hover_text(kLoadHover);
        ImGui::SameLine();
        if (ImGui::Button("Delete")) click_delete(p);
        ImGui::EndDisabled();
    }
    ImGui::Separator();
    // Leaves 72 pixels for the Save or Replace button on the same line, but never lets the field
    // shrink below 72 pixels.
    const float width = std::max(ImGui::GetContentRegionAvail().x - 72.0f, 72.0f);
    widgets::limited_text_field("##preset_name", "Preset name", p.preset_name, settings::kPresetNameLimit, width);
    // The button follows this frame's typing.
    const PresetsView typed = presets_view(p);
    ImGui::SameLine();
    ImGui::BeginDisabled(!typed.save_enabled);
    const std::string save_label(typed.save_label);
    if (ImGui::Button(save_label.c_str())) click_save(p, asked);
    widgets::note_item(save_label);
    ImGui::EndDisabled();
    widgets::hover_text(typed.save_hover);
    ImGui::Separator();
    // While a request waits, the question with Confirm and Cancel replaces the Reset everything
    // button, so at most one request waits at a time.
    if (!p.pending_confirmation) {
        if (ImGui::Button("Reset everything")) click_reset_everything(p);
        widgets::hover_text(kResetEverythingHover);
    } else {
        widgets::colored_text(widgets::kAmber, confirmation_question(*p.pending_confirmation, p));
        if (ImGui::Button("Confirm")) click_confirm(p, asked);
        ImGui::SameLine();
        if (ImGui::Button("Cancel")) click_cancel(p);
    }
    // The last result, which asking the next request clears.
    if (p.preset_status) widgets::small_text(*p.preset_status);
    ImGui::Unindent();
}

}  // namespace gui
