// The Chroma 2 settings block: restore cases, whole-block rejections with their texts, the JSON
// text round trip and the float notation of the stored values.
#include <gtest/gtest.h>

#include <cmath>
#include <bit>
#include <random>
#include <string>

#include "scene/chroma_disk2/controls.hpp"
#include "scene/chroma_disk2/settings.hpp"

namespace cd2 = scene::chroma_disk2;
using json = cd2::SettingsJson;

namespace {

// Parses text and restores it; on failure it reports the text with the full error chain and
// returns defaults, so the caller's comparisons still run.
cd2::Chroma2Settings restore_ok(const char* text) {
    auto r = cd2::settings_from_json(json::parse(text));
    EXPECT_TRUE(r.has_value()) << text << ": " << (r ? "" : r.error().full());
    return r ? *r : cd2::Chroma2Settings{};
}

// Missing keys take defaults, out-of-range numbers clamp, f32 overflow falls back to the default,
// and unknown keys are ignored.
TEST(Chroma2Settings, RestoreCases) {
    const cd2::Chroma2Settings defaults;
    EXPECT_EQ(restore_ok("{}"), defaults);
    EXPECT_EQ(restore_ok("{}").percept_focus, cd2::PerceptFocus::all);

    // Only the focus given: every parameter takes its default, not a current value.
    const auto focus = restore_ok(R"({"percept_focus": "none"})");
    EXPECT_EQ(focus.percept_focus, cd2::PerceptFocus::none);
    EXPECT_EQ(focus.params, defaults.params);

    // Each case pairs a params fragment with a pointer to the float member that the fragment
    // targets and the value expected after restore.
    struct Case {
        const char* params;
        float cd2::Chroma2Params::*member;
        float want;
    };
    // Traced: disk_gain 500 clamps to 128 and 0.2 raises render_scale to 0.5. ±1e39 overflows f32
    // to infinity and gives the default 38, not a clamp. 3.4028235e38 is the largest finite f32,
    // so it clamps to 128. The unknown key with an array value is skipped. ray_min_strength -3
    // becomes 0.
    const Case cases[] = {
        {R"({"disk_gain": 500})", &cd2::Chroma2Params::disk_gain, 128.0f},
        {R"({"render_scale": 0.2})", &cd2::Chroma2Params::render_scale, 0.5f},
        {R"({"exposure_ref_sone": 0})", &cd2::Chroma2Params::exposure_ref_sone, 1.0f},
        {R"({"disk_gain": 1e39})", &cd2::Chroma2Params::disk_gain, 38.0f},  // infinite as f32: default
        {R"({"disk_gain": -1e39})", &cd2::Chroma2Params::disk_gain, 38.0f},
        {R"({"disk_gain": 3.4028235e38})", &cd2::Chroma2Params::disk_gain, 128.0f},  // still finite
        {R"({"disk_gain": 64, "no_such_control": [1, 2]})", &cd2::Chroma2Params::disk_gain, 64.0f},
        {R"({"ray_min_strength": -3})", &cd2::Chroma2Params::ray_min_strength, 0.0f},
    };
    for (const Case& c : cases) {
        // Wrapping each fragment in {"params": ...} lets a case list only the params fields it
        // tests.
        const std::string text = std::string(R"({"params": )") + c.params + "}";
        // The member pointer picks the one field that the case checks out of the restored params.
        EXPECT_EQ(restore_ok(text.c_str()).params.*(c.member), c.want) << c.params;
    }

    // Nested appearance clamps to its own ranges; enums in both accepted forms.
    const auto nested = restore_ok(
        R"({"params": {"melodic_current": {"twist": 9, "trail_length": 0}, "stereo_fold": {"better_ear": null}},
            "percept_focus": "pitch_rays"})");
    // twist 9 clamps to 5 and trail_length 0 rises to 0.04; head_size is absent, so it keeps its
    // default 1.0.
    EXPECT_EQ(nested.params.melodic_current.twist, 5.0f);
    EXPECT_EQ(nested.params.melodic_current.trail_length, 0.04f);
    EXPECT_EQ(nested.params.melodic_current.head_size, 1.0f);
    // The map form {"better_ear": null} is accepted for an enum, just as the plain string
    // "pitch_rays" is for the focus.
    EXPECT_EQ(nested.params.stereo_fold, cd2::StereoFold::better_ear);
    EXPECT_EQ(nested.percept_focus, cd2::PerceptFocus::pitch_rays);
}

