/*
 * Captures a rendered frame and saves it as a PNG file. FrameCaptureRenderer::create checks that
 * the surface format can be stored as 8-bit RGBA and builds a blit pipeline, layout and nearest
 * sampler. prepare makes an offscreen render target and a readback buffer whose rows are padded to
 * 256 bytes. encode records a copy of that target into the buffer plus a fullscreen blit of it
 * onto the surface. finish maps the buffer, strips the padding and any BGRA order with pack_rows,
 * and hands the pixels to write_png, which writes a temporary file and renames it into place.
 * slug, file_name, capture_directory and next_free_path choose the destination, and the calls run
 * as prepare, then encode, then finish.
 */
#include "graphics/frame_capture.hpp"

#include <fcntl.h>
#include <png.h>
#include <stdio.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <fmt/format.h>

#include "graphics/frame_capture_blit.wgsl.hpp"
#include "gpu/device.hpp"

namespace graphics::frame_capture {

namespace fs = std::filesystem;

// Lowercases ASCII letters and digits, keeps '-' and '_', and turns each run of other bytes (every
// byte of 0x80 or above included) into one dash placed before the next kept character. For example
// "  Mist Glade!!" gives "mist-glade", and "Mist--" gives "mist" once the trailing dashes are
// stripped.
std::string slug(std::string_view scene_id) {
    std::string out;
    bool pending_dash = false;
    for (unsigned char c : scene_id) {
        // Testing c < 0x80 first means std::isalnum and std::tolower only ever see ASCII values.
        const bool keep = (c < 0x80) && (std::isalnum(c) || c == '-' || c == '_');
        if (!keep) {
            // A dash is only pending once output exists, so leading separators vanish and repeated
            // separators collapse into one dash.
            pending_dash = !out.empty();
            continue;
        }
        if (pending_dash) out += '-';
        pending_dash = false;
        out += static_cast<char>(std::tolower(c));
    }
    while (!out.empty() && out.back() == '-') out.pop_back();
    // An id with no usable characters still yields a non-empty name.
    return out.empty() ? "scene" : out;
}

std::string file_name(std::string_view slug, uint32_t width, uint32_t height, uint32_t n) {
    // {:04} zero-pads the counter, so n = 7 gives "auralith-mist-1920x1080-0007.png".
    return fmt::format("auralith-{}-{}x{}-{:04}.png", slug, width, height, n);
}

uint64_t padded_row_bytes(uint32_t width) {
    const uint64_t row = uint64_t(width) * 4;
    // Rounds up to a multiple of 256, the row alignment WebGPU requires for texture-to-buffer
    // copies. Width 100 needs 400 bytes and gets 512, while width 64 needs exactly 256. The
    // arithmetic is 64-bit, so width * 4 cannot wrap.
    return (row + 255) / 256 * 256;
}

// HOME is preferred and XDG_CONFIG_HOME is the fallback. Empty or relative values are skipped.
// HOME=/home/u gives /home/u/Pictures/Auralith. Nothing is created here, because write_png creates
// the directory.
util::Result<fs::path> capture_directory(const char* home, const char* xdg_config_home) {
    if (home != nullptr && *home != '\0' && fs::path(home).is_absolute()) {
        return fs::path(home) / "Pictures" / "Auralith";
    }
    if (xdg_config_home != nullptr && *xdg_config_home != '\0' && fs::path(xdg_config_home).is_absolute()) {
        return fs::path(xdg_config_home) / "auralith" / "captures";
    }
    return std::unexpected(
        util::Error("neither XDG_CONFIG_HOME nor HOME names an absolute directory")
            .context("no user Pictures or Auralith configuration directory is available"));
}

util::Result<fs::path> next_free_path(const fs::path& directory, std::string_view slug, uint32_t width,
                                      uint32_t height) {
    // Tries counters 1 to 9999 in order and returns the first name that does not exist. The check
    // and the later write are separate steps, so write_png's no-replace rename guards against a
    // name taken in between.
    for (uint32_t n = 1; n <= 9999; ++n) {
        fs::path candidate = directory / file_name(slug, width, height, n);
        std::error_code ec;
        (void)fs::symlink_status(candidate, ec);
        // symlink_status does not follow links, so a dangling symlink also counts as taken.
        if (!ec) continue;  // taken
        if (ec == std::errc::no_such_file_or_directory) return candidate;
        // Anything else (no permission, I/O error) says nothing about the name: do not guess.
        return util::fail(fmt::format("could not check {}: {}", candidate.string(), ec.message()));
    }
    return util::fail(fmt::format("frame-capture directory {} already contains all 9,999 filenames for scene "
                                  "\"{}\" at {}x{}",
                                  directory.string(), slug, width, height));
}

util::Result<std::vector<uint8_t>> pack_rows(std::span<const uint8_t> mapped, uint32_t width, uint32_t height,
                                             uint64_t padded_row, bool swap_red_blue) {
    // The cap keeps width * 4 below 2^32: 1,073,741,823 * 4 = 4,294,967,292.
    if (width > 1'073'741'823u) return util::fail("capture width is too large");
    const uint64_t row = uint64_t(width) * 4;
    if (padded_row < row) {
        return util::fail(fmt::format("capture row stride {} is smaller than its {}-byte pixel row", padded_row, row));
    }
    const uint64_t needed = padded_row * height;
    if (mapped.size() < needed) {
        return util::fail(
            fmt::format("mapped capture buffer is truncated: expected {} bytes, got {}", needed, mapped.size()));
    }
    // The output rows are tight, at width * 4 bytes each. With width 100, each 512-byte source row
    // gives its first 400 bytes, and the rest is padding.
    std::vector<uint8_t> out(row * height);
    for (uint32_t y = 0; y < height; ++y) {
        const uint8_t* src = mapped.data() + y * padded_row;
        uint8_t* dst = out.data() + y * row;
        if (!swap_red_blue) {
            std::memcpy(dst, src, row);
            continue;
        }
        // Exchanges bytes 0 and 2 of each pixel, which turns BGRA into RGBA. Green and alpha stay
        // in place.
        for (uint64_t x = 0; x < row; x += 4) {
            dst[x + 0] = src[x + 2];
            dst[x + 1] = src[x + 1];
            dst[x + 2] = src[x + 0];
            dst[x + 3] = src[x + 3];
        }
    }
    return out;
}

namespace {

// encode_png sets the stage before each phase, and on_png_error fills in the message, so a failure
// reports the phase that was running.
struct PngFailure {
    std::string stage;
    std::string message;
};

// libpng requires its error handler not to return. png_longjmp jumps back to the setjmp point in
// encode_png.
void on_png_error(png_structp png, png_const_charp message) {
    auto* failure = static_cast<PngFailure*>(png_get_error_ptr(png));
    failure->message = message ? message : "unknown error";
    png_longjmp(png, 1);
}

// Warnings are dropped; only errors stop encoding.
void on_png_warning(png_structp, png_const_charp) {}

// Encodes into an open stream; the stage that failed is named in `failure`. No C++ object with a
// destructor lives in this frame (longjmp skips destructors).
bool encode_png(FILE* file, uint32_t width, uint32_t height, const uint8_t* rgba, PngFailure* failure) {
    // failure becomes libpng's error pointer, and on_png_error reads it back through
    // png_get_error_ptr.
    png_structp png = png_create_write_struct(PNG_LIBPNG_VER_STRING, failure, on_png_error, on_png_warning);
    if (png == nullptr) {
        failure->stage = "failed to write PNG header";
        failure->message = "out of memory";
        return false;
    }
    png_infop info = png_create_info_struct(png);
    // setjmp returns nonzero only when on_png_error jumps back. The structures are then freed, and
    // failure already holds the stage and message.
    if (setjmp(png_jmpbuf(png))) {
        png_destroy_write_struct(&png, &info);
        return false;
    }
    failure->stage = "failed to write PNG header";
    png_init_io(png, file);
    // Describes 8 bits per channel RGBA without interlacing, matching the tight rows from
    // pack_rows.
    png_set_IHDR(png, info, width, height, 8, PNG_COLOR_TYPE_RGB_ALPHA, PNG_INTERLACE_NONE,
                 PNG_COMPRESSION_TYPE_DEFAULT, PNG_FILTER_TYPE_DEFAULT);
    png_set_sRGB(png, info, PNG_sRGB_INTENT_PERCEPTUAL);
    png_write_info(png, info);
    failure->stage = "failed to encode PNG pixels";
    for (uint32_t y = 0; y < height; ++y) {
        // Each row starts y * width * 4 bytes in; the size_t cast keeps that product from wrapping
        // in 32 bits.
        png_write_row(png, rgba + size_t(y) * width * 4);
    }
    failure->stage = "failed to finish PNG file";
    // A null info writes only the closing chunk after the pixel data.
    png_write_end(png, nullptr);
    png_destroy_write_struct(&png, &info);
    return true;
}

}  // namespace

util::Result<void> write_png(const fs::path& path, uint32_t width, uint32_t height, std::span<const uint8_t> rgba) {
    // The 128-bit product cannot overflow, so the 64-bit limit can be checked before any
    // narrowing. 65536 x 65536 gives 2^34 bytes, which passes.
    const unsigned __int128 expected = (unsigned __int128)width * height * 4;
    if (expected > UINT64_MAX) return util::fail("capture dimensions are too large");
    // The size must match exactly, which is what pack_rows produces.
    if (rgba.size() != uint64_t(expected)) {
        return util::fail(fmt::format("capture contains {} RGBA bytes; {}x{} requires {}", rgba.size(), width,
                                      height, uint64_t(expected)));
    }
    if (!path.has_parent_path()) return util::fail(fmt::format("capture path {} has no parent directory", path.string()));
    const fs::path directory = path.parent_path();
    std::error_code ec;
    // create_directories reports no error when the directory already exists.
    fs::create_directories(directory, ec);
    if (ec) {
        return std::unexpected(util::Error(ec.message()).context(
            fmt::format("failed to create capture directory {}", directory.string())));
    }
    // The temporary file sits beside the final name, so the rename stays within one directory.
    const std::string name = path.has_filename() ? path.filename().string() : "auralith-capture.png";
    const fs::path temporary = directory / (name + ".tmp");

    // Each failure after the temporary file exists goes through here, so no partial file stays
    // behind.
    auto fail_removing = [&](util::Error error) -> util::Result<void> {
        std::error_code ignored;
        fs::remove(temporary, ignored);
        return std::unexpected(std::move(error));
    };

    // No symlink is followed at the temporary name; a stale temporary file of our own is truncated.
    const int fd = ::open(temporary.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_NOFOLLOW | O_CLOEXEC, 0666);
    // Nothing was created when open fails, so there is nothing to remove.
    if (fd < 0) {
        return std::unexpected(util::Error(std::strerror(errno))
                                   .context(fmt::format("failed to create temporary capture {}", temporary.string())));
    }
    // The FILE does not exist, so the descriptor is closed here by hand.
    FILE* file = ::fdopen(fd, "wb");
    if (file == nullptr) {
        ::close(fd);
        return fail_removing(util::Error(std::strerror(errno))
                                 .context(fmt::format("failed to create temporary capture {}", temporary.string())));
    }
    // Fully buffered 8 KiB writes.
    std::setvbuf(file, nullptr, _IOFBF, 8192);
    PngFailure failure;
    const bool encoded = encode_png(file, width, height, rgba.data(), &failure);
    // Flush and close run even when encoding failed, so the descriptor is always released. errno
    // is saved right away because fclose may overwrite it.
    const bool flushed = std::fflush(file) == 0;
    const int flush_errno = errno;
    const bool closed = std::fclose(file) == 0;
    if (!encoded) return fail_removing(util::Error(failure.message).context(failure.stage));
    if (!flushed || !closed) {
        // Reports the flush error if the flush failed, and otherwise the error left by fclose.
        return fail_removing(util::Error(std::strerror(flushed ? errno : flush_errno)).context("failed to finish PNG file"));
    }
    // Publish without ever replacing a file that appeared under the final name meanwhile.
    if (::renameat2(AT_FDCWD, temporary.c_str(), AT_FDCWD, path.c_str(), RENAME_NOREPLACE) != 0) {
        // Covers the case where the final name exists by now. The temporary file is removed and
        // the caller gets an error instead of a silent overwrite.
        return fail_removing(util::Error(std::strerror(errno))
                                 .context(fmt::format("failed to publish frame capture {} from {}", path.string(),
                                                      temporary.string())));
    }
    return {};
}

// Accepts only four-channel 8-bit formats whose bytes match PNG RGBA directly or with red and blue
// swapped.
bool capturable(WGPUTextureFormat format) {
    return format == WGPUTextureFormat_RGBA8Unorm || format == WGPUTextureFormat_RGBA8UnormSrgb ||
           format == WGPUTextureFormat_BGRA8Unorm || format == WGPUTextureFormat_BGRA8UnormSrgb;
}

bool is_bgra(WGPUTextureFormat format) {
    return format == WGPUTextureFormat_BGRA8Unorm || format == WGPUTextureFormat_BGRA8UnormSrgb;
}

// The layout binds the texture at 0 and the sampler at 1 for the fragment stage. The pipeline
// renders to the surface format, and the nearest filter copies texels unchanged. swap_ records
// whether readback must reorder BGRA.
util::Result<FrameCaptureRenderer> FrameCaptureRenderer::create(WGPUInstance instance, WGPUDevice device,
                                                                WGPUTextureFormat surface_format) {
    if (!capturable(surface_format)) {
        return util::fail(fmt::format("surface format {} cannot be encoded as an 8-bit PNG",
                                      gpu::texture_format_name(surface_format)));
    }
    FrameCaptureRenderer r;
    r.layout_ = gpu::make_bind_group_layout(
        device, "frame capture blit bind group layout",
        {gpu::texture_entry(0, WGPUShaderStage_Fragment), gpu::sampler_entry(1, WGPUShaderStage_Fragment)});
    auto pipeline = gpu::make_fullscreen_pipeline(
        instance, device, {"frame capture blit shader", "frame capture blit pipeline layout", "frame capture blit pipeline"},
        gpu::fullscreen_program({shaders::frame_capture_blit_wgsl}), {r.layout_.get()},
        {gpu::color_target(surface_format)});
    // Pipeline errors are passed on unchanged.
    if (!pipeline) return std::unexpected(pipeline.error());
    r.pipeline_ = std::move(*pipeline);
    r.sampler_ = gpu::make_sampler(device, "frame capture blit sampler", WGPUFilterMode_Nearest);
    r.format_ = surface_format;
    r.swap_ = is_bgra(surface_format);
    return r;
}

PreparedFrameCapture FrameCaptureRenderer::prepare(WGPUDevice device, fs::path path, uint32_t width,
                                                   uint32_t height) const {
    PreparedFrameCapture p;
    p.path_ = std::move(path);
    // Zero sizes are clamped to 1, so the texture and buffer are never empty.
    p.width_ = std::max<uint32_t>(width, 1);
    p.height_ = std::max<uint32_t>(height, 1);
    // The scene renders into this target, CopySrc allows the readback copy, and TextureBinding
    // lets the blit sample it.
    auto made = gpu::make_texture(device, "frame capture render target", p.width_, p.height_, format_,
                                  WGPUTextureUsage_CopySrc | WGPUTextureUsage_TextureBinding |
                                      WGPUTextureUsage_RenderAttachment);
    p.texture_ = std::move(made.texture);
    p.view_ = std::move(made.view);
    p.bind_group_ = gpu::make_bind_group(device, "frame capture blit bind group", layout_.get(),
                                         {gpu::texture_binding(0, p.view_.get()), gpu::sampler_binding(1, sampler_.get())});
    p.padded_row_ = padded_row_bytes(p.width_);
    // Holds every padded row. For 100x50 that is 512 * 50 = 25,600 bytes.
    p.readback_ = gpu::make_buffer(device, "frame capture readback buffer", p.padded_row_ * p.height_,
                                   WGPUBufferUsage_MapRead | WGPUBufferUsage_CopyDst);
    p.swap_ = swap_;
    return p;
}

void PreparedFrameCapture::encode(const FrameCaptureRenderer& renderer, WGPUCommandEncoder encoder,
                                  WGPUTextureView surface_view) const {
    // Copies mip level 0 starting at the origin.
    WGPUTexelCopyTextureInfo source{texture_.get(), 0, {0, 0, 0}, WGPUTextureAspect_All};
    // bytesPerRow uses the padded stride, and rowsPerImage equals the height.
    WGPUTexelCopyBufferInfo destination{{0, static_cast<uint32_t>(padded_row_), height_}, readback_.get()};
    WGPUExtent3D extent{width_, height_, 1};
    wgpuCommandEncoderCopyTextureToBuffer(encoder, &source, &destination, &extent);
    // Alongside the readback copy, draws the captured target onto the surface view so the frame
    // still reaches the screen. The view is cleared to opaque black first.
    gpu::draw_fullscreen(encoder, "frame capture present blit", {gpu::color_attachment(surface_view, {0, 0, 0, 1})},
                         renderer.pipeline_.pipeline.get(), bind_group_.get());
}

util::Result<fs::path> PreparedFrameCapture::finish(WGPUInstance instance) {
    // Filled in by the map callback; done is what wait_until polls.
    struct Answer {
        bool done = false;
        WGPUMapAsyncStatus status{};
        std::string message;
    };
    // Heap-held: after a timeout the callback may still fire later and must find it alive.
    auto answer = std::make_shared<Answer>();
    // The callback gets a raw pointer to a heap shared_ptr and deletes it. That keeps answer alive
    // until the callback runs, even after finish has returned.
    auto* keep = new std::shared_ptr<Answer>(answer);
    const uint64_t size = padded_row_ * height_;
    // In AllowProcessEvents mode the callback runs only while instance events are processed.
    WGPUBufferMapCallbackInfo callback{nullptr, WGPUCallbackMode_AllowProcessEvents,
                                       [](WGPUMapAsyncStatus status, WGPUStringView message, void* user, void*) {
                                           auto* holder = static_cast<std::shared_ptr<Answer>*>(user);
                                           (*holder)->status = status;
                                           (*holder)->message = wgpu::to_string(message);
                                           (*holder)->done = true;
                                           delete holder;
                                       },
                                       keep, nullptr};
    wgpuBufferMapAsync(readback_.get(), WGPUMapMode_Read, 0, size, callback);
    // A false result is treated as a timeout.
    if (!gpu::wait_until(instance, answer->done, gpu::READBACK_TIMEOUT)) {
        // Destroying the buffer cancels the mapping; the callback then runs at a later event pass.
        wgpuBufferDestroy(readback_.get());
        return util::fail(fmt::format("failed while waiting for frame-capture readback: no answer from the GPU "
                                      "within {} s",
                                      gpu::READBACK_TIMEOUT.count() / 1000));
    }
    if (answer->status != WGPUMapAsyncStatus_Success) {
        return std::unexpected(util::Error(answer->message).context("GPU frame-capture buffer could not be mapped"));
    }
    // Reads the same range that was mapped: offset 0, size bytes.
    const auto* bytes = static_cast<const uint8_t*>(wgpuBufferGetConstMappedRange(readback_.get(), 0, size));
    if (bytes == nullptr) {
        wgpuBufferUnmap(readback_.get());
        return util::fail("GPU frame-capture buffer could not be mapped");
    }
    // pack_rows copies the pixels out, so unmapping right after leaves no view into the buffer.
    // Unmap also happens before the error check, so it runs on both paths.
    auto pixels = pack_rows({bytes, size}, width_, height_, padded_row_, swap_);
    wgpuBufferUnmap(readback_.get());
    if (!pixels) return std::unexpected(pixels.error());
    // write_png errors get the destination path added as context.
    auto written = write_png(path_, width_, height_, *pixels);
    if (!written) {
        return std::unexpected(std::move(written.error()).context(fmt::format("failed to save frame capture {}",
                                                                              path_.string())));
    }
    return path_;
}

}  // namespace graphics::frame_capture
