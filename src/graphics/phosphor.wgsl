// Screen phosphor: the scene picture over a decaying history of itself, with optional bloom of the
// bright parts and bleed of the history. Output 0 is the screen, output 1 the next history.
// The picture may be smaller than the targets (a scene drawn at a reduced render scale): sampled
// at uv with the linear sampler it is upscaled here as the scale pass would do it.
// VertexOut and vs_main: the full-screen triangle (fullscreen_triangle.wgsl), joined in front.
struct ScreenPhosphorUniforms {
    frame: vec4<f32>,    // resolution x, y; delta time in seconds; master strength
    effects: vec4<f32>,  // decay in ms; bloom; bleed radius; frame-compensated bleed blend
};

@group(0) @binding(0) var current_texture: texture_2d<f32>;
@group(0) @binding(1) var previous_texture: texture_2d<f32>;
@group(0) @binding(2) var phosphor_sampler: sampler;
@group(0) @binding(3) var<uniform> params: ScreenPhosphorUniforms;

fn current_at(uv: vec2<f32>) -> vec3<f32> {
    return textureSampleLevel(current_texture, phosphor_sampler, clamp(uv, vec2<f32>(0.0), vec2<f32>(1.0)), 0.0).rgb;
}

// The history at this pixel's own texel: what a linear sample at the texel's centre returns,
// without the filtering (the history always has the targets' size).
fn previous_texel(position: vec4<f32>) -> vec3<f32> {
    return textureLoad(previous_texture, vec2<i32>(position.xy), 0).rgb;
}

fn previous_at(uv: vec2<f32>) -> vec3<f32> {
    return textureSampleLevel(previous_texture, phosphor_sampler, clamp(uv, vec2<f32>(0.0), vec2<f32>(1.0)), 0.0).rgb;
}

fn luminance(c: vec3<f32>) -> f32 {
    return dot(c, vec3<f32>(0.2126, 0.7152, 0.0722));
}

struct FragmentOut {
    @location(0) screen: vec4<f32>,
    @location(1) history: vec4<f32>,
};

@fragment
fn fs_main(in: VertexOut) -> FragmentOut {
    let uv = texture_uv(in.uv);
    let resolution = max(params.frame.xy, vec2<f32>(1.0));
    let texel = vec2<f32>(1.0) / resolution;
    let strength = clamp(params.frame.w, 0.0, 1.0);
    let decay_seconds = max(params.effects.x * 0.001, 0.001);
    let decay = exp(-max(params.frame.z, 0.0) / decay_seconds);

    let current = current_at(uv);

    var bloom = vec3<f32>(0.0);
    let b = clamp(params.effects.y, 0.0, 1.0);
    if (b > 0.001) {
        let radius = texel * (2.0 + 10.0 * b);
        let centre = current;
        let bright = smoothstep(0.24, 0.92, luminance(centre));
        let glow = centre * bright * 0.28
            + 0.15 * (current_at(uv + vec2<f32>(radius.x, 0.0)) + current_at(uv - vec2<f32>(radius.x, 0.0)))
            + 0.13 * (current_at(uv + vec2<f32>(0.0, radius.y)) + current_at(uv - vec2<f32>(0.0, radius.y)))
            + 0.08 * current_at(uv + radius)
            + 0.08 * current_at(uv - radius);
        bloom = glow * b * bright;
    }

    let bleed = clamp(params.effects.z, 0.0, 1.0);
    let blend = clamp(params.effects.w, 0.0, 1.0);
    let previous_centre = previous_texel(in.position);
    var bled = previous_centre;
    if (bleed > 0.001 && blend > 0.001) {
        let radius = texel * (1.0 + 7.0 * bleed);
        let blurred = 0.42 * previous_centre
            + 0.145 * (previous_at(uv + vec2<f32>(radius.x, 0.0)) + previous_at(uv - vec2<f32>(radius.x, 0.0)))
            + 0.145 * (previous_at(uv + vec2<f32>(0.0, radius.y)) + previous_at(uv - vec2<f32>(0.0, radius.y)));
        bled = mix(previous_centre, blurred, blend);
    }

    let prior = bled * decay;
    let fresh = clamp(current + 0.55 * bloom, vec3<f32>(0.0), vec3<f32>(1.0));
    let history = max(fresh, prior);
    let screen = mix(fresh, history, strength);

    var out: FragmentOut;
    out.screen = vec4<f32>(clamp(screen, vec3<f32>(0.0), vec3<f32>(1.0)), 1.0);
    out.history = vec4<f32>(clamp(history, vec3<f32>(0.0), vec3<f32>(1.0)), 1.0);
    return out;
}
