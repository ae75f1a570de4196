
// ---- Interval braces ----

struct ArcLayer {
    color: vec3<f32>,
    alpha: f32,
    anchor_matte: f32,
};

fn wrapped_turn_distance(x: f32, y: f32) -> f32 {
    let d = abs(x - y);
    return min(d, 1.0 - d);
}

// Polynomial bump of an endpoint footprint: radial and tangential offsets in footprint widths.
fn anchor_bump(rho: f32, tang: f32) -> f32 {
    return sq(max(1.0 - rho * rho - tang * tang, 0.0));
}

fn arc_layer(radius: f32, a: f32, r1: f32) -> ArcLayer {
    var layer = ArcLayer(vec3<f32>(0.0), 0.0, 0.0);
    // Away from the rim no brace draws; near it only the slots whose route or end footprints meet
    // this pixel's sector are looked at, in slot order.
    if (radius - r1 > u.reach_radial.x || r1 - radius > u.reach_radial.y) {
        return layer;
    }
    let count = u32(clamp(u.counts.x, 0.0, 16.0));
    var slots = sector_slots(a) & 0xffffu;
    var raw_matte = 0.0;
    var color_sum = vec3<f32>(0.0);
    var color_weight = 0.0;
    while (slots != 0u) {
        let i = firstTrailingBit(slots);
        slots = slots & (slots - 1u);
        if (i >= count) {
            break;
        }
        let dyad = u.dyads[i];
        if (dyad.z <= 0.0001) {
            continue;
        }
        let a0 = fract(dyad.x / 144.0);
        let a1 = fract(dyad.y / 144.0);
        let forward = fract(a1 - a0 + 1.0);
        var delta = forward;
        if (forward > 0.5) {
            delta = forward - 1.0;
        }
        // Near a tritone the route always runs counter-clockwise, never flipping between the two.
        if (abs(forward - 0.5) < 0.015) {
            delta = 0.5;
        }
        let span = abs(delta);
        if (span < 0.001) {
            continue;
        }
        var du = fract(a - a0 + 1.0);
        if (delta < 0.0) {
            du = -fract(a0 - a + 1.0);
        }
        let s = du / delta;

        let tension = clamp(dyad.w, 0.0, 1.0);
        let thickness = mix(0.011, 0.0045, tension);
        let bulge = (0.012 + 0.10 * span) * mix(1.0, 0.62, tension);
        let peak = 0.45 * thickness + bulge;
        // Lowered arch near the window's reach: a brace never rises beyond radius 0.985.
        let lift = min(1.0, max(0.985 - r1, 0.0) / max(peak, 0.0001));
        // The body lies between the arch's ends and its peak; five thicknesses away its light is
        // below the weight a body needs to count, so the route beyond that band is not drawn.
        let band_low = r1 + 0.45 * thickness * lift - 5.0 * thickness;
        let band_high = r1 + peak * lift + 5.0 * thickness;
        let on_route = s >= 0.0 && s <= 1.0 && radius > band_low && radius < band_high;
        let tangent_scale = TAU * max(r1, 0.05);
        let anchor_width = 1.45 * thickness;
        let matte_width = 1.75 * anchor_width;
        let e0 = wrapped_turn_distance(a, a0);
        let e1 = wrapped_turn_distance(a, a1);
        let dr = abs(radius - r1);
        let near_anchor0 = dr < anchor_width && e0 < anchor_width / tangent_scale;
        let near_anchor1 = dr < anchor_width && e1 < anchor_width / tangent_scale;
        let near_matte0 = dr < matte_width && e0 < matte_width / tangent_scale;
        let near_matte1 = dr < matte_width && e1 < matte_width / tangent_scale;
        if (!on_route && !near_matte0 && !near_matte1 && !near_anchor0 && !near_anchor1) {
            continue;
        }
        let c0 = pitch_color(dyad.x);
        let c1 = pitch_color(dyad.y);

        var alpha = 0.0;
        var premul = vec3<f32>(0.0);
        if (on_route) {
            let sc = clamp(s, 0.0, 1.0);
            let arch = sq(sin(PI * sc));
            let r_arc = r1 + (0.45 * thickness + bulge * arch) * lift;
            let core = exp(-sq((radius - r_arc) / thickness));
            alpha = core;
            premul = mix(c0, c1, sc) * core;
        }
        if (near_anchor0 || near_anchor1) {
            let rho = (radius - r1) / anchor_width;
            var bump0 = 0.0;
            var bump1 = 0.0;
            if (near_anchor0) {
                bump0 = anchor_bump(rho, e0 * tangent_scale / anchor_width);
            }
            if (near_anchor1) {
                bump1 = anchor_bump(rho, e1 * tangent_scale / anchor_width);
            }
            let alpha0 = clamp(0.85 * bump0, 0.0, 1.0);
            let alpha1 = clamp(0.85 * bump1, 0.0, 1.0);
            let alpha_anchor = 1.0 - (1.0 - alpha0) * (1.0 - alpha1);
            var anchor_color = vec3<f32>(0.0);
            if (alpha0 + alpha1 > 0.0) {
                anchor_color = (c0 * alpha0 + c1 * alpha1) / max(alpha0 + alpha1, 0.000001);
            }
            premul = 0.75 * anchor_color * alpha_anchor + premul * (1.0 - alpha_anchor);
            alpha = alpha_anchor + alpha * (1.0 - alpha_anchor);
        }
        var matte = 0.0;
        if (near_matte0 || near_matte1) {
            let rho_m = (radius - r1) / matte_width;
            var m0 = 0.0;
            var m1 = 0.0;
            if (near_matte0) {
                m0 = anchor_bump(rho_m, e0 * tangent_scale / matte_width);
            }
            if (near_matte1) {
                m1 = anchor_bump(rho_m, e1 * tangent_scale / matte_width);
            }
            matte = 1.0 - (1.0 - m0) * (1.0 - m1);
        }
        let weight = max(dyad.z, 0.0);
        raw_matte = raw_matte + matte * weight;
        if (alpha > 0.000001) {
            color_sum = color_sum + premul * weight;
            color_weight = color_weight + alpha * weight;
        }
    }
    let g = max(u.fx.y, 0.0);
    if (g * raw_matte > 0.0) {
        layer.anchor_matte = 1.0 - exp(-5.0 * g * g * raw_matte);
    }
    if (color_weight > 0.000001) {
        layer.color = color_sum / color_weight;
        layer.alpha = 1.0 - exp(-g * color_weight);
    }
    return layer;
}
