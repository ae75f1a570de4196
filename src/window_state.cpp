/*
 * Keeps the window's placement in a JSON file across restarts. Loading goes through four steps:
 * read the bytes, check UTF-8, parse with the strict JSON rules, then check the ranges. Any
 * failure there becomes one warning and the default state in load_or_default_from. Saving writes a
 * sibling `.tmp` file and hands it to files::replace_file to take the target's place.
 * update_from_window tracks the live window between saves. restored_position decides whether a
 * saved position still lands on a present monitor.
 */
#include "window_state.hpp"

#include <nlohmann/json.hpp>

#include <algorithm>

#include "settings/files.hpp"
#include "settings/strict_json.hpp"
#include "util/log.hpp"
#include "util/text.hpp"

namespace window_state {
namespace fs = std::filesystem;
namespace strict = settings::strict;
namespace files = settings::files;

namespace {

// Builds the message for a value out of range, e.g. ("width", 300, 480, 16384) gives "width 300 is
// outside 480..=16384".
std::string range_error(const char* what, uint32_t value, uint32_t lo, uint32_t hi) {
    return std::string(what) + " " + std::to_string(value) + " is outside " + std::to_string(lo) + "..=" + std::to_string(hi);
}

// Reports only the first problem found, in the order width, height, then position pairing. A file
// with x but no y is rejected, because the position is only ever used as a pair.
std::optional<std::string> validity_error(const WindowState& s) {
    if (s.width < kMinWidth || s.width > kMaxSide) return range_error("width", s.width, kMinWidth, kMaxSide);
    if (s.height < kMinHeight || s.height > kMaxSide) return range_error("height", s.height, kMinHeight, kMaxSide);
    if (s.x.has_value() != s.y.has_value()) return std::string("window position must contain both x and y");
    return std::nullopt;
}

}  // namespace

// Keeps the directory lookup's own error and adds context, so the final warning says both why the
// folder is missing and what needed it.
util::Result<fs::path> state_path_in(const util::Result<fs::path>& dir) {
    if (!dir) return std::unexpected(util::Error(dir.error()).context("no Auralith configuration directory is available"));
    return *dir / "window-state.json";
}

// ordered_json keeps insertion order, so the members come out as x, y, width, height, maximized,
// fullscreen. dump(2) adds no trailing newline.
std::string to_text(const WindowState& s) {
    nlohmann::ordered_json o = nlohmann::ordered_json::object();
    o["x"] = s.x ? nlohmann::ordered_json(*s.x) : nlohmann::ordered_json(nullptr);
    o["y"] = s.y ? nlohmann::ordered_json(*s.y) : nlohmann::ordered_json(nullptr);
    o["width"] = s.width;
    o["height"] = s.height;
    o["maximized"] = s.maximized;
    o["fullscreen"] = s.fullscreen;
    return o.dump(2);
}

// Parses the fields only; range checks belong to validity_error in try_load_from, so a width of 0
// passes here. Absent members keep the WindowState defaults. Duplicate keys and non-object roots
// are errors.
util::Result<WindowState> parse_text(std::string_view text) {
    auto parsed = strict::parse(text);
    if (!parsed) return std::unexpected(std::move(parsed.error()));
    if (parsed->duplicate) return std::unexpected(strict::duplicate_field(*parsed->duplicate));
    const nlohmann::json& root = parsed->value;
    if (auto object = strict::as_struct(root, "WindowState"); !object) return std::unexpected(std::move(object.error()));

    WindowState s;
    // Pointers to members let one loop serve each pair of fields of the same type. Only x and y
    // treat JSON null as absent; a null width or maximized fails in its as_u32 / as_bool
    // conversion.
    for (auto [key, field] : {std::pair{"x", &WindowState::x}, std::pair{"y", &WindowState::y}}) {
        const auto* m = strict::member(root, key);
        if (!m || m->is_null()) continue;
        auto v = strict::as_i32(*m);
        if (!v) return std::unexpected(std::move(v.error()));
        s.*field = *v;
    }
    for (auto [key, field] : {std::pair{"width", &WindowState::width}, std::pair{"height", &WindowState::height}}) {
        const auto* m = strict::member(root, key);
        if (!m) continue;
        auto v = strict::as_u32(*m);
        if (!v) return std::unexpected(std::move(v.error()));
        s.*field = *v;
    }
    for (auto [key, field] : {std::pair{"maximized", &WindowState::maximized}, std::pair{"fullscreen", &WindowState::fullscreen}}) {
        const auto* m = strict::member(root, key);
        if (!m) continue;
        auto v = strict::as_bool(*m);
        if (!v) return std::unexpected(std::move(v.error()));
        s.*field = *v;
    }
    return s;
}

// A missing file is the normal first start and yields the default state. Any other read failure is
// an error that names the path.
util::Result<WindowState> WindowState::try_load_from(const fs::path& path) {
    auto text = files::read_bytes(path);
    if (!text) {
        if (files::is_not_found(text.error())) return WindowState{};
        return std::unexpected(std::move(text.error()).context("failed to read " + path.string()));
    }
    // Checked before parsing so that malformed bytes get this one message, using the same UTF-8
    // rule as every other file reader.
    if (!util::valid_utf8(*text)) {
        return std::unexpected(util::Error("stream did not contain valid UTF-8").context("failed to read " + path.string()));
    }
    auto state = parse_text(*text);
    if (!state) return std::unexpected(std::move(state.error()).context("failed to parse " + path.string()));
    if (auto problem = validity_error(*state)) {
        return std::unexpected(util::Error(*problem).context("saved dimensions in " + path.string() + " are not usable"));
    }
    return state;
}

// A missing path goes down the same branch as a bad file, so every failure ends in the single
// "Ignoring saved window state" warning and the defaults.
WindowState WindowState::load_or_default_from(const util::Result<fs::path>& path) {
    auto state = path ? try_load_from(*path) : util::Result<WindowState>(std::unexpected(path.error()));
    if (state) return *state;
    util::log::get("auralith::window_state")->warn("Ignoring saved window state: {}", state.error().full());
    return WindowState{};
}

// Returns the path that was written. A path without a parent is refused up front because the
// directory must be created before the temporary file can be written next to the target.
util::Result<fs::path> WindowState::save_to(const fs::path& path) const {
    if (!path.has_parent_path()) return util::fail("window-state path has no parent directory");
    const fs::path dir = path.parent_path();
    if (auto r = files::create_dirs(dir); !r) {
        return std::unexpected(std::move(r.error()).context("failed to create window-state directory " + dir.string()));
    }
    fs::path tmp = path;
    // For ".../window-state.json" this gives ".../window-state.json.tmp" in the same directory.
    // The fixed name covers a path that has a parent but no filename.
    tmp.replace_filename((path.has_filename() ? path.filename().string() : std::string("window-state.json")) + ".tmp");
    const std::string text = to_text(*this);
    // The rename replaces the old file in one step; deleting it first could leave no file at all.
    if (auto r = files::replace_file(tmp, path, text, false, ""); !r) {
        // A failure at the rename step reports both files, because the temporary file was written
        // and only its publication failed; any earlier failure names only the temporary file.
        if (r.error().step == files::ReplaceStep::Rename) {
            return std::unexpected(std::move(r.error().error)
                                       .context("failed to publish window state " + path.string() + " from " +
                                                tmp.string()));
        }
        return std::unexpected(std::move(r.error().error).context("failed to write " + tmp.string()));
    }
    return path;
}

// The order of the early returns matters. Fullscreen is recorded first, and while it is on the
// maximized flag, size and position keep their last values. While maximized or minimized, size and
// position stay frozen, so leaving those modes restores the normal rectangle.
void WindowState::update_from_window(const WindowGeometry& w) {
    fullscreen = w.fullscreen;
    if (fullscreen) return;
    maximized = w.maximized;
    if (maximized || w.minimized) return;
    // Both sides must reach the minimum or neither is taken: 400x900 leaves the size alone, while
    // 20000x1000 is stored as 16384x1000.
    if (w.content_width >= kMinWidth && w.content_height >= kMinHeight) {
        width = std::min(w.content_width, kMaxSide);
        height = std::min(w.content_height, kMaxSide);
    }
    // Applied even when the size was below the minimum, as long as the window is in the normal
    // state.
    if (w.outer_position) {
        x = w.outer_position->first;
        y = w.outer_position->second;
    }
}

// Example: [0, 100) and [50, 150) give min(100, 150) - max(0, 50) = 50. Disjoint [0, 10) and [20,
// 30) give 10 - 20 = -10, clamped to 0.
int64_t overlap_length(int64_t a, int64_t a_length, int64_t b, int64_t b_length) {
    return std::max<int64_t>(0, std::min(a + a_length, b + b_length) - std::max(a, b));
}

// The widths are widened to int64 so that an int32 position plus a uint32 side cannot overflow.
// Example: a 1280-wide window at x = -1250 on a monitor at 0..1920 overlaps 30 pixels, fewer than
// min(1280, 64) = 64, so that monitor does not accept it.
std::optional<std::pair<int32_t, int32_t>> restored_position(const WindowState& saved,
                                                             std::span<const MonitorBounds> monitors) {
    if (!saved.x || !saved.y) return std::nullopt;
    const int64_t w = saved.width, h = saved.height;
    for (const auto& m : monitors) {
        if (overlap_length(*saved.x, w, m.x, m.width) >= std::min(w, kMinOverlap) &&
            overlap_length(*saved.y, h, m.y, m.height) >= std::min(h, kMinOverlap)) {
            return std::pair{*saved.x, *saved.y};
        }
    }
    return std::nullopt;
}

}  // namespace window_state
