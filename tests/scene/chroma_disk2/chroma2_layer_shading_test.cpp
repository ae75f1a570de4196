// The percept layers of the Chroma 2 program (roughness skin, interval braces, onset blooms,
// melodic current), tested differentially: a frame with the layer against the same frame without
// it may differ only where the layer is allowed to draw. Also: no NaN anywhere in a float target.
#include <gtest/gtest.h>

#include <string>

#include "render_harness.hpp"
#include "scene/chroma_disk2/shading.hpp"

namespace {

using namespace chroma2_test;
namespace c2 = scene::chroma_disk2;

// Frames are 192 by 192 pixels unless a test passes its own size, as the bias test does with 256.
constexpr uint32_t kSize = 192;
// The disk spans two units across the frame, so one pixel is 2/192, about 0.0104 units; tests use
// it as rounding slack at the edges of a region.
constexpr float kPixel = 2.0f / kSize;  // one pixel in disk units

// One pixel that differs between two renders: its pixel coordinates, where it sits on the disk
// (radius, turns and px, py as the tests read them), and how strongly it changed.
struct Change {
    uint32_t x, y;
    DiskPoint at;
    int diff;  // largest channel difference, 8-bit steps
};

// Compares red, green and blue only, so alpha changes never count; walks the size of a and expects
// b to have the same size. Identical images give an empty list.
std::vector<Change> changes(const Image& a, const Image& b) {
    std::vector<Change> out;
    for (uint32_t y = 0; y < a.height; ++y) {
        for (uint32_t x = 0; x < a.width; ++x) {
            int diff = 0;
            // The change of a pixel is its largest single-channel difference, so a step of 1 in
            // any channel already counts.
            for (int c = 0; c < 3; ++c) diff = std::max(diff, std::abs(a.at(x, y, c) - b.at(x, y, c)));
            if (diff > 0) out.push_back({x, y, disk_point(a.width, a.height, float(x), float(y)), diff});
        }
    }
    return out;
}

// Octave 4 filled evenly: a round disk whose rim sits where the CPU contour says.
Helix even_helix(float level) {
    // The helix holds 144 bins per octave, so octave 4 starts at bin 576; every bin there gets the
    // same level and all others stay silent.
    Helix h = silent_helix();
    for (int k = 0; k < 144; ++k) h[4 * 144 + k] = level;
    return h;
}

float rim_of(const Helix& helix, const SceneUniforms& u) {
    // Asks the CPU contour for the rim using the inner radius and geometry from the uniforms, the
    // same values the shader receives.
    return c2::rim_radius(helix, {u.geom.x, u.geom.y, u.style.x, u.style.z}, 0.1f);
}

// Distance around the circle, for turn values in [0, 1): 0.95 and 0.05 give |d| = 0.9, and the
// wrap makes it 0.1.
float turn_distance(float a, float b) {
    const float d = std::fabs(a - b);
    return std::min(d, 1.0f - d);
}

// ---- Roughness skin ----

TEST(Chroma2SkinShading, ChangesOnlyTheBandBelowTheRimsClearance) {
    Chroma2Renderer renderer;
    const Helix helix = even_helix(1.0f);
    SceneUniforms u = resting_uniforms();
    // The rim is taken before the skin is switched on; fx.x is not among its inputs, so it holds
    // for both renders.
    const float r1 = rim_of(helix, u);
    const Image without = renderer.render(helix, u, kSize, kSize);
    // fx.x is the only difference between the two renders, so every changed pixel belongs to the
    // skin.
    u.fx.x = 1.5f;
    const Image with = renderer.render(helix, u, kSize, kSize);
    save_png(with, "skin");

    // Line width as the shader derives it: geom.z times 0.18 (geom.z at least 0.002), capped at
    // 0.0028, but never under 0.85 pixel. At 192 pixels that floor is 0.00885, above the cap, so
    // line is 0.00885 and clearance is max(0.018, 0.0354) = 0.0354.
    const float line = std::max(0.85f * kPixel, std::min(0.0028f, std::max(u.geom.z, 0.002f) * 0.18f));
    const float clearance = std::max(0.018f, 4.0f * line);
    const auto changed = changes(without, with);
    // Requiring a few hundred changed pixels keeps the bounds below from passing on a skin that
    // drew nothing.
    ASSERT_GT(changed.size(), 200u);
    for (const Change& c : changed) {
        // Inset is measured inward from the rim; every change must lie in a band 0.056 deep that
        // starts one clearance inside it.
        const float inset = r1 - c.at.radius;
        ASSERT_GT(inset, clearance - 1e-4f) << c.x << "," << c.y;
        ASSERT_LT(inset, clearance + 0.056f + 1e-4f) << c.x << "," << c.y;
    }
    // The skin darkens by at most a fifth.
    for (const Change& c : changed) {
        for (int ch = 0; ch < 3; ++ch) {
            // Compared in linear light: each channel keeps at least 80 percent of its value, with
            // 0.004 allowed for 8-bit rounding.
            ASSERT_GE(srgb_to_linear(with.at(c.x, c.y, ch)), 0.8f * srgb_to_linear(without.at(c.x, c.y, ch)) - 0.004f);
        }
    }
}

TEST(Chroma2SkinShading, NoSkinWithoutStrengthRimDriveOrRoom) {
    Chroma2Renderer renderer;
    struct Case {
        const char* name;
        Helix helix;
        float inner_radius, strength;
    };
    const Case cases[] = {
        {"strength 0", even_helix(1.0f), 0.265f, 0.0f},
        {"no rim drive", silent_helix(), 0.265f, 1.5f},
        {"no room", even_helix(0.02f), 0.38f, 1.5f},  // rim a hair above the inner radius
    };
    // Each case removes exactly one condition while the others stay as in the skin test above, and
    // the frame must match the skin-free frame byte for byte.
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        SceneUniforms u = resting_uniforms();
        // geom.x is the inner radius; the "no room" case raises it to 0.38 and keeps the rim just
        // above it.
        u.geom.x = c.inner_radius;
        const Image without = renderer.render(c.helix, u, kSize, kSize);
        u.fx.x = c.strength;
        EXPECT_EQ(renderer.render(c.helix, u, kSize, kSize).rgba, without.rgba);
    }
}

