#pragma once
// A strict reading layer over the JSON library: whole-text parsing with nothing but white space
// after the value, keys repeated within one object reported, and typed field readers that refuse
// what a lenient reader would wrap or round (-5 or 1.5 for a whole number, 3e9 for a 32-bit one).
// Messages follow one style: "invalid type: string \"x\", expected f32".
#include <nlohmann/json.hpp>

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include "util/error.hpp"

namespace settings::strict {

struct Parsed {
    nlohmann::json value;               // objects keep their members ordered by key
    std::optional<std::string> duplicate;  // the first key seen twice in one object
};

// Nesting beyond this many levels of objects and arrays makes a text unreadable; nothing Auralith
// writes comes near it.
inline constexpr size_t kMaxNesting = 64;

// Parses one JSON text. A repeated key does not stop the parse: the caller reports `duplicate`
// once it has looked at what it must recognise first (a format version).
util::Result<Parsed> parse(std::string_view text);
// The same checks and errors, but only the outer `built_levels` levels of objects and arrays are
// built; deeper ones are left empty. For a verdict on a large text that is not kept.
util::Result<Parsed> parse_shallow(std::string_view text, size_t built_levels);

// The value of the outer object's `format_version` member as seen first in the text, read without
// building the tree and without looking further: 0 when it is not a whole number, none when the text
// has no such member before it ends or breaks off. Says nothing about the rest of the text.
std::optional<uint64_t> leading_version(std::string_view text);

// "duplicate field `k`".
util::Error duplicate_field(const std::string& key);

// The object itself, or "invalid type: ..., expected struct <name>".
util::Result<const nlohmann::json*> as_struct(const nlohmann::json& value, std::string_view name);

// A member of an object, or null when it is missing.
const nlohmann::json* member(const nlohmann::json& object, std::string_view key);

util::Result<float> as_f32(const nlohmann::json& value);
util::Result<uint32_t> as_u32(const nlohmann::json& value);
util::Result<int32_t> as_i32(const nlohmann::json& value);
util::Result<bool> as_bool(const nlohmann::json& value);
util::Result<std::string> as_string(const nlohmann::json& value);

// The value of an unsigned whole number, whatever its size; none for anything else.
std::optional<uint64_t> unsigned_value(const nlohmann::json& value);

// Copies a value with every non-finite number replaced by null, as it would be written.
nlohmann::json finite_only(const nlohmann::json& value);

}  // namespace settings::strict
