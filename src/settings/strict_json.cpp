#include "settings/strict_json.hpp"

#include <algorithm>
#include <cmath>
#include <limits>
#include <vector>

#include "util/text.hpp"
#include "util/json_text.hpp"

namespace settings::strict {
namespace {

using nlohmann::json;

// Builds the value like the library's own reader, but notes the first key repeated in an object
// instead of letting the later member silently win, and refuses nesting deeper than the limit
// before it is built (later copies and reads of the tree recurse). Containers deeper than
// `built_levels` are checked the same way, without allocating per value, but kept as empty ones of
// their kind; a key repeated in one of them is noted when the object closes.
class Builder {
public:
    explicit Builder(size_t built_levels) : built_levels_(built_levels) {}

    json root;
    std::optional<std::string> duplicate;
    std::string error;

    bool null() { return !built() || put(json(nullptr)); }
    bool boolean(bool v) { return !built() || put(json(v)); }
    bool number_integer(json::number_integer_t v) { return !built() || put(json(v)); }
    bool number_unsigned(json::number_unsigned_t v) { return !built() || put(json(v)); }
    bool number_float(json::number_float_t v, const json::string_t&) { return !built() || put(json(v)); }
    bool string(json::string_t& v) { return !built() || put(json(std::move(v))); }
    bool binary(json::binary_t& v) { return !built() || put(json::binary(std::move(v))); }
    bool start_object(std::size_t) { return open(json::value_t::object); }
    bool key(json::string_t& k) {
        if (built()) {
            if (stack_.back()->contains(k) && !duplicate) duplicate = k;
            key_ = k;
            return true;
        }
        // Slots are reused, so that checking allocates nothing once the longest object was seen.
        auto& [keys, count] = unbuilt_keys_[stack_.size()];
        if (count < keys.size()) keys[count].assign(k);
        else keys.push_back(k);
        ++count;
        return true;
    }
    bool end_object() {
        if (!built()) {
            auto& [keys, count] = unbuilt_keys_[stack_.size()];
            std::sort(keys.begin(), keys.begin() + static_cast<std::ptrdiff_t>(count));
            const auto end = keys.begin() + static_cast<std::ptrdiff_t>(count);
            if (const auto same = std::adjacent_find(keys.begin(), end); same != end && !duplicate) duplicate = *same;
            count = 0;
        }
        stack_.pop_back();
        return true;
    }
    bool start_array(std::size_t) { return open(json::value_t::array); }
    bool end_array() {
        stack_.pop_back();
        return true;
    }
    bool parse_error(std::size_t, const std::string&, const nlohmann::detail::exception& e) {
        error = e.what();
        // The library prefixes its messages with "[json.exception.parse_error.101] ".
        if (const auto end = error.find("] "); !error.empty() && error.front() == '[' && end != std::string::npos) {
            error.erase(0, end + 2);
        }
        return false;
    }

private:
    size_t built_levels_;
    std::vector<json*> stack_;  // null: a container that is not built
    std::string key_;
    // The keys of the open unbuilt object at each level, and how many of the slots it uses.
    std::vector<std::pair<std::vector<std::string>, size_t>> unbuilt_keys_;

    bool built() const { return stack_.empty() || stack_.back() != nullptr; }

    bool open(json::value_t kind) {
        if (stack_.size() >= kMaxNesting) {
            error = "nesting deeper than " + std::to_string(kMaxNesting) + " levels";
            return false;
        }
        json* node = built() ? place(json(kind)) : nullptr;
        if (node && stack_.size() >= built_levels_) node = nullptr;
        stack_.push_back(node);
        if (!node && unbuilt_keys_.size() <= stack_.size()) unbuilt_keys_.resize(stack_.size() + 1);
        return true;
    }
    json* place(json&& v) {
        if (stack_.empty()) {
            root = std::move(v);
            return &root;
        }
        json& parent = *stack_.back();
        if (parent.is_array()) {
            parent.push_back(std::move(v));
            return &parent.back();
        }
        json& slot = parent[key_];
        slot = std::move(v);
        return &slot;
    }
    bool put(json&& v) {
        place(std::move(v));
        return true;
    }
};

// Finds the top-level `format_version` without building anything and stops there.
class VersionFinder {
public:
    std::optional<uint64_t> version;
    bool found = false;

    bool null() { return value(); }
    bool boolean(bool) { return value(); }
    bool number_integer(json::number_integer_t) { return value(); }
    bool number_unsigned(json::number_unsigned_t v) {
        if (awaiting_) version = v;
        return value();
    }
    bool number_float(json::number_float_t, const json::string_t&) { return value(); }
    bool string(json::string_t&) { return value(); }
    bool binary(json::binary_t&) { return value(); }
    bool start_object(std::size_t) { return open(); }
    bool key(json::string_t& k) {
        awaiting_ = depth_ == 1 && k == "format_version";
        return true;
    }
    bool end_object() { return close(); }
    bool start_array(std::size_t) { return open(); }
    bool end_array() { return close(); }
    bool parse_error(std::size_t, const std::string&, const nlohmann::detail::exception&) { return false; }

private:
    size_t depth_ = 0;
    bool awaiting_ = false;

