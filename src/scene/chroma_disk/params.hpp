#pragma once
// The Chroma scene's ten tuning controls: defaults, their table, the ranges applied on restore and
// (the shader's own limits) when the uniform block is written, the JSON block of the settings
// document, and the CPU half of the frame (the average fold drive that the core of the shader reads).
#include <array>
#include <cstddef>
#include <cstdint>
#include <span>
#include <string_view>

#include "scene/scene.hpp"
#include "util/control_table.hpp"
#include "util/error.hpp"

namespace scene::chroma_disk {

struct ChromaDiskParams {
    float disk_gain = 130.0f;
    float inner_radius = 0.265f;
    float base_radius = 0.4f;
    float octave_blend = 0.1f;
    float peak_narrowing = 3.0f;
    float spoke_concavity = 0.0f;
    float edge_softness = 0.014f;
    float glow_strength = 1.75f;
    float bloom_strength = 0.0f;
    float palette_curve = 1.5f;

    friend bool operator==(const ChromaDiskParams&, const ChromaDiskParams&) = default;
};

// In declaration order, the order of the array form and of the uniform block. The ranges are
// those of restore and of the sliders.
inline constexpr std::array<util::controls::Field<ChromaDiskParams>, 10> kParamFields{{
    util::controls::number("disk_gain", &ChromaDiskParams::disk_gain, 1.0f, 512.0f, "Disk Gain",
                           util::controls::Scale::Logarithmic),
    util::controls::number("inner_radius", &ChromaDiskParams::inner_radius, 0.0f, 0.3f, "Inner Radius"),
    util::controls::number("base_radius", &ChromaDiskParams::base_radius, 0.04f, 0.5f, "Outer Base Radius"),
    util::controls::number("octave_blend", &ChromaDiskParams::octave_blend, 0.0f, 3.0f, "Octave Blend"),
    util::controls::number("peak_narrowing", &ChromaDiskParams::peak_narrowing, 0.0f, 4.0f, "Peak Narrowing"),
    util::controls::number("spoke_concavity", &ChromaDiskParams::spoke_concavity, 0.0f, 4.0f, "Spoke Concavity"),
    util::controls::number("edge_softness", &ChromaDiskParams::edge_softness, 0.002f, 0.05f, "Edge Softness"),
    util::controls::number("glow_strength", &ChromaDiskParams::glow_strength, 0.0f, 3.0f, "Glow Strength"),
    util::controls::number("bloom_strength", &ChromaDiskParams::bloom_strength, 0.0f, 3.0f, "Bloom"),
    util::controls::number("palette_curve", &ChromaDiskParams::palette_curve, 0.0f, 2.0f, "Palette Curve"),
}};
static_assert(util::controls::lists_every_field_once(kParamFields));
static_assert(util::controls::keys_unique(kParamFields));
static_assert(util::controls::defaults_in_range(kParamFields));
static_assert(util::controls::every_control_labelled(kParamFields));

inline constexpr std::size_t kParamCount = kParamFields.size();

// Reads a settings block: an object by key (unknown keys ignored, missing keys default), an array by
// position (missing trailing values default). Non-finite values become their defaults, then every
// value is limited to its restore range. A block that cannot be read gives an error and no record.
util::Result<ChromaDiskParams> read_params(const Json& block);

// The ten controls, each the 32-bit value widened to a double, keys in ascending byte order.
Json params_json(const ChromaDiskParams& params);

// The 48-byte uniform block: the ten controls limited to their uniform ranges, the fold drive
// limited to 0..1, then a zero pad; little-endian 32-bit floats in field order.
inline constexpr std::size_t kUniformBytes = 48;
std::array<float, 12> uniform_values(const ChromaDiskParams& params, float fold_average_drive);
std::array<std::byte, kUniformBytes> uniform_bytes(const ChromaDiskParams& params, float fold_average_drive);

// Mean over the fold bins of 1 - exp(-max((L + R) / 2, 0) * max(disk_gain, 0)); 0 when the left
// slice is empty or the two differ in length.
float fold_average_drive(std::span<const float> left, std::span<const float> right, float disk_gain);

}  // namespace scene::chroma_disk
