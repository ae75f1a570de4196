// The Chroma scene's controls: restoring blocks, the snapshot's JSON, the uniform block, the fold
// drive, and the 8-frame gate on drawing.
#include <gtest/gtest.h>

#include <bit>
#include <cmath>
#include <cstring>
#include <limits>
#include <string>
#include <vector>

#include "scene/chroma_disk/params.hpp"
#include "scene/chroma_disk/scene.hpp"

namespace {

using scene::Json;
using scene::chroma_disk::ChromaDiskParams;
using scene::chroma_disk::ChromaDiskScene;

// Starts from default params and writes each listed field through its pointer to member in list
// order, so a field named twice keeps its last value.
ChromaDiskParams with(std::initializer_list<std::pair<float ChromaDiskParams::*, float>> changes) {
    ChromaDiskParams p;
    for (auto [field, value] : changes) p.*field = value;
    return p;
}

// Each block is restored over params preset to a disk_gain of 7, so every expectation also shows
// that restoring replaces the whole block: fields the block leaves out return to their defaults
// instead of keeping what was there. Objects are read by key and unknown keys are ignored. Arrays
// are read by position in field order, and a short or empty array leaves the remaining fields at
// their defaults. Out-of-range values are clamped per field, for example disk_gain 600 to 512 and
// edge_softness 0.0001 to 0.002.
TEST(ChromaDiskSettings, RestoreTable) {
    using P = ChromaDiskParams;
    struct Case {
        const char* block;
        ChromaDiskParams expected;
    };
    const std::vector<Case> cases{
        {R"({})", {}},
        {R"({"disk_gain": 0})", with({{&P::disk_gain, 1.0f}})},  // clamped up to the restore minimum
        {R"({"disk_gain": 1e39})", {}},  // beyond a 32-bit float: not finite, so the default
        {R"({"edge_softness": 1})", with({{&P::edge_softness, 0.05f}})},
        {R"({"inner_radius": -1})", with({{&P::inner_radius, 0.0f}})},
        {R"({"disk_gain": 600, "base_radius": 0.01, "octave_blend": 9, "peak_narrowing": -2, "spoke_concavity": 5,
            "glow_strength": 3.5, "bloom_strength": 4, "palette_curve": 2.5})",
         with({{&P::disk_gain, 512.0f},
               {&P::base_radius, 0.04f},
               {&P::octave_blend, 3.0f},
               {&P::peak_narrowing, 0.0f},
               {&P::spoke_concavity, 4.0f},
               {&P::glow_strength, 3.0f},
               {&P::bloom_strength, 3.0f},
               {&P::palette_curve, 2.0f}})},
        {R"({"edge_softness": 0.0001, "unknown": "ignored"})", with({{&P::edge_softness, 0.002f}})},
        {R"([200, 0.1])", with({{&P::disk_gain, 200.0f}, {&P::inner_radius, 0.1f}})},
        {R"([])", {}},
        {R"([1, 0.3, 0.5, 3, 4, 4, 0.05, 3, 3, 2])",
         {1.0f, 0.3f, 0.5f, 3.0f, 4.0f, 4.0f, 0.05f, 3.0f, 3.0f, 2.0f}},
        {R"({"glow_strength": 2})", with({{&P::glow_strength, 2.0f}})},  // integers are numbers too
        {R"({"inner_radius": 0.1000000000000000055511151231257827})", with({{&P::inner_radius, 0.1f}})},
    };
    // A fresh scene for each case keeps one restore from leaking into the next.
    for (const auto& c : cases) {
        ChromaDiskScene s;
        s.params() = with({{&P::disk_gain, 7.0f}});  // something to be replaced
        const auto r = s.restore_settings(Json::parse(c.block));
        // ASSERT ends the case on a failed restore, so the params comparison below only runs on
        // success and the printed error names the block.
        ASSERT_TRUE(r) << c.block << ": " << r.error().full();
        EXPECT_EQ(s.params(), c.expected) << c.block;
    }
}

