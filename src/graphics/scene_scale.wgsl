// Upscales the scene drawn at a reduced resolution to the full drawable with a linear sampler.
// VertexOut and vs_main: the full-screen triangle (fullscreen_triangle.wgsl), joined in front.
@group(0) @binding(0) var scene_texture: texture_2d<f32>;
@group(0) @binding(1) var scene_sampler: sampler;

@fragment
fn fs_main(in: VertexOut) -> @location(0) vec4<f32> {
    return textureSampleLevel(scene_texture, scene_sampler, texture_uv(in.uv), 0.0);
}
