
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
    // The carrier's slow wave sin(3 phi + 4 seed) is sin(3 tau a + c) with a per-slot c: from this
    // pixel's sine and cosine of 3 tau a and the slot's of c.
    let turn3 = 3.0 * TAU * a;
    let sin3 = sin(turn3);
    let cos3 = cos(turn3);
    let turn5 = 5.0 * TAU * a;
    let side = clamp(horizontal, -1.0, 1.0);
    let pearl_slope = (1.0 - clamp(u.onset_profile_tuning.y, 0.0, 1.0)) * 0.52;
    var sum = vec3<f32>(0.0);
    for (var i = 0u; i < count; i = i + 1u) {
        let opacity = u.onset_blooms[i].y;
        if (opacity <= 0.0001) {
            continue;
        }
        let form = u.bloom_shape[i];
        let char_reach = form.x;
        let w = form.y;
        let density = form.z;
        let lateral = 1.0 + 0.28 * form.w * side;
        if (radius < r1 - 2.0 * w || radius > r1 + char_reach * lateral) {
            continue;
        }
        let outside = radius - r1;
        let carrier = u.bloom_carrier[i];
        let look = u.bloom_light[i];
        let slow = sin3 * carrier.x + cos3 * carrier.y;
        let coarse = 0.5 + 0.5 * slow;
        let fine = 0.5 + 0.5 * sin(turn5 + carrier.z + 1.10 * slow);
        let caustic = smootherstep01(mix(coarse, fine, look.x));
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
        let wisp = compact_bell((t - (look.z + 0.06 * slow)) / look.w) * caustic;
        let light = flash * (0.55 + 0.45 * caustic)
            + plume * (look.y + (1.0 - look.y) * caustic)
            + wisp * mix(0.10, 0.20, density);

        var inherited = rim_color;
        var gain = 1.0;
        let memory = carrier.w;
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
        let pearl = u.bloom_pearl[i];
        let bloom_color = mix(saturate_color(inherited, 1.25), pearl.rgb, pearl.w + pearl_slope * t);
        sum = sum + bloom_color * opacity * light * lateral * gain;
    }
    return sum * u.fx.z * 0.90;
}
