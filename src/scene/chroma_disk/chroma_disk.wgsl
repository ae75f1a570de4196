// The Chroma disk, drawn per pixel from the newest frame of two feature rings: the 144-bin octave
// fold shapes a spoked contour (fold bin 0, pitch class A, at 12 o'clock, the bins running
// counter-clockwise) and the unfolded constant-Q spectrum, stacked octave by octave from the core
// outward, colours the bands inside it. Radii are in units of half the target height.

const TAU: f32 = 6.28318530718;
const PI: f32 = 3.14159265359;
const DISK_SATURATION: f32 = 2.0;

struct GlobalUniforms {
    time: f32,
    delta_time: f32,
    resolution: vec2<f32>,
};

struct AudioUniforms {
    frame_index: u32,
    history_frames: u32,
    freq_bins: u32,
    channels: u32,
    sample_rate: f32,
    hop_size: u32,
    frame_period_seconds: f32,
    _padding: u32,
};

struct ChromaDiskUniforms {
    disk_gain: f32,
    inner_radius: f32,
    base_radius: f32,
    octave_blend: f32,
    peak_narrowing: f32,
    spoke_concavity: f32,
    edge_softness: f32,
    glow_strength: f32,
    bloom_strength: f32,
    palette_curve: f32,
    fold_average_drive: f32,
    _padding: f32,
};

@group(0) @binding(0) var<uniform> globals: GlobalUniforms;
@group(1) @binding(0) var<storage, read> cqt_buffer: array<f32>;
@group(1) @binding(1) var<uniform> cqt_audio: AudioUniforms;
@group(2) @binding(0) var<storage, read> fold_buffer: array<f32>;
@group(2) @binding(1) var<uniform> fold_audio: AudioUniforms;
@group(3) @binding(0) var<uniform> params: ChromaDiskUniforms;

struct FoldSample {
    total_drive: f32,
    edge_frac: f32,
    edge_drive0: f32,
    edge_drive1: f32,
    bin0: u32,
    bin1: u32,
};

// Offset of (newest row, channel, bin) in a ring. The row is kept inside the ring's capacity and
// the channel and bin inside their counts, none of which underflows when a count is 0.
fn ring_offset(audio: AudioUniforms, channel: u32, bin: u32) -> u32 {
    let row = min(audio.frame_index, max(audio.history_frames, 1u) - 1u);
    let c = min(channel, max(audio.channels, 1u) - 1u);
    let b = min(bin, max(audio.freq_bins, 1u) - 1u);
    return row * (audio.freq_bins * audio.channels) + c * audio.freq_bins + b;
}

fn cqt_mono(bin: u32) -> f32 {
    let a = cqt_audio;
    return (cqt_buffer[ring_offset(a, 0u, bin)] + cqt_buffer[ring_offset(a, 1u, bin)]) * 0.5;
}

fn fold_mono(bin: u32) -> f32 {
    let a = fold_audio;
    return (fold_buffer[ring_offset(a, 0u, bin)] + fold_buffer[ring_offset(a, 1u, bin)]) * 0.5;
}

fn audio_drive(raw: f32, gain: f32) -> f32 {
    return 1.0 - exp(-max(raw, 0.0) * max(gain, 0.0));
}

fn spectral_palette(t_in: f32) -> vec3<f32> {
    var stops = array<vec3<f32>, 6>(
        vec3<f32>(0.97, 0.22, 0.18),
        vec3<f32>(1.00, 0.58, 0.13),
        vec3<f32>(0.94, 0.86, 0.24),
        vec3<f32>(0.20, 0.83, 0.54),
        vec3<f32>(0.14, 0.63, 0.98),
        vec3<f32>(0.57, 0.28, 0.96),
    );
    let scaled = clamp(t_in, 0.0, 1.0) * 5.0;
    let i = min(u32(floor(scaled)), 4u);
    return mix(stops[i], stops[i + 1u], scaled - f32(i));
}

fn cqt_bins() -> u32 { return max(cqt_audio.freq_bins, 1u); }
fn fold_bins() -> u32 { return max(fold_audio.freq_bins, 1u); }

// The first and the last octave keep the end colours; the middle octaves are shaped by the curve.
fn palette_curve_t(t_in: f32) -> f32 {
    let t = clamp(t_in, 0.0, 1.0);
    let b = cqt_bins();
    let f = fold_bins();
    let octaves = b / f;
    if (b <= 1u || octaves <= 2u) {
        return t;
    }
    let start = f32(f - 1u) / f32(b - 1u);
    let end = f32((octaves - 1u) * f) / f32(b - 1u);
    if (t <= start) {
        return 0.0;
    }
    if (t >= end) {
        return 1.0;
    }
    let m = (t - start) / max(end - start, 1e-6);
    let a = clamp(params.palette_curve, 0.0, 2.0);
    let s = m * m * (3.0 - 2.0 * m);
    if (a <= 1.0) {
        return mix(m, s, a);
    }
    let s2 = m * m * m * (m * (6.0 * m - 15.0) + 10.0);
    return mix(s, s2, a - 1.0);
}

