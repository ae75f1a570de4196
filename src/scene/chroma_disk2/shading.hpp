#pragma once
// The formulas the Chroma 2 scene shares with its WGSL program: the palette, the register-to-colour
// position, and the rim contour r1 that the glint points sit on. One function each, in 32-bit
// arithmetic with the shader's constants, so the CPU and the GPU agree on where and what colour.
#include <span>

#include "scene/chroma_disk2/uniforms.hpp"

namespace scene::chroma_disk2 {

struct Rgb {
    float r = 0.0f;
    float g = 0.0f;
    float b = 0.0f;
    friend bool operator==(const Rgb&, const Rgb&) = default;
};

// t^3 (t (6t - 15) + 10) of t = clamp(x, 0, 1).
float smootherstep01(float x);

// Linear interpolation between the six stops red, orange, yellow, green, blue, violet at
// t = 0, 0.2, ..., 1 (t clamped to [0, 1]).
Rgb spectral_palette(float t);

// Palette position of an absolute helix position b (bins): 0 up to bin 144, 1 from bin 1152,
// smootherstep between.
float unfolded_palette_t(float b);

// The drive curve 1 - exp(-max(raw, 0) max(gain, 0)).
float audio_drive(float raw, float gain);

// The fold block of a helix (1,296 floats): per fold bin the nine octaves summed, lowest first,
// exactly as the program would sum them, their absolute values summed, and the drive of the sum
// at `gain` (the effective gain, style.z).
FoldBlock fold_block(std::span<const float> helix, float gain);

// Uniform values the rim contour reads.
struct RimParams {
    float inner_radius = 0.0f;    // geom.x
    float base_radius = 0.0f;     // geom.y
    float peak_narrowing = 0.0f;  // style.x
    float gain = 0.0f;            // style.z
};

// Rim radius r1 at angle `turns` (0 at 12 o'clock, counter-clockwise): the Catmull-Rom fold
// contour with peak narrowing, from the helix (1,296 floats).
float rim_radius(std::span<const float> helix, const RimParams& params, float turns);

}  // namespace scene::chroma_disk2
