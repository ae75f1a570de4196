#pragma once
// The two GPU records the Chroma 2 scene writes every frame: the helix (1,296 floats) and
// `SceneUniforms`, byte for byte the WGSL uniform layout its shader declares. Every field is a
// vec4<f32> or an array of them, so there is no padding; the offsets below are binding.
#include <array>
#include <cstddef>
#include <cstdint>

namespace scene::chroma_disk2 {

inline constexpr std::size_t kFoldBins = 144;
inline constexpr std::size_t kOctaves = 9;
inline constexpr std::size_t kTotalBins = kFoldBins * kOctaves;  // 1296
inline constexpr std::size_t kMaxDyads = 16;
inline constexpr std::size_t kMaxBlooms = 8;
inline constexpr std::size_t kMaxRays = 4;
inline constexpr std::size_t kMaxTraces = 8;
inline constexpr std::size_t kGlintsPerTrace = 3;
inline constexpr std::size_t kRoughnessProfileVecs = kFoldBins / 4;               // 36
inline constexpr std::size_t kOnsetProfileVecs = kMaxBlooms * kFoldBins;          // 1152

struct Vec4 {
    float x = 0.0f;
    float y = 0.0f;
    float z = 0.0f;
    float w = 0.0f;
    friend bool operator==(const Vec4&, const Vec4&) = default;
};
static_assert(sizeof(Vec4) == 16 && alignof(Vec4) == 4);

struct SceneUniforms {
    Vec4 geom;         // inner radius, base radius, edge softness, band softness
    Vec4 style;        // peak narrowing, glow strength, effective gain, fold-average drive
    Vec4 root;         // root position (bins), fusion, core gain after focus, presence
    Vec4 air;          // noisiness, air strength, pulse level, temperature shift
    Vec4 air_bands;    // low/mid/high residue shares, grain clock
    Vec4 air_texture;  // residue tilt, 0, twinkle depth, 0
    Vec4 fx;           // roughness tremor, braces, blooms, rays
    Vec4 counts;       // dyads, blooms, rays, traces (as floats)
    std::array<Vec4, kMaxDyads> dyads;
    std::array<Vec4, kMaxBlooms> onset_blooms;
    std::array<Vec4, kMaxBlooms> onset_bloom_traits;
    std::array<Vec4, kMaxRays> rays;
    std::array<Vec4, kRoughnessProfileVecs> roughness_profile;  // fold bin i at [i / 4], lane i % 4
    Vec4 onset_profile_tuning;  // spectrum memory, chroma inheritance, trace strength, 0
    std::array<Vec4, kOnsetProfileVecs> onset_profiles;  // bloom k at 144k .. 144k + 143
    std::array<Vec4, kMaxTraces> attack_traces;
    std::array<Vec4, kMaxTraces * kGlintsPerTrace> attack_glints;
    Vec4 current_shape;
    Vec4 current_form;
    Vec4 current_motion;
    Vec4 current_color;
    Vec4 current_material;
    Vec4 halo_shape;

