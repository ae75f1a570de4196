#pragma once
// Frame capture to PNG: F12 reserves a file name; the next frame is drawn into an offscreen texture,
// copied into a readback buffer, blitted to the surface, and written as an 8-bit RGBA PNG through a
// temporary file and a rename.
//
// Beyond the plain flow: an empty or relative HOME never puts captures under a path relative to the
// working directory; a name is free only when the file system says it does not exist (any other
// error is an error); publishing never replaces an existing file; the readback wait has a time
// limit; the file name carries the size of the image actually captured.
#include <cstdint>
#include <filesystem>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "gpu/objects.hpp"
#include "gpu/webgpu.hpp"
#include "util/error.hpp"

namespace graphics::frame_capture {

// The scene id as a file-name part: ASCII letters lower-cased; letters, digits, "-" and "_" kept;
// every other run becomes one "-" (dropped at the start); trailing "-" removed; "scene" if empty.
std::string slug(std::string_view scene_id);

// "auralith-{slug}-{width}x{height}-{n:04}.png"
std::string file_name(std::string_view slug, uint32_t width, uint32_t height, uint32_t n);

// Bytes per row of the readback: 4 * width raised to a multiple of 256.
uint64_t padded_row_bytes(uint32_t width);

// Pictures/Auralith under an absolute, non-empty HOME; else "captures" in the settings directory
// ($XDG_CONFIG_HOME/auralith when absolute). Either argument may be null (unset).
util::Result<std::filesystem::path> capture_directory(const char* home, const char* xdg_config_home);

// The first name n = 1..9999 the file system reports as not existing.
util::Result<std::filesystem::path> next_free_path(const std::filesystem::path& directory, std::string_view slug,
                                                   uint32_t width, uint32_t height);

// Tightly packed RGBA rows from the padded readback, swapping blue and red for BGRA formats.
util::Result<std::vector<uint8_t>> pack_rows(std::span<const uint8_t> mapped, uint32_t width, uint32_t height,
                                             uint64_t padded_row, bool swap_red_blue);

// Writes an 8-bit RGBA PNG with the sRGB chunk (perceptual) through "<name>.tmp" and a rename that
// never replaces an existing file; the temporary file is removed on any failure.
util::Result<void> write_png(const std::filesystem::path& path, uint32_t width, uint32_t height,
                             std::span<const uint8_t> rgba);

// Whether the surface format can be saved as an 8-bit PNG, and whether its bytes are BGRA.
bool capturable(WGPUTextureFormat format);
bool is_bgra(WGPUTextureFormat format);

class PreparedFrameCapture;

class FrameCaptureRenderer {
public:
    // Fails with "surface format {} cannot be encoded as an 8-bit PNG" for other formats.
    static util::Result<FrameCaptureRenderer> create(WGPUInstance instance, WGPUDevice device,
                                                     WGPUTextureFormat surface_format);

    // The capture texture, its view (the frame's final view), its blit group and readback buffer.
    PreparedFrameCapture prepare(WGPUDevice device, std::filesystem::path path, uint32_t width,
                                 uint32_t height) const;
    WGPUTextureFormat format() const { return format_; }
    bool swap_red_blue() const { return swap_; }

private:
    friend class PreparedFrameCapture;
    gpu::FullscreenPipeline pipeline_;
    wgpu::BindGroupLayout layout_;
    wgpu::Sampler sampler_;
    WGPUTextureFormat format_ = WGPUTextureFormat_Undefined;
    bool swap_ = false;
};

class PreparedFrameCapture {
public:
    WGPUTextureView view() const { return view_.get(); }
    const std::filesystem::path& path() const { return path_; }
    uint32_t width() const { return width_; }
    uint32_t height() const { return height_; }
    uint64_t padded_row() const { return padded_row_; }

    // After the GUI pass: the copy into the readback buffer, then "frame capture present blit" of the
    // captured picture onto `surface_view`.
    void encode(const FrameCaptureRenderer& renderer, WGPUCommandEncoder encoder, WGPUTextureView surface_view) const;

    // After submit: waits (bounded) for the readback, packs the pixels and writes the PNG.
    util::Result<std::filesystem::path> finish(WGPUInstance instance);

private:
    friend class FrameCaptureRenderer;
    std::filesystem::path path_;
    wgpu::Texture texture_;
    wgpu::TextureView view_;
    wgpu::BindGroup bind_group_;
    wgpu::Buffer readback_;
    uint32_t width_ = 0;
    uint32_t height_ = 0;
    uint64_t padded_row_ = 0;
    bool swap_ = false;
};

}  // namespace graphics::frame_capture
