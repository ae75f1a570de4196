#pragma once
// The headless GPU of the tests: one Dawn instance, Vulkan adapter (lavapipe here) and device per
// test binary, offscreen targets, readback with 256-byte rows, and pipeline creation inside error
// scopes.
//
// Usage:
//     auto& gpu = test_gpu();                        // throws (fails the test) when no GPU is found
//     auto target = gpu.make_target(4, 4, WGPUTextureFormat_RGBA8Unorm);
//     auto encoder = gpu.encoder();
//     gpu.clear(encoder.get(), target.view.get(), {1, 0, 0, 1});
//     gpu.submit(std::move(encoder));
//     std::vector<uint8_t> rgba = gpu.read_texture(target);   // tightly packed rows, top first
//     auto module = gpu.shader("label", wgsl);                 // Result: a compile error is an error
//     EXPECT_EQ(gpu.errors(), 0);                              // uncaptured errors so far
//
// Set-up details kept here so no test repeats them: XDG_RUNTIME_DIR gets a private directory when
// unset (Dawn complains without one); the Mesa driver is pinned in memory once the adapter exists
// (unloading it at exit leaves a leak report under AddressSanitizer that suppressions cannot
// reach); waits are bounded.
#include <dlfcn.h>
#include <stdlib.h>

#include <chrono>
#include <cstdint>
#include <cstring>
#include <stdexcept>
#include <string>
#include <string_view>
#include <vector>

#include "gpu/device.hpp"
#include "gpu/webgpu.hpp"

namespace gpu_test {


// Keeps the Mesa Vulkan driver loaded until the process ends: call once an adapter exists (the
// fixture does; a test that opens its own device, such as the renderer state's, calls it too).
inline void pin_vulkan_driver() { dlopen("libvulkan_lvp.so", RTLD_NOW | RTLD_NOLOAD | RTLD_NODELETE); }

inline uint32_t padded_row_bytes(uint32_t unpadded) { return (unpadded + 255u) / 256u * 256u; }

inline uint32_t bytes_per_pixel(WGPUTextureFormat format) {
    switch (format) {
        case WGPUTextureFormat_R8Unorm: return 1;
        case WGPUTextureFormat_R32Float: return 4;
        case WGPUTextureFormat_RGBA16Float: return 8;
        case WGPUTextureFormat_RGBA32Float: return 16;
        default: return 4;
    }
}

struct Target {
    wgpu::Texture texture;
    wgpu::TextureView view;
    uint32_t width = 0;
    uint32_t height = 0;
    WGPUTextureFormat format = WGPUTextureFormat_Undefined;
};

class GpuFixture {
public:
    GpuFixture() {
        if (const char* dir = getenv("XDG_RUNTIME_DIR"); dir == nullptr || *dir == '\0') {
            char pattern[] = "/tmp/auralith-test-runtime-XXXXXX";
            if (mkdtemp(pattern) != nullptr) setenv("XDG_RUNTIME_DIR", pattern, 1);
        }
        instance_.reset(wgpuCreateInstance(nullptr));
        if (!instance_) throw std::runtime_error("could not create a WebGPU instance");
        auto adapter = gpu::request_adapter(instance_.get(), nullptr);
        if (!adapter) throw std::runtime_error(adapter.error().full());
        adapter_ = std::move(*adapter);
        pin_vulkan_driver();
        auto device = gpu::request_device(instance_.get(), adapter_.get(), "auralith test device",
                                                    events_);
        if (!device) throw std::runtime_error(device.error().full());
        device_ = std::move(*device);
        queue_.reset(wgpuDeviceGetQueue(device_.get()));
    }

    WGPUInstance instance() const { return instance_.get(); }
    WGPUAdapter adapter() const { return adapter_.get(); }
    WGPUDevice device() const { return device_.get(); }
    WGPUQueue queue() const { return queue_.get(); }
    // Uncaptured GPU errors so far, and the text of the last one.
    int errors() const { return events_.error_count(); }
    std::string last_error() const { return events_.last_error(); }

    Target make_target(uint32_t width, uint32_t height, WGPUTextureFormat format,
                       WGPUFlags extra_usage = WGPUTextureUsage_TextureBinding) {
        WGPUTextureDescriptor descriptor{};
        descriptor.label = wgpu::str("test target");
        descriptor.usage = WGPUTextureUsage_RenderAttachment | WGPUTextureUsage_CopySrc |
                           WGPUTextureUsage_CopyDst | extra_usage;
        descriptor.dimension = WGPUTextureDimension_2D;
        descriptor.size = {width, height, 1};
        descriptor.format = format;
        descriptor.mipLevelCount = 1;
        descriptor.sampleCount = 1;
        Target target;
        target.texture.reset(wgpuDeviceCreateTexture(device(), &descriptor));
        target.view.reset(wgpuTextureCreateView(target.texture.get(), nullptr));
        target.width = width;
        target.height = height;
        target.format = format;
        return target;
    }

    wgpu::Buffer make_buffer(uint64_t size, WGPUFlags usage, std::string_view label = "test buffer") {
        WGPUBufferDescriptor descriptor{};
        descriptor.label = wgpu::str(label);
        descriptor.usage = usage;
        descriptor.size = size;
        return wgpu::Buffer(wgpuDeviceCreateBuffer(device(), &descriptor));
    }

    wgpu::CommandEncoder encoder() {
        WGPUCommandEncoderDescriptor descriptor{};
        descriptor.label = wgpu::str("test encoder");
        return wgpu::CommandEncoder(wgpuDeviceCreateCommandEncoder(device(), &descriptor));
    }