fn saturate_color(c: vec3<f32>, k: f32) -> vec3<f32> {
    let luma = dot(c, vec3<f32>(0.2126, 0.7152, 0.0722));
    return vec3<f32>(luma) + (c - vec3<f32>(luma)) * k;
}

// Fold bins are centred samples, so the seam between the last and the first bin interpolates
// across the same pair on both sides.
fn sample_fold_signal(pos: f32) -> FoldSample {
    let f = fold_bins();
    let w = fract((pos - 0.5) / f32(f) + 1.0) * f32(f);
    var s: FoldSample;
    s.bin0 = u32(floor(w)) % f;
    s.bin1 = (s.bin0 + 1u) % f;
    s.edge_frac = fract(w);
    let g = params.disk_gain;
    let r0 = fold_mono(s.bin0);
    let r1 = fold_mono(s.bin1);
    s.total_drive = audio_drive(mix(r0, r1, s.edge_frac), g);
    s.edge_drive0 = audio_drive(r0, g);
    s.edge_drive1 = audio_drive(r1, g);
    return s;
}

// Across the seam of the lowest octave: a cap fading in from silence up to the lowest bin.
fn lowest_octave_terminal_cap(s: FoldSample, octave: u32) -> f32 {
    let f = fold_bins();
    if (octave != 0u || s.bin0 != f - 1u || s.bin1 != 0u) {
        return 0.0;
    }
    return audio_drive(cqt_mono(0u) * smoothstep(0.0, 1.0, s.edge_frac), params.disk_gain);
}

fn stack_lo(octave: u32, s: FoldSample) -> u32 {
    return octave * fold_bins() + s.bin0;
}

fn stack_color_contribution(s: FoldSample, octave: u32) -> f32 {
    let lo = stack_lo(octave, s);
    let hi = min(lo + 1u, cqt_bins() - 1u);
    let base = audio_drive(max(mix(cqt_mono(lo), cqt_mono(hi), s.edge_frac), 0.0), params.disk_gain);
    let cap = lowest_octave_terminal_cap(s, octave);
    return base + cap * (1.0 - base);
}

fn stacked_color(s: FoldSample, radial_t: f32) -> vec3<f32> {
    let octaves = cqt_audio.freq_bins / fold_bins();
    if (octaves == 0u) {
        return vec3<f32>(0.0);
    }
    var sum = 0.0;
    for (var o = 0u; o < octaves; o = o + 1u) {
        sum = sum + stack_color_contribution(s, o);
    }
    if (sum <= 1e-6) {
        return vec3<f32>(0.0);
    }
    let b = cqt_audio.freq_bins;
    let blend = params.octave_blend;
    var start = 0.0;
    var color = vec3<f32>(0.0);
    var weight = 0.0;
    for (var o = 0u; o < octaves; o = o + 1u) {
        let share = stack_color_contribution(s, o) / sum;
        let end = start + share;
        let soft_min = 0.004;
        let soft_max = max(share * 0.18, 0.03);
        let softness = mix(soft_min, soft_max, min(blend, 1.0)) + max(blend - 1.0, 0.0) * soft_max;
        let band = smoothstep(start - softness, start + softness, radial_t) *
                   (1.0 - smoothstep(end - softness, end + softness, radial_t));
        var position = 0.0;
        if (b > 1u) {
            position = palette_curve_t(min(f32(stack_lo(o, s)) + s.edge_frac, f32(b - 1u)) / f32(b - 1u));
        }
        let w = band * mix(0.35, 1.0, sqrt(share));
        color = color + spectral_palette(position) * w;
        weight = weight + w;
        start = end;
    }
    if (weight <= 1e-6) {
        return spectral_palette(0.0);
    }
    return color / weight;
}

// Higher octaves weigh more in the halo.
fn weighted_halo_energy(s: FoldSample) -> f32 {
    let octaves = cqt_audio.freq_bins / fold_bins();
    if (octaves == 0u) {
        return s.total_drive;
    }
    var sum = 0.0;
    var weights = 0.0;
    for (var o = 0u; o < octaves; o = o + 1u) {
        let k = f32(o + 1u) / f32(octaves);
        let w = k * k;
        sum = sum + stack_color_contribution(s, o) * w;
        weights = weights + w;
    }
    if (weights <= 1e-6) {
        return s.total_drive;
    }
    return sum / weights;
}

