/*
 * Writes where the panel drew its recorded items to the file named in the environment, only when
 * the text changed since the last write, and stops reporting after the first failed write.
 */
#include "app/layout_report.hpp"

#include <cstdlib>

#include <fmt/format.h>

#include "settings/files.hpp"
#include "util/log.hpp"

namespace app {

std::string layout_text(const std::vector<widgets::ItemRect>& items) {
    std::string out;
    // One decimal per coordinate, e.g. "10.0 20.0 110.0 40.0 Gain".
    for (const auto& i : items) out += fmt::format("{:.1f} {:.1f} {:.1f} {:.1f} {}\n", i.x0, i.y0, i.x1, i.y1, i.name);
    return out;
}

LayoutReport LayoutReport::from_environment() {
    LayoutReport r;
    const char* file = std::getenv("AURALITH_GUI_LAYOUT_FILE");
    if (file && *file) r.file_ = file;
    // Recording is turned on only when a file name was given.
    widgets::record_items(r.file_.has_value());
    return r;
}

void LayoutReport::after_panel() {
    if (!file_ || failed_) return;
    std::string text = layout_text(widgets::noted_items());
    // Comparing text avoids rewriting the file every frame while nothing moves.
    if (text == written_) return;
    if (auto written = settings::write_atomic(*file_, text); !written) {
        // Said once: the run goes on, only the report stops.
        util::log::get("auralith")->warn("Could not write the GUI layout: {}", written.error().full());
        failed_ = true;
        return;
    }
    written_ = std::move(text);
}

}  // namespace app
