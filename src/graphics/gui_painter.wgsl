// Paints the GUI's triangles: positions in GUI points mapped to clip space, the font atlas (or a
// user texture) times the vertex colour, alpha-blended over the picture. GUI colours are sRGB
// values; on an sRGB target they are made linear first so the target's encoding gives them back.
struct PainterUniforms {
    scale: vec2<f32>,
    translate: vec2<f32>,
    linearize: f32,
    pad0: f32,
    pad1: f32,
    pad2: f32,
};

@group(0) @binding(0) var<uniform> params: PainterUniforms;
@group(1) @binding(0) var gui_texture: texture_2d<f32>;
@group(1) @binding(1) var gui_sampler: sampler;

struct VertexIn {
    @location(0) position: vec2<f32>,
    @location(1) uv: vec2<f32>,
    @location(2) color: vec4<f32>,
};

struct VertexOut {
    @builtin(position) position: vec4<f32>,
    @location(0) uv: vec2<f32>,
    @location(1) color: vec4<f32>,
};

fn to_linear(c: vec3<f32>) -> vec3<f32> {
    let low = c / 12.92;
    let high = pow((c + vec3<f32>(0.055)) / 1.055, vec3<f32>(2.4));
    return select(high, low, c <= vec3<f32>(0.04045));
}

@vertex
fn vs_main(in: VertexIn) -> VertexOut {
    var out: VertexOut;
    out.position = vec4<f32>(in.position * params.scale + params.translate, 0.0, 1.0);
    out.uv = in.uv;
    var rgb = in.color.rgb;
    if (params.linearize > 0.5) {
        rgb = to_linear(rgb);
    }
    out.color = vec4<f32>(rgb, in.color.a);
    return out;
}

@fragment
fn fs_main(in: VertexOut) -> @location(0) vec4<f32> {
    return in.color * textureSample(gui_texture, gui_sampler, in.uv);
}
