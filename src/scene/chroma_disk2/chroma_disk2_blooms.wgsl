
// ---- Onset blooms ----

fn onset_profile_at(slot: u32, a: f32) -> vec4<f32> {
    let position = fract(a + 1.0) * f32(FOLD_BINS);
    let lower = u32(floor(position)) % FOLD_BINS;
    let upper = (lower + 1u) % FOLD_BINS;
    let base = slot * FOLD_BINS;
    return mix(u.onset_profiles[base + lower], u.onset_profiles[base + upper], fract(position));
}

// Light of every live onset event: a flash on the rim and a corona of caustic plumes attached to
// the contour, reaching farther on the side of the louder ear.
fn onset_bloom_contribution(radius: f32, a: f32, r1: f32, rim_color: vec3<f32>,
                            horizontal: f32) -> vec3<f32> {
    let count = u32(clamp(u.counts.y, 0.0, 8.0));
    if (count == 0u || u.fx.z <= 0.0001) {
        return vec3<f32>(0.0);
    }
    // Beyond every corona, or deeper inside the rim than any flash, no slot adds light.
    if (radius - r1 > u.reach_radial.z || r1 - radius > u.reach_radial.w) {
        return vec3<f32>(0.0);
    }
    var sum = vec3<f32>(0.0);
    for (var i = 0u; i < count; i = i + 1u) {
        let bloom = u.onset_blooms[i];
        if (bloom.y <= 0.0001) {
            continue;
        }
        let traits = u.onset_bloom_traits[i];
        let brightness = clamp(traits.x, 0.0, 1.0);
        let density = smootherstep01(traits.y);
        let bias = clamp(traits.z, -1.0, 1.0);
        let age = clamp(bloom.z, 0.0, 1.0);
        let reach = max(bloom.x, 0.001);
        let char_reach = reach * mix(0.82, 1.10, brightness);
        let w = mix(0.010, 0.024, smootherstep01(age)) * mix(1.12, 0.82, brightness);
        let lateral = 1.0 + 0.28 * bias * clamp(horizontal, -1.0, 1.0);
        if (radius < r1 - 2.0 * w || radius > r1 + char_reach * lateral) {
            continue;
        }
        let outside = radius - r1;
        let seed = bloom.w;
        let phi = TAU * (a + seed);
        let slow = sin(3.0 * phi + 4.0 * seed);
        let coarse = 0.5 + 0.5 * slow;
        let fine = 0.5 + 0.5 * sin(5.0 * phi + 1.10 * slow);
        let caustic = smootherstep01(mix(coarse, fine, 0.18 + 0.82 * density));
        let shape = mix(0.72 + 0.28 * coarse, 0.58 + 0.42 * caustic, density);
        let reach_here = char_reach * lateral * shape;
        if (outside > reach_here) {
            continue;
        }
        let t = clamp(outside / max(reach_here, 0.001), 0.0, 1.0);
        let gate = hermite_step(-w, w, outside);
        let tail = 1.0 - t;
        let plume = mix(tail * tail, tail * tail * tail, 0.55 * density) * gate;
        let flash = compact_bell(outside / w);
        let wisp_centre = mix(0.32, 0.22, density) + 0.06 * slow;
        let wisp = compact_bell((t - wisp_centre) / mix(0.30, 0.20, density)) * caustic;
        let floor_light = mix(0.18, 0.05, density);
        let light = flash * (0.55 + 0.45 * caustic)
            + plume * (floor_light + (1.0 - floor_light) * caustic)
            + wisp * mix(0.10, 0.20, density);

        let pearl = mix(vec3<f32>(0.92, 0.61, 0.43), vec3<f32>(0.56, 0.78, 1.00), brightness);
        var inherited = rim_color;
        var gain = 1.0;
        let memory = clamp(u.onset_profile_tuning.x, 0.0, 1.0) * clamp(traits.w, 0.0, 1.0);
        if (memory > 0.0001) {
            let v = onset_profile_at(i, a);
            let d = max(v.w, 0.0);
            // 1 at a density of 1, 0 at 0, below 2 however narrow the attack.
            let response = 2.0 * d / (1.0 + d);
            let retained = v.rgb / max(d, 0.00001);
            let presence = smootherstep01(min(response, 1.0));
            inherited = mix(rim_color, retained, memory * presence);
            gain = mix(1.0, max(response, 0.18), memory);
        }
        let pearl_mix = (1.0 - clamp(u.onset_profile_tuning.y, 0.0, 1.0))
            * (0.12 + 0.52 * t + 0.10 * density);
        let bloom_color = mix(saturate_color(inherited, 1.25), pearl, pearl_mix);
        sum = sum + bloom_color * bloom.y * light * lateral * gain;
    }
    return sum * u.fx.z * 0.90;
}
