
// ---- Disk, core, halo and composition ----

struct AngleSample {
    octave_drive: array<f32, 9>,
    drive_sum: f32,
    halo_energy: f32,
};

struct FoldGeometrySample {
    edge_frac: f32,
    energy_m1: f32,
    energy_0: f32,
    energy_1: f32,
    energy_2: f32,
    // `audio_drive` of each energy, as uploaded.
    drive_m1: f32,
    drive_0: f32,
    drive_1: f32,
    drive_2: f32,
};

fn sample_signal(a: f32) -> AngleSample {
    var s: AngleSample;
    s.drive_sum = 0.0;
    s.halo_energy = 0.0;
    // Every octave's position lies within fold bins k0 - 1 .. k0 + 2 (k0 - 1 and k0 + 2 where
    // rounding the position crosses a bin): when all of them are silent, so is every drive.
    let k0 = i32(u32(floor(a * f32(FOLD_BINS))) % FOLD_BINS);
    let magnitude = fold_magnitude_bin(wrap_fold(k0 - 1)) + fold_magnitude_bin(u32(k0))
        + fold_magnitude_bin(wrap_fold(k0 + 1)) + fold_magnitude_bin(wrap_fold(k0 + 2));
    if (magnitude == 0.0) {
        return s;
    }
    // Every octave lies at the same place within its bin: one position, then two reads an octave.
    let position = a * f32(FOLD_BINS);
    let bin = u32(position);
    let f = fract(position);
    for (var o = 0u; o < OCTAVES; o = o + 1u) {
        let i0 = min(o * FOLD_BINS + bin, TOTAL_BINS - 1u);
        let v0 = helix_bin(i0);
        let drive = audio_drive(v0 + (helix_bin(min(i0 + 1u, TOTAL_BINS - 1u)) - v0) * f);
        s.octave_drive[o] = drive;
        s.drive_sum = s.drive_sum + drive;
        s.halo_energy = s.halo_energy + drive * sq(f32(o + 1u) / 9.0);
    }
    return s;
}

fn sample_fold_geometry(a: f32) -> FoldGeometrySample {
    let f = a * f32(FOLD_BINS);
    let k0 = i32(u32(floor(f)) % FOLD_BINS);
    var g: FoldGeometrySample;
    let km1 = wrap_fold(k0 - 1);
    let k1 = wrap_fold(k0 + 1);
    let k2 = wrap_fold(k0 + 2);
    g.edge_frac = fract(f);
    g.energy_m1 = sample_fold_bin(km1);
    g.energy_0 = sample_fold_bin(u32(k0));
    g.energy_1 = sample_fold_bin(k1);
    g.energy_2 = sample_fold_bin(k2);
    g.drive_m1 = fold_drive_bin(km1);
    g.drive_0 = fold_drive_bin(u32(k0));
    g.drive_1 = fold_drive_bin(k1);
    g.drive_2 = fold_drive_bin(k2);
    return g;
}

fn fold_energy_at(g: FoldGeometrySample, t: f32) -> f32 {
    return max(catmull_rom_1d(g.energy_m1, g.energy_0, g.energy_1, g.energy_2, t), 0.0);
}

// Rim radius at this angle: the fold's spline, sampled at a position pulled towards the middle of
// the bin pair the more the drive, so peaks grow narrower without edge blending.
fn rim_radius(g: FoldGeometrySample, total_drive: f32) -> f32 {
    var shaped_drive = 0.0;
    // Four zero energies give the zero spline wherever it is sampled: the warp is skipped.
    if (any(vec4<f32>(g.energy_m1, g.energy_0, g.energy_1, g.energy_2) != vec4<f32>(0.0))) {
        let excursion = pow_nonneg(total_drive, 0.72);
        let c = 2.0 * g.edge_frac - 1.0;
        let exponent = 1.0 + u.style.x * 2.5 * excursion;
        let shaped = 0.5 + 0.5 * sign(c) * pow_nonneg(abs(c), exponent);
        shaped_drive = audio_drive(fold_energy_at(g, shaped));
    }
    let r0 = u.geom.x;
    let base = max(u.geom.y, r0 + 0.02);
    return clamp(base + 0.84 * shaped_drive, r0, 0.96);
}