// ---- Interval braces ----

SceneUniforms with_brace(SceneUniforms u, float bin0, float bin1, float tension = 0.3f) {
    // counts.x is the number of braces in use and fx.y their strength; the third dyad value 1.0 is
    // the share that the split test below divides into 0.35 and 0.65.
    u.counts.x = 1.0f;
    u.fx.y = 1.5f;
    u.dyads[0] = {bin0, bin1, 1.0f, tension};
    return u;
}

TEST(Chroma2BraceShading, StaysWithinItsArchAndBelowTheWindowReach) {
    Chroma2Renderer renderer;
    struct Case {
        const char* name;
        float level;
    };
    // A level of 100 pushes the rim out to about 0.96, which checks the 0.985 cap on the arch
    // height.
    for (const Case rim_case : {Case{"mid rim", 1.0f}, Case{"rim at 0.96", 100.0f}}) {
        SCOPED_TRACE(rim_case.name);
        const Helix helix = even_helix(rim_case.level);
        const SceneUniforms base = resting_uniforms();
        const float r1 = rim_of(helix, base);
        const Image without = renderer.render(helix, base, kSize, kSize);
        // Bins 576 and 612 lie 36 bins apart, a quarter of the 144-bin octave, so the route runs
        // from 0 to 0.25 turns.
        const SceneUniforms u = with_brace(base, 4 * 144 + 0.0f, 4 * 144 + 36.0f);  // 12 to 9 o'clock
        const Image with = renderer.render(helix, u, kSize, kSize);
        save_png(with, std::string("brace_") + (rim_case.level > 10 ? "high" : "mid"));

        // Thickness moves from 0.011 toward 0.0045 by the tension: with 0.3 it is 0.011 - 0.0065 *
        // 0.3 = 0.00905, and matte becomes 2.5375 * 0.00905, about 0.023.
        const float thickness = 0.011f + (0.0045f - 0.011f) * 0.3f;
        const float matte = 1.75f * 1.45f * thickness;
        // Arc length divided by circumference turns the matte width into turns, the allowance
        // beyond each end of the route.
        const float span_turns = matte / (6.28318530718f * r1);
        // Arch top with tension 0.3: r1 + 0.0041 + 0.037 * 0.886, about r1 + 0.037; for the 0.96
        // rim that is 0.997, so the cap of 0.985 applies.
        const float peak = std::min(r1 + 0.45f * thickness + (0.012f + 0.10f * 0.25f) * (1.0f - 0.38f * 0.3f), 0.985f);
        const auto changed = changes(without, with);
        ASSERT_GT(changed.size(), 50u);
        for (const Change& c : changed) {
            // Slack is one pixel of arc at this pixel's radius, expressed in turns, so it widens
            // toward the centre.
            const float slack = kPixel / c.at.radius / 6.28318530718f;  // a pixel of arc, in turns
            // Turns grow counter-clockwise from 12 o'clock, so the route is the interval [0, 0.25]
            // plus slack; pixels just past 0 or 0.25 are allowed through at_end.
            const bool on_route = c.at.turns >= 0.0f && c.at.turns <= 0.25f + slack;
            const bool at_end = turn_distance(c.at.turns, 0.0f) < span_turns + slack ||
                                turn_distance(c.at.turns, 0.25f) < span_turns + slack;
            ASSERT_TRUE(on_route || at_end) << c.x << "," << c.y << " at " << c.at.turns;
            ASSERT_GT(c.at.radius, r1 - matte - kPixel) << c.x << "," << c.y;
            ASSERT_LT(c.at.radius, peak + 4.0f * thickness) << c.x << "," << c.y;
        }
        // Along the middle of the route the brace is brightest at or below 0.985.
        int best = -1;
        float best_radius = 0.0f;
        for (const Change& c : changed) {
            if (std::fabs(c.at.turns - 0.125f) < 0.01f && c.diff > best) {
                best = c.diff;
                best_radius = c.at.radius;
            }
        }
        ASSERT_GT(best, 0);
        EXPECT_LE(best_radius, 0.985f + kPixel);
        EXPECT_GT(best_radius, r1);
    }
}

