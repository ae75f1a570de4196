/*
 * Tests the settings document: its pretty-text writer, its reader, clamping of GUI values,
 * equality, keeping unknown scene blocks, and building text from separately formatted scene
 * blocks. A document holds a format version, a fixed global block of GUI settings, an optional
 * active scene and a map of free-form JSON scene blocks. Writing and then reading must reproduce
 * every float bit for bit. The reader refuses duplicate keys, trailing text, deep nesting and
 * newer formats, each with its own message. Reading keeps stored values as written, and
 * gui::clamped maps them into range as a separate step.
 */
#include <gtest/gtest.h>

#include <bit>
#include <cmath>
#include <limits>
#include <random>

#include "settings/gui_settings.hpp"
#include "settings/document.hpp"

namespace {

using settings::PersistentSettings;
using nlohmann::json;

// Used to build non-finite settings for the clamp and equality tests.
const float kInf = std::numeric_limits<float>::infinity();
const float kNaN = std::numeric_limits<float>::quiet_NaN();

std::string text_of(const PersistentSettings& doc) {
    // to_pretty_text can fail. The test then records a failure and uses an empty string, so the
    // caller's comparison fails too.
    auto t = settings::to_pretty_text(doc);
    EXPECT_TRUE(t.has_value());
    return t.value_or("");
}

TEST(SettingsDocument, DefaultTextIsExact) {
    // The exact default text shows fields in declaration order rather than sorted, a two-space
    // indent, floats always written with a decimal point ("1.0"), null for no active scene, and no
    // trailing newline.
    EXPECT_EQ(text_of(PersistentSettings{}),
              "{\n"
              "  \"format_version\": 1,\n"
              "  \"global\": {\n"
              "    \"audio_gain\": 1.0,\n"
              "    \"screen_phosphor_enabled\": true,\n"
              "    \"screen_phosphor_strength\": 0.3,\n"
              "    \"screen_phosphor_decay_ms\": 80.0,\n"
              "    \"screen_phosphor_bloom\": 0.0,\n"
              "    \"screen_phosphor_bleed\": 0.0,\n"
              "    \"declared_listening_level_db_spl\": 75.0\n"
              "  },\n"
              "  \"active_scene\": null,\n"
              "  \"scenes\": {}\n"
              "}");
}

TEST(SettingsDocument, SceneBlocksAreSortedAndKeepTheirSixtyFourBitDigits) {
    // Global floats are written as the shortest text for their 32-bit value ("0.3"), unlike the
    // block value below. Scene ids and the keys inside blocks come out sorted, with each array
    // element on its own line.
    PersistentSettings doc;
    doc.active_scene = "chroma_disk2";
    doc.global.audio_gain = 2.5f;
    // Declared out of order; a 32-bit float put into a block keeps the digits of its 64-bit value.
    doc.scenes["zeta"] = json::object({{"b", 0.3f}, {"a", json::array({1, true})}});
    doc.scenes["alpha"] = json::object();
    EXPECT_EQ(text_of(doc),
              "{\n"
              "  \"format_version\": 1,\n"
              "  \"global\": {\n"
              "    \"audio_gain\": 2.5,\n"
              "    \"screen_phosphor_enabled\": true,\n"
              "    \"screen_phosphor_strength\": 0.3,\n"
              "    \"screen_phosphor_decay_ms\": 80.0,\n"
              "    \"screen_phosphor_bloom\": 0.0,\n"
              "    \"screen_phosphor_bleed\": 0.0,\n"
              "    \"declared_listening_level_db_spl\": 75.0\n"
              "  },\n"
              "  \"active_scene\": \"chroma_disk2\",\n"
              "  \"scenes\": {\n"
              "    \"alpha\": {},\n"
              "    \"zeta\": {\n"
              "      \"a\": [\n"
              "        1,\n"
              "        true\n"
              "      ],\n"
              "      \"b\": 0.30000001192092896\n"
              "    }\n"
              "  }\n"
              "}");
    // And that block value reads back to the same 32-bit float.
    auto back = settings::parse_document(text_of(doc));
    ASSERT_TRUE(back.has_value());
    // The stored double equals the widened float exactly, and narrowing it back gives 0.3f with no
    // rounding step.
    EXPECT_EQ(back->scenes["zeta"]["b"].get<double>(), static_cast<double>(0.3f));
    EXPECT_EQ(static_cast<float>(back->scenes["zeta"]["b"].get<double>()), 0.3f);
}

TEST(SettingsDocument, RoundTripIsBitExact) {
    // A fixed seed makes each failing document reproducible. Floats come from uniformly random bit
    // patterns, with non-finite ones skipped.
    std::mt19937 rng(7);
    std::uniform_int_distribution<uint32_t> bits;
    const auto finite_float = [&] {
        for (;;) {
            const float f = std::bit_cast<float>(bits(rng));
            if (std::isfinite(f)) return f;
        }
    };
    // Edge values include both signed zeros, the smallest subnormal, the smallest normal and
    // largest finite floats, and 16777217, which no float can hold and so rounds on entry.
    const std::vector<float> edges{0.0f, -0.0f, 1e-45f, -1e-45f, std::numeric_limits<float>::min(),
                                   std::numeric_limits<float>::max(), -std::numeric_limits<float>::max(), 0.1f,
                                   16777217.0f, 3.4028235e38f, 1.17549435e-38f,
                                   // shortest text that rounds twice to a neighbour through a 64-bit number
                                   7.038531e-26f, -7.038531e-26f};
    for (int i = 0; i < 3000; ++i) {
        PersistentSettings doc;
        // In the first edges.size() iterations, slot 0 (audio_gain) takes edge i. Every other
        // slot, and every slot in later iterations, gets a random float. For example, i = 1 gives
        // an audio_gain of -0.0f.
        const auto pick = [&](int k) { return i < static_cast<int>(edges.size()) && k == 0 ? edges[i] : finite_float(); };
        // The aggregate fills fields in declaration order. The bool, second, alternates with the
        // low bit of i.
        doc.global = gui::GuiSettings{pick(0), (i & 1) != 0, pick(1), pick(2), pick(3), pick(4), pick(5)};
        // Every third document has an active scene, so both the null form and the string form are
        // read back.
        if (i % 3 == 0) doc.active_scene = "s" + std::to_string(i);
        // The block string mixes a non-ASCII letter, a quote, a backslash and a newline, so the
        // writer's escapes must read back to the same bytes.
        doc.scenes["x"] = json::object({{"v", static_cast<double>(finite_float())}, {"t", "ü\"\\\n"}});
        auto back = settings::parse_document(text_of(doc));
        ASSERT_TRUE(back.has_value()) << back.error().full();
        // Bits are compared rather than values, because == treats -0.0f and 0.0f as equal.
        const auto same_bits = [](float a, float b) { return std::bit_cast<uint32_t>(a) == std::bit_cast<uint32_t>(b); };
        const auto& g = doc.global;
        const auto& h = back->global;
        ASSERT_TRUE(same_bits(g.audio_gain, h.audio_gain) && same_bits(g.screen_phosphor_strength, h.screen_phosphor_strength) &&
                    same_bits(g.screen_phosphor_decay_ms, h.screen_phosphor_decay_ms) &&
                    same_bits(g.screen_phosphor_bloom, h.screen_phosphor_bloom) &&
                    same_bits(g.screen_phosphor_bleed, h.screen_phosphor_bleed) &&
                    same_bits(g.declared_listening_level_db_spl, h.declared_listening_level_db_spl))
            << text_of(doc);
        // Whole-document equality also covers the version, the active scene and the scene blocks.
        // It can hold here because every value is finite.
        ASSERT_EQ(*back, doc);
    }
}

// Each expected message is matched as a substring. Surrounding white space, an integer in a float
// field, unknown fields at any depth, an explicit null and an older version all read. Duplicate
// keys are refused at every depth, including inside scene blocks. The version must be an integral
// JSON number, so 1.0 is refused, and it is checked before the rest of the document's shape.
TEST(SettingsDocument, ReadingTable) {
    struct Case {
        const char* text;
        const char* error;  // empty: reads
    };
    const std::vector<Case> cases{
        {"{}", ""},
        {"  {}\n\t ", ""},
        {R"({"global": {"audio_gain": 2}})", ""},
        {R"({"format_version": 0, "future": [1, {"x": 2}], "global": {"more": null}})", ""},
        {R"({"active_scene": null})", ""},
        {R"({"format_version": 1, "format_version": 1})", "duplicate field `format_version`"},
        {R"({"global": {"audio_gain": 1, "audio_gain": 2}})", "duplicate field `audio_gain`"},
        {R"({"scenes": {"a": {"k": 1, "k": 1}}})", "duplicate field `k`"},
        {"{} x", "parse error"},
        {"{}{}", "parse error"},
        {R"({"global": )", "parse error"},
        {"[]", "invalid type: sequence, expected struct PersistentSettings"},
        {"5", "invalid type: integer `5`, expected struct PersistentSettings"},
        {R"({"global": 5})", "invalid type: integer `5`, expected struct GuiSettings"},
        {R"({"global": []})", "invalid type: sequence, expected struct GuiSettings"},
        {R"({"global": {"audio_gain": "x"}})", "invalid type: string \"x\", expected f32"},
        {R"({"global": {"screen_phosphor_enabled": 1}})", "invalid type: integer `1`, expected a boolean"},
        {R"({"active_scene": 3})", "invalid type: integer `3`, expected a string"},
        {R"({"scenes": []})", "invalid type: sequence, expected a map"},
        {R"({"format_version": -5})", "invalid value: integer `-5`, expected u32"},
        {R"({"format_version": 1.5})", "invalid type: floating point `1.5`, expected u32"},
        {R"({"format_version": 1.0})", "invalid type: floating point `1.0`, expected u32"},
        {R"({"format_version": "1"})", "invalid type: string \"1\", expected u32"},
        {R"({"format_version": 2})", "settings format 2 is newer than this build supports (1)"},
        // A newer document is recognised before its (changed) shape is looked at.
        {R"({"format_version": 7, "global": "moved", "global": 1})", "settings format 7 is newer than this build supports (1)"},
    };
    for (const auto& c : cases) {
        auto doc = settings::parse_document(c.text);
        // This tests for an empty C string.
        if (*c.error == '\0') {
            EXPECT_TRUE(doc.has_value()) << c.text << ": " << doc.error().full();
        } else {
            ASSERT_FALSE(doc.has_value()) << c.text;
            EXPECT_NE(doc.error().full().find(c.error), std::string::npos) << c.text << " -> " << doc.error().full();
        }
    }
    // The refusal is recognisable by type, with the version found.
    auto newer = settings::parse_document(R"({"format_version": 2})");
    ASSERT_FALSE(newer);
    const util::Error wrapped = newer.error().context("outer");
    const auto* refusal = settings::unsupported_version(wrapped);
    ASSERT_NE(refusal, nullptr);
    EXPECT_EQ(refusal->found, 2u);
    EXPECT_EQ(refusal->debug(), "UnsupportedSettingsVersion { found: 2 }");
    EXPECT_EQ(settings::unsupported_version(settings::parse_document("[]").error()), nullptr);
}

// A document whose nesting is `levels` deep in all: the outer object, the scene map and arrays.
std::string scenes_nested(size_t levels) {
    // The outer object and the scene map count as two levels, so 64 levels means 62 brackets of
    // each kind. Callers pass at least 2, because the subtraction is unsigned.
    const size_t arrays = levels - 2;
    return R"({"scenes": {"deep": )" + std::string(arrays, '[') + std::string(arrays, ']') + "}}";
}

TEST(SettingsDocument, HostileTextsAreUnreadableNotFatal) {
    struct Case {
        const char* name;
        std::string text;
        std::string error;  // the whole message; empty: the text reads
    };
    const std::string deep = "nesting deeper than 64 levels";
    std::string objects;
    // This builds a million unclosed object openings, about five million bytes. The depth limit
    // must refuse them with its own message rather than a parse error about the missing ends.
    for (int i = 0; i < 1'000'000; ++i) objects += "{\"a\":";
    const std::vector<Case> cases{
        {"64 levels", scenes_nested(64), ""},
        {"65 levels", scenes_nested(65), deep},
        {"100,000 arrays in a scene block", scenes_nested(100'000), deep},
        {"1,000,000 objects, never closed", objects, deep},
        {"white space after the document", "{} \n\t\r", ""},
        {"NUL after the document", std::string("{}\0{\"x\": 1}", 12),
         "parse error at line 1, column 3: syntax error while parsing value - unexpected NUL byte; expected end of input"},
        {"NUL on a later line", std::string("{\"global\": {}}\n \0", 18),
         "parse error at line 2, column 2: syntax error while parsing value - unexpected NUL byte; expected end of input"},
        {"NUL inside a string", std::string("{\"a\0\": 1}", 9),
         "parse error at line 1, column 4: syntax error while parsing object key - invalid string: control character "
         "U+0000 (NUL) must be escaped to \\u0000; last read: '\"a<U+0000>'; expected string literal"},
    };
    for (const auto& c : cases) {
        auto doc = settings::parse_document(c.text);
        if (c.error.empty()) {
            EXPECT_TRUE(doc.has_value()) << c.name << ": " << doc.error().full();
        } else {
            ASSERT_FALSE(doc.has_value()) << c.name;
            EXPECT_EQ(doc.error().full(), c.error) << c.name;
        }
    }
}

TEST(SettingsDocument, MissingMembersTakeTheirDefaultsEachIndependently) {
    // Each absent field takes its own default, the format version defaults to 1, and absent scenes
    // read as an empty object, not null.
    auto doc = settings::parse_document(R"({"global": {"screen_phosphor_bloom": 0.5}, "active_scene": "chroma_disk"})");
    ASSERT_TRUE(doc.has_value());
    gui::GuiSettings expected;
    expected.screen_phosphor_bloom = 0.5f;
    EXPECT_EQ(doc->global, expected);
    EXPECT_EQ(doc->format_version, 1u);
    EXPECT_EQ(doc->active_scene, "chroma_disk");
    EXPECT_TRUE(doc->scenes.is_object() && doc->scenes.empty());
    EXPECT_EQ(*settings::parse_document("{}"), PersistentSettings{});
}

TEST(SettingsDocument, ClampTable) {
    struct Case {
        const char* global;  // members of `global` as stored
        float gui::GuiSettings::*field;
        float applied;
    };
    // Reading keeps these values as stored. clamped then applies the bounds implied by the rows: a
    // gain from 0.1 to 5, a level from 25 to 100, a decay of at least 30, a strength of at least 0
    // and a bloom of at most 1. An in-range value such as 0.25 passes through unchanged.
    const std::vector<Case> cases{
        {R"("audio_gain": 9.5)", &gui::GuiSettings::audio_gain, 5.0f},
        {R"("audio_gain": 0.01)", &gui::GuiSettings::audio_gain, 0.1f},
        {R"("declared_listening_level_db_spl": 10)", &gui::GuiSettings::declared_listening_level_db_spl, 25.0f},
        {R"("declared_listening_level_db_spl": 130)", &gui::GuiSettings::declared_listening_level_db_spl, 100.0f},
        // 1e39 reads as infinity in a 32-bit float, which takes the default, not the bound.
        {R"("screen_phosphor_decay_ms": 1e39)", &gui::GuiSettings::screen_phosphor_decay_ms, 80.0f},
        {R"("screen_phosphor_decay_ms": 3)", &gui::GuiSettings::screen_phosphor_decay_ms, 30.0f},
        {R"("screen_phosphor_strength": -1)", &gui::GuiSettings::screen_phosphor_strength, 0.0f},
        {R"("screen_phosphor_bloom": 2)", &gui::GuiSettings::screen_phosphor_bloom, 1.0f},
        {R"("screen_phosphor_bleed": 0.25)", &gui::GuiSettings::screen_phosphor_bleed, 0.25f},
    };
    for (const auto& c : cases) {
        auto doc = settings::parse_document(std::string(R"({"global": {)") + c.global + "}}");
        ASSERT_TRUE(doc.has_value()) << c.global;
        EXPECT_EQ(gui::clamped(doc->global).*c.field, c.applied) << c.global;
    }
    // Non-finite values take their field's default (1.0, 0.3 and 75.0) rather than the nearer
    // bound.
    gui::GuiSettings odd;
    odd.audio_gain = kInf;
    odd.screen_phosphor_strength = kNaN;
    odd.declared_listening_level_db_spl = -kInf;
    const gui::GuiSettings applied = gui::clamped(odd);
    EXPECT_EQ(applied.audio_gain, 1.0f);
    EXPECT_EQ(applied.screen_phosphor_strength, 0.3f);
    EXPECT_EQ(applied.declared_listening_level_db_spl, 75.0f);
}

TEST(SettingsDocument, EqualityAndRetainingBlocks) {
    PersistentSettings a, b;
    EXPECT_EQ(a, b);
    a.global.screen_phosphor_bleed = kNaN;
    b.global.screen_phosphor_bleed = kNaN;
    EXPECT_NE(a, b);  // a NaN never equals anything
    b = PersistentSettings{};
    b.active_scene = "x";
    EXPECT_NE(PersistentSettings{}, b);
    b.active_scene.reset();
    // A document differs from the default as soon as it holds any scene block.
    b.scenes["s"] = json::object({{"k", 1}});
    EXPECT_NE(PersistentSettings{}, b);

    PersistentSettings saved;
    saved.scenes["future_scene"] = json::object({{"k", 1}});
    saved.scenes["chroma_disk"] = json::object({{"old", true}});
    PersistentSettings now;
    now.scenes["chroma_disk"] = json::object({{"new", true}});
    // Only scene ids missing from this document are copied in from the saved one, so unknown
    // scenes survive a save.
    now.retain_scenes_missing_from(saved);
    EXPECT_EQ(now.scenes["chroma_disk"], json::object({{"new", true}}));  // never replaced
    EXPECT_EQ(now.scenes["future_scene"], json::object({{"k", 1}}));
}

// Text assembled from separately formatted scene blocks is the whole writer's text, byte for byte.
TEST(SettingsDocument, AssembledTextIsTheWritersText) {
    // pretty_text_with writes the head document's own fields but takes each scene block's text
    // from the map. Its output must equal to_pretty_text of the full document, byte for byte. The
    // nested value mixes empty arrays and objects, null and a float inside arrays and objects, so
    // the layout of every nesting kind is compared.
    const auto nested = json::object({{"list", json::array({1, json::array(), json::object(), json::array({2.5, nullptr})})},
                                      {"deep", json::object({{"a", json::object({{"b", json::array({false})}})}})}});
    struct Case {
        const char* name;
        json scenes;
    };
    const Case cases[] = {
        {"no blocks", json::object()},
        {"empty blocks", json::object({{"a", json::object()}, {"b", json::array()}})},
        {"scalars", json::object({{"n", nullptr}, {"t", true}, {"x", 1e300}, {"i", -7}, {"s", "s"}})},
        {"nested", json::object({{"chroma_disk2", nested}, {"later", nested}})},
        // Line breaks and quotes inside strings are escaped, never laid out.
        {"escapes", json::object({{"q\"\n\\", json::object({{"k\n", "line\nbreak \"quoted\" \t\u0001 é 𝄞"}})}})},
        // Keys sort by their bytes: "Z" < "a" < "é".
        {"order", json::object({{"é", 1}, {"a", 2}, {"Z", json::array({3})}})},
    };
    for (const auto& c : cases) {
        PersistentSettings doc;
        doc.active_scene = "chroma_disk2";
        doc.global.audio_gain = 0.3f;
        doc.scenes = c.scenes;
        // Each block is formatted on its own and held as a shared pointer to a const string, keyed
        // by scene id.
        settings::SceneTexts texts;
        for (const auto& [id, block] : c.scenes.items()) {
            auto t = settings::scene_block_text(block);
            ASSERT_TRUE(t) << c.name;
            texts[id] = std::make_shared<const std::string>(*t);
        }
        // The document's own blocks are not what is written: only the texts are.
        PersistentSettings head = doc;
        head.scenes = json::object({{"ignored", 1}});
        EXPECT_EQ(settings::pretty_text_with(head, texts).value_or("?"), text_of(doc)) << c.name;
    }
    // A block the writer refuses is refused with the writer's error.
    PersistentSettings bad;
    // A lone 0xFF byte is not valid UTF-8, so both writers refuse it. The single-block writer must
    // report the same full message as the whole-document writer.
    bad.scenes["s"] = json::object({{"k", std::string("\xff")}});
    const auto whole = settings::to_pretty_text(bad);
    const auto block = settings::scene_block_text(bad.scenes["s"]);
    ASSERT_FALSE(whole);
    ASSERT_FALSE(block);
    EXPECT_EQ(block.error().full(), whole.error().full());
}

}  // namespace
