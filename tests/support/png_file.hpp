#pragma once
// Reads a PNG file into 8-bit RGBA rows (libpng's simplified API), for tests that look at saved
// frames. Header-only.
#include <png.h>

#include <cstdint>
#include <cstdlib>
#include <filesystem>
#include <vector>

namespace test_support {

struct RgbaPicture {
    uint32_t width = 0;
    uint32_t height = 0;
    std::vector<uint8_t> rgba;  // tightly packed, top row first; empty when the file was unreadable

    const uint8_t* at(uint32_t x, uint32_t y) const { return rgba.data() + (size_t(y) * width + x) * 4; }
    // Pixels farther than `tolerance` (any channel) from the colour.
    size_t count_unlike(const uint8_t (&colour)[3], int tolerance) const {
        size_t n = 0;
        for (size_t i = 0; i + 3 < rgba.size(); i += 4) {
            for (int c = 0; c < 3; ++c) {
                if (std::abs(int(rgba[i + c]) - int(colour[c])) > tolerance) {
                    ++n;
                    break;
                }
            }
        }
        return n;
    }
};

inline RgbaPicture read_png_file(const std::filesystem::path& path) {
    RgbaPicture out;
    png_image image{};
    image.version = PNG_IMAGE_VERSION;
    if (png_image_begin_read_from_file(&image, path.c_str()) == 0) return out;
    image.format = PNG_FORMAT_RGBA;
    std::vector<uint8_t> pixels(PNG_IMAGE_SIZE(image));
    if (png_image_finish_read(&image, nullptr, pixels.data(), 0, nullptr) == 0) {
        png_image_free(&image);
        return out;
    }
    out.width = image.width;
    out.height = image.height;
    out.rgba = std::move(pixels);
    return out;
}

}  // namespace test_support
