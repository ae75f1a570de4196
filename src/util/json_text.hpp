#pragma once
// How a JSON value is named in the readers' messages ("invalid type: string \"x\", expected f32"),
// one form for the settings document, presets, the window state and the scenes' blocks alike.
// For any of the JSON library's value types, ordered or not.
#include <cmath>
#include <cstdint>
#include <string>
#include <string_view>

#include "util/error.hpp"
#include "util/text.hpp"

namespace util {

// "integer `5`", "floating point `1.5`" (always with a point or exponent), "string \"x\"",
// "boolean `true`", "null", "sequence", "map".
template <class Json>
std::string describe_json(const Json& v) {
    using T = typename Json::value_t;
    switch (v.type()) {
        case T::null: return "null";
        case T::boolean: return std::string("boolean `") + (v.template get<bool>() ? "true" : "false") + "`";
        case T::number_integer: return "integer `" + std::to_string(v.template get<int64_t>()) + "`";
        case T::number_unsigned: return "integer `" + std::to_string(v.template get<uint64_t>()) + "`";
        case T::number_float: {
            const double d = v.template get<double>();
            std::string shown = display_float(d);
            if (std::isfinite(d) && shown.find_first_of(".eE") == std::string::npos) shown += ".0";
            return "floating point `" + shown + "`";
        }
        case T::string: return "string " + debug_string(v.template get_ref<const std::string&>());
        case T::array: return "sequence";
        case T::object: return "map";
        default: return "byte array";
    }
}

// "invalid type: <what was found>, expected <expected>".
template <class Json>
Error invalid_json_type(const Json& found, std::string_view expected) {
    return Error("invalid type: " + describe_json(found) + ", expected " + std::string(expected));
}

}  // namespace util
