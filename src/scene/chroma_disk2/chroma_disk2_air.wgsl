
// ---- Background air and grain ----

fn hash21(q: vec2<f32>) -> f32 {
    return fract(sin(127.1 * q.x + 311.7 * q.y) * 43758.5453123);
}

// One epoch of a cell's roll: a golden-ratio lattice offset folded into 61 x 61 cells; epoch
// GRAIN_EPOCHS lands exactly on epoch 0, so the scene's clock wrap never re-rolls the field.
fn grain_roll(cell: vec2<f32>, e: f32) -> f32 {
    let w = e % GRAIN_EPOCHS;
    let offset = fract(w * vec2<f32>(0.61803398875, 0.75487766624)) * 61.0;
    return hash21(cell + offset);
}

// Zero-mean speckle of one cell; with twinkle each cell crossfades into its next roll at its own
// stagger, so the shimmer is continuous and never a global strobe.
fn twinkle_speckle(cell: vec2<f32>) -> f32 {
    let still = hash21(cell);
    let depth = clamp(u.air_texture.z, 0.0, 1.0);
    if (depth <= 0.0001) {
        return still - 0.5;
    }
    let stagger = hash21(cell + vec2<f32>(41.7, 289.3));
    let clock = u.air_bands.w + stagger;
    let e = floor(clock);
    let live = mix(grain_roll(cell, e), grain_roll(cell, e + 1.0), smootherstep01(fract(clock)));
    return mix(still, live, depth) - 0.5;
}

fn grain_tint(tilt_in: f32) -> vec3<f32> {
    let tilt = clamp(tilt_in, -1.0, 1.0);
    let warm = mix(vec3<f32>(1.0), vec3<f32>(1.16, 1.00, 0.82), max(-tilt, 0.0));
    let cool = mix(vec3<f32>(1.0), vec3<f32>(0.84, 0.96, 1.18), max(tilt, 0.0));
    return warm * cool;
}

fn background_color(px: vec2<f32>, radius: f32) -> vec3<f32> {
    let deep = vec3<f32>(0.008, 0.010, 0.028);
    let dusk = vec3<f32>(0.020, 0.022, 0.060);
    let haze = vec3<f32>(0.018, 0.030, 0.055) * exp(-2.5 * radius);
    var bg = mix(deep, dusk, clamp(0.8 * radius, 0.0, 1.0)) + haze;

    let amp = clamp(u.air.x, 0.0, 1.0) * u.air.y;
    if (amp > 0.0001) {
        let shares = max(u.air_bands.xyz, vec3<f32>(0.0));
        let total = shares.x + shares.y + shares.z;
        var weights = vec3<f32>(0.0, 1.0, 0.0);
        if (total > 0.0001) {
            weights = shares / total;
        }
        // Mixing independent zero-mean fields shrinks their variance; the weight vector's length
        // restores it, so spreading the residue changes the texture, not its amount.
        let norm = max(sqrt(dot(weights, weights)), 0.0001);
        let turned = vec2<f32>(0.891 * px.x + 0.454 * px.y, -0.454 * px.x + 0.891 * px.y);
        let coarse = floor(turned / 7.0) + vec2<f32>(157.0, 113.0);
        let film = floor(px / 2.5);
        let dust = floor(px / 1.6) + vec2<f32>(311.0, 71.0);
        var grain = 0.0;
        if (weights.x > 0.0) {
            grain = grain + weights.x * 0.85 * twinkle_speckle(coarse);
        }
        if (weights.y > 0.0) {
            grain = grain + weights.y * twinkle_speckle(film);
        }
        if (weights.z > 0.0) {
            grain = grain + weights.z * 1.15 * twinkle_speckle(dust);
        }
        grain = grain / norm;
        bg = bg + grain * amp * vec3<f32>(0.050, 0.055, 0.070) * grain_tint(u.air_texture.x);
        bg = bg + amp * vec3<f32>(0.014, 0.018, 0.026);
    }
    return bg * (1.0 + 0.7 * u.air.z);
}
