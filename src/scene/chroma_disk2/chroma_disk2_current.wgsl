
// ---- Melodic current ----

struct TraceLayer {
    color: vec3<f32>,
    alpha: f32,
    outline: f32,
    shadow: f32,
};

// Shortest signed step in turns; exactly half a turn always goes towards increasing angle.
fn signed_wrapped_turn_delta(start_turn: f32, end_turn: f32) -> f32 {
    let forward = fract(end_turn - start_turn + 1.0);
    if (abs(forward - 0.5) < 0.0001) {
        return 0.5;
    }
    if (forward <= 0.5) {
        return forward;
    }
    return forward - 1.0;
}

// A short comet from each linked event's predecessor to its live anchor: a leaf-shaped head on the
// new pitch and a braided tail pointing back along the step. Slot 0 has no predecessor.
fn attack_trace_layer(p: vec2<f32>, radius: f32, a: f32, disk_mask: f32,
                      disk_color: vec3<f32>) -> TraceLayer {
    var layer = TraceLayer(vec3<f32>(0.0), 0.0, 0.0, 0.0);
    let count = u32(clamp(u.counts.w, 0.0, 8.0));
    let g = max(u.onset_profile_tuning.z, 0.0);
    if (count == 0u || g <= 0.0001 || disk_mask <= 0.0001) {
        return layer;
    }
    let shape = u.current_shape;
    let form = u.current_form;
    let motion = u.current_motion;
    let tint = u.current_color;
    let material = u.current_material;
    let white = vec3<f32>(1.0);
    var color_sum = vec3<f32>(0.0);
    var color_depth = 0.0;
    var body_depth = 0.0;
    var aura_depth = 0.0;
    var shadow_depth = 0.0;
    // Only the comets whose tail or head can reach this pixel's sector.
    let slots = sector_slots(a);
    for (var i = 1u; i < count; i = i + 1u) {
        if ((slots & (1u << (16u + i))) == 0u) {
            continue;
        }
        let trace = u.attack_traces[i];
        let cur = u.attack_glints[3u * i];
        if (max(trace.x, 0.0) <= 0.0001 || max(cur.z, 0.0) <= 0.0001) {
            continue;
        }
        if (trace.z < 0.0 || trace.w < 0.0) {
            continue;
        }
        let prev_trace = u.attack_traces[i - 1u];
        let prev = u.attack_glints[3u * (i - 1u)];
        if (!(prev_trace.x > 0.0001 && prev.z > 0.0001)) {
            continue;
        }

        // Route in a local frame of arc length along the disk and radius.
        let s0 = fract(prev.w / 144.0);
        let s1 = fract(cur.w / 144.0);
        let delta = signed_wrapped_turn_delta(s0, s1);
        let rho0 = length(prev.xy);
        let rho1 = length(cur.xy);
        let rho_mean = max(0.5 * (rho0 + rho1), 0.05);
        let route = vec2<f32>(TAU * rho_mean * delta, rho1 - rho0);
        let route_length = length(route);
        if (route_length <= 0.0001) {
            continue;
        }

        let phase = trace.w / max(motion.x, 0.0001);
        let attack = smootherstep01(phase / max(motion.y, 0.0001));
        let fade = 1.0 - smootherstep01((phase - motion.z) / max(motion.w, 0.0001));
        let envelope = attack * fade;
        if (envelope <= 0.0001) {
            continue;
        }

        // Tail: the closest point of the last stretch of the route, never over 55 % of it.
        let f = min(0.55, shape.x / route_length);
        let sigma0 = 1.0 - f;
        let query = vec2<f32>(TAU * rho_mean * signed_wrapped_turn_delta(s0, a), radius - rho0);
        let projected = dot(query, route) / (route_length * route_length);
        let sigma = clamp(projected, sigma0, 1.0);
        let route_turn = s0 + delta * sigma;
        let route_radius = mix(rho0, rho1, sigma);
        let offset = vec2<f32>(TAU * route_radius * signed_wrapped_turn_delta(route_turn, a),
                               radius - route_radius);
        let dir = route / route_length;
        let normal = vec2<f32>(-dir.y, dir.x);
        let lateral = dot(offset, normal);
        let longitudinal = dot(offset, dir);
        let distance = length(offset);

        // Every strand, ribbon, aura and shadow of the tail ends within `tail_reach` of the route,
        // and every part of the head within `head_reach` along the step from the anchor: a pixel
        // beyond both gets nothing from this comet.
        let head = query - route;
        let along = dot(head, dir);
        let h = shape.w;
        let tail_reach = max(max(max(0.0085 * shape.y, 0.0001) + 0.011 * abs(form.y),
                                 max(0.0190 * shape.y, 0.0001)),
                             max(max(0.0520 * shape.z, 0.0001),
                                 0.032 * abs(shape.z) + max(0.040 * shape.z, 0.0001)));
        let head_reach = 0.012 * abs(h) + max(0.085 * abs(h), 0.0001);
        if (distance > 1.01 * tail_reach + 0.00001 && abs(along) > 1.01 * head_reach + 0.00001) {
            continue;
        }
        let tail_t = clamp((sigma - sigma0) / max(f, 0.0001), 0.0, 1.0);
        let tail_shape = smootherstep01(tail_t);

        let weave_phase = TAU * (form.z * sigma - 0.30 * form.w * phase + fract(cur.w / 144.0));
        let weave_offset = 0.011 * form.y * sin(weave_phase) * tail_shape;
        let strand_radius = max(0.0085 * shape.y, 0.0001);
        let strand_a = compact_bell(length(vec2<f32>(lateral - weave_offset, longitudinal)) / strand_radius);
        let strand_b = compact_bell(length(vec2<f32>(lateral + weave_offset, longitudinal)) / strand_radius);
        let ribbon_body = compact_bell(distance / max(0.0190 * shape.y, 0.0001));
        let ribbon_aura = compact_bell(distance / max(0.0520 * shape.z, 0.0001));
        let ribbon_shadow = compact_bell(length(vec2<f32>(lateral + 0.032 * shape.z, longitudinal))
            / max(0.040 * shape.z, 0.0001));

        // Head at the new anchor: a directional leaf, a spine, an aura and a one-sided shadow.
        let across = dot(head, normal);
        let k = h * mix(0.55, 1.45, form.x);
        let long_bell = compact_bell((along + 0.012 * h) / max(0.060 * h, 0.0001));
        let half_width = mix(0.010, 0.034, long_bell) * k;
        let leaf = long_bell * compact_bell(across / max(half_width, 0.0001));
        let spine = compact_bell((along + 0.008 * h) / max(0.067 * h, 0.0001))
            * compact_bell(across / max(0.0080 * k, 0.0001));
        let head_aura = compact_bell((along + 0.010 * h) / max(0.085 * h, 0.0001))
            * compact_bell(across / max(0.058 * k * shape.z, 0.0001));
        let head_shadow = compact_bell((along + 0.010 * h) / max(0.078 * h, 0.0001))
            * compact_bell((across + 0.044 * k * shape.z) / max(0.043 * k * shape.z, 0.0001));

        let evidence = pow_nonneg(max(prev_trace.x * trace.x * prev.z * cur.z, 0.0),
                                  mix(1.0, 0.25, material.w));
        let recurrence_floor = clamp(1.0 - 0.35 * material.z, 0.25, 1.0);
        let recurrence = mix(recurrence_floor, 1.0, sqrt(clamp(trace.z, 0.0, 1.0)));
        let weight = evidence * recurrence * envelope * disk_mask;

        let sweep = tint.z;
        let spectral = tint.x;
        let sat = tint.y;
        let pearl = tint.w;
        let current_color = pitch_color(cur.w);
        let previous_color = pitch_color(mix(cur.w, prev.w, sweep));
        let interpolated = pitch_color(mix(cur.w, mix(prev.w, cur.w, sigma), sweep));
        let route_color = saturate_color(interpolated, 1.0 + 0.24 * sat);
        let strand_a_color = saturate_color(mix(previous_color, interpolated, sigma), 1.0 + 0.28 * sat);
        let strand_b_color = saturate_color(mix(interpolated, current_color, sigma), 1.0 + 0.28 * sat);
        let woven_route = mix(mix(disk_color, route_color, 0.78 * spectral), white, 0.04 * pearl);
        let woven_a = mix(mix(disk_color, strand_a_color, 0.84 * spectral), white, 0.10 * pearl);
        let woven_b = mix(mix(disk_color, strand_b_color, 0.84 * spectral), white, 0.10 * pearl);
        let head_base = saturate_color(mix(disk_color, current_color, spectral), 1.0 + 0.30 * sat * spectral);
        let head_color = mix(head_base, white, 0.26 * pearl);
        let head_highlight = mix(head_base, white, 0.42 * pearl);

        let taper = mix(0.10, 1.0, tail_shape);
        let ribbon_w = weight * ribbon_body * taper * 0.34;
        let a_w = weight * strand_a * taper * 0.72;
        let b_w = weight * strand_b * taper * 0.72;
        let leaf_w = weight * leaf * 1.14;
        let spine_w = weight * spine * 0.28;
        let aura_w = material.x * weight * (ribbon_aura * sqrt(tail_shape) * 0.72 + head_aura * 1.05);
        let colored_aura = 0.24 * aura_w;

        color_sum = color_sum + woven_route * (ribbon_w + colored_aura) + woven_a * a_w
            + woven_b * b_w + head_color * leaf_w + head_highlight * spine_w;
        color_depth = color_depth + ribbon_w + a_w + b_w + leaf_w + spine_w + colored_aura;
        body_depth = body_depth + ribbon_w + a_w + b_w + leaf_w + spine_w;
        aura_depth = aura_depth + aura_w;
        shadow_depth = shadow_depth
            + material.y * weight * (ribbon_shadow * sqrt(tail_shape) * 0.42 + head_shadow * 0.60);
    }
    if (color_depth > 0.000001) {
        layer.color = clamp(color_sum / color_depth, vec3<f32>(0.0), vec3<f32>(1.0));
    }
    layer.alpha = 1.0 - exp(-3.60 * g * body_depth);
    layer.outline = 1.0 - exp(-2.45 * g * aura_depth);
    layer.shadow = 1.0 - exp(-1.35 * g * shadow_depth);
    return layer;
}
