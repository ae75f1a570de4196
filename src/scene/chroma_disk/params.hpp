#pragma once
// The Chroma scene's ten tuning controls: defaults, the ranges applied on restore and when the
// uniform block is written, the JSON block of the settings document, and the CPU half of the frame
// (the average fold drive that the core of the shader reads).
#include <array>
#include <cstddef>
#include <cstdint>
#include <span>
#include <string_view>

#include "scene/scene.hpp"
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

inline constexpr std::size_t kParamCount = 10;

struct Range {
    float min;
    float max;
};

// One control: its key, where it lives, and its two ranges (the uniform range of disk_gain has no
// upper bound).
struct ParamInfo {
    std::string_view key;
    float ChromaDiskParams::*field;
    Range restore;
    Range uniform;
};

// In declaration order.
const std::array<ParamInfo, kParamCount>& param_table();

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