// A good block is restored first, then a bad one; the bad restore must fail and leave the first
// block's values, so even a block with one valid key (disk_gain 200 beside a string) changes
// nothing.
TEST(ChromaDiskSettings, UnreadableBlocksAreRejectedWholeWithNoChange) {
    struct Case {
        const char* block;
        const char* message;
    };
    const std::vector<Case> cases{
        {R"([1, 0.1, 0.4, 0.1, 3, 0, 0.014, 1.75, 0, 1.5, 9])", "invalid length 11, expected fewer elements in array"},
        {R"({"disk_gain": 200, "inner_radius": "0.1"})", "invalid type: string \"0.1\", expected f32"},
        {R"({"disk_gain": null})", "invalid type: null, expected f32"},
        {R"({"disk_gain": true})", "invalid type: boolean `true`, expected f32"},
        {R"([200, [1]])", "invalid type: sequence, expected f32"},
        {R"(5)", "invalid type: integer `5`, expected struct ChromaDiskParams"},
        {R"(2.5)", "invalid type: floating point `2.5`, expected struct ChromaDiskParams"},
        {R"("chroma")", "invalid type: string \"chroma\", expected struct ChromaDiskParams"},
        {R"(null)", "invalid type: null, expected struct ChromaDiskParams"},
    };
    for (const auto& c : cases) {
        ChromaDiskScene s;
        ASSERT_TRUE(s.restore_settings(Json::parse(R"({"disk_gain": 64, "bloom_strength": 1})")));
        const auto before = s.params();
        const auto r = s.restore_settings(Json::parse(c.block));
        ASSERT_FALSE(r) << c.block;
        // Every message carries the same prefix before the specific deserializer text.
        EXPECT_EQ(r.error().full(), std::string("deserialize Chroma controls: ") + c.message) << c.block;
        EXPECT_EQ(s.params(), before) << c.block;
    }
}

// Keys come out alphabetically and each float is widened to double, so 0.4f prints as
// 0.4000000059604645 and whole numbers keep a trailing ".0".
TEST(ChromaDiskSettings, SnapshotWritesWidenedFloatsInKeyOrder) {
    ChromaDiskScene s;
    const auto snap = s.settings_snapshot();
    ASSERT_TRUE(snap);
    EXPECT_EQ(snap->dump(),
              R"({"base_radius":0.4000000059604645,"bloom_strength":0.0,"disk_gain":130.0,"edge_softness":0.014000000432133675,)"
              R"("glow_strength":1.75,"inner_radius":0.26499998569488525,"octave_blend":0.10000000149011612,)"
              R"("palette_curve":1.5,"peak_narrowing":3.0,"spoke_concavity":0.0})");
}

// Values that floats cannot hold exactly go through an indented snapshot and back; comparing bit
// patterns rather than float values catches any rounding introduced by widening and re-parsing.
TEST(ChromaDiskSettings, SnapshotRoundTripsBitForBit) {
    ChromaDiskScene a;
    ASSERT_TRUE(a.restore_settings(Json::parse(R"([333.3, 0.123456, 0.4321, 2.71828, 3.14159, 1.41421, 0.0173, 2.2, 0.9, 0.7])")));
    const std::string text = a.settings_snapshot()->dump(2);
    ChromaDiskScene b;
    ASSERT_TRUE(b.restore_settings(Json::parse(text)));
    for (const auto& f : scene::chroma_disk::kParamFields) {
        // kParamFields pairs each field's pointer to member with its key, which names the failing
        // field.
        EXPECT_EQ(std::bit_cast<uint32_t>(b.params().*f.number), std::bit_cast<uint32_t>(a.params().*f.number)) << f.key;
    }
}

