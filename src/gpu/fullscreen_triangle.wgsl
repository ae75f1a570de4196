// The full-screen triangle: three vertices from the vertex index alone cover the whole target. uv
// runs from (0, 0) at the bottom left to (1, 1) at the top right, y up as the scenes draw;
// `texture_uv` turns it into texture coordinates, which run down from the top.
// `gpu::fullscreen_program` joins this stage in front of the fragment stage of every full-screen pass.
struct VertexOut {
    @builtin(position) position: vec4<f32>,
    @location(0) uv: vec2<f32>,
};

@vertex
fn vs_main(@builtin(vertex_index) index: u32) -> VertexOut {
    var corners = array<vec2<f32>, 3>(vec2<f32>(-1.0, -3.0), vec2<f32>(-1.0, 1.0), vec2<f32>(3.0, 1.0));
    let position = corners[index];
    var out: VertexOut;
    out.position = vec4<f32>(position, 0.0, 1.0);
    out.uv = position * 0.5 + vec2<f32>(0.5, 0.5);
    return out;
}

fn texture_uv(uv: vec2<f32>) -> vec2<f32> {
    return vec2<f32>(uv.x, 1.0 - uv.y);
}