    // One of the 144 roughness-profile lanes.
    float& roughness_lane(std::size_t fold_bin) {
        Vec4& v = roughness_profile[fold_bin / 4];
        switch (fold_bin % 4) {
            case 0: return v.x;
            case 1: return v.y;
            case 2: return v.z;
            default: return v.w;
        }
    }
    float roughness_lane(std::size_t fold_bin) const {
        return const_cast<SceneUniforms*>(this)->roughness_lane(fold_bin);
    }
};

inline constexpr std::size_t kSceneUniformsBytes = 20336;
inline constexpr std::size_t kHelixBytes = kTotalBins * sizeof(float);  // 5184

// The uniform buffer holds `SceneUniforms` followed by a block the upload derives from the helix it
// writes with it, fold bin k in lane k % 4 of vector k / 4 of each array. The program would
// otherwise sum nine helix reads per fold bin per pixel, and read the helix at silent angles.
inline constexpr std::size_t kFoldVecs = kFoldBins / 4;  // 36
struct FoldBlock {
    std::array<Vec4, kFoldVecs> energy;     // the raw chroma fold: the nine octaves summed
    std::array<Vec4, kFoldVecs> magnitude;  // the nine octaves' absolute values summed: 0 when all are
    std::array<Vec4, kFoldVecs> drive;      // `audio_drive` of the fold at the frame's effective gain
};
// Then the reach block (see reach.hpp): per sector of 1/144 turn, sector k in lane k % 4 of vector
// k / 4, the mask of the brace and current slots that may draw there; and how far outside and
// inside the rim the braces and the blooms reach.
struct ReachBlock {
    std::array<std::array<uint32_t, 4>, kFoldVecs> sectors;
    Vec4 radial;  // braces outward, braces inward, blooms outward, blooms inward (disk units)
};
// Then each bloom slot's values that depend on the frame only (see reach.hpp).
struct BloomBlock {
    std::array<Vec4, kMaxBlooms> shape;    // character reach R, rim width w, density, left/right bias
    std::array<Vec4, kMaxBlooms> carrier;  // cos c, sin c with c = 3 tau seed + 4 seed; 5 tau seed; memory
    std::array<Vec4, kMaxBlooms> light;    // caustic blend, plume floor, wisp centre, wisp width
    std::array<Vec4, kMaxBlooms> pearl;    // pearl colour, pearl mix at the rim
};
// Last, the helix as written to the helix buffer, bin b in lane b % 4 of vector b / 4: the program
// reads its nine octaves per pixel from here, since the software rasteriser gathers from uniform
// memory several times faster than from a storage buffer.
inline constexpr std::size_t kHelixVecs = kTotalBins / 4;  // 324
struct HelixBlock {
    std::array<Vec4, kHelixVecs> bins;
};
inline constexpr std::size_t kGpuUniformBytes =
    kSceneUniformsBytes + sizeof(FoldBlock) + sizeof(ReachBlock) + sizeof(BloomBlock) + sizeof(HelixBlock);  // 28352
static_assert(kGpuUniformBytes == 28352);

static_assert(sizeof(SceneUniforms) == kSceneUniformsBytes);
static_assert(kSceneUniformsBytes == 1328 + 16 * (36 + 1152));
static_assert(kHelixBytes == 5184);
static_assert(offsetof(SceneUniforms, geom) == 0);
static_assert(offsetof(SceneUniforms, style) == 16);
static_assert(offsetof(SceneUniforms, root) == 32);
static_assert(offsetof(SceneUniforms, air) == 48);
static_assert(offsetof(SceneUniforms, air_bands) == 64);
static_assert(offsetof(SceneUniforms, air_texture) == 80);
static_assert(offsetof(SceneUniforms, fx) == 96);
static_assert(offsetof(SceneUniforms, counts) == 112);
static_assert(offsetof(SceneUniforms, dyads) == 128);
static_assert(offsetof(SceneUniforms, onset_blooms) == 384);
static_assert(offsetof(SceneUniforms, onset_bloom_traits) == 512);
static_assert(offsetof(SceneUniforms, rays) == 640);
static_assert(offsetof(SceneUniforms, roughness_profile) == 704);
static_assert(offsetof(SceneUniforms, onset_profile_tuning) == 1280);
static_assert(offsetof(SceneUniforms, onset_profiles) == 1296);
static_assert(offsetof(SceneUniforms, attack_traces) == 19728);
static_assert(offsetof(SceneUniforms, attack_glints) == 19856);
static_assert(offsetof(SceneUniforms, current_shape) == 20240);
static_assert(offsetof(SceneUniforms, current_form) == 20256);
static_assert(offsetof(SceneUniforms, current_motion) == 20272);
static_assert(offsetof(SceneUniforms, current_color) == 20288);
static_assert(offsetof(SceneUniforms, current_material) == 20304);
static_assert(offsetof(SceneUniforms, halo_shape) == 20320);

}  // namespace scene::chroma_disk2
