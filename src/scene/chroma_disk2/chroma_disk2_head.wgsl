const FOLD_BINS: u32 = {}u;
const OCTAVES: u32 = {}u;
const TOTAL_BINS: u32 = {}u;
const ROUGHNESS_PROFILE_VECS: u32 = {}u;
const ONSET_PROFILE_VECS: u32 = {}u;

struct GlobalUniforms {
    time: f32,
    delta_time: f32,
    resolution: vec2<f32>,
};

@group(0) @binding(0) var<uniform> globals: GlobalUniforms;

// Written by the scene once per frame; every field is a vec4 so the layout has no padding.
struct SceneUniforms {
    geom: vec4<f32>,
    style: vec4<f32>,
    root: vec4<f32>,
    air: vec4<f32>,
    air_bands: vec4<f32>,
    air_texture: vec4<f32>,
    fx: vec4<f32>,
    counts: vec4<f32>,
    dyads: array<vec4<f32>, 16>,
    onset_blooms: array<vec4<f32>, 8>,
    onset_bloom_traits: array<vec4<f32>, 8>,
    rays: array<vec4<f32>, 4>,
    roughness_profile: array<vec4<f32>, ROUGHNESS_PROFILE_VECS>,
    onset_profile_tuning: vec4<f32>,
    onset_profiles: array<vec4<f32>, ONSET_PROFILE_VECS>,
    attack_traces: array<vec4<f32>, 8>,
    attack_glints: array<vec4<f32>, 24>,
    current_shape: vec4<f32>,
    current_form: vec4<f32>,
    current_motion: vec4<f32>,
    current_color: vec4<f32>,
    current_material: vec4<f32>,
    halo_shape: vec4<f32>,
    // Derived at upload from the helix written with it, fold bin k in lane k % 4 of vector k / 4:
    // the raw chroma fold (the nine octaves summed), the nine octaves' absolute values summed
    // (0 exactly where every octave is silent), and `audio_drive` of the fold.
    fold_energy: array<vec4<f32>, FOLD_VECS>,
    fold_magnitude: array<vec4<f32>, FOLD_VECS>,
    fold_drive: array<vec4<f32>, FOLD_VECS>,
    // Derived at upload from the fields above: per sector of 1/144 turn (sector k in lane k % 4 of
    // vector k / 4), the brace slots (bits 0-15) and current slots (bits 16-23) that may draw
    // there; and how far outside and inside the rim any brace, and any bloom, reaches.
    reach_sectors: array<vec4<u32>, FOLD_VECS>,
    reach_radial: vec4<f32>,
    // Per bloom slot, from its fields above: character reach, rim width, density, bias; cos and sin
    // of 3 tau seed + 4 seed, 5 tau seed, memory; caustic blend, plume floor, wisp centre and width;
    // pearl colour and pearl mix at the rim.
    bloom_shape: array<vec4<f32>, 8>,
    bloom_carrier: array<vec4<f32>, 8>,
    bloom_light: array<vec4<f32>, 8>,
    bloom_pearl: array<vec4<f32>, 8>,
    // The helix buffer's values again, bin b in lane b % 4 of vector b / 4: the per-pixel reads
    // come from here, uniform memory being the cheaper gather on the software rasteriser.
    helix_bins: array<vec4<f32>, HELIX_VECS>,
};

// Bound and written every frame; the pixels read the same values from `u.helix_bins`.
@group(1) @binding(0) var<storage, read> helix: array<f32, TOTAL_BINS>;
@group(1) @binding(1) var<uniform> u: SceneUniforms;

const TAU: f32 = 6.28318530718;
const PI: f32 = 3.14159265359;
const DISK_SATURATION: f32 = 1.9;
const GRAIN_EPOCHS: f32 = 1024.0;
const FOLD_VECS: u32 = 36u;
const HELIX_VECS: u32 = 324u;