// The whole settings record may come as a positional array; a shorter array fills the missing tail
// from the defaults.
TEST(Chroma2Settings, ArrayFormFollowsDeclarationOrder) {
    // The settings record as [params, focus]; params by position, stereo_fold the 16th value.
    const auto s = restore_ok(R"([[0.9, 40, 0.1, 0.5, 1, 0.01, 0.3, 2, 0.5, 0.5, 0.5, 2, 0.4, 0.1, 2, "mean"], "root_core"])");
    EXPECT_EQ(s.params.render_scale, 0.9f);
    EXPECT_EQ(s.params.disk_gain, 40.0f);
    EXPECT_EQ(s.params.tonal_gate_slope, 2.0f);
    EXPECT_EQ(s.params.stereo_fold, cd2::StereoFold::mean);
    EXPECT_EQ(s.params.exposure_strength, 1.0f);  // missing trailing values take defaults
    EXPECT_EQ(s.percept_focus, cd2::PerceptFocus::root_core);
    // An empty array restores the complete defaults, just like "{}".
    EXPECT_EQ(restore_ok("[]"), cd2::Chroma2Settings{});
}

// Every rejection yields an error chain of exactly two parts: the fixed context and the type or
// variant message.
TEST(Chroma2Settings, UnreadableBlocksAreRejectedWholeWithTheirTexts) {
    struct Case {
        const char* text;
        const char* message;
    };
    // Traced: null is rejected for an f32 even though null is accepted as an enum's map value. An
    // integer is rejected for an enum, which takes only a string or map. A three-element array
    // exceeds the two-field record.
    const Case cases[] = {
        {R"("loud")", R"(invalid type: string "loud", expected struct Chroma2Settings)"},
        {R"(7)", "invalid type: integer `7`, expected struct Chroma2Settings"},
        {R"({"params": true})", "invalid type: boolean `true`, expected struct Chroma2Params"},
        {R"({"params": {"melodic_current": 1.5}})", "invalid type: floating point `1.5`, expected struct MelodicCurrentAppearance"},
        {R"({"params": {"disk_gain": "loud"}})", R"(invalid type: string "loud", expected f32)"},
        {R"({"params": {"disk_gain": null}})", "invalid type: null, expected f32"},
        {R"({"params": {"stereo_fold": "widest"}})",
         "unknown variant `widest`, expected one of `quadratic_mean`, `better_ear` or `mean`"},
        {R"({"params": {"stereo_fold": 1}})", "invalid type: integer `1`, expected string or map"},
        {R"({"percept_focus": ["all"]})", "invalid type: sequence, expected string or map"},
        {R"([{}, "all", 3])", "invalid length 3, expected fewer elements in array"},
    };
    for (const Case& c : cases) {
        auto r = cd2::settings_from_json(json::parse(c.text));
        ASSERT_FALSE(r.has_value()) << c.text;
        // Checked with ASSERT so that indexing chain()[1] is never out of range.
        ASSERT_EQ(r.error().chain().size(), 2u) << c.text;
        EXPECT_EQ(r.error().chain()[0], "deserialize Chroma 2 controls");
        EXPECT_EQ(r.error().chain()[1], c.message) << c.text;
    }
}