TEST(Chroma2BraceShading, NearTritonesTakeTheIncreasingRoute) {
    Chroma2Renderer renderer;
    const Helix helix = even_helix(1.0f);
    const SceneUniforms base = resting_uniforms();
    const Image without = renderer.render(helix, base, kSize, kSize);
    struct Case {
        float turns_apart;
        bool increasing;
    };
    // From 12 o'clock: 0.49 and 0.51 of a turn both go counter-clockwise; 0.53 (0.47 the other
    // way round) takes its shorter, clockwise route.
    for (const Case c : {Case{0.49f, true}, Case{0.51f, true}, Case{0.53f, false}, Case{0.47f, true}}) {
        SCOPED_TRACE(std::to_string(c.turns_apart));
        // The second bin may be fractional: 0.49 of a turn is 70.56 bins above bin 576.
        const SceneUniforms u = with_brace(base, 4 * 144 + 0.0f, 4 * 144 + c.turns_apart * 144.0f);
        const auto changed = changes(without, renderer.render(helix, u, kSize, kSize));
        // Each side is counted within 0.1 turns of its clock position, far from the start at 12
        // o'clock, so a route shows up on one side only.
        int left = 0, right = 0;  // counter-clockwise side (9 o'clock) and clockwise side (3 o'clock)
        for (const Change& ch : changed) {
            if (std::fabs(ch.at.turns - 0.25f) < 0.1f) ++left;
            if (std::fabs(ch.at.turns - 0.75f) < 0.1f) ++right;
        }
        if (c.increasing) {
            EXPECT_GT(left, 20);
            EXPECT_EQ(right, 0);
        } else {
            EXPECT_EQ(left, 0);
            EXPECT_GT(right, 20);
        }
    }
}

TEST(Chroma2BraceShading, NothingWithoutCountStrengthOrSpan) {
    Chroma2Renderer renderer;
    const Helix helix = even_helix(1.0f);
    const SceneUniforms base = resting_uniforms();
    const Image without = renderer.render(helix, base, kSize, kSize);
    SceneUniforms no_count = with_brace(base, 576.0f, 612.0f);
    no_count.counts.x = 0.0f;
    SceneUniforms no_strength = with_brace(base, 576.0f, 612.0f);
    no_strength.fx.y = 0.0f;
    // Bins 576 and 720 are an octave apart and share a chroma angle, so the brace spans nothing.
    const SceneUniforms same_angle = with_brace(base, 576.0f, 576.0f + 144.0f);  // an octave
    for (const auto& [name, u] : {std::pair{"count 0", no_count}, {"strength 0", no_strength},
                                  {"same chroma angle", same_angle}}) {
        SCOPED_TRACE(name);
        EXPECT_EQ(renderer.render(helix, u, kSize, kSize).rgba, without.rgba);
    }
}

