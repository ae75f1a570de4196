#include "scene/chroma_disk2/settings.hpp"
#include "util/json_text.hpp"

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

const std::array<FloatControl<P>, 45> kParamControls{{
    {"render_scale", &P::render_scale, 0.5f, 1.0f},
    {"disk_gain", &P::disk_gain, 1.0f, 128.0f},
    {"inner_radius", &P::inner_radius, 0.0f, 0.45f},
    {"base_radius", &P::base_radius, 0.04f, 0.6f},
    {"peak_narrowing", &P::peak_narrowing, 0.0f, 4.0f},
    {"edge_softness", &P::edge_softness, 0.002f, 0.05f},
    {"band_softness", &P::band_softness, 0.05f, 1.5f},
    {"glow_strength", &P::glow_strength, 0.0f, 4.0f},
    {"halo_emission_ramp", &P::halo_emission_ramp, 0.0f, 1.0f},
    {"halo_angular_support", &P::halo_angular_support, 0.0f, 1.0f},
    {"audibility_amount", &P::audibility_amount, 0.0f, 1.0f},
    {"audibility_gamma", &P::audibility_gamma, 0.25f, 4.0f},
    {"tonal_gating", &P::tonal_gating, 0.0f, 1.0f},
    {"tonal_gate_half_tuhms", &P::tonal_gate_half_tuhms, 0.005f, 0.5f},
    {"tonal_gate_slope", &P::tonal_gate_slope, 0.25f, 4.0f},
    {"exposure_strength", &P::exposure_strength, 0.0f, 1.0f},
    {"exposure_ref_sone", &P::exposure_ref_sone, 1.0f, 40.0f},
    {"core_brightness", &P::core_brightness, 0.0f, 2.0f},
    {"root_fusion_gamma", &P::root_fusion_gamma, 0.0f, 4.0f},
    {"root_presence_gamma", &P::root_presence_gamma, 0.0f, 4.0f},
    {"arc_strength", &P::arc_strength, 0.0f, 2.0f},
    {"onset_bloom_strength", &P::onset_bloom_strength, 0.0f, 2.0f},
    {"onset_bloom_lifetime_s", &P::onset_bloom_lifetime_s, 0.2f, 1.0f},
    {"onset_bloom_projection", &P::onset_bloom_projection, 0.25f, 1.5f},
    {"onset_spectrum_memory", &P::onset_spectrum_memory, 0.0f, 1.0f},
    {"onset_chroma_inheritance", &P::onset_chroma_inheritance, 0.0f, 1.0f},
    {"onset_threshold_sigma", &P::onset_threshold_sigma, 1.5f, 5.0f},
    {"attack_trace_strength", &P::attack_trace_strength, 0.0f, 2.0f},
    {"attack_trace_lifetime_s", &P::attack_trace_lifetime_s, 0.35f, 1.5f},
    {"attack_trace_max_link_gap_s", &P::attack_trace_max_link_gap_s, 0.2f, 0.65f},
    {"attack_trace_threshold_sigma", &P::attack_trace_threshold_sigma, 1.5f, 5.0f},
    {"attack_trace_recurrence_sensitivity", &P::attack_trace_recurrence_sensitivity, 0.0f, 4.0f},
    {"attack_trace_min_concentration", &P::attack_trace_min_concentration, 0.0f, 0.9f},
    {"air_strength", &P::air_strength, 0.0f, 2.0f},
    {"air_twinkle", &P::air_twinkle, 0.0f, 2.0f},
    {"noise_contrast_gamma", &P::noise_contrast_gamma, 0.25f, 4.0f},
    {"pulse_depth", &P::pulse_depth, 0.0f, 0.5f},
    {"pulse_clarity_floor", &P::pulse_clarity_floor, 0.0f, 0.9f},
    {"roughness_strength", &P::roughness_strength, 0.0f, 1.5f},
    {"roughness_half_asper", &P::roughness_half_asper, 0.02f, 5.0f},
    {"temperature_strength", &P::temperature_strength, 0.0f, 1.5f},
    {"temperature_neutral_acum", &P::temperature_neutral_acum, 0.2f, 4.0f},
    {"temperature_span_acum", &P::temperature_span_acum, 0.1f, 4.0f},
    {"ray_strength", &P::ray_strength, 0.0f, 2.0f},
    {"ray_min_strength", &P::ray_min_strength, 0.0f, 0.5f},
}};

