/*
 * These cases check how the saved window state is read, written and fitted to the monitors. A file
 * that fails to read, parse or validate falls back to the default state and logs one warning under
 * the window_state logger. Saves go through a temporary file that is renamed into place, and the
 * injected system call failures show that the old file survives and no temporary file is left
 * behind. Further cases show how live window geometry is folded into the state, and the rule that
 * a saved position is restored only if the window overlaps some monitor by 64 pixels on both axes.
 */
#include <gtest/gtest.h>

#include <limits>

#include "../support/recording_sink.hpp"
#include "settings/files.hpp"
#include "settings_fixture.hpp"
#include "window_state.hpp"

namespace {

namespace fs = std::filesystem;
using window_state::MonitorBounds;
using window_state::WindowGeometry;
using window_state::WindowState;
using namespace settings_test;

// Keeps only the records that begin with the 31-character logger-and-level prefix, and strips that
// prefix so the messages can be compared directly.
std::vector<std::string> warnings(ScopedLogRecorder& log) {
    std::vector<std::string> out;
    for (const auto& r : log.records()) {
        if (r.rfind("auralith::window_state|warning|", 0) == 0) out.push_back(r.substr(31));
    }
    return out;
}

// Every rejected file gives the default state, while an unknown member such as dpi, or a null x
// and y, is accepted without any warning. Widths must be in 480..=16384 and heights in
// 270..=16384, so width 300 and height 20000 are refused.
TEST(WindowStateLoad, Cases) {
    struct Case {
        const char* name;
        std::optional<std::string> file;
        std::string warning;  // "<p>" stands for the file's path; empty: none
        WindowState expected;
    };
    WindowState placed;
    placed.x = -1200;
    placed.y = 40;
    placed.width = 1920;
    placed.height = 1080;
    placed.maximized = true;
    const std::vector<Case> cases{
        {"missing file", std::nullopt, "", {}},
        {"complete", R"({"x": -1200, "y": 40, "width": 1920, "height": 1080, "maximized": true, "fullscreen": false})", "", placed},
        {"extra member", R"({"width": 1280, "height": 720, "dpi": 2})", "", {}},
        {"width 300", R"({"width": 300})",
         "Ignoring saved window state: saved dimensions in <p> are not usable: width 300 is outside 480..=16384", {}},
        {"height 20000", R"({"height": 20000})",
         "Ignoring saved window state: saved dimensions in <p> are not usable: height 20000 is outside 270..=16384", {}},
        {"x without y", R"({"x": 5})",
         "Ignoring saved window state: saved dimensions in <p> are not usable: window position must contain both x and y", {}},
        {"null position", R"({"x": null, "y": null})", "", {}},
        {"negative width", R"({"width": -5})",
         "Ignoring saved window state: failed to parse <p>: invalid value: integer `-5`, expected u32", {}},
        {"fractional width", R"({"width": 1.5})",
         "Ignoring saved window state: failed to parse <p>: invalid type: floating point `1.5`, expected u32", {}},
        {"x beyond 32 bits", R"({"x": 3000000000, "y": 0})",
         "Ignoring saved window state: failed to parse <p>: invalid value: integer `3000000000`, expected i32", {}},
        {"repeated member", R"({"width": 800, "width": 900})",
         "Ignoring saved window state: failed to parse <p>: duplicate field `width`", {}},
        {"wrong shape", "[1, 2]",
         "Ignoring saved window state: failed to parse <p>: invalid type: sequence, expected struct WindowState", {}},
        {"not JSON", "window", "Ignoring saved window state: failed to parse <p>: parse error", {}},
        {"not UTF-8", "{\"\xff\": 1}", "Ignoring saved window state: failed to read <p>: stream did not contain valid UTF-8", {}},
        // The one UTF-8 rule of every reader: overlong forms, surrogates and values past U+10FFFF.
        {"overlong form", "{\"\xC0\x80\": 1}", "Ignoring saved window state: failed to read <p>: stream did not contain valid UTF-8", {}},
        {"surrogate", "{\"\xED\xA0\x80\": 1}", "Ignoring saved window state: failed to read <p>: stream did not contain valid UTF-8", {}},
        {"past U+10FFFF", "{\"\xF4\x90\x80\x80\": 1}",
         "Ignoring saved window state: failed to read <p>: stream did not contain valid UTF-8", {}},
    };
    for (const auto& c : cases) {
        SharedTempDir tmp;
        const fs::path path = tmp.path() / "window-state.json";
        // A case with no file text leaves the path absent, which is the missing-file case.
        if (c.file) write_text(path, *c.file);
        ScopedLogRecorder log;
        EXPECT_EQ(WindowState::load_or_default_from(path), c.expected) << c.name;
        const auto logged = warnings(log);
        if (c.warning.empty()) {
            EXPECT_TRUE(logged.empty()) << c.name;
        } else {
            std::string w = c.warning;
            w.replace(w.find("<p>"), 3, path.string());
            ASSERT_EQ(logged.size(), 1u) << c.name;
            // Only the start of the warning is compared, so detail that a reader appends after the
            // expected text does not fail the case.
            EXPECT_EQ(logged[0].substr(0, w.size()), w) << c.name;
        }
    }
}

// The warning joins the error's context and its message with ": ", outermost context first.
TEST(WindowStateLoad, WithoutASettingsFolder) {
    ScopedLogRecorder log;
    auto no_home = util::Result<fs::path>(std::unexpected(util::Error("HOME is unavailable").context("no Auralith configuration directory is available")));
    EXPECT_EQ(WindowState::load_or_default_from(no_home), WindowState{});
    EXPECT_EQ(warnings(log), std::vector<std::string>{"Ignoring saved window state: no Auralith configuration directory is available: HOME is unavailable"});
}

// The save creates the missing cfg folder and returns the path it wrote. The text uses a two-space
// indent, writes null for an unset position and has no trailing newline. After the replacing save,
// the folder holds nothing but the file itself.
TEST(WindowStateSave, FileTextAndReplacement) {
    SharedTempDir tmp;
    const fs::path path = tmp.path() / "cfg" / "window-state.json";
    WindowState s;
    ASSERT_EQ(s.save_to(path).value(), path);
    EXPECT_EQ(read_text(path),
              "{\n  \"x\": null,\n  \"y\": null,\n  \"width\": 1280,\n  \"height\": 720,\n  \"maximized\": false,\n  \"fullscreen\": false\n}");
    s.x = -20;
    s.y = 7;
    s.fullscreen = true;
    ASSERT_TRUE(s.save_to(path));
    EXPECT_EQ(read_text(path),
              "{\n  \"x\": -20,\n  \"y\": 7,\n  \"width\": 1280,\n  \"height\": 720,\n  \"maximized\": false,\n  \"fullscreen\": true\n}");
    EXPECT_EQ(WindowState::try_load_from(path).value(), s);
    EXPECT_EQ(names_in(path.parent_path()), std::vector<std::string>{"window-state.json"});
}

TEST(WindowStateSave, AFullDiskLeavesNoTemporaryFileBehind) {
    SharedTempDir tmp;
    const fs::path path = tmp.path() / "window-state.json";
    ASSERT_TRUE(WindowState{}.save_to(path));
    const std::string old_text = read_text(path);
    // Every write fails with ENOSPC, and the full error names the .tmp file and the OS error
    // number.
    settings::files::system_calls().write = [](int, const void*, unsigned long) -> long {
        errno = ENOSPC;
        return -1;
    };
    WindowState moved;
    moved.x = moved.y = 10;
    auto failed = moved.save_to(path);
    // The hook is reset before any assertion that could return early, so it cannot leak into later
    // cases.
    settings::files::reset_system_calls();
    ASSERT_FALSE(failed);
    EXPECT_EQ(failed.error().full(), "failed to write " + path.string() + ".tmp: No space left on device (os error 28)");
    EXPECT_EQ(read_text(path), old_text);
    EXPECT_EQ(names_in(tmp.path()), std::vector<std::string>{"window-state.json"});
}

// run_bounded limits how long the loads may take, so a load that blocked on the FIFO would fail
// the case instead of hanging it. Both paths are refused by their file type.
TEST(WindowStateLoad, AFifoOrADeviceIsRefusedWithoutBlocking) {
    SharedTempDir tmp;
    const fs::path fifo = tmp.path() / "fifo" / "window-state.json", zero = tmp.path() / "zero" / "window-state.json";
    fs::create_directories(fifo.parent_path());
    fs::create_directories(zero.parent_path());
    ASSERT_EQ(::mkfifo(fifo.c_str(), 0644), 0);
    fs::create_symlink("/dev/zero", zero);
    const std::string out = run_bounded([&] {
        auto a = WindowState::try_load_from(fifo);
        auto b = WindowState::try_load_from(zero);
        return (a ? std::string("loaded") : a.error().full()) + "\n" + (b ? std::string("loaded") : b.error().full());
    });
    EXPECT_EQ(out, "failed to read " + fifo.string() + ": not a regular file but a FIFO\nfailed to read " + zero.string() +
                       ": not a regular file but a character device");
}

TEST(WindowStateSave, AFailedPublishKeepsTheOldFileAndRemovesTheTemporaryOne) {
    SharedTempDir tmp;
    const fs::path path = tmp.path() / "window-state.json";
    ASSERT_TRUE(WindowState{}.save_to(path));
    const std::string old_text = read_text(path);
    // A failing rename stands for a publish that cannot complete; the old file must survive
    // because it is never deleted before the rename.
    settings::files::system_calls().rename = [](const char*, const char*) {
        errno = EXDEV;
        return -1;
    };
    WindowState moved;
    moved.x = moved.y = 10;
    auto failed = moved.save_to(path);
    settings::files::reset_system_calls();
    ASSERT_FALSE(failed);
    EXPECT_EQ(failed.error().message(), "failed to publish window state " + path.string() + " from " + path.string() + ".tmp");
    EXPECT_EQ(read_text(path), old_text);  // never deleted first
    EXPECT_EQ(names_in(tmp.path()), std::vector<std::string>{"window-state.json"});

    // A plain file where the folder should be makes the directory creation fail.
    const fs::path blocked = tmp.path() / "file";
    write_text(blocked, "");
    EXPECT_EQ(WindowState{}.save_to(blocked / "window-state.json").error().message(),
              "failed to create window-state directory " + blocked.string());
}

// The geometry fields are fullscreen, maximized, minimized, width, height and position. A width of
// 479 is below 480, so neither dimension is taken, yet the position still is.
TEST(WindowStateUpdate, FollowsTheLiveWindow) {
    WindowState s;
    s.update_from_window(WindowGeometry{false, false, false, 479, 800, std::pair{3, 4}});
    EXPECT_EQ(std::pair(s.width, s.height), std::pair(1280u, 720u));  // too small: size unchanged
    EXPECT_EQ(s.x, 3);
    // A width of 20000 is clamped to 16384, while the height of 800 is taken as it stands.
    s.update_from_window(WindowGeometry{false, false, false, 20000, 800, std::nullopt});
    EXPECT_EQ(std::pair(s.width, s.height), std::pair(16384u, 800u));
    EXPECT_EQ(s.x, 3);  // no position reported: unchanged

    s.update_from_window(WindowGeometry{false, true, false, 2560, 1400, std::pair{0, 0}});
    EXPECT_TRUE(s.maximized);
    EXPECT_EQ(std::pair(s.width, s.height), std::pair(16384u, 800u));  // a maximized window keeps the normal size
    EXPECT_EQ(s.x, 3);

    s.update_from_window(WindowGeometry{true, false, false, 3840, 2160, std::pair{0, 0}});
    EXPECT_TRUE(s.fullscreen);
    EXPECT_TRUE(s.maximized);  // kept from before fullscreen
    EXPECT_EQ(s.width, 16384u);
    s.update_from_window(WindowGeometry{false, false, false, 1000, 600, std::pair{50, 60}});
    EXPECT_FALSE(s.fullscreen);
    EXPECT_FALSE(s.maximized);
    EXPECT_EQ(std::pair(s.width, s.height), std::pair(1000u, 600u));
    EXPECT_EQ(std::pair(*s.x, *s.y), std::pair(50, 60));

    // A minimized window reports a far-off position, and the whole report is ignored.
    s.update_from_window(WindowGeometry{false, false, true, 100, 100, std::pair{-32000, -32000}});
    EXPECT_EQ(std::pair(*s.x, s.width), std::pair(50, 1000u));  // minimized: nothing changes
}

// The second monitor spans x 1920..4480 and y -200..1240. A window at x 4416 overlaps it by 64
// pixels, so it is kept, and one pixel further right it is refused. The case at y -856 with height
// 720 ends at -136, which overlaps the monitor's top edge at -200 by exactly 64 pixels.
TEST(WindowStatePosition, SixtyFourPixelOverlapRule) {
    const std::vector<MonitorBounds> monitors{{0, 0, 1920, 1080}, {1920, -200, 2560, 1440}};
    struct Case {
        int32_t x, y;
        uint32_t w, h;
        bool accepted;
    };
    const std::vector<Case> cases{
        {100, 100, 1280, 720, true},
        {1920 + 2560 - 64, 0, 1280, 720, true},    // 64 pixels on the second monitor
        {1920 + 2560 - 63, 0, 1280, 720, false},   // 63 are not enough
        {1920 + 2560, 0, 1280, 720, false},        // right of every monitor
        {-1280 + 64, 1080 - 64, 1280, 720, true},  // a 64 by 64 corner
        {-1280 + 64, 1080 - 63, 1280, 720, false},
        {4000, -200 - 720 + 64, 1280, 720, true},
        // Far corners of the 32-bit range do not overflow.
        {std::numeric_limits<int32_t>::max(), std::numeric_limits<int32_t>::max(), 16384, 16384, false},
        {std::numeric_limits<int32_t>::min(), std::numeric_limits<int32_t>::min(), 16384, 16384, false},
    };
    for (const auto& c : cases) {
        WindowState s;
        s.x = c.x;
        s.y = c.y;
        s.width = c.w;
        s.height = c.h;
        const auto pos = window_state::restored_position(s, monitors);
        EXPECT_EQ(pos.has_value(), c.accepted) << c.x << "," << c.y;
        if (pos) EXPECT_EQ(*pos, std::pair(c.x, c.y));
    }
    // A monitor at the far end of the range with a window just inside it.
    const std::vector<MonitorBounds> far{{std::numeric_limits<int32_t>::max() - 100, 0, 4000000000u, 1080}};
    WindowState edge;
    edge.x = std::numeric_limits<int32_t>::max() - 64;
    edge.y = 0;
    EXPECT_TRUE(window_state::restored_position(edge, far).has_value());
    // A state with no saved x and y never yields a position.
    WindowState unplaced;
    EXPECT_FALSE(window_state::restored_position(unplaced, monitors).has_value());
}

// The overlap needed on an axis is 64 pixels, or the window's own size on that axis if that is
// smaller. A 40-pixel window at 1880 overlaps by 40 and is kept, while at 1881 it overlaps by 39
// and is refused.
TEST(WindowStatePosition, OneMonitorAndNarrowWindows) {
    const std::vector<MonitorBounds> one{{0, 0, 1920, 1080}};
    struct Case {
        int32_t x, y;
        uint32_t w, h;
        bool restored;
    };
    const std::vector<Case> cases{
        {3000, 100, 1280, 720, false},   // off every monitor
        {1900, 100, 1280, 720, false},   // 20 px wide overlap
        {1850, 100, 1280, 720, true},    // 70 x 720
        {1880, 100, 40, 300, true},      // a 40 px wide window needs only 40
        {1881, 100, 40, 300, false},
        {100, 1030, 800, 600, false},    // 50 px high overlap
        {-1200, -600, 1280, 720, true},  // 80 x 120 overlap at the top left
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(testing::Message() << c.x << "," << c.y << " " << c.w << "x" << c.h);
        WindowState s;
        s.x = c.x;
        s.y = c.y;
        s.width = c.w;
        s.height = c.h;
        EXPECT_EQ(window_state::restored_position(s, one).has_value(), c.restored);
    }
    // The second monitor accepts what the first does not.
    WindowState right;
    right.x = 3000;
    right.y = 100;
    // At x 3000 the 1280-pixel window lies fully inside the second monitor, which spans
    // 1920..4480.
    const std::vector<MonitorBounds> two{{0, 0, 1920, 1080}, {1920, 0, 2560, 1440}};
    EXPECT_TRUE(window_state::restored_position(right, two).has_value());
}

// The arguments are two start-and-length pairs. For example, 0..100 and 50..150 share 50, and
// ranges that touch or lie apart share 0.
TEST(WindowStatePosition, OverlapLength) {
    EXPECT_EQ(window_state::overlap_length(0, 100, 50, 100), 50);
    EXPECT_EQ(window_state::overlap_length(50, 100, 0, 100), 50);
    EXPECT_EQ(window_state::overlap_length(10, 20, 0, 100), 20);   // inside
    EXPECT_EQ(window_state::overlap_length(100, 10, 0, 100), 0);   // touching
    EXPECT_EQ(window_state::overlap_length(300, 10, 0, 100), 0);   // apart: never negative
}

}  // namespace