TEST(Chroma2BraceShading, SplittingOneBraceIntoTwoSlotsDrawsTheSame) {
    Chroma2Renderer renderer;
    const Helix helix = even_helix(1.0f);
    // A brace with tension 0.6 across 50 bins; the second frame draws it as two slots whose shares
    // 0.35 and 0.65 add up to the single slot's 1.0.
    const SceneUniforms one = with_brace(resting_uniforms(), 4 * 144 + 20.0f, 4 * 144 + 70.0f, 0.6f);
    SceneUniforms two = one;
    two.counts.x = 2.0f;
    two.dyads[0].z = 0.35f;
    two.dyads[1] = two.dyads[0];
    two.dyads[1].z = 0.65f;
    const auto a = renderer.render(helix, one, kSize, kSize);
    const auto b = renderer.render(helix, two, kSize, kSize);
    // One 8-bit step is allowed for rounding where the two slots blend on top of each other.
    for (const Change& c : changes(a, b)) ASSERT_LE(c.diff, 1) << c.x << "," << c.y;
}

// ---- Onset blooms ----

SceneUniforms with_bloom(SceneUniforms u, float seed, float age, float bias) {
    // counts.y is the bloom count and fx.z its strength; the record and traits follow the layout
    // the onset model test packs (reach, opacity, age, seed; brightness, density, bias, coverage).
    u.counts.y = 1.0f;
    u.fx.z = 1.1f;
    u.onset_blooms[0] = {0.3f, 1.0f, age, seed};
    u.onset_bloom_traits[0] = {0.5f, 0.5f, bias, 0.0f};
    // The third tuning value is the melodic current strength, which with_current sets; zero here
    // keeps the current out of the bloom frames.
    u.onset_profile_tuning = {1.0f, 0.8f, 0.0f, 0.0f};
    return u;
}

TEST(Chroma2BloomShading, LightsOnlyWithinItsReachAroundTheRim) {
    Chroma2Renderer renderer;
    const Helix helix = even_helix(1.0f);
    const SceneUniforms base = resting_uniforms();
    const float r1 = rim_of(helix, base);
    const Image without = renderer.render(helix, base, kSize, kSize);
    for (const float bias : {0.0f, 1.0f, -0.6f}) {
        SCOPED_TRACE("bias " + std::to_string(bias));
        const SceneUniforms u = with_bloom(base, 0.37f, 0.3f, bias);
        const Image with = renderer.render(helix, u, kSize, kSize);
        if (bias == 1.0f) save_png(with, "bloom");
        const float b = 0.5f;
        // Flash width grows from 0.010 toward 0.024 with smootherstep of the age and is scaled
        // from 1.12 toward 0.82 by the 0.5 trait, a factor of 0.97.
        const float w = (0.010f + (0.024f - 0.010f) * c2::smootherstep01(0.3f)) * (1.12f + (0.82f - 1.12f) * b);
        // Reach is the record's 0.3 scaled from 0.82 toward 1.10 by the same trait: 0.3 * 0.96 =
        // 0.288.
        const float reach = 0.3f * (0.82f + (1.10f - 0.82f) * b);
        const auto changed = changes(without, with);
        ASSERT_GT(changed.size(), 200u);
        for (const Change& c : changed) {
            // px over radius is +1 at 3 o'clock and -1 at 9 o'clock; a bias of 1 stretches reach
            // by 1.28 on the right and shrinks it to 0.72 on the left.
            const float horizontal = std::clamp(c.at.px / std::max(c.at.radius, 0.0001f), -1.0f, 1.0f);
            const float lateral = 1.0f + 0.28f * bias * horizontal;
            // The bloom may reach inward only two flash widths below the rim.
            ASSERT_GE(c.at.radius, r1 - 2.0f * w - 1e-4f) << c.x << "," << c.y;
            ASSERT_LE(c.at.radius, r1 + reach * lateral + 1e-4f) << c.x << "," << c.y;
        }
    }
}

// Farthest lit radius beyond the rim on the right (3 o'clock) side.
float right_reach(const std::vector<Change>& changed, float r1) {
    // Only pixels within about 18 degrees of 3 o'clock count, and a change of one step is left out
    // as rounding; no such pixel gives 0.
    float far = 0.0f;
    for (const Change& c : changed) {
        if (c.at.px / c.at.radius > 0.95f && c.diff > 1) far = std::max(far, c.at.radius - r1);
    }
    return far;
}

