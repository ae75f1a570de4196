
// ---- Utilities shared by every layer ----

fn sq(x: f32) -> f32 {
    return x * x;
}

// Hermite step; the edge distance is floored so an equal pair (zeroed uniforms) stays defined.
fn hermite_step(e0: f32, e1: f32, x: f32) -> f32 {
    let t = clamp((x - e0) / max(e1 - e0, 1e-6), 0.0, 1.0);
    return t * t * (3.0 - 2.0 * t);
}

// The hermite step's polynomial on an already scaled position.
fn smooth_unit(x: f32) -> f32 {
    let t = clamp(x, 0.0, 1.0);
    return t * t * (3.0 - 2.0 * t);
}

fn smootherstep01(x: f32) -> f32 {
    let t = clamp(x, 0.0, 1.0);
    return t * t * t * (t * (6.0 * t - 15.0) + 10.0);
}

fn compact_bell(x: f32) -> f32 {
    return sq(max(1.0 - sq(x), 0.0));
}

// x^e for x >= 0, exactly 0 at 0 (pow of a zero or negative base is undefined in WGSL).
fn pow_nonneg(x: f32, e: f32) -> f32 {
    if (x <= 0.0) {
        return 0.0;
    }
    return pow(x, e);
}

fn luminance(c: vec3<f32>) -> f32 {
    return 0.2126 * c.r + 0.7152 * c.g + 0.0722 * c.b;
}

fn saturate_color(c: vec3<f32>, s: f32) -> vec3<f32> {
    let l = vec3<f32>(luminance(c));
    return l + (c - l) * s;
}

// Silent bins come in whole regions of the screen: they skip the exponential.
fn audio_drive(raw: f32) -> f32 {
    if (max(raw, 0.0) * max(u.style.z, 0.0) <= 0.0) {
        return 0.0;
    }
    return 1.0 - exp(-max(raw, 0.0) * max(u.style.z, 0.0));
}

fn spectral_palette(t: f32) -> vec3<f32> {
    let x = clamp(t, 0.0, 1.0) * 5.0;
    let i = min(floor(x), 4.0);
    let f = x - i;
    var a = vec3<f32>(0.98, 0.24, 0.16);
    var b = vec3<f32>(1.00, 0.59, 0.12);
    if (i >= 4.0) {
        a = vec3<f32>(0.12, 0.63, 0.97);
        b = vec3<f32>(0.58, 0.31, 0.95);
    } else if (i >= 3.0) {
        a = vec3<f32>(0.22, 0.83, 0.56);
        b = vec3<f32>(0.12, 0.63, 0.97);
    } else if (i >= 2.0) {
        a = vec3<f32>(0.96, 0.87, 0.26);
        b = vec3<f32>(0.22, 0.83, 0.56);
    } else if (i >= 1.0) {
        a = vec3<f32>(1.00, 0.59, 0.12);
        b = vec3<f32>(0.96, 0.87, 0.26);
    }
    return a + (b - a) * f;
}

// The one register-to-colour map: the lowest octave is red, the top octave violet.
fn unfolded_palette_t(b: f32) -> f32 {
    if (b <= 144.0) {
        return 0.0;
    }
    if (b >= 1152.0) {
        return 1.0;
    }
    return smootherstep01((b - 144.0) / 1008.0);
}

fn pitch_color(b: f32) -> vec3<f32> {
    return spectral_palette(unfolded_palette_t(b));
}

// ---- Helix access ----

// Helix bin i (below TOTAL_BINS), from its copy in the uniform block.
fn helix_bin(i: u32) -> f32 {
    return u.helix_bins[i / 4u][i % 4u];
}

fn absolute_bin_for(octave: u32, a: f32) -> f32 {
    return min((f32(octave) + a) * f32(FOLD_BINS), f32(TOTAL_BINS - 1u));
}

// The raw chroma fold at fold bin k (the nine octaves summed, lowest first), as uploaded.
fn sample_fold_bin(k: u32) -> f32 {
    return u.fold_energy[k / 4u][k % 4u];
}

// `audio_drive` of the raw chroma fold at fold bin k, as uploaded.
fn fold_drive_bin(k: u32) -> f32 {
    return u.fold_drive[k / 4u][k % 4u];
}

// The nine octaves' absolute values at fold bin k summed: 0 exactly when all are 0.
fn fold_magnitude_bin(k: u32) -> f32 {
    return u.fold_magnitude[k / 4u][k % 4u];
}

// The brace and current slots that may draw in the sector of angle a (see reach_sectors).
fn sector_slots(a: f32) -> u32 {
    let k = min(u32(a * f32(FOLD_BINS)), FOLD_BINS - 1u);
    return u.reach_sectors[k / 4u][k % 4u];
}

fn wrap_fold(k: i32) -> u32 {
    let n = i32(FOLD_BINS);
    return u32(((k % n) + n) % n);
}

fn catmull_rom_1d(p0: f32, p1: f32, p2: f32, p3: f32, t_in: f32) -> f32 {
    let t = clamp(t_in, 0.0, 1.0);
    let t2 = t * t;
    let t3 = t2 * t;
    return 0.5 * (2.0 * p1 + (p2 - p0) * t + (2.0 * p0 - 5.0 * p1 + 4.0 * p2 - p3) * t2
        + (3.0 * p1 - p0 - 3.0 * p2 + p3) * t3);
}