// The buffer is 12 floats (48 bytes): the ten params in field order, then the second argument
// clamped to at most 1, then a zero. Uniform ranges differ from restore's: disk_gain 600 passes
// unchanged here, base_radius 0.01 rises only to 0.02, and edge_softness 0 rises to 0.001.
TEST(ChromaDiskUniforms, BytesInFieldOrderWithUniformRanges) {
    ChromaDiskParams p{600.0f, 0.5f, 0.01f, 3.5f, 4.5f, -1.0f, 0.0f, 5.0f, 4.5f, 2.5f};
    const auto bytes = scene::chroma_disk::uniform_bytes(p, 1.5f);
    ASSERT_EQ(bytes.size(), 48u);
    float f[12];
    // Copying the bytes out avoids reading the byte buffer through a float pointer.
    std::memcpy(f, bytes.data(), 48);
    const float expected[12] = {600.0f, 0.45f, 0.02f, 3.0f, 4.0f, 0.0f, 0.001f, 4.0f, 4.0f, 2.0f, 1.0f, 0.0f};
    for (int i = 0; i < 12; ++i) EXPECT_EQ(f[i], expected[i]) << i;

    const auto defaults = scene::chroma_disk::uniform_values(ChromaDiskParams{}, 0.25f);
    EXPECT_EQ(defaults, (std::array<float, 12>{130.0f, 0.265f, 0.4f, 0.1f, 3.0f, 0.0f, 0.014f, 1.75f, 0.0f, 1.5f, 0.25f, 0.0f}));
    // Little-endian bytes of the first field, 130.0f = 0x43020000.
    EXPECT_EQ(std::to_integer<int>(scene::chroma_disk::uniform_bytes(ChromaDiskParams{}, 0.0f)[3]), 0x43);
    // A negative gain reaches the shader as 0, and a NaN second argument becomes 0 in slot 10.
    EXPECT_EQ(scene::chroma_disk::uniform_values(with({{&ChromaDiskParams::disk_gain, -5.0f}}), -1.0f)[0], 0.0f);
    EXPECT_EQ(scene::chroma_disk::uniform_values({}, std::numeric_limits<float>::quiet_NaN())[10], 0.0f);
}

// The drive averages the two ears per bin, maps each average a to 1 - e^(-gain·a), and takes the
// mean over all bins; mismatched or empty inputs give 0.
TEST(ChromaDiskFoldDrive, Table) {
    using scene::chroma_disk::fold_average_drive;
    const std::vector<float> ones(144, 1.0f), zeros(144, 0.0f), short_(143, 1.0f);
    EXPECT_EQ(fold_average_drive(ones, short_, 130.0f), 0.0f);
    EXPECT_EQ(fold_average_drive({}, {}, 130.0f), 0.0f);
    EXPECT_EQ(fold_average_drive(zeros, zeros, 130.0f), 0.0f);
    EXPECT_FLOAT_EQ(fold_average_drive(ones, ones, 130.0f), 1.0f - std::exp(-130.0f));
    // One bin of 0.01 in both ears, gain 100: (1 - e^-1) / 144.
    std::vector<float> one_bin(144, 0.0f);
    one_bin[5] = 0.01f;
    EXPECT_NEAR(fold_average_drive(one_bin, one_bin, 100.0f), (1.0f - std::exp(-1.0f)) / 144.0f, 1e-7f);
    // The ears are averaged; negative drive counts as none; a negative gain as 0.
    std::vector<float> left(144, 0.02f), right(144, 0.0f);
    // Per bin (0.02 + 0) / 2 = 0.01, times gain 100 is 1, so each bin and the mean are 1 - e^-1 ≈
    // 0.632.
    EXPECT_NEAR(fold_average_drive(left, right, 100.0f), 1.0f - std::exp(-1.0f), 1e-6f);
    EXPECT_EQ(fold_average_drive(std::vector<float>(144, -1.0f), zeros, 130.0f), 0.0f);
    EXPECT_EQ(fold_average_drive(ones, ones, -3.0f), 0.0f);
}

// The gate opens at exactly eight fold frames: seven still draws nothing.
TEST(ChromaDiskScene, DrawsOnlyOnceEightFoldFramesExist) {
    EXPECT_FALSE(scene::chroma_disk::fold_history_ready(0));
    EXPECT_FALSE(scene::chroma_disk::fold_history_ready(7));
    EXPECT_TRUE(scene::chroma_disk::fold_history_ready(8));
}

// set_render_scale is refused, so the scale stays at 1.0, and a scene that has not been
// initialised holds no GPU state.
TEST(ChromaDiskScene, FixedAnswers) {
    ChromaDiskScene s;
    EXPECT_EQ(s.id(), "chroma_disk");
    EXPECT_EQ(s.name(), "Chroma");
    EXPECT_EQ(s.warmup(), scene::SceneWarmup{});
    EXPECT_TRUE(s.phosphor_eligible());
    EXPECT_FALSE(s.set_render_scale(0.5f));
    EXPECT_EQ(s.render_scale(), 1.0f);
    EXPECT_FALSE(s.has_gpu());
}

}  // namespace