    bool value() {
        if (!awaiting_) return true;
        found = true;
        return false;
    }
    bool open() {
        if (awaiting_) return value();
        ++depth_;
        return depth_ <= kMaxNesting;
    }
    bool close() {
        --depth_;
        return true;
    }
};

// "line L, column C" of a byte offset, counted as the library counts them.
std::string position_of(std::string_view text, size_t at) {
    const std::string_view before = text.substr(0, at);
    const size_t line = 1 + static_cast<size_t>(std::count(before.begin(), before.end(), '\n'));
    const size_t line_start = before.rfind('\n');
    const size_t column = at + 1 - (line_start == std::string_view::npos ? 0 : line_start + 1);
    return "line " + std::to_string(line) + ", column " + std::to_string(column);
}

}  // namespace

util::Result<Parsed> parse(std::string_view text) { return parse_shallow(text, kMaxNesting); }

util::Result<Parsed> parse_shallow(std::string_view text, size_t built_levels) {
    Builder builder(built_levels);
    const bool ok = json::sax_parse(text.begin(), text.end(), &builder, json::input_format_t::json, true);
    if (!ok) return util::fail(builder.error.empty() ? std::string("malformed JSON") : builder.error);
    // The library's reader takes a NUL byte for the end of the text; outside a string (where it is
    // refused) it can only follow the value, and nothing but white space may.
    if (const size_t nul = text.find('\0'); nul != std::string_view::npos) {
        return util::fail("parse error at " + position_of(text, nul) +
                          ": syntax error while parsing value - unexpected NUL byte; expected end of input");
    }
    return Parsed{std::move(builder.root), std::move(builder.duplicate)};
}

std::optional<uint64_t> leading_version(std::string_view text) {
    VersionFinder finder;
    (void)json::sax_parse(text.begin(), text.end(), &finder, json::input_format_t::json, true);
    if (!finder.found) return std::nullopt;
    return finder.version.value_or(0);
}

util::Error duplicate_field(const std::string& key) { return util::Error("duplicate field `" + key + "`"); }

util::Result<const json*> as_struct(const json& value, std::string_view name) {
    if (!value.is_object()) return std::unexpected(util::invalid_json_type(value, "struct " + std::string(name)));
    return &value;
}

const json* member(const json& object, std::string_view key) {
    const auto it = object.find(key);
    return it == object.end() ? nullptr : &*it;
}

util::Result<float> as_f32(const json& v) {
    if (!v.is_number()) return std::unexpected(util::invalid_json_type(v, "f32"));
    return static_cast<float>(v.get<double>());
}

namespace {

template <class Int>
util::Result<Int> as_whole(const json& v, std::string_view name) {
    if (v.is_number_unsigned()) {
        const uint64_t x = v.get<uint64_t>();
        if (x <= static_cast<uint64_t>(std::numeric_limits<Int>::max())) return static_cast<Int>(x);
    } else if (v.is_number_integer()) {
        const int64_t x = v.get<int64_t>();
        if (x >= static_cast<int64_t>(std::numeric_limits<Int>::min()) && x <= static_cast<int64_t>(std::numeric_limits<Int>::max())) {
            return static_cast<Int>(x);
        }
    } else {
        return std::unexpected(util::invalid_json_type(v, name));
    }
    return util::fail("invalid value: " + util::describe_json(v) + ", expected " + std::string(name));
}

}  // namespace

util::Result<uint32_t> as_u32(const json& v) { return as_whole<uint32_t>(v, "u32"); }
util::Result<int32_t> as_i32(const json& v) { return as_whole<int32_t>(v, "i32"); }

util::Result<bool> as_bool(const json& v) {
    if (!v.is_boolean()) return std::unexpected(util::invalid_json_type(v, "a boolean"));
    return v.get<bool>();
}

util::Result<std::string> as_string(const json& v) {
    if (!v.is_string()) return std::unexpected(util::invalid_json_type(v, "a string"));
    return v.get<std::string>();
}

std::optional<uint64_t> unsigned_value(const json& v) {
    if (v.is_number_unsigned()) return v.get<uint64_t>();
    return std::nullopt;
}

json finite_only(const json& v) {
    if (v.is_number_float()) {
        const double x = v.get<double>();
        return std::isfinite(x) ? v : json(nullptr);
    }
    if (v.is_object()) {
        json out = json::object();
        for (const auto& [k, item] : v.items()) out[k] = finite_only(item);
        return out;
    }
    if (v.is_array()) {
        json out = json::array();
        for (const auto& item : v) out.push_back(finite_only(item));
        return out;
    }
    return v;
}

}  // namespace settings::strict
