#include "settings/strict_json.hpp"

#include <cmath>
#include <limits>
#include <vector>

#include "util/text.hpp"

namespace settings::strict {
namespace {

using nlohmann::json;

// Builds the value like the library's own reader, but notes the first key repeated in an object
// instead of letting the later member silently win.
class Builder {
public:
    json root;
    std::optional<std::string> duplicate;
    std::string error;

    bool null() { return put(json(nullptr)); }
    bool boolean(bool v) { return put(json(v)); }
    bool number_integer(json::number_integer_t v) { return put(json(v)); }
    bool number_unsigned(json::number_unsigned_t v) { return put(json(v)); }
    bool number_float(json::number_float_t v, const json::string_t&) { return put(json(v)); }
    bool string(json::string_t& v) { return put(json(std::move(v))); }
    bool binary(json::binary_t& v) { return put(json::binary(std::move(v))); }
    bool start_object(std::size_t) {
        stack_.push_back(place(json::object()));
        return true;
    }
    bool key(json::string_t& k) {
        json& object = *stack_.back();
        if (object.contains(k) && !duplicate) duplicate = k;
        key_ = k;
        return true;
    }
    bool end_object() {
        stack_.pop_back();
        return true;
    }
    bool start_array(std::size_t) {
        stack_.push_back(place(json::array()));
        return true;
    }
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
    std::vector<json*> stack_;
    std::string key_;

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

std::string shown_float(double v) {
    std::string s = util::display_float(v);
    if (std::isfinite(v) && s.find_first_of(".eE") == std::string::npos) s += ".0";
    return s;
}

}  // namespace

util::Result<Parsed> parse(std::string_view text) {
    Builder builder;
    const bool ok = json::sax_parse(text.begin(), text.end(), &builder, json::input_format_t::json, true);
    if (!ok) return util::fail(builder.error.empty() ? std::string("malformed JSON") : builder.error);
    return Parsed{std::move(builder.root), std::move(builder.duplicate)};
}

util::Error duplicate_field(const std::string& key) { return util::Error("duplicate field `" + key + "`"); }

std::string describe(const json& v) {
    switch (v.type()) {
        case json::value_t::null: return "null";
        case json::value_t::boolean: return std::string("boolean `") + (v.get<bool>() ? "true" : "false") + "`";
        case json::value_t::number_integer: return "integer `" + std::to_string(v.get<int64_t>()) + "`";
        case json::value_t::number_unsigned: return "integer `" + std::to_string(v.get<uint64_t>()) + "`";
        case json::value_t::number_float: return "floating point `" + shown_float(v.get<double>()) + "`";
        case json::value_t::string: return "string " + util::debug_string(v.get_ref<const std::string&>());
        case json::value_t::array: return "sequence";
        case json::value_t::object: return "map";
        default: return "byte array";
    }
}

util::Error invalid_type(const json& found, std::string_view expected) {
    return util::Error("invalid type: " + describe(found) + ", expected " + std::string(expected));
}

util::Result<const json*> as_struct(const json& value, std::string_view name) {
    if (!value.is_object()) return std::unexpected(invalid_type(value, "struct " + std::string(name)));
    return &value;
}

const json* member(const json& object, std::string_view key) {
    const auto it = object.find(key);
    return it == object.end() ? nullptr : &*it;
}

util::Result<float> as_f32(const json& v) {
    if (!v.is_number()) return std::unexpected(invalid_type(v, "f32"));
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
        return std::unexpected(invalid_type(v, name));
    }
    return util::fail("invalid value: " + describe(v) + ", expected " + std::string(name));
}

}  // namespace

util::Result<uint32_t> as_u32(const json& v) { return as_whole<uint32_t>(v, "u32"); }
util::Result<int32_t> as_i32(const json& v) { return as_whole<int32_t>(v, "i32"); }

util::Result<bool> as_bool(const json& v) {
    if (!v.is_boolean()) return std::unexpected(invalid_type(v, "a boolean"));
    return v.get<bool>();
}

util::Result<std::string> as_string(const json& v) {
    if (!v.is_string()) return std::unexpected(invalid_type(v, "a string"));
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
