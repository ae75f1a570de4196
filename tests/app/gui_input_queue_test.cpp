// The GUI's input queue: every press and release the window saw reaches the GUI as a change of
// state in some frame, in the order it happened, however few frames are drawn.
#include <gtest/gtest.h>

#include <GLFW/glfw3.h>

#include <string>
#include <vector>

#include "app/gui_input_queue.hpp"

using app::GuiEvent;
using app::GuiFrameInput;
using app::GuiInputQueue;

namespace {

// One frame in a few letters: buttons held (L, R, M), keys held (k<code>), the cursor (@x,y or
// @?), typed text ('...') and the wheel (w<dy>).
std::string describe(const GuiFrameInput& f) {
    // Builds the frame's text in a fixed order: held buttons, held keys in rising code, cursor,
    // text, then wheel.
    std::string s;
    // Button index 0 prints as L, 1 as R, 2 as M, and 3 and 4 as digits.
    const char* names = "LRM45";
    for (int b = 0; b < app::kGuiMouseButtons; ++b) {
        if (f.mouse_down[static_cast<size_t>(b)]) s += names[b];
    }
    for (int k = 0; k < app::kGuiKeys; ++k) {
        // Keys come out in code order, so Ctrl+A shows k65 before k341.
        if (f.keys_down[static_cast<size_t>(k)]) s += " k" + std::to_string(k);
    }
    // Coordinates are truncated to int; an unknown cursor prints @?.
    s += f.cursor_known ? " @" + std::to_string(int(f.cursor_x)) + "," + std::to_string(int(f.cursor_y)) : " @?";
    if (!f.chars.empty()) {
        s += " '";
        // Each code point is cast to one char, so only single-byte characters print faithfully.
        for (unsigned c : f.chars) s += static_cast<char>(c);
        s += "'";
    }
    // The wheel is truncated to int and printed only when non-zero.
    if (f.wheel_y != 0.0f) s += " w" + std::to_string(int(f.wheel_y));
    return s;
}

// The button defaults to 0, the one printed as L.
GuiEvent press(int b = 0) { return GuiEvent::button(b, true); }
GuiEvent release(int b = 0) { return GuiEvent::button(b, false); }
GuiEvent key_down(int k) { return GuiEvent::key(k, true); }
GuiEvent key_up(int k) { return GuiEvent::key(k, false); }
GuiEvent at(float x, float y) { return GuiEvent::moved(x, y); }
GuiEvent ch(char c) { return GuiEvent::text(static_cast<unsigned>(c)); }

// There can be fewer batches than frames; later frames get no new events and only drain what is
// already queued.
struct Case {
    const char* name;
    std::vector<std::vector<GuiEvent>> batches;  // batch i arrives before frame i
    std::vector<std::string> frames;             // what frames 0, 1, ... show
};

constexpr int BS = GLFW_KEY_BACKSPACE;
constexpr int A = GLFW_KEY_A;
constexpr int CTRL = GLFW_KEY_LEFT_CONTROL;

}  // namespace

