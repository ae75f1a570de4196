
// ---- Roughness tremor skin ----

struct RoughnessSkin {
    light: vec3<f32>,
    shade: f32,
};

fn roughness_profile_value(k: u32) -> f32 {
    let kk = k % FOLD_BINS;
    return max(u.roughness_profile[kk / 4u][kk % 4u], 0.0);
}

fn roughness_profile_at(a: f32) -> f32 {
    let position = fract(a) * f32(FOLD_BINS);
    let lower = u32(floor(position)) % FOLD_BINS;
    let upper = (lower + 1u) % FOLD_BINS;
    return mix(roughness_profile_value(lower), roughness_profile_value(upper),
               smootherstep01(fract(position)));
}

// Interference fringes in a band strictly below the rim; the rim, the collar kept for the brace
// roots and everything outside the disk stay untouched.
fn roughness_skin_contribution(radius: f32, a: f32, r1: f32, rim_color: vec3<f32>,
                               rim_drive: f32) -> RoughnessSkin {
    var skin = RoughnessSkin(vec3<f32>(0.0), 0.0);
    let amount = clamp(u.fx.x, 0.0, 1.5);
    if (amount <= 0.0001) {
        return skin;
    }
    let res = globals.resolution;
    let pixel = 2.0 / max(min(res.x, res.y), 1.0);
    let line = max(0.85 * pixel, min(0.0028, max(u.geom.z, 0.002) * 0.18));
    let inset = r1 - radius;
    let clearance = max(0.018, 4.0 * line);
    if (inset <= clearance) {
        return skin;
    }
    let profile = roughness_profile_at(a);
    let gate = hermite_step(0.015, 0.10, profile);
    let shape = min(pow_nonneg(profile, 0.55), 1.8) * gate;
    let local = min(amount * shape, 1.5);
    if (local <= 0.0001) {
        return skin;
    }
    let desired = 0.056 * sqrt(clamp(local / 1.5, 0.0, 1.0));
    let available = max(r1 - u.geom.x - clearance - 2.0 * line, 0.0);
    let width = min(desired, available);
    let room = smootherstep01((width - 3.0 * line) / max(3.0 * line, 0.0001));
    if (room <= 0.0001 || inset >= clearance + width) {
        return skin;
    }
    let q = clamp((inset - clearance) / max(width, 0.0001), 0.0, 1.0);
    let envelope = smootherstep01(q / 0.10) * smootherstep01((1.0 - q) / 0.10);
    let between = compact_bell(2.0 * q - 1.0);
    let echo = exp(-sq((q - 0.84) / 0.075)) * envelope;
    let cycles = clamp(width / max(3.2 * pixel, 0.0001), 1.25, 4.5);
    let phase = 0.38 * sin(TAU * 3.0 * a) + 0.16 * sin(TAU * 7.0 * a);
    let wave = cos(TAU * cycles * q + phase);
    let bright = sq(max(wave, 0.0)) * between;
    let dark = sq(max(-wave, 0.0)) * between;
    let pearl = mix(saturate_color(rim_color, 0.68), vec3<f32>(0.92, 0.95, 1.0), 0.50);
    let presence = smootherstep01(clamp(rim_drive / 0.12, 0.0, 1.0));
    let gain = local * room * presence;
    skin.light = pearl * gain * (0.32 * echo + 0.15 * bright);
    skin.shade = clamp(0.20 * gain * dark, 0.0, 0.20);
    return skin;
}
