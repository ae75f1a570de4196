#pragma once
// Renders the Chroma 2 program on the headless test GPU: the scene's own pipeline, a global
// uniform block like the renderer's, an offscreen target, and readback. Pixels come back as
// 8-bit sRGB (or 32-bit float where a test looks for NaN), rows top first.
#include <png.h>

#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstdint>
#include <optional>
#include <stdexcept>
#include <string>
#include <vector>

#include "tests/support/gpu_fixture.hpp"
#include "scene/chroma_disk2/pipeline.hpp"
#include "scene/chroma_disk2/shader.hpp"
#include "scene/chroma_disk2/uniforms.hpp"

namespace chroma2_test {

using scene::chroma_disk2::kTotalBins;
using scene::chroma_disk2::SceneUniforms;
using scene::chroma_disk2::Vec4;

using Helix = std::vector<float>;
inline Helix silent_helix() { return Helix(kTotalBins, 0.0f); }

// The scene's resting look: default geometry, effective gain 0.38, no events, every layer off.
inline SceneUniforms resting_uniforms() {
    SceneUniforms u{};
    u.geom = {0.265f, 0.38f, 0.022f, 0.2f};
    u.style = {2.8f, 1.8f, 0.38f, 0.0f};
    u.halo_shape = {1.0f, 1.0f, 0.0f, 0.0f};
    for (std::size_t k = 0; k < scene::chroma_disk2::kFoldBins; ++k) u.roughness_lane(k) = 1.0f;
    u.current_shape = {0.2f, 1.0f, 1.0f, 1.0f};
    u.current_form = {0.5f, 1.0f, 2.1f, 1.0f};
    u.current_motion = {1.0f, 0.16f, 0.55f, 0.78f};
    u.current_color = {1.0f, 1.0f, 1.0f, 1.0f};
    u.current_material = {1.0f, 1.0f, 1.0f, 0.0f};
    return u;
}

// The anchor point of a glint on helix position `bin` at `radius` in the disk frame.
inline Vec4 glint_at(float bin, float radius) {
    const float angle = (bin / 144.0f) * 6.28318530718f + 3.14159265359f / 2.0f;
    return {radius * std::cos(angle), radius * std::sin(angle), 1.0f, bin};
}

// Every layer at its maximum: 16 braces, 8 blooms with retained profiles, 8 linked traces, 4 rays,
// air with twinkle, skin, breathing and temperature.
inline SceneUniforms busy_uniforms() {
    SceneUniforms u = resting_uniforms();
    u.root = {500.0f, 0.8f, 1.0f, 1.0f};
    u.style.w = 0.5f;
    u.counts = {16.0f, 8.0f, 4.0f, 8.0f};
    for (int i = 0; i < 16; ++i) u.dyads[i] = {4 * 144 + 9.0f * i, 5 * 144 + 13.0f * i, 0.5f, i / 15.0f};
    for (int i = 0; i < 8; ++i) {
        u.onset_blooms[i] = {0.1f + 0.05f * i, 0.8f, i / 7.0f, i * 0.13f};
        u.onset_bloom_traits[i] = {i / 7.0f, 1.0f - i / 7.0f, i / 3.5f - 1.0f, 1.0f};
        u.attack_traces[i] = {1.0f, 0.1f, i / 7.0f, 0.2f + 0.1f * i};
        u.attack_glints[3 * i] = glint_at(3 * 144 + 17.0f * i, 0.4f + 0.02f * i);
    }
    for (int i = 0; i < 4; ++i) u.rays[i] = {4 * 144 + 36.0f * i, 1.0f, 3.0f, 0.0f};
    for (int k = 0; k < 8 * 144; ++k) {
        const float d = float(k % 7) / 3.0f;  // includes zero densities
        u.onset_profiles[k] = {0.3f * d, 0.2f * d, 0.5f * d, d};
    }
    u.onset_profile_tuning = {1.0f, 0.8f, 1.15f, 0.0f};
    u.fx = {1.5f, 2.0f, 2.0f, 2.0f};
    u.air = {1.0f, 2.0f, 0.5f, 1.0f};
    u.air_bands = {0.2f, 0.3f, 0.5f, 1023.7f};
    u.air_texture = {-1.0f, 0.0f, 1.0f, 0.0f};
    return u;
}

// A chord over seven octaves.
inline std::vector<float> chord_helix() {
    std::vector<float> h(kTotalBins, 0.0f);
    for (int o = 1; o < 8; ++o) {
        for (int k : {0, 48, 84}) h[o * 144 + k] = 2.0f + o;
    }
    return h;
}

struct Image {
    uint32_t width = 0;
    uint32_t height = 0;
    std::vector<uint8_t> rgba;  // 8-bit sRGB, rows top first
    uint8_t at(uint32_t x, uint32_t y, int channel) const {
        return rgba[(size_t(y) * width + x) * 4 + channel];
    }
};

// Writes the image as PNG into $AURALITH_TEST_PNG_DIR when that is set (for looking at frames).
inline void save_png(const Image& image, const std::string& name) {
    const char* dir = std::getenv("AURALITH_TEST_PNG_DIR");
    if (dir == nullptr || *dir == '\0') return;
    const std::string path = std::string(dir) + "/" + name + ".png";
    FILE* file = std::fopen(path.c_str(), "wb");
    if (file == nullptr) return;
    png_structp png = png_create_write_struct(PNG_LIBPNG_VER_STRING, nullptr, nullptr, nullptr);
    png_infop info = png_create_info_struct(png);
    if (setjmp(png_jmpbuf(png)) == 0) {
        png_init_io(png, file);
        png_set_IHDR(png, info, image.width, image.height, 8, PNG_COLOR_TYPE_RGBA, PNG_INTERLACE_NONE,
                     PNG_COMPRESSION_TYPE_DEFAULT, PNG_FILTER_TYPE_DEFAULT);
        png_write_info(png, info);
        for (uint32_t y = 0; y < image.height; ++y) {
            png_write_row(png, const_cast<png_bytep>(image.rgba.data() + size_t(y) * image.width * 4));
        }
        png_write_end(png, info);
    }
    png_destroy_write_struct(&png, &info);
    std::fclose(file);
}

inline float srgb_to_linear(uint8_t v) {
    const float c = v / 255.0f;
    return c <= 0.04045f ? c / 12.92f : std::pow((c + 0.055f) / 1.055f, 2.4f);
}
inline float linear_to_srgb8(float c) {
    c = std::clamp(c, 0.0f, 1.0f);
    const float s = c <= 0.0031308f ? c * 12.92f : 1.055f * std::pow(c, 1.0f / 2.4f) - 0.055f;
    return s * 255.0f;
}

// Where pixel (x, y) of a readback sits in the scene's disk frame (the program's own screen frame).
struct DiskPoint {
    float px = 0.0f, py = 0.0f, radius = 0.0f, turns = 0.0f;
};
inline DiskPoint disk_point(uint32_t width, uint32_t height, float x, float y) {
    const float u = (x + 0.5f) / float(width);
    const float v = 1.0f - (y + 0.5f) / float(height);
    const float aspect = float(width) / std::max(float(height), 1.0f);
    float px = (u * 2.0f - 1.0f) * aspect;
    float py = v * 2.0f - 1.0f;
    const float fit = std::max(1.0f, 1.0f / std::max(aspect, 0.001f));
    px *= fit;
    py *= fit;
    DiskPoint d{px, py, std::hypot(px, py), 0.0f};
    const float turns = (std::atan2(py, px) - 3.14159265359f / 2.0f) / 6.28318530718f + 1.0f;
    d.turns = turns - std::floor(turns);
    return d;
}

struct Rgb3 {
    float r = 0.0f, g = 0.0f, b = 0.0f;
};

// The background's dark radial gradient with the pulse breathing, as the program paints it where
// there is no air.
inline Rgb3 background_gradient(float radius, float pulse) {
    const float t = std::clamp(0.8f * radius, 0.0f, 1.0f);
    const float haze = std::exp(-2.5f * radius);
    const float breath = 1.0f + 0.7f * pulse;
    return {(0.008f + (0.020f - 0.008f) * t + 0.018f * haze) * breath,
            (0.010f + (0.022f - 0.010f) * t + 0.030f * haze) * breath,
            (0.028f + (0.060f - 0.028f) * t + 0.055f * haze) * breath};
}

// Largest difference, in 8-bit steps, between a pixel and a linear colour.
inline float srgb_distance(const Image& image, uint32_t x, uint32_t y, Rgb3 linear) {
    const float want[3] = {linear.r, linear.g, linear.b};
    float worst = 0.0f;
    for (int c = 0; c < 3; ++c) {
        worst = std::max(worst, std::fabs(float(image.at(x, y, c)) - linear_to_srgb8(want[c])));
    }
    return worst;
}

inline float pixel_luminance(const Image& image, uint32_t x, uint32_t y) {
    return 0.2126f * srgb_to_linear(image.at(x, y, 0)) + 0.7152f * srgb_to_linear(image.at(x, y, 1)) +
           0.0722f * srgb_to_linear(image.at(x, y, 2));
}

class Chroma2Renderer {
public:
    explicit Chroma2Renderer(WGPUTextureFormat format = WGPUTextureFormat_RGBA8UnormSrgb,
                             std::string source = scene::chroma_disk2::shader_source())
        : gpu_(gpu_test::test_gpu()), format_(format) {
        WGPUBindGroupLayoutEntry entry{};
        entry.binding = 0;
        entry.visibility = WGPUShaderStage_Vertex | WGPUShaderStage_Fragment | WGPUShaderStage_Compute;
        entry.buffer.type = WGPUBufferBindingType_Uniform;
        WGPUBindGroupLayoutDescriptor layout{};
        layout.label = wgpu::str("test global uniforms layout");
        layout.entryCount = 1;
        layout.entries = &entry;
        globals_layout_.reset(wgpuDeviceCreateBindGroupLayout(gpu_.device(), &layout));
        globals_ = gpu_.make_buffer(16, WGPUBufferUsage_Uniform | WGPUBufferUsage_CopyDst, "test globals");
        WGPUBindGroupEntry binding{};
        binding.binding = 0;
        binding.buffer = globals_.get();
        binding.size = WGPU_WHOLE_SIZE;
        WGPUBindGroupDescriptor group{};
        group.label = wgpu::str("test global uniforms");
        group.layout = globals_layout_.get();
        group.entryCount = 1;
        group.entries = &binding;
        globals_group_.reset(wgpuDeviceCreateBindGroup(gpu_.device(), &group));
        auto made = scene::chroma_disk2::create_gpu_state(context(), source);
        if (!made) throw std::runtime_error(made.error().full());
        state_.emplace(std::move(*made));
    }