// Octaves stacked outward from the inner radius, each band taking its share of the ring; the
// palette follows the angle, so the bands wind as a helix.
fn sample_helical_color(s: AngleSample, a: f32, ring_t: f32) -> vec3<f32> {
    if (!(s.drive_sum > 0.0)) {
        return vec3<f32>(0.0);
    }
    var start = 0.0;
    var color_sum = vec3<f32>(0.0);
    var weight_sum = 0.0;
    let inv_sum = 1.0 / s.drive_sum;
    for (var o = 0u; o < OCTAVES; o = o + 1u) {
        let share = s.octave_drive[o] * inv_sum;
        let end = start + share;
        let softness = max(u.geom.w * share, 0.012);
        // Both edges of a band are 2 softness wide: one reciprocal for the two steps.
        let inv_width = 0.5 / softness;
        let mask = smooth_unit((ring_t - start + softness) * inv_width)
            * (1.0 - smooth_unit((ring_t - end + softness) * inv_width));
        // Most pixels lie in one or two bands: the weight and palette only where the band shows.
        if (mask > 0.0) {
            let weight = mask * mix(0.1, 1.0, sqrt(share));
            color_sum = color_sum + pitch_color(absolute_bin_for(o, a)) * weight;
            weight_sum = weight_sum + weight;
        }
        start = end;
    }
    if (!(weight_sum > 0.0)) {
        return vec3<f32>(0.0);
    }
    return saturate_color(color_sum / weight_sum, DISK_SATURATION);
}

// Rays lengthen and brighten halo the helix already supports; they add no light of their own.
fn ray_boost(angle_bins: f32) -> f32 {
    let count = u32(clamp(u.counts.z, 0.0, 4.0));
    var boost = 0.0;
    for (var i = 0u; i < count; i = i + 1u) {
        let ray = u.rays[i];
        if (ray.y <= 0.0001) {
            continue;
        }
        let pos = fract(ray.x / 144.0) * 144.0;
        var d = angle_bins - pos;
        if (d > 72.0) {
            d = d - 144.0;
        } else if (d < -72.0) {
            d = d + 144.0;
        }
        let falloff = sq(d / max(ray.z, 0.3));
        if (falloff < 88.0) {  // beyond, exp underflows to zero
            boost = boost + ray.y * exp(-falloff);
        }
    }
    return boost * u.fx.w;
}

fn temperature_tint(shift: f32) -> vec3<f32> {
    let t = clamp(shift, -1.0, 1.0);
    let warm = mix(vec3<f32>(1.0), vec3<f32>(1.035, 1.000, 0.940), max(-t, 0.0));
    let cool = mix(vec3<f32>(1.0), vec3<f32>(0.940, 1.000, 1.055), max(t, 0.0));
    return warm * cool;
}

