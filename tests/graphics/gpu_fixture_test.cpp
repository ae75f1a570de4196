// The headless fixture itself: a cleared offscreen target reads back through 256-byte rows.
#include <gtest/gtest.h>

#include "../support/gpu_fixture.hpp"

namespace {

using gpu_test::test_gpu;

// A 3 × 2 RGBA8 target cleared to opaque green must read back as exactly 24 bytes, so read_texture
// has to drop the padding that texture copies add to each row.
TEST(GpuFixture, ClearedTargetReadsBackWithRowPaddingRemoved) {
    auto& gpu = test_gpu();
    // 3 x 2 pixels of 4 bytes: 12-byte rows padded to 256 in the copy.
    auto target = gpu.make_target(3, 2, WGPUTextureFormat_RGBA8Unorm);
    auto encoder = gpu.encoder();
    gpu.clear(encoder.get(), target.view.get(), {0.0, 1.0, 0.0, 1.0});
    gpu.submit(std::move(encoder));
    auto pixels = gpu.read_texture(target);
    ASSERT_EQ(pixels.size(), 3u * 2u * 4u);
    for (size_t i = 0; i < pixels.size(); i += 4) {
        EXPECT_EQ(pixels[i + 0], 0);
        EXPECT_EQ(pixels[i + 1], 255);
        EXPECT_EQ(pixels[i + 2], 0);
        EXPECT_EQ(pixels[i + 3], 255);
    }
    // WebGPU texture copies need rows that are a multiple of 256 bytes: 12 rounds up to 256, 256
    // stays, 4000 becomes 4096.
    EXPECT_EQ(gpu_test::padded_row_bytes(12), 256u);
    EXPECT_EQ(gpu_test::padded_row_bytes(256), 256u);
    EXPECT_EQ(gpu_test::padded_row_bytes(4000), 4096u);
    EXPECT_EQ(gpu.errors(), 0) << gpu.last_error();
}

// Writes 16 bytes, then reads back 8 from offset 4, so a wrong offset or size in read_buffer would
// show as a mismatch.
TEST(GpuFixture, BufferRoundTripsThroughTheQueue) {
    auto& gpu = test_gpu();
    auto buffer = gpu.make_buffer(16, WGPUBufferUsage_CopySrc | WGPUBufferUsage_CopyDst);
    const uint8_t bytes[16] = {1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11, 12, 13, 14, 15, 16};
    wgpuQueueWriteBuffer(gpu.queue(), buffer.get(), 0, bytes, sizeof bytes);
    auto back = gpu.read_buffer(buffer.get(), 4, 8);
    EXPECT_EQ(back, std::vector<uint8_t>(bytes + 4, bytes + 12));
}

}  // namespace
