#pragma once
// The window's placement across restarts: `window-state.json` in the settings folder, validated on
// load (any problem is one warning and the default state), replaced whole by a rename on save, and
// matched against the monitors present before a saved position is used.
#include <cstdint>
#include <filesystem>
#include <optional>
#include <span>
#include <string>

#include "util/error.hpp"

namespace window_state {

inline constexpr uint32_t kMinWidth = 480;
inline constexpr uint32_t kMinHeight = 270;
inline constexpr uint32_t kMaxSide = 16384;
inline constexpr int64_t kMinOverlap = 64;

// One monitor in physical pixels, origin already scaled to the desktop's physical space.
struct MonitorBounds {
    int32_t x = 0;
    int32_t y = 0;
    uint32_t width = 0;
    uint32_t height = 0;
};

// What the live window reports; the shell fills it from the windowing library.
struct WindowGeometry {
    bool fullscreen = false;
    bool maximized = false;
    bool minimized = false;
    uint32_t content_width = 0;
    uint32_t content_height = 0;
    std::optional<std::pair<int32_t, int32_t>> outer_position;
};

struct WindowState {
    std::optional<int32_t> x;
    std::optional<int32_t> y;
    uint32_t width = 1280;
    uint32_t height = 720;
    bool maximized = false;
    bool fullscreen = false;

    friend bool operator==(const WindowState&, const WindowState&) = default;

    // The saved state, checked; a missing file is the default state.
    static util::Result<WindowState> try_load_from(const std::filesystem::path& path);
    // The start-up load: never fails; a problem is the warning "Ignoring saved window state: ..."
    // and the default state.
    static WindowState load_or_default_from(const util::Result<std::filesystem::path>& path);

    util::Result<std::filesystem::path> save_to(const std::filesystem::path& path) const;

    // Follows the live window: fullscreen and maximized keep the last normal size and position, a
    // minimized window changes nothing, a content area below the minimum leaves the size alone.
    void update_from_window(const WindowGeometry& window);
};

// `window-state.json` in the given settings folder, or why there is none.
util::Result<std::filesystem::path> state_path_in(const util::Result<std::filesystem::path>& dir);

// The file text: six members in order, two-space indentation, null for an absent position, no
// newline after the closing brace.
std::string to_text(const WindowState& state);
util::Result<WindowState> parse_text(std::string_view text);

// How far [a, a + a_length) and [b, b + b_length) share, 0 when they do not meet.
int64_t overlap_length(int64_t a, int64_t a_length, int64_t b, int64_t b_length);

// The saved position to request when the window is created: x and y are both present and at
// least min(side, 64) pixels of the saved rectangle lie on one monitor in both directions; the
// first accepting monitor in the platform's order decides.
std::optional<std::pair<int32_t, int32_t>> restored_position(const WindowState& saved,
                                                             std::span<const MonitorBounds> monitors);

}  // namespace window_state
