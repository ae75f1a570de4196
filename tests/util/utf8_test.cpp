// The one UTF-8 rule every reader of text from disk uses: well-formed sequences as the Unicode
// standard defines them (its table of well-formed byte sequences), nothing else.
#include <gtest/gtest.h>

#include "util/text.hpp"

namespace {

// Each byte string is one complete sequence, so a valid decode must consume all of it.
TEST(Utf8, WellFormedSequencesAndTheirEdges) {
    struct Case {
        const char* name;
        std::string bytes;
        std::optional<char32_t> value;  // the first character, none: not well formed
        size_t length = 0;
    };
    // The cases take the first and last value of each sequence length, both sides of the surrogate
    // range, and the nearest ill-formed neighbours: overlongs, surrogates, values past the top,
    // bad lead bytes, and missing or wrong continuation bytes.
    const std::vector<Case> cases{
        {"NUL", std::string("\0", 1), U'\0', 1},
        {"last ASCII", "\x7F", U'\x7F', 1},
        {"first two-byte", "\xC2\x80", U'\u0080', 2},
        {"last two-byte", "\xDF\xBF", U'\u07FF', 2},
        {"first three-byte", "\xE0\xA0\x80", U'\u0800', 3},
        {"last before the surrogates", "\xED\x9F\xBF", U'\uD7FF', 3},
        {"first after the surrogates", "\xEE\x80\x80", U'\uE000', 3},
        {"last three-byte", "\xEF\xBF\xBF", U'\uFFFF', 3},
        {"first four-byte", "\xF0\x90\x80\x80", U'\U00010000', 4},
        {"last code point", "\xF4\x8F\xBF\xBF", U'\U0010FFFF', 4},
        {"overlong NUL", "\xC0\x80", std::nullopt},
        {"overlong two-byte", "\xC1\xBF", std::nullopt},
        {"overlong three-byte", "\xE0\x9F\xBF", std::nullopt},
        {"overlong four-byte", "\xF0\x8F\xBF\xBF", std::nullopt},
        {"first surrogate", "\xED\xA0\x80", std::nullopt},
        {"last surrogate", "\xED\xBF\xBF", std::nullopt},
        {"past U+10FFFF", "\xF4\x90\x80\x80", std::nullopt},
        {"lead byte F5", "\xF5\x80\x80\x80", std::nullopt},
        {"lead byte FF", "\xFF", std::nullopt},
        {"stray continuation", "\x80", std::nullopt},
        {"missing continuation", "\xE2\x82", std::nullopt},
        {"ASCII where a continuation belongs", "\xE2\x82\x41", std::nullopt},
        {"five-byte form", "\xF8\x88\x80\x80\x80", std::nullopt},
    };
    for (const auto& c : cases) {
        // Decoding at offset 0 gives the first character and its length in bytes, or nothing if
        // the sequence is not well formed.
        const auto decoded = util::decode_utf8(c.bytes, 0);
        ASSERT_EQ(decoded.has_value(), c.value.has_value()) << c.name;
        if (decoded) {
            EXPECT_EQ(decoded->value, *c.value) << c.name;
            EXPECT_EQ(decoded->length, c.length) << c.name;
            // The length must match the whole string, so a decode that stops early fails here.
            EXPECT_EQ(decoded->length, c.bytes.size()) << c.name;
        }
        EXPECT_EQ(util::valid_utf8(c.bytes), c.value.has_value()) << c.name;
        // Inside other text the verdict is the same.
        EXPECT_EQ(util::valid_utf8("ab" + c.bytes + "cd"), c.value.has_value()) << c.name;
    }
    // An empty string has nothing ill formed in it, so it is valid.
    EXPECT_TRUE(util::valid_utf8(""));
    EXPECT_TRUE(util::valid_utf8("Zoë / Live! 日本 \U0001F3B5"));
    // Offset 1 in a one-byte string leaves nothing to decode.
    EXPECT_FALSE(util::decode_utf8("a", 1));  // past the end
}

}  // namespace
