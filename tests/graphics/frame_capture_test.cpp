// Frame capture: names, directories, row packing, the PNG as libpng reads it back, the failure
// paths that must leave nothing behind, and one capture through the GPU.
#include <gtest/gtest.h>
#include <png.h>
#include <stdlib.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>

#include "../support/gpu_fixture.hpp"
#include "../support/subprocess.hpp"
#include "graphics/frame_capture.hpp"

namespace {

namespace fs = std::filesystem;
namespace fc = graphics::frame_capture;
using gpu_test::test_gpu;

// Creates or truncates the file with the given content; used to occupy names and to plant earlier
// files.
void touch(const fs::path& path, const std::string& content = "x") { std::ofstream(path) << content; }

// Reads the whole file as text; a file that cannot be opened gives an empty string.
std::string read_all(const fs::path& path) {
    std::ifstream in(path);
    return std::string((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
}

// Fields start at values no decoded PNG has, a size of 0 and a type and depth of -1, so a failed
// read is visible in assertions.
struct DecodedPng {
    uint32_t width = 0, height = 0;
    int color_type = -1, bit_depth = -1;
    bool has_srgb = false;
    int srgb_intent = -1;
    std::vector<uint8_t> rgba;
};

// Decodes from an open stream; the caller closes it (no resource crosses the longjmp).
bool decode_png(FILE* file, DecodedPng* out) {
    png_structp png = png_create_read_struct(PNG_LIBPNG_VER_STRING, nullptr, nullptr, nullptr);
    png_infop info = png_create_info_struct(png);
    // libpng reports errors by longjmp back to this point; the structs are destroyed here, and
    // read_png discards the partial result.
    if (setjmp(png_jmpbuf(png))) {
        png_destroy_read_struct(&png, &info, nullptr);
        return false;
    }
    png_init_io(png, file);
    png_read_info(png, info);
    out->width = png_get_image_width(png, info);
    out->height = png_get_image_height(png, info);
    out->color_type = png_get_color_type(png, info);
    out->bit_depth = png_get_bit_depth(png, info);
    int intent = 0;
    // png_get_sRGB returns nonzero only when an sRGB chunk is present, and then fills intent.
    out->has_srgb = png_get_sRGB(png, info, &intent) != 0;
    out->srgb_intent = intent;
    // The buffer assumes 4 bytes per pixel with no transforms set, which matches the 8-bit RGBA
    // files these tests write; each row is read straight into its place.
    out->rgba.resize(size_t(out->width) * out->height * 4);
    for (uint32_t y = 0; y < out->height; ++y) png_read_row(png, out->rgba.data() + size_t(y) * out->width * 4, nullptr);
    png_destroy_read_struct(&png, &info, nullptr);
    return true;
}

// Any failure, whether opening or decoding, yields a default DecodedPng with empty pixels.
DecodedPng read_png(const fs::path& path) {
    DecodedPng out;
    FILE* file = fopen(path.c_str(), "rb");
    if (!file) return out;
    if (!decode_png(file, &out)) out = DecodedPng{};
    fclose(file);
    return out;
}

// Slugs lowercase the id, turn each run of characters other than letters, digits and underscore
// into one hyphen, trim hyphens at both ends, and fall back to scene when nothing remains: "Chroma
// 2!" becomes chroma-2. Non-ASCII bytes count as other characters, so the two bytes between x and
// y yield a single hyphen.
TEST(FrameCaptureNames, SlugsAndFileNames) {
    const std::pair<const char*, const char*> cases[] = {
        {"chroma_disk2", "chroma_disk2"}, {"Chroma 2!", "chroma-2"}, {"  Lead", "lead"},
        {"a  b", "a-b"},                   {"a--", "a"},              {"", "scene"},
        {"!!!", "scene"},                  {"Ünïcode x", "n-code-x"},  {"x\xC3\xA9y", "x-y"},
    };
    for (const auto& [id, expected] : cases) EXPECT_EQ(fc::slug(id), expected) << id;
    // File names join the prefix, the slug and the size, with the number padded to four digits: 3
    // becomes 0003.
    EXPECT_EQ(fc::file_name("chroma_disk2", 1280, 720, 3), "auralith-chroma_disk2-1280x720-0003.png");
    // Rows are padded to a multiple of 256 bytes: 1000 pixels are 4000 bytes, rounded up to 4096;
    // 1024 pixels are exactly 4096; 1 and 64 pixels both take 256.
    EXPECT_EQ(fc::padded_row_bytes(1000), 4096u);
    EXPECT_EQ(fc::padded_row_bytes(1024), 4096u);
    EXPECT_EQ(fc::padded_row_bytes(1), 256u);
    EXPECT_EQ(fc::padded_row_bytes(64), 256u);
}

// An absolute home gives home/Pictures/Auralith. An empty, null or relative home falls back to the
// configuration directory, and with no usable absolute directory the result is an error rather
// than a relative path.
TEST(FrameCaptureNames, DirectoryNeverRelativeToTheWorkingDirectory) {
    EXPECT_EQ(*fc::capture_directory("/home/u", "/cfg"), fs::path("/home/u/Pictures/Auralith"));
    EXPECT_EQ(*fc::capture_directory("", "/cfg"), fs::path("/cfg/auralith/captures"));
    EXPECT_EQ(*fc::capture_directory(nullptr, "/cfg"), fs::path("/cfg/auralith/captures"));
    EXPECT_EQ(*fc::capture_directory("relative/home", "/cfg"), fs::path("/cfg/auralith/captures"));
    auto none = fc::capture_directory("", nullptr);
    ASSERT_FALSE(none);
    EXPECT_EQ(none.error().message(), "no user Pictures or Auralith configuration directory is available");
    EXPECT_FALSE(fc::capture_directory("", "relative"));
}

// Only files with the same slug and size count: 0001 and 0002 exist at 1280x720 and 0003 only at
// 640x480, so the next free 1280x720 name is 0003.
TEST(FrameCaptureNames, NextFreeNumberAndUnreadableNamesAreNotFree) {
    test_support::TempDir dir;
    touch(dir.path() / "auralith-chroma_disk2-1280x720-0001.png");
    touch(dir.path() / "auralith-chroma_disk2-1280x720-0002.png");
    touch(dir.path() / "auralith-chroma_disk2-640x480-0003.png");
    auto next = fc::next_free_path(dir.path(), "chroma_disk2", 1280, 720);
    ASSERT_TRUE(next) << next.error().full();
    EXPECT_EQ(next->filename(), "auralith-chroma_disk2-1280x720-0003.png");
    // A dangling symbolic link occupies its name too.
    fs::create_symlink(dir.path() / "nowhere", dir.path() / "auralith-chroma_disk2-1280x720-0003.png");
    EXPECT_EQ(fc::next_free_path(dir.path(), "chroma_disk2", 1280, 720)->filename(),
              "auralith-chroma_disk2-1280x720-0004.png");
    // A path whose directory is a file cannot be checked: that is an error, not a free name.
    touch(dir.path() / "file");
    // Checking a name inside a regular file fails, and next_free_path reports that failure instead
    // of treating the name as unused.
    auto unreadable = fc::next_free_path(dir.path() / "file", "x", 1, 1);
    ASSERT_FALSE(unreadable);
    EXPECT_NE(unreadable.error().full().find("could not check"), std::string::npos) << unreadable.error().full();
}

// mapped is filled with 0xEE, so any padding byte copied into the result would show.
TEST(FrameCapturePacking, RowsLoseTheirPaddingAndBgraBecomesRgba) {
    // 2 x 2 pixels in 256-byte rows.
    std::vector<uint8_t> mapped(512, 0xEE);
    const uint8_t row0[8] = {10, 20, 30, 40, 50, 60, 70, 80};
    const uint8_t row1[8] = {1, 2, 3, 4, 5, 6, 7, 8};
    std::copy(row0, row0 + 8, mapped.begin());
    std::copy(row1, row1 + 8, mapped.begin() + 256);
    // Packing drops bytes 8 to 255 of each row. With the swap flag, bytes 0 and 2 of each pixel
    // trade places, turning 10, 20, 30, 40 into 30, 20, 10, 40.
    auto plain = fc::pack_rows(mapped, 2, 2, 256, false);
    ASSERT_TRUE(plain);
    EXPECT_EQ(*plain, (std::vector<uint8_t>{10, 20, 30, 40, 50, 60, 70, 80, 1, 2, 3, 4, 5, 6, 7, 8}));
    auto swapped = fc::pack_rows(mapped, 2, 2, 256, true);
    ASSERT_TRUE(swapped);
    EXPECT_EQ(*swapped, (std::vector<uint8_t>{30, 20, 10, 40, 70, 60, 50, 80, 3, 2, 1, 4, 7, 6, 5, 8}));

    // Three rows of 256 bytes need 768, more than the 512 given; a 100-pixel row needs 400 bytes,
    // more than the 256-byte stride.
    EXPECT_EQ(fc::pack_rows(mapped, 2, 3, 256, false).error().full(),
              "mapped capture buffer is truncated: expected 768 bytes, got 512");
    EXPECT_EQ(fc::pack_rows(mapped, 100, 1, 256, false).error().full(),
              "capture row stride 256 is smaller than its 400-byte pixel row");
}

// The sub directory is not created beforehand, so write_png must create the missing parent, and no
// .tmp file may remain beside the result.
TEST(FrameCapturePng, WritesRgba8WithThePerceptualSrgbChunk) {
    test_support::TempDir dir;
    const fs::path path = dir.path() / "sub" / "frame.png";
    // Six pixels with varied alpha, including 0 and 128, so a dropped channel or altered colour
    // values would break the round trip.
    std::vector<uint8_t> rgba = {255, 0, 0, 255, 0, 255, 0, 128, 0, 0, 255, 0, 9, 8, 7, 6, 1, 2, 3, 4, 5, 6, 7, 8};
    auto written = fc::write_png(path, 3, 2, rgba);
    ASSERT_TRUE(written) << written.error().full();
    const auto png = read_png(path);
    EXPECT_EQ(png.width, 3u);
    EXPECT_EQ(png.height, 2u);
    EXPECT_EQ(png.color_type, PNG_COLOR_TYPE_RGB_ALPHA);
    EXPECT_EQ(png.bit_depth, 8);
    EXPECT_TRUE(png.has_srgb);
    EXPECT_EQ(png.srgb_intent, PNG_sRGB_INTENT_PERCEPTUAL);
    EXPECT_EQ(png.rgba, rgba);
    EXPECT_FALSE(fs::exists(dir.path() / "sub" / "frame.png.tmp"));

    // 3 x 3 pixels need 36 bytes but only 24 are given; a bare file name has no parent directory
    // to write into.
    EXPECT_EQ(fc::write_png(path, 3, 3, rgba).error().full(), "capture contains 24 RGBA bytes; 3x3 requires 36");
    EXPECT_EQ(fc::write_png("frame.png", 3, 2, rgba).error().full(), "capture path frame.png has no parent directory");
}

// The existing file at path makes publishing from the temporary file fail, so the earlier capture
// is kept and the temporary file is removed after the failure.
TEST(FrameCapturePng, AFailedPublishLeavesNoTemporaryFileAndReplacesNothing) {
    test_support::TempDir dir;
    const fs::path path = dir.path() / "auralith-x-3x2-0001.png";
    touch(path, "an earlier capture");
    std::vector<uint8_t> rgba(3 * 2 * 4, 200);
    auto written = fc::write_png(path, 3, 2, rgba);
    ASSERT_FALSE(written);
    EXPECT_EQ(written.error().message(),
              "failed to publish frame capture " + path.string() + " from " + path.string() + ".tmp");
    EXPECT_EQ(read_all(path), "an earlier capture");
    EXPECT_FALSE(fs::exists(path.string() + ".tmp"));
    // A symbolic link planted at the temporary name is not followed.
    const fs::path victim = dir.path() / "victim";
    touch(victim, "keep");
    // A link already sitting at other.png.tmp makes the write fail instead of writing through the
    // link into victim.
    fs::create_symlink(victim, dir.path() / "other.png.tmp");
    EXPECT_FALSE(fc::write_png(dir.path() / "other.png", 3, 2, rgba));
    EXPECT_EQ(read_all(victim), "keep");
}

TEST(FrameCaptureGpu, RedFrameOnABgraSrgbSurfaceIsSavedAsRed) {
    auto& gpu = test_gpu();
    // RGBA16Float is refused when the renderer is created, because its pixels cannot be packed
    // into 8-bit PNG rows.
    EXPECT_FALSE(fc::FrameCaptureRenderer::create(gpu.instance(), gpu.device(), WGPUTextureFormat_RGBA16Float));
    EXPECT_EQ(fc::FrameCaptureRenderer::create(gpu.instance(), gpu.device(), WGPUTextureFormat_RGBA16Float)
                  .error()
                  .full(),
              "surface format Rgba16Float cannot be encoded as an 8-bit PNG");

    auto renderer = fc::FrameCaptureRenderer::create(gpu.instance(), gpu.device(), WGPUTextureFormat_BGRA8UnormSrgb);
    ASSERT_TRUE(renderer) << renderer.error().full();
    // A BGRA surface needs red and blue swapped during packing.
    EXPECT_TRUE(renderer->swap_red_blue());
    test_support::TempDir dir;
    auto surface = gpu.make_target(70, 3, WGPUTextureFormat_BGRA8UnormSrgb);
    auto capture = renderer->prepare(gpu.device(), dir.path() / "red.png", 70, 3);
    // 70 pixels are 280 bytes per row, padded to the next multiple of 256, which is 512.
    EXPECT_EQ(capture.padded_row(), 512u);
    auto encoder = gpu.encoder();
    gpu.clear(encoder.get(), capture.view(), {1, 0, 0, 1});  // the frame drawn into the capture texture
    // After encode the surface holds the same frame, as the readback further down checks.
    capture.encode(*renderer, encoder.get(), surface.view.get());
    gpu.submit(std::move(encoder));
    // finish writes the PNG and returns its path; red cleared on an sRGB target comes back as 255,
    // 0, 0, 255.
    auto saved = capture.finish(gpu.instance());
    ASSERT_TRUE(saved) << saved.error().full();
    const auto png = read_png(*saved);
    ASSERT_EQ(png.rgba.size(), 70u * 3u * 4u);
    for (size_t i = 0; i < png.rgba.size(); i += 4) {
        ASSERT_EQ(png.rgba[i], 255);
        ASSERT_EQ(png.rgba[i + 1], 0);
        ASSERT_EQ(png.rgba[i + 2], 0);
        ASSERT_EQ(png.rgba[i + 3], 255);
    }
    // The window shows the same frame: red in BGRA byte order.
    auto shown = gpu.read_texture(surface);
    EXPECT_EQ(shown[0], 0);
    EXPECT_EQ(shown[2], 255);

    // A capture whose file appeared meanwhile fails with the whole chain and replaces nothing.
    touch(dir.path() / "taken.png", "keep");
    auto second = renderer->prepare(gpu.device(), dir.path() / "taken.png", 70, 3);
    auto enc2 = gpu.encoder();
    gpu.clear(enc2.get(), second.view(), {0, 1, 0, 1});
    second.encode(*renderer, enc2.get(), surface.view.get());
    gpu.submit(std::move(enc2));
    auto failed = second.finish(gpu.instance());
    ASSERT_FALSE(failed);
    // rfind starting at position 0 can only match at the start, so this checks a prefix.
    EXPECT_EQ(failed.error().full().rfind("failed to save frame capture " + (dir.path() / "taken.png").string() +
                                              ": failed to publish frame capture",
                                          0),
              0u)
        << failed.error().full();
    EXPECT_EQ(read_all(dir.path() / "taken.png"), "keep");
    EXPECT_FALSE(fs::exists(dir.path() / "taken.png.tmp"));
    EXPECT_EQ(gpu.errors(), 0) << gpu.last_error();
}

// Every pixel its own colour, from its position: red from x, green from y.
const char* kPositionColours = R"(
    @group(0) @binding(0) var<uniform> unused: vec4<f32>;
    @vertex fn vs_main(@builtin(vertex_index) i: u32) -> @builtin(position) vec4<f32> {
        var p = array<vec2<f32>, 3>(vec2<f32>(-1.0, -3.0), vec2<f32>(3.0, 1.0), vec2<f32>(-1.0, 1.0));
        return vec4<f32>(p[i], 0.0, 1.0);
    }
    @fragment fn fs_main(@builtin(position) p: vec4<f32>) -> @location(0) vec4<f32> {
        return vec4<f32>(floor(p.x) * 20.0 / 255.0, floor(p.y) * 40.0 / 255.0, 0.5, 1.0);
    }
)";

TEST(FrameCaptureGpu, TheWindowShowsTheSavedPictureUprightPixelForPixel) {
    namespace gpu_objects = ::gpu;
    auto& gpu = test_gpu();
    constexpr WGPUTextureFormat kFormat = WGPUTextureFormat_RGBA8Unorm;
    constexpr uint32_t kWidth = 9;
    constexpr uint32_t kHeight = 6;
    auto renderer = fc::FrameCaptureRenderer::create(gpu.instance(), gpu.device(), kFormat);
    ASSERT_TRUE(renderer) << renderer.error().full();
    // The shader declares a uniform at binding 0, so a matching layout, a 16-byte buffer and a
    // bind group are created for it.
    auto layout = gpu_objects::make_bind_group_layout(
        gpu.device(), "position colours layout",
        {gpu_objects::buffer_entry(0, WGPUShaderStage_Fragment, WGPUBufferBindingType_Uniform)});
    // The triangle at (-1, -3), (3, 1), (-1, 1) covers the viewport. The fragment position is a
    // pixel centre, so floor gives x and y, making the bytes x * 20 and y * 40; on 9 x 6 pixels
    // the largest are 160 and 200, which RGBA8Unorm stores exactly.
    auto pattern = gpu_objects::make_fullscreen_pipeline(
        gpu.instance(), gpu.device(), {"position colours", "position colours layout", "position colours"},
        kPositionColours, {layout.get()}, {gpu_objects::color_target(kFormat)});
    ASSERT_TRUE(pattern) << pattern.error().full();
    auto buffer = gpu.make_buffer(16, WGPUBufferUsage_Uniform | WGPUBufferUsage_CopyDst);
    auto group = gpu_objects::make_bind_group(gpu.device(), "position colours group", layout.get(),
                                              {gpu_objects::buffer_binding(0, buffer.get())});

    test_support::TempDir dir;
    auto surface = gpu.make_target(kWidth, kHeight, kFormat);
    auto capture = renderer->prepare(gpu.device(), dir.path() / "picture.png", kWidth, kHeight);
    auto encoder = gpu.encoder();
    gpu_objects::draw_fullscreen(encoder.get(), "position colours",
                                 {gpu_objects::color_attachment(capture.view(), {0, 0, 0, 1})},
                                 pattern->pipeline.get(), group.get());
    capture.encode(*renderer, encoder.get(), surface.view.get());
    gpu.submit(std::move(encoder));
    auto saved = capture.finish(gpu.instance());
    ASSERT_TRUE(saved) << saved.error().full();
    const auto png = read_png(*saved);
    const auto shown = gpu.read_texture(surface);
    ASSERT_EQ(png.rgba.size(), size_t(kWidth) * kHeight * 4);
    ASSERT_EQ(shown.size(), png.rgba.size());
    // Row y of the PNG must carry green y * 40, so row 0 is the top of the framebuffer and the
    // picture is not flipped; the surface bytes must equal the PNG bytes at every pixel.
    for (uint32_t y = 0; y < kHeight; ++y) {
        for (uint32_t x = 0; x < kWidth; ++x) {
            // This is the index of the first byte of pixel (x, y) in tightly packed RGBA rows: x =
            // 2, y = 1 gives (9 + 2) * 4 = 44.
            const size_t i = (size_t(y) * kWidth + x) * 4;
            ASSERT_EQ(png.rgba[i], x * 20) << x << "," << y;
            ASSERT_EQ(png.rgba[i + 1], y * 40) << x << "," << y;
            for (size_t c = 0; c < 4; ++c) ASSERT_EQ(shown[i + c], png.rgba[i + c]) << x << "," << y << " channel " << c;
        }
    }
    EXPECT_EQ(gpu.errors(), 0) << gpu.last_error();
}

}  // namespace
