// The reach block of a Chroma 2 frame: which brace and comet slots each sector of the turn may hold,
// and how far the braces and blooms reach from the rim. The program skips what lies beyond, so the test
// that matters is that a frame drawn with the block is the frame drawn with every gate open.
#include <gtest/gtest.h>

#include <cmath>
#include <string>

#include "render_harness.hpp"
#include "scene/chroma_disk2/reach.hpp"
#include "scene/chroma_disk2/shading.hpp"

namespace {

using namespace chroma2_test;
namespace c2 = scene::chroma_disk2;

bool brace_in_sector(const c2::ReachBlock& r, int sector, int slot) {
    return (r.sectors[sector / 4][sector % 4] >> (c2::kSectorBraceBit + slot)) & 1u;
}

SceneUniforms one_brace(float from_bin, float to_bin) {
    SceneUniforms u = resting_uniforms();
    u.counts.x = 1.0f;
    u.dyads[0] = {from_bin, to_bin, 1.0f, 0.5f};
    return u;
}

TEST(Chroma2Reach, NoSlotsReachNothing) {
    const c2::ReachBlock r = c2::layer_reach(resting_uniforms());
    for (const auto& v : r.sectors)
        for (uint32_t lane : v) EXPECT_EQ(lane, 0u);
    // Negative reach: every pixel lies beyond it.
    EXPECT_LT(r.radial.x, 0.0f);
    EXPECT_LT(r.radial.y, 0.0f);
    EXPECT_LT(r.radial.z, 0.0f);
    EXPECT_LT(r.radial.w, 0.0f);
}

// A brace holds the sectors of the route it takes (one sector is 1/144 turn, one fold bin) and a
// few around its ends, where the anchors sit; none on the other side of the turn.
TEST(Chroma2Reach, BraceSectorsFollowItsRoute) {
    struct Case {
        const char* name;
        float from, to;            // helix positions
        int inside[3], outside[2];  // sectors
    };
    const Case cases[] = {
        {"quarter turn", 4 * 144 + 0.0f, 5 * 144 + 36.0f, {0, 18, 36}, {72, 108}},
        {"across the wrap", 140.0f, 150.0f, {141, 143, 5}, {72, 30}},
        // 0.49 turn apart: within 0.015 of a tritone, so counter-clockwise (increasing angle).
        {"near tritone", 20.0f, 20.0f + 0.49f * 144.0f, {20, 56, 90}, {110, 130}},
        // 0.53 turn counter-clockwise is 0.47 clockwise: the shorter route through sector 0.
        {"shorter route", 20.0f, 20.0f + 0.53f * 144.0f, {10, 0, 120}, {50, 80}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const c2::ReachBlock r = c2::layer_reach(one_brace(c.from, c.to));
        for (int s : c.inside) EXPECT_TRUE(brace_in_sector(r, s, 0)) << "sector " << s;
        for (int s : c.outside) EXPECT_FALSE(brace_in_sector(r, s, 0)) << "sector " << s;
    }
}

bool current_in_sector(const c2::ReachBlock& r, int sector, int slot) {
    return (r.sectors[sector / 4][sector % 4] >> (c2::kSectorCurrentBit + slot)) & 1u;
}

// Two linked events: the comet of slot 1 runs from the anchor of slot 0 to its own.
SceneUniforms one_comet(float from_bin, float to_bin, float radius) {
    SceneUniforms u = resting_uniforms();
    u.counts.w = 2.0f;
    u.onset_profile_tuning.z = 1.0f;
    u.attack_traces[0] = {1.0f, 0.1f, 0.5f, 0.3f};
    u.attack_traces[1] = {1.0f, 0.1f, 0.5f, 0.3f};
    u.attack_glints[0] = glint_at(from_bin, radius);
    u.attack_glints[3] = glint_at(to_bin, radius);
    return u;
}

// A comet holds the sectors of its head and of the last stretch of its route (its tail is at most
// 55 % of the step), and none on the far side of the turn; slot 0 never draws.
TEST(Chroma2Reach, CometSectorsFollowItsTailAndHead) {
    struct Case {
        const char* name;
        float from, to;               // helix positions
        int inside[3], outside[3];    // sectors
    };
    const Case cases[] = {
        {"quarter turn", 3 * 144 + 0.0f, 3 * 144 + 36.0f, {36, 30, 38}, {72, 108, 2}},
        {"backwards across the wrap", 4 * 144 + 10.0f, 3 * 144 + 130.0f, {130, 135, 128}, {60, 90, 20}},
        {"same pitch class", 2 * 144 + 50.0f, 5 * 144 + 50.0f, {50, 49, 51}, {0, 100, 122}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const c2::ReachBlock r = c2::layer_reach(one_comet(c.from, c.to, 0.5f));
        for (int s : c.inside) EXPECT_TRUE(current_in_sector(r, s, 1)) << "sector " << s;
        for (int s : c.outside) EXPECT_FALSE(current_in_sector(r, s, 1)) << "sector " << s;
        for (int s = 0; s < 144; ++s) {
            EXPECT_FALSE(current_in_sector(r, s, 0)) << "sector " << s;
            EXPECT_FALSE(brace_in_sector(r, s, 0)) << "sector " << s;
        }
    }
    // An anchor at the centre: the tail's turns are unbounded there, so every sector holds it.
    const c2::ReachBlock centre = c2::layer_reach(one_comet(3 * 144.0f, 3 * 144 + 36.0f, 0.0f));
    for (int s = 0; s < 144; ++s) EXPECT_TRUE(current_in_sector(centre, s, 1)) << "sector " << s;
}

TEST(Chroma2Reach, SkippedSlotsHoldNoSector) {
    SceneUniforms u = one_brace(0.0f, 36.0f);
    u.dyads[1] = {0.0f, 36.0f, 0.0f, 0.5f};  // no brightness
    u.dyads[2] = {0.0f, 36.0f, 1.0f, 0.5f};  // beyond the count
    const c2::ReachBlock r = c2::layer_reach(u);
    for (int s = 0; s < 144; ++s) {
        EXPECT_FALSE(brace_in_sector(r, s, 1));
        EXPECT_FALSE(brace_in_sector(r, s, 2));
    }
}

// The radial reach covers the thickest brace's arch and matte, and the farthest corona on its
// louder side, from the formulas' own constants.
TEST(Chroma2Reach, RadialReachCoversTheWidestSlot) {
    SceneUniforms u = resting_uniforms();
    u.counts = {2.0f, 2.0f, 0.0f, 0.0f};
    u.dyads[0] = {0.0f, 72.0f, 1.0f, 0.0f};   // tension 0: thickest, half a turn: widest arch
    u.dyads[1] = {0.0f, 12.0f, 1.0f, 1.0f};
    u.fx.z = 1.0f;
    u.onset_blooms[0] = {0.3f, 1.0f, 1.0f, 0.0f};
    u.onset_bloom_traits[0] = {1.0f, 0.5f, -1.0f, 0.0f};  // bright, fully to the left
    u.onset_blooms[1] = {0.2f, 1.0f, 0.0f, 0.0f};
    const c2::ReachBlock r = c2::layer_reach(u);

    const float thickness = 0.011f;
    const float arch = 0.45f * thickness + (0.012f + 0.10f * 0.5f) + 5.0f * thickness;
    const float matte = 1.75f * 1.45f * thickness;
    EXPECT_GE(r.radial.x, arch);
    EXPECT_LT(r.radial.x, arch + 0.003f);
    EXPECT_GE(r.radial.y, std::max(5.0f * thickness, matte));
    EXPECT_LT(r.radial.y, std::max(5.0f * thickness, matte) + 0.003f);
    const float corona = 0.3f * 1.10f * 1.28f;
    const float flash = 2.0f * 0.024f * 0.82f;  // full age, bright
    EXPECT_GE(r.radial.z, corona);
    EXPECT_LT(r.radial.z, corona + 0.003f);
    EXPECT_GE(r.radial.w, flash);
    EXPECT_LT(r.radial.w, flash + 0.003f);
}

// What the gates leave out is exactly nothing: each frame equals the frame drawn with every sector
// holding every slot and an unbounded radial reach.
TEST(Chroma2Reach, GatedFramesEqualUngatedFrames) {
    auto& gpu = gpu_test::test_gpu();
    Chroma2Renderer renderer;
    c2::ReachBlock open{};
    for (auto& v : open.sectors)
        for (uint32_t& lane : v) lane = ~0u;
    open.radial = {INFINITY, INFINITY, INFINITY, INFINITY};

    struct Case {
        std::string name;
        Helix helix;
        SceneUniforms u;
    };
    std::vector<Case> cases;
    cases.push_back({"busy", chord_helix(), busy_uniforms()});
    {
        SceneUniforms u = busy_uniforms();
        u.counts = {16.0f, 0.0f, 0.0f, 0.0f};
        // Routes across the wrap, near a tritone either way, very short and very long.
        for (int i = 0; i < 16; ++i) {
            const float from = 3 * 144 + 9.0f * i + 130.0f;
            const float turns[] = {0.02f, 0.4849f, 0.4851f, 0.5f, 0.5149f, 0.5151f, 0.3f, 0.0005f};
            u.dyads[i] = {from, from + turns[i % 8] * 144.0f, 0.4f + 0.04f * i, float(i % 4) / 3.0f};
        }
        cases.push_back({"braces", chord_helix(), u});
        u.geom = {0.0f, 0.01f, 0.004f, 0.2f};  // the smallest rim: the widest anchor sectors
        cases.push_back({"braces on a small disk", silent_helix(), u});
    }
    {
        SceneUniforms u = busy_uniforms();
        u.counts = {0.0f, 0.0f, 0.0f, 8.0f};
        // Steps across the wrap, of half a turn either way, to the same pitch class, near the
        // centre, and with the widest tail and head.
        const float bins[] = {3 * 144 + 140.0f, 4 * 144 + 6.0f, 4 * 144 + 78.0f, 5 * 144 + 78.0f,
                              2 * 144 + 5.9f,   6 * 144 + 77.9f, 6 * 144 + 20.0f, 3 * 144 + 100.0f};
        const float radii[] = {0.5f, 0.45f, 0.6f, 0.3f, 0.02f, 0.4f, 0.7f, 0.35f};
        for (int i = 0; i < 8; ++i) u.attack_glints[3 * i] = glint_at(bins[i], radii[i]);
        cases.push_back({"comets", chord_helix(), u});
        u.current_shape = {0.6f, 3.0f, 3.0f, 3.0f};
        u.current_form = {1.0f, 3.0f, 4.0f, 2.0f};
        cases.push_back({"wide comets", chord_helix(), u});
        u.current_shape.w = 0.01f;  // a wide tail behind a small head
        cases.push_back({"wide tails", chord_helix(), u});
    }
    {
        SceneUniforms u = busy_uniforms();
        u.counts = {0.0f, 8.0f, 0.0f, 0.0f};
        for (int i = 0; i < 8; ++i) u.onset_bloom_traits[i].z = i % 2 == 0 ? 1.0f : -1.0f;
        cases.push_back({"blooms leaning", chord_helix(), u});
    }

    const uint32_t width = 320, height = 180;
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const Image gated = renderer.render(c.helix, c.u, width, height);
        c2::write_gpu_buffers(*renderer.state(), gpu.queue(),
                              std::span<const float, c2::kTotalBins>(c.helix.data(), c2::kTotalBins), c.u);
        wgpuQueueWriteBuffer(gpu.queue(), renderer.state()->uniform_buffer.get(),
                             c2::kSceneUniformsBytes + sizeof(c2::FoldBlock), &open, sizeof open);
        const Image ungated = renderer.render_without_update(width, height);
        int worst = 0;
        for (std::size_t i = 0; i < gated.rgba.size(); ++i)
            worst = std::max(worst, std::abs(int(gated.rgba[i]) - int(ungated.rgba[i])));
        EXPECT_EQ(worst, 0);
        save_png(gated, "reach_" + c.name);
    }
}

}  // namespace
