#pragma once
// What every panel section needs of the immediate-mode GUI library beyond what it offers: the
// side panel, strong, small and monospace text, coloured labels, hover texts, a link, sliders with
// one rule for their decimals, the render-scale step and a text field limited in characters.
// The faces are found by their place in the font atlas (the renderer loads them in `Face` order);
// when a face is missing the default font stands in.
#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>
#include <type_traits>
#include <vector>

#include "util/control_table.hpp"

struct ImFont;

namespace widgets {

struct Rgb {
    uint8_t r = 0;
    uint8_t g = 0;
    uint8_t b = 0;
    friend bool operator==(const Rgb&, const Rgb&) = default;
};
inline constexpr Rgb kAmber{255, 196, 64};   // warnings
inline constexpr Rgb kRed{255, 112, 112};    // failures
inline constexpr Rgb kGreen{96, 208, 128};   // a running capture

enum class Face : int { Regular = 0, Bold = 1, Small = 2, Mono = 3 };
ImFont* face(Face which);

// Strong and monospace texts are one line each: one that would leave the row ends in an ellipsis
// and shows whole while hovered.
void strong_text(std::string_view text);
void small_text(std::string_view text);  // wrapped at the window's edge
void mono_text(std::string_view text);
// `text` (UTF-8) in the current font cut to whole characters and an ellipsis ("\u2026") so that
// it is at most `max_width` wide; unchanged when it fits.
std::string fit_with_ellipsis(std::string_view text, float max_width);
void colored_text(Rgb color, std::string_view text);  // wrapped
void weak_text(std::string_view text);                // the theme's weak (disabled) text colour
// A tooltip for the last item while it is hovered (also when it is disabled); wrapped.
void hover_text(std::string_view text);
// Text drawn as a link; true on a left click. The caller adds its own tooltip and menus.
bool link(std::string_view text);

// Decimals shown for a slider over [lo, hi]: two digits below the range's leading digit, 0 to 4.
int decimals_for_range(float lo, float hi);
// The printf format of such a slider's value, with an optional suffix ('%' escaped).
std::string value_format(float lo, float hi, std::string_view suffix = {});
// Width of a slider with its label beside it, in a row `available` points wide: the library's
// default item width, narrowed so the label fits after it, but never below `kMinSliderWidth`
// (there a long label runs past the edge rather than the slider becoming unusable).
inline constexpr float kMinSliderWidth = 90.0f;
float slider_width(float available, float label_width, float spacing, float default_width);
// A framed widget with its label beside it (slider, combo): `fit_labelled_item` sets the next
// item's width as `slider_width` decides and gives the label to pass to the widget, cut with an
// ellipsis where it would leave the row, with the identity of the whole label; after the widget,
// `whole_label_on_hover` shows a cut label whole.
struct FittedLabel {
    std::string id_label;
    std::string whole;
    bool cut = false;
};
FittedLabel fit_labelled_item(const char* label);
void whole_label_on_hover(const FittedLabel& fitted);

// A horizontal slider over `value`: clamped to [lo, hi]; NaN never written. True when it changed.
// Its label sits beside it, cut with an ellipsis when the row is too narrow (see `slider_width`).
bool slider(const char* label, float& value, float lo, float hi, bool logarithmic = false,
            std::string_view suffix = {});
// That slider over one float control of `record`, as its table row describes it.
template <class R>
bool control_slider(std::type_identity_t<R>& record, const util::controls::Field<R>& field) {
    const std::string label(field.label);
    return slider(label.c_str(), record.*field.number, field.lo, field.hi, field.logarithmic, field.suffix);
}

// A table of one-line monospace cells whose columns are as wide as their widest cell: where the
// panel is narrower, the table scrolls sideways instead of cutting a cell. `rows` counts every row;
// `ImGui::EndTable` closes it when this returned true.
bool begin_fitted_table(const char* id, int columns, std::size_t rows);

// A collapsible section's header (closed at first, its state kept under `label`), with an
// optional hover text; true while open. Sections can be forced open, for a frame that shows all.
bool section(std::string_view label, std::string_view hover = {});
void force_sections_open(bool open);

// The render-scale slider's step: nearest multiple of 0.05 within [0.5, 1].
float round_render_scale(float value);

// A window pinned to the left edge at full height, resizable in width from `min_width` points up,
// starting `default_width` points wide, with a border line and its own vertical scrolling.
// Returns its width in points; `end_side_panel` always follows.
float begin_side_panel(const char* id, float default_width, float min_width);
void end_side_panel();

// Cuts `text` (UTF-8) after `max_scalars` Unicode scalars; returns the scalars kept.
std::size_t truncate_to_scalars(std::string& text, std::size_t max_scalars);
// One-line text field on `text` with a hint, never holding more than `max_scalars` scalars
// (typed or pasted). True when the text changed.
bool limited_text_field(const char* id, const char* hint, std::string& text, std::size_t max_scalars, float width);

// Where the panel drew its named items (section headers, sliders, text fields and the buttons that
// note themselves), in window coordinates, for end-to-end tests that click them by name. Off
// unless turned on; the list starts afresh with each side panel.
struct ItemRect {
    std::string name;
    float x0 = 0.0f, y0 = 0.0f, x1 = 0.0f, y1 = 0.0f;
    friend bool operator==(const ItemRect&, const ItemRect&) = default;
};
void record_items(bool on);
// While recording: keeps the last item's rectangle under `name`.
void note_item(std::string_view name);
const std::vector<ItemRect>& noted_items();

}  // namespace widgets