    // What the scene's `init` is given, as far as it uses it.
    scene::SceneInitContext context() const {
        scene::SceneInitContext c;
        c.instance = gpu_.instance();
        c.device = gpu_.device();
        c.queue = gpu_.queue();
        c.globals_layout = globals_layout_.get();
        c.surface_format = format_;
        return c;
    }
    std::optional<scene::chroma_disk2::GpuState>& state() { return state_; }
    WGPUBindGroupLayout globals_layout() const { return globals_layout_.get(); }
    WGPUBindGroup globals_group() const { return globals_group_.get(); }

    // The 16-byte global block as the renderer writes it each frame: time, frame delta, target size.
    void write_globals(float time, uint32_t width, uint32_t height) {
        const float globals[4] = {time, 1.0f / 60.0f, float(width), float(height)};
        wgpuQueueWriteBuffer(gpu_.queue(), globals_.get(), 0, globals, sizeof globals);
    }

    // Writes the buffers as the scene's update does, the global block as the renderer does, then
    // draws one frame into a fresh target and returns its pixels.
    gpu_test::Target draw(const Helix& helix, const SceneUniforms& u, uint32_t width, uint32_t height,
                          float time = 0.0f, bool update = true) {
        std::span<const float, kTotalBins> helix_span(helix.data(), kTotalBins);
        if (update && state_) scene::chroma_disk2::write_gpu_buffers(*state_, gpu_.queue(), helix_span, u);
        write_globals(time, width, height);
        auto target = gpu_.make_target(width, height, format_);
        auto encoder = gpu_.encoder();
        WGPURenderPassColorAttachment attachment{};
        attachment.view = target.view.get();
        attachment.depthSlice = WGPU_DEPTH_SLICE_UNDEFINED;
        attachment.loadOp = WGPULoadOp_Clear;
        attachment.storeOp = WGPUStoreOp_Store;
        attachment.clearValue = {1.0, 0.0, 1.0, 1.0};  // magenta: a pixel the program missed shows
        WGPURenderPassDescriptor pass{};
        pass.label = wgpu::str("test scene pass");
        pass.colorAttachmentCount = 1;
        pass.colorAttachments = &attachment;
        wgpu::RenderPass encoder_pass(wgpuCommandEncoderBeginRenderPass(encoder.get(), &pass));
        if (state_) scene::chroma_disk2::record_draw(*state_, encoder_pass.get(), globals_group_.get());
        wgpuRenderPassEncoderEnd(encoder_pass.get());
        encoder_pass.reset();
        gpu_.submit(std::move(encoder));
        return target;
    }