TEST(Chroma2BloomShading, OnsetBiasStretchesTheCoronaToOneSide) {
    Chroma2Renderer renderer;
    const Helix helix = even_helix(1.0f);
    const SceneUniforms base = resting_uniforms();
    const float r1 = rim_of(helix, base);
    // A larger frame resolves reach more finely, so the ratio below holds within its tolerance.
    const Image without = renderer.render(helix, base, 256, 256);
    const float toward = right_reach(changes(without, renderer.render(helix, with_bloom(base, 0.37f, 0.3f, 1.0f), 256, 256)), r1);
    const float away = right_reach(changes(without, renderer.render(helix, with_bloom(base, 0.37f, 0.3f, -1.0f), 256, 256)), r1);
    // 1.28 against 0.72 of the reach at the right edge.
    EXPECT_NEAR(toward / away, 1.28f / 0.72f, 0.3f);
}

TEST(Chroma2BloomShading, SameSeedSamePetalsDifferentSeedOthers) {
    Chroma2Renderer renderer;
    const Helix helix = even_helix(1.0f);
    const SceneUniforms base = resting_uniforms();
    const float r1 = rim_of(helix, base);
    const Image young = renderer.render(helix, with_bloom(base, 0.37f, 0.2f, 0.0f), kSize, kSize);
    const Image old = renderer.render(helix, with_bloom(base, 0.37f, 0.7f, 0.0f), kSize, kSize);
    const Image other = renderer.render(helix, with_bloom(base, 0.81f, 0.2f, 0.0f), kSize, kSize);
    // Beyond the widest flash the plume depends on the seed, not the age.
    const float flash = 0.024f * 1.12f;
    // Young and old frames with one seed may differ only inside the flash band, so the plume
    // beyond it depends on the seed alone.
    for (const Change& c : changes(young, old)) {
        ASSERT_LT(c.at.radius, r1 + flash + kPixel) << c.x << "," << c.y;
    }
    int differing = 0;
    // Only pixels past the flash band are counted, so differences in the flash itself cannot
    // satisfy this check.
    for (const Change& c : changes(young, other)) differing += c.at.radius > r1 + flash + kPixel;
    EXPECT_GT(differing, 100);
}

TEST(Chroma2BloomShading, NothingWithoutCountOrStrength) {
    Chroma2Renderer renderer;
    const Helix helix = even_helix(1.0f);
    const SceneUniforms base = resting_uniforms();
    const Image without = renderer.render(helix, base, kSize, kSize);
    SceneUniforms no_count = with_bloom(base, 0.37f, 0.3f, 0.0f);
    no_count.counts.y = 0.0f;
    SceneUniforms no_strength = with_bloom(base, 0.37f, 0.3f, 0.0f);
    no_strength.fx.z = 0.0f;
    EXPECT_EQ(renderer.render(helix, no_count, kSize, kSize).rgba, without.rgba);
    EXPECT_EQ(renderer.render(helix, no_strength, kSize, kSize).rgba, without.rgba);
}

// ---- Melodic current ----

SceneUniforms with_current(SceneUniforms u) {
    // counts.w is the number of attack traces; the tuning's third value is the current strength,
    // and the later test treats glint 3 as head and glint 0 as tail.
    u.counts.w = 2.0f;
    u.onset_profile_tuning.z = 1.15f;
    u.attack_traces[0] = {1.0f, 0.1f, 1.0f, 0.3f};
    u.attack_traces[1] = {1.0f, 0.1f, 0.8f, 0.3f};
    u.attack_glints[0] = glint_at(4 * 144 + 36.0f, 0.5f);
    u.attack_glints[3] = glint_at(4 * 144 + 60.0f, 0.55f);
    return u;
}