    void submit(wgpu::CommandEncoder encoder) {
        wgpu::CommandBuffer commands(wgpuCommandEncoderFinish(encoder.get(), nullptr));
        WGPUCommandBuffer raw = commands.get();
        wgpuQueueSubmit(queue(), 1, &raw);
    }

    // A render pass that only clears `view` to `color`.
    void clear(WGPUCommandEncoder encoder, WGPUTextureView view, WGPUColor color) {
        WGPURenderPassColorAttachment attachment{};
        attachment.view = view;
        attachment.depthSlice = WGPU_DEPTH_SLICE_UNDEFINED;
        attachment.loadOp = WGPULoadOp_Clear;
        attachment.storeOp = WGPUStoreOp_Store;
        attachment.clearValue = color;
        WGPURenderPassDescriptor pass{};
        pass.label = wgpu::str("test clear pass");
        pass.colorAttachmentCount = 1;
        pass.colorAttachments = &attachment;
        wgpu::RenderPass encoder_pass(wgpuCommandEncoderBeginRenderPass(encoder, &pass));
        wgpuRenderPassEncoderEnd(encoder_pass.get());
    }

    // Maps a MapRead buffer and copies out its bytes; throws on failure or after the time limit.
    std::vector<uint8_t> map_and_copy(WGPUBuffer buffer, uint64_t size) {
        struct Answer {
            bool done = false;
            WGPUMapAsyncStatus status{};
            std::string message;
        } answer;
        WGPUBufferMapCallbackInfo callback{
            nullptr, WGPUCallbackMode_AllowProcessEvents,
            [](WGPUMapAsyncStatus status, WGPUStringView message, void* user, void*) {
                auto* a = static_cast<Answer*>(user);
                a->status = status;
                a->message = wgpu::to_string(message);
                a->done = true;
            },
            &answer, nullptr};
        wgpuBufferMapAsync(buffer, WGPUMapMode_Read, 0, size, callback);
        if (!gpu::wait_until(instance(), answer.done, gpu::READBACK_TIMEOUT)) {
            gpu::wait_until(instance(), answer.done, std::chrono::hours(1));
            throw std::runtime_error("timed out mapping a readback buffer");
        }
        if (answer.status != WGPUMapAsyncStatus_Success) {
            throw std::runtime_error("readback buffer could not be mapped: " + answer.message);
        }
        const auto* bytes = static_cast<const uint8_t*>(wgpuBufferGetConstMappedRange(buffer, 0, size));
        std::vector<uint8_t> out(bytes, bytes + size);
        wgpuBufferUnmap(buffer);
        return out;
    }

    // Reads a whole texture back; rows top first, tightly packed (the padding of the copy removed).
    std::vector<uint8_t> read_texture(WGPUTexture texture, uint32_t width, uint32_t height,
                                      WGPUTextureFormat format) {
        const uint32_t row = width * bytes_per_pixel(format);
        const uint32_t padded = padded_row_bytes(row);
        auto buffer = make_buffer(uint64_t(padded) * height, WGPUBufferUsage_MapRead | WGPUBufferUsage_CopyDst,
                                  "test readback buffer");
        auto enc = encoder();
        WGPUTexelCopyTextureInfo source{texture, 0, {0, 0, 0}, WGPUTextureAspect_All};
        WGPUTexelCopyBufferInfo destination{{0, padded, height}, buffer.get()};
        WGPUExtent3D extent{width, height, 1};
        wgpuCommandEncoderCopyTextureToBuffer(enc.get(), &source, &destination, &extent);
        submit(std::move(enc));
        auto padded_bytes = map_and_copy(buffer.get(), uint64_t(padded) * height);
        std::vector<uint8_t> out(size_t(row) * height);
        for (uint32_t y = 0; y < height; ++y) {
            std::memcpy(out.data() + size_t(y) * row, padded_bytes.data() + size_t(y) * padded, row);
        }
        return out;
    }
    std::vector<uint8_t> read_texture(const Target& target) {
        return read_texture(target.texture.get(), target.width, target.height, target.format);
    }

    std::vector<uint8_t> read_buffer(WGPUBuffer source, uint64_t offset, uint64_t size) {
        auto staging = make_buffer(size, WGPUBufferUsage_MapRead | WGPUBufferUsage_CopyDst, "test readback");
        auto enc = encoder();
        wgpuCommandEncoderCopyBufferToBuffer(enc.get(), source, offset, staging.get(), 0, size);
        submit(std::move(enc));
        return map_and_copy(staging.get(), size);
    }

    util::Result<wgpu::ShaderModule> shader(std::string_view label, std::string_view wgsl) {
        return gpu::create_shader(instance(), device(), label, wgsl);
    }

    util::Result<wgpu::RenderPipeline> render_pipeline(const WGPURenderPipelineDescriptor& descriptor) {
        return gpu::create_checked(instance(), device(), "render pipeline", [&] {
            return wgpu::RenderPipeline(wgpuDeviceCreateRenderPipeline(device(), &descriptor));
        });
    }

private:
    gpu::DeviceEvents events_;  // declared first: the device's callbacks point at it
    wgpu::Instance instance_;
    wgpu::Adapter adapter_;
    wgpu::Device device_;
    wgpu::Queue queue_;
};

// The fixture shared by every test of one binary (creating a device takes a while).
inline GpuFixture& test_gpu() {
    static GpuFixture fixture;
    return fixture;
}

}  // namespace gpu_test
