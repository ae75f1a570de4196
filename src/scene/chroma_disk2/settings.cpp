/*
 * Converts the Chroma 2 settings to and from their JSON block. Reading runs `settings_from_json`,
 * then `read_fields` over the two top keys, then `read_params` and `read_appearance`. Their field
 * tables map each key to a float member or, for two params, to a reader of their own, and
 * `util::controls::limit` then bounds the result. Each record accepts an object, whose unknown
 * keys are skipped, or an array in declaration order, and missing fields keep their defaults.
 * Writing emits every field, with keys sorted at each level.
 */
#include "scene/chroma_disk2/settings.hpp"
#include "util/json_text.hpp"

#include "scene/chroma_disk2/controls.hpp"

#include <algorithm>
#include <cmath>
#include <limits>
#include <string>
#include <utility>
#include <vector>

namespace scene::chroma_disk2 {
namespace {

using json = SettingsJson;
using P = Chroma2Params;
using M = MelodicCurrentAppearance;

// Keys of the params record in declaration order: the order of its array form.
constexpr auto kParamKeys = util::controls::keys_of(kParamFields);
// The params' fields without a float member are these two, read below by their own readers.
static_assert([] {
    // This runs at compile time: a new non-float param with any other key fails the build here,
    // instead of `read_params` sending it to `read_appearance`.
    int others = 0;
    for (const auto& f : kParamFields) {
        if (f.number) continue;
        if (f.key != "stereo_fold" && f.key != "melodic_current") return false;
        ++others;
    }
    return others == 2;
}());

// Nearest 32-bit float of a double; beyond the float range it is infinite (later replaced).
float to_f32(double d) {
    constexpr double kMax = std::numeric_limits<float>::max();
    // The float max is (2 − 2^-23)·2^127, so its last-place unit is 2^104 and half of it is 2^103.
    // Doubles below max + 2^103 round down to max, and those at or above it round to infinity, as
    // ties-to-even would. Casting a finite out-of-range double to float is undefined in C++, so
    // this case is handled by hand.
    constexpr double kHalfUlpAboveMax = 0x1p103;  // halfway to the next (unrepresentable) float
    if (std::isfinite(d) && std::fabs(d) > kMax) {
        if (std::fabs(d) >= kMax + kHalfUlpAboveMax) return std::copysign(std::numeric_limits<float>::infinity(), d);
        return static_cast<float>(std::copysign(kMax, d));
    }
    return static_cast<float>(d);
}

util::Result<float> read_float(const json& v) {
    switch (v.type()) {
        // Large integers lose their low bits in the conversion: 16777217 becomes 16777216.
        case json::value_t::number_integer: return static_cast<float>(v.get<int64_t>());
        case json::value_t::number_unsigned: return static_cast<float>(v.get<uint64_t>());
        case json::value_t::number_float: return to_f32(v.get<double>());
        // Strings, booleans, null and containers are type errors, not zero.
        default: return std::unexpected(util::invalid_json_type(v, "f32"));
    }
}

template <std::size_t N>
std::string variant_list(const std::array<std::string_view, N>& names) {
    std::string s;
    for (std::size_t i = 0; i < N; ++i) {
        // Joins the names with commas and puts "or" before the last, so three names read `a`, `b`
        // or `c`.
        if (i) s += i + 1 == N ? " or " : ", ";
        s.append("`").append(names[i]).append("`");
    }
    return s;
}

// A unit variant: its name as a string, or {"name": null}.
template <class E, std::size_t N>
util::Result<E> read_enum(const json& v, const std::array<std::string_view, N>& names) {
    std::string text;
    if (v.is_string()) {
        text = v.get<std::string>();
    } else if (v.is_object()) {
        // The object form needs exactly one key with a null value: {"mean": null} reads as `mean`,
        // while {} or two keys fail.
        if (v.size() != 1) return util::fail("invalid length " + std::to_string(v.size()) + ", expected map with a single key");
        if (!v.begin().value().is_null()) return std::unexpected(util::invalid_json_type(v.begin().value(), "unit variant"));
        text = v.begin().key();
    } else {
        return std::unexpected(util::invalid_json_type(v, "string or map"));
    }
    for (std::size_t i = 0; i < N; ++i) {
        // The enum value is the name's index, so each name array must follow its enum's order.
        if (names[i] == text) return static_cast<E>(i);
    }
    return util::fail("unknown variant `" + text + "`, expected one of " + variant_list(names));
}

// Fields of a record given in object or array form, matched to its declaration order. Calls
// read(i, value) for each present field; missing ones keep the defaults already in place.
template <std::size_t N, class Read>
util::Result<void> read_fields(const json& v, const std::array<std::string_view, N>& keys, std::string_view expected,
                               Read&& read) {
    if (v.is_array()) {
        // A shorter array fills the first fields and leaves the rest at their defaults, so an
        // empty array reads as all defaults. A longer array fails.
        if (v.size() > N) return util::fail("invalid length " + std::to_string(v.size()) + ", expected fewer elements in array");
        for (std::size_t i = 0; i < v.size(); ++i) {
            // The first failing element stops the read, and its error is returned unchanged.
            if (auto r = read(i, v[i]); !r) return r;
        }
        return {};
    }
    if (!v.is_object()) return std::unexpected(util::invalid_json_type(v, expected));
    // A parsed JSON value holds each key once, so a repeated key cannot reach this point.
    for (auto it = v.begin(); it != v.end(); ++it) {
        // The position found in `keys` is the declaration index that the read callback expects.
        const auto found = std::find(keys.begin(), keys.end(), it.key());
        if (found == keys.end()) continue;
        if (auto r = read(static_cast<std::size_t>(found - keys.begin()), it.value()); !r) return r;
    }
    return {};
}

util::Result<M> read_appearance(const json& v) {
    static constexpr auto keys = util::controls::keys_of(kAppearanceFields);
    M out;
    auto r = read_fields(v, keys, "struct MelodicCurrentAppearance", [&](std::size_t i, const json& x) -> util::Result<void> {
        auto f = read_float(x);
        if (!f) return std::unexpected(f.error());
        // Every member of MelodicCurrentAppearance is a float, so this member pointer is used
        // without the null check that `read_params` makes.
        out.*(kAppearanceFields[i].number) = *f;
        return {};
    });
    if (!r) return std::unexpected(r.error());
    return out;
}

util::Result<P> read_params(const json& v) {
    P out;
    auto r = read_fields(v, kParamKeys, "struct Chroma2Params", [&](std::size_t i, const json& x) -> util::Result<void> {
        if (const auto member = kParamFields[i].number) {
            auto f = read_float(x);
            if (!f) return std::unexpected(f.error());
            out.*member = *f;
        } else if (kParamKeys[i] == "stereo_fold") {
            auto e = read_enum<StereoFold>(x, kStereoFoldNames);
            if (!e) return std::unexpected(e.error());
            out.stereo_fold = *e;
        } else {
            auto m = read_appearance(x);
            if (!m) return std::unexpected(m.error());
            out.melodic_current = *m;
        }
        return {};
    });
    if (!r) return std::unexpected(r.error());
    return out;
}

// Widening to double is exact, so a written value reads back to the same float through `to_f32`.
json float_value(float x) { return json(static_cast<double>(x)); }

// An object from members given in any order, written in ascending byte order of the keys.
json sorted_object(std::vector<std::pair<std::string, json>> members) {
    // ordered_json keeps insertion order, so sorting the members before inserting them is what
    // makes the written keys ascend. std::string compares as unsigned bytes.
    std::sort(members.begin(), members.end(), [](const auto& a, const auto& b) { return a.first < b.first; });
    json object = json::object();
    for (auto& [key, value] : members) object[key] = std::move(value);
    return object;
}

}  // namespace

json settings_to_json(const Chroma2Settings& settings) {
    std::vector<std::pair<std::string, json>> current;
    for (const auto& f : kAppearanceFields) current.emplace_back(f.key, float_value(settings.params.melodic_current.*f.number));
    std::vector<std::pair<std::string, json>> params;
    for (const auto& f : kParamFields) {
        if (f.number) params.emplace_back(f.key, float_value(settings.params.*f.number));
    }
    // The two non-float params are appended after the float loop, and the sort places them among
    // the others by key.
    params.emplace_back("stereo_fold", std::string(kStereoFoldNames[static_cast<std::size_t>(settings.params.stereo_fold)]));
    params.emplace_back("melodic_current", sorted_object(std::move(current)));
    std::vector<std::pair<std::string, json>> block;
    block.emplace_back("params", sorted_object(std::move(params)));
    block.emplace_back("percept_focus", std::string(kPerceptFocusNames[static_cast<std::size_t>(settings.percept_focus)]));
    return sorted_object(std::move(block));
}

util::Result<Chroma2Settings> settings_from_json(const json& value) {
    static constexpr std::array<std::string_view, 2> kKeys{"params", "percept_focus"};
    Chroma2Settings out;
    auto r = read_fields(value, kKeys, "struct Chroma2Settings", [&](std::size_t i, const json& x) -> util::Result<void> {
        // Index 0 is `params` and 1 is `percept_focus`, following `kKeys`.
        if (i == 0) {
            auto p = read_params(x);
            if (!p) return std::unexpected(p.error());
            out.params = *p;
        } else {
            auto f = read_enum<PerceptFocus>(x, kPerceptFocusNames);
            if (!f) return std::unexpected(f.error());
            out.percept_focus = *f;
        }
        return {};
    });
    if (!r) return std::unexpected(std::move(r.error()).context("deserialize Chroma 2 controls"));
    // Limiting runs after the whole block is read, so fields absent from the JSON pass through it
    // with their defaults. The nested appearance record is limited by its own table.
    util::controls::limit(out.params, kParamFields);
    util::controls::limit(out.params.melodic_current, kAppearanceFields);
    return out;
}

float accept_render_scale(float previous, float requested) {
    // NaN is caught first because std::max(NaN, 0.5f) returns NaN and std::min would pass it on.
    // Otherwise 2.0 gives 1.0, 0.1 gives 0.5 and infinity gives 1.0.
    if (std::isnan(requested)) return previous;
    return std::min(std::max(requested, 0.5f), 1.0f);
}

}  // namespace scene::chroma_disk2