const std::array<FloatControl<M>, 20> kAppearanceControls{{
    {"trail_length", &M::trail_length, 0.04f, 0.3f},
    {"ribbon_width", &M::ribbon_width, 0.35f, 2.5f},
    {"aura_spread", &M::aura_spread, 0.25f, 2.5f},
    {"head_size", &M::head_size, 0.35f, 2.0f},
    {"head_form", &M::head_form, 0.0f, 1.0f},
    {"braiding", &M::braiding, 0.0f, 2.5f},
    {"twist", &M::twist, 0.0f, 5.0f},
    {"internal_flow", &M::internal_flow, 0.0f, 3.0f},
    {"gesture_duration", &M::gesture_duration, 0.5f, 2.0f},
    {"attack_ease", &M::attack_ease, 0.03f, 0.5f},
    {"hold_phase", &M::hold_phase, 0.1f, 1.4f},
    {"release_phase", &M::release_phase, 0.1f, 1.8f},
    {"spectral_color", &M::spectral_color, 0.0f, 1.25f},
    {"saturation", &M::saturation, 0.0f, 2.0f},
    {"color_sweep", &M::color_sweep, 0.0f, 1.0f},
    {"pearl_highlight", &M::pearl_highlight, 0.0f, 2.0f},
    {"aura", &M::aura, 0.0f, 2.0f},
    {"relief", &M::relief, 0.0f, 1.5f},
    {"repetition_emphasis", &M::repetition_emphasis, 0.0f, 2.0f},
    {"quiet_event_lift", &M::quiet_event_lift, 0.0f, 1.0f},
}};

// Keys of the params record in declaration order: the order of its array form.
constexpr std::array<std::string_view, 47> kParamKeys{
    "render_scale", "disk_gain", "inner_radius", "base_radius", "peak_narrowing", "edge_softness",
    "band_softness", "glow_strength", "halo_emission_ramp", "halo_angular_support", "audibility_amount",
    "audibility_gamma", "tonal_gating", "tonal_gate_half_tuhms", "tonal_gate_slope", "stereo_fold",
    "exposure_strength", "exposure_ref_sone", "core_brightness", "root_fusion_gamma", "root_presence_gamma",
    "arc_strength", "onset_bloom_strength", "onset_bloom_lifetime_s", "onset_bloom_projection",
    "onset_spectrum_memory", "onset_chroma_inheritance", "onset_threshold_sigma", "attack_trace_strength",
    "attack_trace_lifetime_s", "attack_trace_max_link_gap_s", "attack_trace_threshold_sigma",
    "attack_trace_recurrence_sensitivity", "attack_trace_min_concentration", "melodic_current",
    "air_strength", "air_twinkle", "noise_contrast_gamma", "pulse_depth", "pulse_clarity_floor",
    "roughness_strength", "roughness_half_asper", "temperature_strength", "temperature_neutral_acum",
    "temperature_span_acum", "ray_strength", "ray_min_strength"};

// Nearest 32-bit float of a double; beyond the float range it is infinite (later replaced).
float to_f32(double d) {
    constexpr double kMax = std::numeric_limits<float>::max();
    constexpr double kHalfUlpAboveMax = 0x1p103;  // halfway to the next (unrepresentable) float
    if (std::isfinite(d) && std::fabs(d) > kMax) {
        if (std::fabs(d) >= kMax + kHalfUlpAboveMax) return std::copysign(std::numeric_limits<float>::infinity(), d);
        return static_cast<float>(std::copysign(kMax, d));
    }
    return static_cast<float>(d);
}

util::Result<float> read_float(const json& v) {
    switch (v.type()) {
        case json::value_t::number_integer: return static_cast<float>(v.get<int64_t>());
        case json::value_t::number_unsigned: return static_cast<float>(v.get<uint64_t>());
        case json::value_t::number_float: return to_f32(v.get<double>());
        default: return std::unexpected(util::invalid_json_type(v, "f32"));
    }
}