@fragment
fn fs_main(frag: VertexOut) -> @location(0) vec4<f32> {
    let uv = frag.uv;
    let resolution = globals.resolution;

    // Screen frame: the unit circle fits the smaller window dimension.
    let aspect = resolution.x / max(resolution.y, 1.0);
    var p = uv * 2.0 - 1.0;
    p.x = p.x * aspect;
    p = p * max(1.0, 1.0 / max(aspect, 0.001));
    let radius = length(p);
    var a = 0.0;
    if (radius > 0.0) {
        a = fract((atan2(p.y, p.x) - PI / 2.0) / TAU + 1.0);
    }
    let angle_bins = a * 144.0;

    let signal = sample_signal(a);
    let geometry = sample_fold_geometry(a);
    let total_drive = audio_drive(fold_energy_at(geometry, geometry.edge_frac));
    let r1 = rim_radius(geometry, total_drive);
    let r0 = u.geom.x;
    let s = u.geom.z;

    let outer = 1.0 - hermite_step(r1 - s, r1 + s, radius);
    let inner = hermite_step(r0 - s, r0 + s, radius);
    let disk_mask = outer * inner;
    let core_mask = 1.0 - inner;
    let ring_t = clamp((radius - r0) / max(r1 - r0, 0.0001), 0.0, 1.0);

    let disk_color = sample_helical_color(signal, a, ring_t);

    // Root core.
    let fusion = clamp(u.root.y, 0.0, 1.0);
    let presence = clamp(u.root.w, 0.0, 1.0);
    let core_gain = clamp(u.root.z, 0.0, 1.0);
    let root_color = saturate_color(pitch_color(u.root.x), 1.9);
    let neutral = saturate_color(spectral_palette(0.0), 0.30) * 0.72;
    let core_color = mix(neutral, root_color, fusion);
    let displayed_core = mix(neutral, core_color, core_gain);
    let r0c = max(r0, 0.003);
    let core_blend = 1.0 - hermite_step(0.3 * r0c, r0c, radius);
    let halo_color = mix(disk_color, displayed_core, core_blend * presence);

    // Halo: an inverse-power tail beyond the rim whose reach grows with high-octave drive. Where
    // the angle has no drive it is zero, and the rays and the tail are not evaluated.
    let inner_gate = hermite_step(r0 - s, r0 + 3.0 * s, radius);
    let lower = (geometry.drive_m1 + geometry.drive_0 + geometry.drive_1) / 3.0;
    let upper = (geometry.drive_0 + geometry.drive_1 + geometry.drive_2) / 3.0;
    let support = mix(lower, upper, geometry.edge_frac);
    let halo_drive = mix(total_drive, sqrt(max(total_drive * support, 0.0)),
                         clamp(u.halo_shape.y, 0.0, 1.0));
    var halo = 0.0;
    if (halo_drive * u.style.y != 0.0) {
        let boost = ray_boost(angle_bins);
        let halo_energy = clamp(signal.halo_energy * (1.0 + boost), 0.0, 1.2);
        let ray_dist = max(radius - r1, 0.0);
        let ray_length = 0.05 + 0.35 * halo_energy;
        let reach = ray_dist / ray_length;  // x^1.5 as x sqrt(x): x >= 0
        let ray = 1.0 / (1.0 + reach * sqrt(reach));
        let ramp = mix(1.0, smootherstep01(ring_t), clamp(u.halo_shape.x, 0.0, 1.0));
        halo = ray * halo_drive * u.style.y * inner_gate * ramp * (1.0 + 0.5 * boost)
            * (1.0 + 0.35 * u.air.z);
    }

    // Rim, glow and body light; the rim needs drive, the glow a lit core.
    var rim = 0.0;
    if (total_drive > 0.0) {
        rim = exp(-sq((radius - r1) / max(2.2 * s, 0.006))) * total_drive * 0.75;
    }
    var inner_glow = 0.0;
    if (presence * core_gain > 0.0) {
        inner_glow = exp(-sq(radius / max(1.25 * r0c, 0.03)) * 1.8);
    }
    let body_light = 0.72 + 0.28 * sqrt(sqrt(1.0 - ring_t));  // (1 - ring_t)^0.25
    let quiet_presence = smootherstep01(signal.drive_sum / 0.003);
    let body_presence = (0.32 + 0.68 * total_drive) * quiet_presence;
    var core_light = 0.0;
    if (core_mask > 0.0001) {
        core_light = (0.32 + 0.68 * u.style.w + 0.08 * inner_glow) * (0.80 + 0.40 * fusion)
            * presence * core_gain;
    }

    // Composition, back to front.
    var color = background_color(uv * resolution, radius);
    color = color + displayed_core * core_mask * core_light;
    color = color + disk_color * disk_mask * body_light * body_presence;
    color = color + halo_color * halo * 0.42;
    color = color + disk_color * halo * 0.42 * (1.0 - inner_gate) * 0.15;
    color = color + displayed_core * inner_glow * 0.55 * presence * core_gain;

    let skin = roughness_skin_contribution(radius, a, r1, halo_color, total_drive);
    color = color * (1.0 - skin.shade) + skin.light;

    let current = attack_trace_layer(p, radius, a, disk_mask, disk_color);
    color = color * (1.0 - 0.085 * current.shadow);
    color = color + (vec3<f32>(1.0) - color) * mix(current.color, vec3<f32>(1.0), 0.06) * current.outline * 0.58;
    color = mix(color, current.color, clamp(0.82 * current.alpha, 0.0, 0.84));
    color = color + (vec3<f32>(1.0) - color) * current.color * current.alpha * 0.22;

    let horizontal = p.x / max(radius, 0.0001);
    color = color + onset_bloom_contribution(radius, a, r1, halo_color, horizontal);
    color = color + vec3<f32>(1.0) * rim * 0.10;

    let tint = temperature_tint(u.air.w);
    color = clamp(color * tint, vec3<f32>(0.0), vec3<f32>(1.0));

    let braces = arc_layer(radius, a, r1);
    let brace_color = clamp(braces.color * tint, vec3<f32>(0.0), vec3<f32>(1.0));
    let knockout = clamp(braces.anchor_matte * (1.0 - braces.alpha), 0.0, 1.0);
    let underlay = color * (1.0 - knockout);
    color = underlay + (vec3<f32>(1.0) - underlay) * brace_color * braces.alpha;

    return vec4<f32>(color, 1.0);
}