TEST(Chroma2CurrentShading, DrawsOnlyOnTheDiskWithItsHeadOnTheNewAnchor) {
    Chroma2Renderer renderer;
    const Helix helix = even_helix(1.0f);
    const SceneUniforms base = resting_uniforms();
    const float r1 = rim_of(helix, base);
    const Image without = renderer.render(helix, base, kSize, kSize);
    const SceneUniforms u = with_current(base);
    const Image with = renderer.render(helix, u, kSize, kSize);
    save_png(with, "current");
    const auto changed = changes(without, with);
    ASSERT_GT(changed.size(), 30u);
    for (const Change& c : changed) {
        // The current stays within one geom.z of the disk: no farther out than the rim plus
        // geom.z, no farther in than the inner radius minus geom.z.
        ASSERT_LE(c.at.radius, r1 + u.geom.z) << c.x << "," << c.y;
        ASSERT_GE(c.at.radius, u.geom.x - u.geom.z) << c.x << "," << c.y;
    }
    // The strongest change lies near the new anchor, not the old one.
    const Change* strongest = &changed.front();
    for (const Change& c : changed) {
        if (c.diff > strongest->diff) strongest = &c;
    }
    const Vec4 head = u.attack_glints[3], tail = u.attack_glints[0];
    // Glint x and y are compared with disk px and py, so glint_at places its position in disk
    // units.
    const float to_head = std::hypot(strongest->at.px - head.x, strongest->at.py - head.y);
    const float to_tail = std::hypot(strongest->at.px - tail.x, strongest->at.py - tail.y);
    EXPECT_LT(to_head, 0.08f);
    EXPECT_LT(to_head, to_tail);
}

TEST(Chroma2CurrentShading, NothingWithoutALinkedPredecessorOrStrength) {
    Chroma2Renderer renderer;
    const Helix helix = even_helix(1.0f);
    const SceneUniforms base = resting_uniforms();
    const Image without = renderer.render(helix, base, kSize, kSize);
    // Each variant breaks one requirement of with_current: one trace only, no link, no phase, zero
    // strength, or a faded predecessor; all must match the plain frame.
    SceneUniforms single = with_current(base);
    single.counts.w = 1.0f;
    SceneUniforms unlinked = with_current(base);
    unlinked.attack_traces[1].z = -1.0f;
    SceneUniforms no_phase = with_current(base);
    no_phase.attack_traces[1].w = -1.0f;
    SceneUniforms no_strength = with_current(base);
    no_strength.onset_profile_tuning.z = 0.0f;
    SceneUniforms faded_predecessor = with_current(base);
    faded_predecessor.attack_traces[0].x = 0.0f;
    for (const auto& [name, u] : {std::pair{"single event", single}, {"unlinked", unlinked},
                                  {"no phase", no_phase}, {"strength 0", no_strength},
                                  {"predecessor gone", faded_predecessor}}) {
        SCOPED_TRACE(name);
        EXPECT_EQ(renderer.render(helix, u, kSize, kSize).rgba, without.rgba);
    }
}

// ---- Every layer at once, and degenerate records: finite colours everywhere (16-bit float
// target: the program blends by replacing, which 32-bit float targets do not allow) ----

TEST(Chroma2Shading, EveryPixelIsFiniteInAFloatTarget) {
    // A 16-bit float target keeps NaN and infinity as values, which an 8-bit target would clamp.
    Chroma2Renderer renderer(WGPUTextureFormat_RGBA16Float);
    const Helix chord = chord_helix();
    SceneUniforms degenerate{};  // everything zero, as the buffers are before the first update
    SceneUniforms extreme = busy_uniforms();
    extreme.geom = {0.0f, 0.0f, 0.0f, 0.0f};
    // A radius of 1e6 and a zero geometry push every formula toward division by zero and overflow.
    extreme.style = {4.0f, 4.0f, 1e6f, 1.0f};
    extreme.current_shape = {0.0f, 0.0f, 0.0f, 0.0f};
    extreme.current_motion = {0.0f, 0.0f, 0.0f, 0.0f};
    struct Case {
        const char* name;
        const Helix& helix;
        SceneUniforms u;
    };
    const Case cases[] = {
        {"zeros", silent_helix(), degenerate},
        {"silence", silent_helix(), resting_uniforms()},
        {"busy", chord, busy_uniforms()},
        {"extreme", chord, extreme},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // Square and both non-square orientations, so aspect handling in either direction is
        // covered.
        for (const auto& [w, h] : {std::pair{192u, 192u}, {320u, 180u}, {180u, 320u}}) {
            const auto halves = renderer.render_half(c.helix, c.u, w, h);
            size_t bad = 0;
            // 0x7C00 selects the five exponent bits of a half float; all of them set means
            // infinity or NaN whatever the sign and mantissa.
            for (uint16_t v : halves) bad += (v & 0x7C00u) == 0x7C00u;  // infinity or NaN
            EXPECT_EQ(bad, 0u) << w << "x" << h;
        }
    }
}

}  // namespace