// Each case feeds batch i, takes one frame, and compares the descriptions. A release whose press
// was never seen is dropped, and text after an editing key waits one frame.
TEST(GuiInputQueue, EveryChangeReachesAFrameInOrder) {
    const std::vector<Case> cases = {
        {"a click between two frames is down in one frame and up in the next",
         {{at(10, 20), press(), release()}},
         {"L @10,20", " @10,20", " @10,20"}},
        {"a click held over a frame boundary takes no extra frame",
         {{at(10, 20), press()}, {release()}},
         {"L @10,20", " @10,20"}},
        {"a double click between two frames is two clicks",
         {{at(5, 5), press(), release(), press(), release()}},
         {"L @5,5", " @5,5", "L @5,5", " @5,5"}},
        {"a click lands where it was made; the cursor moves on afterwards",
         {{at(10, 20), press(), release(), at(300, 400)}},
         {"L @10,20", " @10,20", " @300,400"}},
        {"a drag: the press, then the moves together, then the release",
         {{at(10, 20), press(), at(11, 20), at(12, 20), at(40, 20), release()}},
         {"L @10,20", "L @40,20", " @40,20"}},
        {"different buttons change in the same frame",
         {{at(1, 1), press(0), press(1)}, {release(0), release(1)}},
         {"LR @1,1", " @1,1"}},
        {"a release without its press (pressed elsewhere) changes nothing and holds nothing up",
         {{release(), at(7, 8), press(), release()}},
         {"L @7,8", " @7,8"}},
        {"a key tapped between two frames is down in one frame and up in the next",
         {{key_down(BS), key_up(BS)}},
         {" k259 @?", " @?"}},
        {"a shortcut: the modifier and the key in one frame, both releases in the next",
         {{key_down(CTRL), key_down(A), key_up(A), key_up(CTRL)}},
         {" k65 k341 @?", " @?"}},
        {"typing: text and its own keys together",
         {{key_down(A), ch('a'), key_up(A), ch('b'), ch('c')}},
         {" k65 @? 'a'", " @? 'bc'"}},
        {"text typed after an editing key waits, so it is not erased by it",
         {{ch('a'), key_down(BS), key_up(BS), ch('b')}},
         {" k259 @? 'a'", " @?", " @? 'b'"}},
        {"text typed after a click waits for the click to land",
         {{at(3, 4), press(), ch('x'), release()}},
         {"L @3,4", " @3,4 'x'"}},
        {"the cursor leaving the window forgets its position",
         {{at(3, 4)}, {GuiEvent::left()}},
         {" @3,4", " @?"}},
        {"wheel steps of one frame add up and are not repeated",
         {{GuiEvent::scrolled(0, 1), GuiEvent::scrolled(0, 2)}, {}},
         {" @? w3", " @?"}},
        {"events the GUI has no room for are dropped",
         {{press(7), press(-1), key_down(-1), key_down(app::kGuiKeys), at(2, 2)}},
         {" @2,2"}},
    };
    for (const Case& c : cases) {
        GuiInputQueue q;
        std::vector<std::string> seen;
        for (size_t i = 0; i < c.frames.size(); ++i) {
            if (i < c.batches.size()) {
                for (const GuiEvent& e : c.batches[i]) q.push(e);
            }
            // take_frame returns one frame's state and consumes the queued events that belong to
            // that frame.
            seen.push_back(describe(q.take_frame()));
        }
        EXPECT_EQ(seen, c.frames) << c.name;
        // The listed frames must consume every queued event.
        EXPECT_EQ(q.pending(), 0u) << c.name;
    }
}

// However long a frame takes, a stream of moves leaves one entry, and every frame takes at least
// one event: the queue never grows without bound and never stalls.
TEST(GuiInputQueue, StaysShortAndAlwaysMoves) {
    // The 10000 moves collapse into one pending entry, and each press and release adds one more,
    // giving 1 + 200 = 201.
    GuiInputQueue q;
    for (int i = 0; i < 10000; ++i) q.push(at(float(i % 640), 1.0f));
    EXPECT_EQ(q.pending(), 1u);
    for (int i = 0; i < 100; ++i) {
        q.push(press());
        q.push(release());
    }
    EXPECT_EQ(q.pending(), 201u);
    size_t frames = 0, clicks = 0;
    bool was_down = false;
    // The 1000-frame cap ends the loop if the queue ever stalls.
    while (q.pending() > 0 && frames < 1000) {
        const GuiFrameInput& f = q.take_frame();
        // Counts rising edges of button 0, one per click.
        clicks += f.mouse_down[0] && !was_down ? 1 : 0;
        was_down = f.mouse_down[0];
        ++frames;
    }
    EXPECT_EQ(clicks, 100u);
    EXPECT_EQ(frames, 200u);  // down and up for each click; the move shares the first frame
    // The last move was i = 9999, and 9999 % 640 = 399, so the cursor ends at 399,1.
    EXPECT_EQ(describe(q.current()), " @399,1");
}

// Keys that edit or navigate text count as editing keys, as do keypad Enter and Escape. Printable
// keys, keypad digits and operators, modifiers and WORLD_1 do not.
TEST(GuiInputQueue, EditingKeys) {
    for (int k : {GLFW_KEY_BACKSPACE, GLFW_KEY_ENTER, GLFW_KEY_TAB, GLFW_KEY_LEFT, GLFW_KEY_DELETE, GLFW_KEY_HOME,
                  GLFW_KEY_KP_ENTER, GLFW_KEY_ESCAPE}) {
        EXPECT_TRUE(app::is_editing_key(k)) << k;
    }
    for (int k : {GLFW_KEY_A, GLFW_KEY_SPACE, GLFW_KEY_0, GLFW_KEY_SLASH, GLFW_KEY_KP_5, GLFW_KEY_KP_ADD,
                  GLFW_KEY_LEFT_SHIFT, GLFW_KEY_RIGHT_SUPER, GLFW_KEY_WORLD_1}) {
        EXPECT_FALSE(app::is_editing_key(k)) << k;
    }
}
