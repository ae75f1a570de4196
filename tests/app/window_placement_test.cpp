// The window placement on its own: what the window is created with, and that a change is saved
// once, 750 ms after the last one.
#include "app/window_placement.hpp"

#include <gtest/gtest.h>

#include "../support/subprocess.hpp"
#include "util/log.hpp"

using namespace std::chrono_literals;
namespace fs = std::filesystem;

// The saved state lists x, y, width, height, then maximized and fullscreen, and the attributes
// carry the size and the maximized flag over unchanged.
TEST(WindowPlacement, AttributesTakeTheSavedSizeAndAPositionAMonitorStillShows) {
    window_state::WindowState saved{100, 50, 900, 600, true, false};
    const std::vector<window_state::MonitorBounds> one{{0, 0, 1920, 1080}};
    const app::WindowAttributes a = app::WindowPlacement(saved).attributes("title", one);
    EXPECT_EQ(a.title, "title");
    EXPECT_EQ(std::pair(a.width, a.height), std::pair(900u, 600u));
    EXPECT_TRUE(a.maximized);
    EXPECT_FALSE(a.fullscreen_on_primary);
    ASSERT_TRUE(a.position);
    EXPECT_EQ(*a.position, (std::pair<int64_t, int64_t>{100, 50}));

    // At x = 1857 a 900-pixel window overlaps the monitor by only 63 pixels, so the position is
    // dropped and the window is left unplaced.
    saved.x = 1920 - 63;  // 63 pixels on the monitor are not enough
    EXPECT_FALSE(app::WindowPlacement(saved).attributes("title", one).position);
    EXPECT_FALSE(app::WindowPlacement().attributes("title", one).position) << "nothing saved";
}

// A fullscreen change marks the placement dirty, and it is written only when a save_if_due call
// comes 750 ms or later after the change.
TEST(WindowPlacement, FullscreenIsSavedAfterTheDelayAndOnlyOnce) {
    test_support::TempDir tmp;
    const fs::path dir = tmp.path();
    const auto log = util::log::get("auralith");
    const app::Instant t0 = app::Instant{} + 100s;
    app::WindowPlacement p;
    p.note_fullscreen(true, t0);
    EXPECT_TRUE(p.dirty());
    p.save_if_due(false, t0 + 749ms, dir, *log);
    EXPECT_FALSE(fs::exists(dir / "window-state.json"));
    p.save_if_due(false, t0 + 750ms, dir, *log);
    EXPECT_FALSE(p.dirty());
    const auto read = window_state::WindowState::try_load_from(dir / "window-state.json");
    ASSERT_TRUE(read);
    EXPECT_TRUE(read->fullscreen);
    fs::remove(dir / "window-state.json");
    // Once the state is saved the placement is clean, so this call writes nothing, even with its
    // first argument true.
    p.save_if_due(true, t0 + 2s, dir, *log);
    EXPECT_FALSE(fs::exists(dir / "window-state.json")) << "nothing changed since";
}
