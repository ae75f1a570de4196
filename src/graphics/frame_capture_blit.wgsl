// Shows the captured frame on the surface: the capture texture drawn over the whole target.
// VertexOut and vs_main: the full-screen triangle (fullscreen_triangle.wgsl), joined in front.
@group(0) @binding(0) var captured_frame: texture_2d<f32>;
@group(0) @binding(1) var captured_frame_sampler: sampler;

@fragment
fn fs_main(in: VertexOut) -> @location(0) vec4<f32> {
    return textureSampleLevel(captured_frame, captured_frame_sampler, texture_uv(in.uv), 0.0);
}