fn background_color(p: vec2<f32>, radius: f32) -> vec3<f32> {
    let v = 1.0 - smoothstep(0.35, 1.30, radius);
    let horizon = mix(vec3<f32>(0.012, 0.016, 0.040), vec3<f32>(0.030, 0.018, 0.082),
                      clamp(radius * 0.7 + 0.12, 0.0, 1.0));
    let wash = vec3<f32>(0.020, 0.034, 0.058) * 0.38 * v * v;
    let sheen = vec3<f32>(0.015, 0.018, 0.030) * exp(-dot(p, p) * 2.4);
    return horizon + wash + sheen;
}

@fragment
fn fs_main(input: VertexOut) -> @location(0) vec4<f32> {
    // Nothing to read: opaque black (no channels counts as no bins).
    if (cqt_audio.freq_bins == 0u || fold_audio.freq_bins == 0u || cqt_audio.channels == 0u ||
        fold_audio.channels == 0u) {
        return vec4<f32>(0.0, 0.0, 0.0, 1.0);
    }
    let inner = params.inner_radius;
    let soft = params.edge_softness;
    let aspect = globals.resolution.x / max(globals.resolution.y, 1.0);
    var p = input.uv * 2.0 - 1.0;
    p.x = p.x * aspect;
    let radius = length(p);
    let angle = atan2(p.y, p.x);
    let angle_t = fract((angle - 0.5 * PI) / TAU + 1.0);
    let s = sample_fold_signal(angle_t * f32(fold_bins()) + 0.5);

    // Contour: each bin pushes its spoke out; peaks narrow and valleys dip with the drive.
    let m = max(params.base_radius, inner + 0.02);
    let edge_radius0 = clamp(m + 0.84 * s.edge_drive0, inner + 0.01, 0.97);
    let edge_radius1 = clamp(m + 0.84 * s.edge_drive1, inner + 0.01, 0.97);
    let e = pow(s.total_drive, 0.72);
    let narrowing = params.peak_narrowing * e;
    let concavity = params.spoke_concavity * e;
    let c = 2.0 * s.edge_frac - 1.0;
    let shaped = 0.5 + 0.5 * sign(c) * pow(abs(c), 1.0 + 2.5 * narrowing);
    let outer = mix(edge_radius0, edge_radius1, shaped);
    let valley = 1.0 - pow(abs(c), 1.0 + 1.2 * concavity);
    let dip = max(min(edge_radius0, edge_radius1) - m, 0.0) * valley * 0.22 * concavity;
    let rim_radius = clamp(outer - dip, inner + 0.01, 0.97);

    let radial_t = clamp((radius - inner) / max(rim_radius - inner, 1e-4), 0.0, 1.0);

    let outer_mask = 1.0 - smoothstep(rim_radius - soft, rim_radius + soft, radius);
    let inner_mask = smoothstep(inner - soft, inner + soft, radius);
    let disk_mask = outer_mask * inner_mask;
    let core_mask = 1.0 - inner_mask;

    let disk_color = saturate_color(stacked_color(s, radial_t), DISK_SATURATION);
    let core_color = saturate_color(spectral_palette(0.0), DISK_SATURATION);

    let h = clamp(weighted_halo_energy(s), 0.0, 1.0);
    let d = max(radius - rim_radius, 0.0);
    let ray_length = max(5.0 * soft, 0.05) + 0.22 * pow(h, 0.85);
    let ray = 1.0 / (1.0 + pow(d / max(ray_length, 0.001), 1.6));
    let inner_gate = smoothstep(inner - soft, inner + 3.0 * soft, radius);
    let halo = ray * s.total_drive * inner_gate * params.glow_strength;

    let q = (radius - rim_radius) / max(2.2 * soft, 0.006);
    let rim = exp(-(q * q)) * s.total_drive * params.bloom_strength;

    let core_radius = max(inner, 0.02);
    let centre_blend = 1.0 - smoothstep(0.45 * core_radius, core_radius, radius);
    let a = params.fold_average_drive;
    let glow_x = radius / max(1.25 * core_radius, 0.03);
    let inner_glow = exp(-(glow_x * glow_x) * 1.8);
    let centre_bloom = inner_glow * (0.22 + 0.78 * a);

    let body_light = 0.72 + 0.28 * pow(1.0 - radial_t, 0.25);
    let core_light = 0.36 + 0.64 * a + 0.08 * centre_bloom;
    let halo_color = mix(disk_color, core_color, centre_blend);

    let color = background_color(p, radius) + core_color * core_mask * core_light +
                disk_color * disk_mask * body_light * (0.32 + 0.68 * s.total_drive) + halo_color * halo * 0.42 +
                core_color * centre_bloom * 0.55 + vec3<f32>(1.0) * rim * 0.16;
    return vec4<f32>(color, 1.0);
}