    Image render(const Helix& helix, const SceneUniforms& u, uint32_t width, uint32_t height,
                 float time = 0.0f) {
        auto target = draw(helix, u, width, height, time);
        return Image{width, height, gpu_.read_texture(target)};
    }

    // A frame drawn from whatever the scene buffers hold (no update before it).
    Image render_without_update(uint32_t width, uint32_t height) {
        auto target = draw(silent_helix(), SceneUniforms{}, width, height, 0.0f, false);
        return Image{width, height, gpu_.read_texture(target)};
    }

    // For 16-bit float targets: every channel's bits as written.
    std::vector<uint16_t> render_half(const Helix& helix, const SceneUniforms& u, uint32_t width,
                                      uint32_t height) {
        auto target = draw(helix, u, width, height);
        auto bytes = gpu_.read_texture(target);
        std::vector<uint16_t> out(bytes.size() / 2);
        std::memcpy(out.data(), bytes.data(), out.size() * 2);
        return out;
    }

private:
    gpu_test::GpuFixture& gpu_;
    WGPUTextureFormat format_;
    wgpu::BindGroupLayout globals_layout_;
    wgpu::Buffer globals_;
    wgpu::BindGroup globals_group_;
    std::optional<scene::chroma_disk2::GpuState> state_;
};

}  // namespace chroma2_test
