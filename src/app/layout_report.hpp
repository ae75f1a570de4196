#pragma once
// For end-to-end tests: with AURALITH_GUI_LAYOUT_FILE naming a file, the program writes there where
// the panel drew its named items, so a test clicks a header, field or button by name instead of a
// pixel position it assumed. One line per item, "x0 y0 x1 y1 name", in window coordinates, in
// drawing order. The file is replaced whole (written beside it, then renamed) after each drawn
// panel whose items changed; without the variable nothing is recorded.
#include <filesystem>
#include <optional>
#include <string>
#include <vector>

#include "scene/widgets.hpp"

namespace app {

std::string layout_text(const std::vector<widgets::ItemRect>& items);

class LayoutReport {
public:
    // Reads AURALITH_GUI_LAYOUT_FILE and turns the panel's recording on when it is set.
    static LayoutReport from_environment();
    // After the panel was drawn: writes its items when they differ from the last written.
    void after_panel();

private:
    std::optional<std::filesystem::path> file_;
    std::string written_;
    bool failed_ = false;
};

}  // namespace app