template <std::size_t N>
std::string variant_list(const std::array<std::string_view, N>& names) {
    std::string s;
    for (std::size_t i = 0; i < N; ++i) {
        if (i) s += i + 1 == N ? " or " : ", ";
        s += "`" + std::string(names[i]) + "`";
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
        if (v.size() != 1) return util::fail("invalid length " + std::to_string(v.size()) + ", expected map with a single key");
        if (!v.begin().value().is_null()) return std::unexpected(util::invalid_json_type(v.begin().value(), "unit variant"));
        text = v.begin().key();
    } else {
        return std::unexpected(util::invalid_json_type(v, "string or map"));
    }
    for (std::size_t i = 0; i < N; ++i) {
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
        if (v.size() > N) return util::fail("invalid length " + std::to_string(v.size()) + ", expected fewer elements in array");
        for (std::size_t i = 0; i < v.size(); ++i) {
            if (auto r = read(i, v[i]); !r) return r;
        }
        return {};
    }
    if (!v.is_object()) return std::unexpected(util::invalid_json_type(v, expected));
    // A parsed JSON value holds each key once, so a repeated key cannot reach this point.
    for (auto it = v.begin(); it != v.end(); ++it) {
        const auto found = std::find(keys.begin(), keys.end(), it.key());
        if (found == keys.end()) continue;
        if (auto r = read(static_cast<std::size_t>(found - keys.begin()), it.value()); !r) return r;
    }
    return {};
}

util::Result<M> read_appearance(const json& v) {
    static const std::array<std::string_view, 20> keys = [] {
        std::array<std::string_view, 20> k{};
        for (std::size_t i = 0; i < 20; ++i) k[i] = kAppearanceControls[i].key;
        return k;
    }();
    M out;
    auto r = read_fields(v, keys, "struct MelodicCurrentAppearance", [&](std::size_t i, const json& x) -> util::Result<void> {
        auto f = read_float(x);
        if (!f) return std::unexpected(f.error());
        out.*(kAppearanceControls[i].member) = *f;
        return {};
    });
    if (!r) return std::unexpected(r.error());
    return out;
}

// Index of a float control in kParamControls by key.
const FloatControl<P>* param_control(std::string_view key) {
    for (const auto& c : kParamControls) {
        if (c.key == key) return &c;
    }
    return nullptr;
}

util::Result<P> read_params(const json& v) {
    P out;
    auto r = read_fields(v, kParamKeys, "struct Chroma2Params", [&](std::size_t i, const json& x) -> util::Result<void> {
        const std::string_view key = kParamKeys[i];
        if (key == "stereo_fold") {
            auto e = read_enum<StereoFold>(x, kStereoFoldNames);
            if (!e) return std::unexpected(e.error());
            out.stereo_fold = *e;
        } else if (key == "melodic_current") {
            auto m = read_appearance(x);
            if (!m) return std::unexpected(m.error());
            out.melodic_current = *m;
        } else {
            auto f = read_float(x);
            if (!f) return std::unexpected(f.error());
            out.*(param_control(key)->member) = *f;
        }
        return {};
    });
    if (!r) return std::unexpected(r.error());
    return out;
}

template <class Record, std::size_t N>
void sanitise(Record& record, const std::array<FloatControl<Record>, N>& controls) {
    const Record defaults{};
    for (const auto& c : controls) {
        float& x = record.*(c.member);
        if (!std::isfinite(x)) x = defaults.*(c.member);
        x = std::max(x, c.lo);
        x = std::min(x, c.hi);
    }
}

json float_value(float x) { return json(static_cast<double>(x)); }

// An object from members given in any order, written in ascending byte order of the keys.
json sorted_object(std::vector<std::pair<std::string, json>> members) {
    std::sort(members.begin(), members.end(), [](const auto& a, const auto& b) { return a.first < b.first; });
    json object = json::object();
    for (auto& [key, value] : members) object[key] = std::move(value);
    return object;
}

}  // namespace

const std::array<FloatControl<Chroma2Params>, 45>& params_float_controls() { return kParamControls; }
const std::array<FloatControl<MelodicCurrentAppearance>, 20>& appearance_controls() { return kAppearanceControls; }

json settings_to_json(const Chroma2Settings& settings) {
    std::vector<std::pair<std::string, json>> current;
    for (const auto& c : kAppearanceControls) current.emplace_back(c.key, float_value(settings.params.melodic_current.*(c.member)));
    std::vector<std::pair<std::string, json>> params;
    for (const auto& c : kParamControls) params.emplace_back(c.key, float_value(settings.params.*(c.member)));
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
    sanitise(out.params, kParamControls);
    sanitise(out.params.melodic_current, kAppearanceControls);
    return out;
}

float accept_render_scale(float previous, float requested) {
    if (std::isnan(requested)) return previous;
    return std::min(std::max(requested, 0.5f), 1.0f);
}

}  // namespace scene::chroma_disk2
