#pragma once
// Where each event layer of a Chroma 2 frame can draw, worked out once per frame from the uniforms
// so the program's pixels skip the braces, blooms and comets that cannot reach them. Every bound
// is conservative: a skipped layer or slot would have added exactly nothing.
#include "scene/chroma_disk2/uniforms.hpp"

namespace scene::chroma_disk2 {

// Bits of a sector's mask: brace slot i at bit i, current slot i at bit 16 + i.
inline constexpr uint32_t kSectorBraceBit = 0;
inline constexpr uint32_t kSectorCurrentBit = 16;

// The reach block of a frame's uniforms (the last block of the uniform buffer).
ReachBlock layer_reach(const SceneUniforms& u);

}  // namespace scene::chroma_disk2