// Floats are written widened to double, so 0.8f and 0.265f show their exact f32 values. Keys are
// sorted by bytes, so air_strength leads params and params precedes percept_focus.
TEST(Chroma2Settings, WritesFloatsWidenedAndKeysInByteOrder) {
    const json block = cd2::settings_to_json({});
    EXPECT_EQ(block["params"]["render_scale"].dump(), "0.800000011920929");
    EXPECT_EQ(block["params"]["inner_radius"].dump(), "0.26499998569488525");
    EXPECT_EQ(block["params"]["stereo_fold"], "quadratic_mean");
    EXPECT_EQ(block["percept_focus"], "all");
    // The counts are 47 keys in params and 20 in melodic_current; a field added or dropped changes
    // them.
    EXPECT_EQ(block["params"].size(), 47u);
    EXPECT_EQ(block["params"]["melodic_current"].size(), 20u);
    const std::string text = block.dump();
    // rfind with position 0 is a starts-with test on the dumped text.
    EXPECT_EQ(text.rfind(R"({"params":{"air_strength":)", 0), 0u) << text.substr(0, 60);
    EXPECT_LT(text.find("\"params\""), text.find("\"percept_focus\""));
}

// A fixed seed makes the 200 random blocks the same on every run; each field is drawn within its
// own [lo, hi], so no clamping alters the values.
TEST(Chroma2Settings, RandomInRangeBlocksRoundTripThroughTextBitForBit) {
    std::mt19937 rng(17);
    for (int round = 0; round < 200; ++round) {
        cd2::Chroma2Settings s;
        // Param entries with a null number pointer are not float fields and are skipped here.
        for (const auto& c : cd2::kParamFields) {
            if (c.number) s.params.*(c.number) = std::uniform_real_distribution<float>(c.lo, c.hi)(rng);
        }
        for (const auto& c : cd2::kAppearanceFields) {
            s.params.melodic_current.*(c.number) = std::uniform_real_distribution<float>(c.lo, c.hi)(rng);
        }
        // The modulus is 3 for StereoFold's three variants and 11 for PerceptFocus, the same count
        // the focus loop in the step test covers.
        s.params.stereo_fold = static_cast<cd2::StereoFold>(rng() % 3);
        s.percept_focus = static_cast<cd2::PerceptFocus>(rng() % 11);

        const std::string text = cd2::settings_to_json(s).dump();
        auto back = cd2::settings_from_json(json::parse(text));
        ASSERT_TRUE(back.has_value()) << back.error().full();
        for (const auto& c : cd2::kParamFields) {
            if (!c.number) continue;
            // Comparing bit patterns means a value whose text loses even one ulp fails the test,
            // which a float comparison within a tolerance could hide.
            EXPECT_EQ(std::bit_cast<uint32_t>(back->params.*(c.number)), std::bit_cast<uint32_t>(s.params.*(c.number))) << c.key;
        }
        for (const auto& c : cd2::kAppearanceFields) {
            EXPECT_EQ(std::bit_cast<uint32_t>(back->params.melodic_current.*(c.number)),
                      std::bit_cast<uint32_t>(s.params.melodic_current.*(c.number))) << c.key;
        }
        EXPECT_EQ(back->params.stereo_fold, s.params.stereo_fold);
        EXPECT_EQ(back->percept_focus, s.percept_focus);
        // Writing the restored block again gives the same text, so writing then reading is a fixed
        // point.
        EXPECT_EQ(cd2::settings_to_json(*back).dump(), text);
    }
}

// accept_render_scale(previous, requested) clamps to [0.5, 1.0]. NaN returns the previous 0.8,
// while infinity clamps to 1.0 instead.
TEST(Chroma2Settings, RenderScaleLimitsAndKeepsThePreviousScaleForNan) {
    EXPECT_EQ(cd2::accept_render_scale(0.8f, 0.3f), 0.5f);
    EXPECT_EQ(cd2::accept_render_scale(0.8f, 1.7f), 1.0f);
    EXPECT_EQ(cd2::accept_render_scale(0.8f, 0.75f), 0.75f);
    EXPECT_EQ(cd2::accept_render_scale(0.8f, std::nanf("")), 0.8f);
    EXPECT_EQ(cd2::accept_render_scale(0.8f, INFINITY), 1.0f);
}

}  // namespace
